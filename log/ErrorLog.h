// The entry tree of a Logger: the root context "ZidavevLog" and the stack of the
// contexts that are open. New entries go into the innermost open context.
#pragma once
#include <memory>
#include <vector>

#include "log/LogEntry2.h"

class StringBuffer;

class ErrorLog {
public:
    ErrorLog();
    virtual ~ErrorLog() = default;
    ErrorLog(const ErrorLog&) = delete;
    ErrorLog& operator=(const ErrorLog&) = delete;

    // Drops the whole tree (and any open or refused context) and starts again
    // from a fresh root.
    void clearLog();
    // Opens a context named tag inside the current one. When the current context
    // is full the context is refused: the entries logged until the paired
    // leaveContext are dropped, and that leaveContext closes nothing.
    void enterContext(const char* tag);
    // Closes the context opened by the paired enterContext. An empty context
    // closed anywhere but directly under the root is removed from the tree.
    void leaveContext();

    void logError(const char* text);
    void logInfo(const char* text);
    void logPlain(const char* text);
    void logData(const char* tag, const char* value);

    void getLogText(StringBuffer& out) const;
    void getLogXml(StringBuffer& out) const;
    void getLogHtml(StringBuffer& out) const;

    const LogEntry2* getRoot() const { return m_root.get(); }
    size_t numOpenContexts() const { return openContexts.size(); }

    static constexpr const char* kRootName = "ZidavevLog";

private:
    LogEntry2* currentContext() const { return openContexts.empty() ? nullptr : openContexts.back(); }
    // The current context when it can take one more child, else null.
    LogEntry2* contextWithRoom() const;
    void createRoot();

    std::unique_ptr<LogEntry2> m_root;
    // Outermost first; element 0 is the root. Points into the tree, owns nothing.
    std::vector<LogEntry2*> openContexts;
    // enterContext calls that were refused and whose leaveContext is still to come.
    size_t m_refusedContexts = 0;
};
