// The log the unit tests hand to the code under test: it keeps every call so that a
// test can assert on what was logged.
//
// `lines` holds every call in order, one line each:
//   "error:<text>", "info:<text>", "<tag>=<value>", "enter:<context>", "leave"
// (a null value shows as "(NULL)"). `errors`, `infos` and `data` hold the same
// calls sorted by kind; messages() and text() leave the context lines out.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "log/LogBase.h"

class RecordingLog : public LogBase {
public:
    bool logError(const char* t) override {
        errors.emplace_back(t);
        lines.push_back(std::string("error:") + t);
        return true;
    }
    bool logInfo(const char* t) override {
        infos.emplace_back(t);
        lines.push_back(std::string("info:") + t);
        return true;
    }
    bool logData(const char* tag, const char* v) override {
        std::string line(tag);
        // Values that differ from run to run (elapsed times): only the tag is kept.
        if (!m_valueless.count(line)) line += std::string("=") + (v ? v : "(NULL)");
        data.push_back(line);
        lines.push_back(line);
        return true;
    }
    bool enterContext(const char* tag) override {
        lines.push_back(std::string("enter:") + tag);
        return true;
    }
    bool leaveContext() override {
        lines.push_back("leave");
        return true;
    }

    // Keep only the tag of the data lines with this tag.
    void dropValueOf(const std::string& tag) { m_valueless.insert(tag); }

    // The lines without the context markers.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.rfind("enter:", 0) != 0 && l != "leave") out.push_back(l);
        return out;
    }
    // messages() as text, each line ended by "\n".
    std::string text() const {
        std::string s;
        for (const auto& l : messages()) s += l + "\n";
        return s;
    }
    bool contains(const std::string& s) const { return text().find(s) != std::string::npos; }
    // Whether any line of v holds s.
    static bool has(const std::vector<std::string>& v, const std::string& s) {
        for (const auto& x : v)
            if (x.find(s) != std::string::npos) return true;
        return false;
    }

    std::vector<std::string> lines;
    std::vector<std::string> errors, infos, data;

private:
    std::set<std::string> m_valueless;
};
