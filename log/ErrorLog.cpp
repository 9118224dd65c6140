/*
 * Builds the log tree with a stack of pointers to the open contexts, the root at the bottom, and
 * appends each new entry to the context on top. The tree owns the entries and the stack only
 * points into it, so the two must change together. Calls to enterContext and leaveContext must
 * pair up; a count of refused contexts keeps the pairing right.
 */
#include "log/ErrorLog.h"

#include "base/StringBuffer.h"

ErrorLog::ErrorLog() { createRoot(); }

void ErrorLog::createRoot() {
    m_root = LogEntry2::createNewObject();
    m_root->setContext(kRootName);
    openContexts.push_back(m_root.get());
}

void ErrorLog::clearLog() {
    openContexts.clear();
    m_refusedContexts = 0;
    m_root.reset();
    createRoot();
}

LogEntry2* ErrorLog::contextWithRoom() const {
    LogEntry2* ctx = currentContext();
    return (ctx && ctx->canAddChild()) ? ctx : nullptr;
}

void ErrorLog::enterContext(const char* tag) {
    // Inside a refused context nested ones are refused too: after two refusals the count is 2, and
    // the next two leaveContext calls only bring it back to 0.
    LogEntry2* ctx = m_refusedContexts ? nullptr : contextWithRoom();
    if (!ctx || !tag) {
        ++m_refusedContexts;
        return;
    }
    auto entry = LogEntry2::createNewObject();
    entry->setContext(tag);
    // Taken before the move below, which leaves entry null.
    LogEntry2* opened = entry.get();
    ctx->addChild(std::move(entry));
    openContexts.push_back(opened);
}

void ErrorLog::leaveContext() {
    if (m_refusedContexts) {
        --m_refusedContexts;
        return;
    }
    // The root stays on the stack, so a surplus leaveContext changes nothing.
    if (openContexts.size() <= 1) return;
    openContexts.pop_back();
    // The top is now the closed context's parent, with the closed context as its last child. A
    // size of 1 means the parent is the root.
    if (openContexts.size() >= 2) openContexts.back()->dropEmptyLastContext();
}

void ErrorLog::logError(const char* text) {
    if (LogEntry2* ctx = contextWithRoom()) {
        auto entry = LogEntry2::createNewObject();
        entry->setError(text);
        ctx->addChild(std::move(entry));
    }
}

void ErrorLog::logInfo(const char* text) {
    if (LogEntry2* ctx = contextWithRoom()) {
        auto entry = LogEntry2::createNewObject();
        entry->setInfo(text);
        ctx->addChild(std::move(entry));
    }
}

void ErrorLog::logPlain(const char* text) {
    if (LogEntry2* ctx = contextWithRoom()) {
        auto entry = LogEntry2::createNewObject();
        entry->setPlain(text);
        ctx->addChild(std::move(entry));
    }
}

void ErrorLog::logData(const char* tag, const char* value) {
    if (LogEntry2* ctx = contextWithRoom()) {
        auto entry = LogEntry2::createNewObject();
        entry->setData(tag, value);
        ctx->addChild(std::move(entry));
    }
}

void ErrorLog::getLogText(StringBuffer& out) const {
    if (m_root) m_root->renderLogText(out, 0);
}

void ErrorLog::getLogXml(StringBuffer& out) const {
    if (m_root) m_root->renderLogXml(out, 0);
}

void ErrorLog::getLogHtml(StringBuffer& out) const {
    if (m_root) m_root->renderLogHtml(out);
}
