// A log that keeps its entries (contexts, data, info, error and plain lines) in the
// order they came, to be played into another log later. Work done ahead of the
// moment its result is used (a request fetched in the background) logs here, and
// its lines go into the real log when the result is taken, so the log reads as if
// the work had been done right then.
#pragma once
#include <string>
#include <vector>

#include "log/LogBase.h"

class DeferredLog : public LogBase {
public:
    DeferredLog() = default;
    // Takes the verbosity switches of the log the entries will go to.
    explicit DeferredLog(const LogBase& like);

    bool logError(const char* text) override { return add(Kind::Error, nullptr, text); }
    bool logInfo(const char* text) override { return add(Kind::Info, nullptr, text); }
    bool logPlain(const char* text) override { return add(Kind::Plain, nullptr, text); }
    bool enterContext(const char* tag) override { return add(Kind::Enter, tag, nullptr); }
    bool leaveContext() override { return add(Kind::Leave, nullptr, nullptr); }
    bool logData(const char* tag, const char* value) override;
    bool clearLog() override {
        m_entries.clear();
        return true;
    }

    // Plays every entry into log, in order, and forgets them.
    void replayInto(LogBase& log);
    bool isEmpty() const { return m_entries.empty(); }
    // A place in the entries, to forget what came after it: work that is to be done
    // again drops the lines of its first attempt, so the log tells of one attempt.
    size_t mark() const { return m_entries.size(); }
    void dropFrom(size_t mark) {
        if (mark < m_entries.size()) m_entries.resize(mark);
    }

private:
    enum class Kind { Error, Info, Plain, Enter, Leave, Data };
    struct Entry {
        Kind kind;
        std::string tag;
        std::string text;
        bool nullText = false;
    };
    bool add(Kind kind, const char* tag, const char* text);

    std::vector<Entry> m_entries;
};
