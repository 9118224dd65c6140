/*
 * Records log calls as a flat list of entries and later repeats them, in order, as calls on
 * another log. The recording methods share add, which copies tag and text, so a caller may free
 * its strings at once; replayInto turns each entry back into the matching call.
 */
#include "log/DeferredLog.h"

DeferredLog::DeferredLog(const LogBase& like) {
    m_verboseLogging = like.m_verboseLogging;
    m_verboseTls = like.m_verboseTls;
    m_verboseSsh = like.m_verboseSsh;
    m_verboseMime = like.m_verboseMime;
    m_verbose5 = like.m_verbose5;
    m_verboseAsn = like.m_verboseAsn;
    m_verboseCharset = like.m_verboseCharset;
}

bool DeferredLog::add(Kind kind, const char* tag, const char* text) {
    Entry e;
    e.kind = kind;
    if (tag) e.tag = tag;
    if (text) e.text = text;
    // A std::string cannot hold null, so this flag lets replayInto pass null on rather than an
    // empty text.
    e.nullText = text == nullptr;
    m_entries.push_back(std::move(e));
    return true;
}

bool DeferredLog::logData(const char* tag, const char* value) {
    // The real log refuses a null or empty tag; the answer is the same later.
    if (!tag || !*tag) return false;
    return add(Kind::Data, tag, value);
}

void DeferredLog::replayInto(LogBase& log) {
    for (const Entry& e : m_entries) {
        const char* text = e.nullText ? nullptr : e.text.c_str();
        switch (e.kind) {
        case Kind::Error: log.logError(text); break;
        case Kind::Info: log.logInfo(text); break;
        case Kind::Plain: log.logPlain(text); break;
        case Kind::Enter: log.enterContext(e.tag.c_str()); break;
        case Kind::Leave: log.leaveContext(); break;
        case Kind::Data: log.logData(e.tag.c_str(), text); break;
        }
    }
    // The list is emptied last, so a second replay adds nothing.
    m_entries.clear();
}
