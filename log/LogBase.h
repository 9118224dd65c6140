// The diagnostic log interface every routine receives. Operations default to
// doing nothing; Logger keeps the entries as a tree, LogNull keeps nothing.
#pragma once
#include <cstddef>
#include <cstdint>

class StringBuffer;
class XString;
struct SysTime;

class LogBase {
public:
    LogBase() = default;
    virtual ~LogBase() = default;

    virtual void getLogXml(StringBuffer& /*out*/) {}
    virtual void getLogHtml(StringBuffer& /*out*/) {}
    virtual void getLogText(StringBuffer& /*out*/) {}
    virtual bool saveLogXml(const char* /*utf8Path*/) { return true; }
    virtual bool logError(const char* /*text*/) { return true; }
    virtual bool logInfo(const char* /*text*/) { return true; }
    virtual bool logPlain(const char* /*text*/) { return true; }
    virtual bool clearLog() { return true; }
    virtual bool enterContext(const char* /*tag*/) { return true; }
    virtual bool leaveContext() { return true; }
    virtual bool logData(const char* /*tag*/, const char* /*value*/) { return true; }

    // Value loggers: format one value and hand it to logData.
    void logDataBytes(const char* tag, const void* bytes, size_t count);
    void logDataBinary(const char* tag, const void* bytes, size_t count);
    void logDataQp(const char* tag, const char* text);
    void logDataQpBracketed(const char* tag, const void* bytes, size_t count);
    void logElapsedMs(const char* tag, uint32_t startTick);
    void logDataAnsi(const char* tag, const char* text);
    bool logDataX(const char* tag, const XString& value);
    void logDataSb(const char* tag, const StringBuffer& value);
    void logDataBracketed(const char* tag, const char* text);
    bool logDataLong(const char* tag, int32_t value);
    void logDataInt64(const char* tag, int64_t value);
    void logDataHex32(const char* tag, uint32_t value);
    // The date in the RFC 822 form.
    void logDataDate(const char* tag, const SysTime& date);
    void logLastWindowsError();
    void logWindowsError(uint32_t code);
    void logMemoryFailure(int32_t failurePoint, int32_t numBytes);
    // Logs a URL with any password in its user-info replaced by "****".
    void logDataUrl(const char* tag, const char* url);

    // The millisecond tick counter that logElapsedMs measures against: a monotonic
    // clock, wrapping at 2^32.
    static uint32_t getTickCount();

    bool m_verboseLogging = false;
    bool m_verboseTls = false;
    bool m_verboseSsh = false;
    bool m_verboseMime = false;
    bool m_verbose5 = false;
    bool m_verboseAsn = false;
    bool m_verboseCharset = false;
};

// Keeps nothing: for routines whose log output is not wanted.
class LogNull : public LogBase {
public:
    ~LogNull() override = default;
};

// Opens a named context for the lifetime of a scope.
class LogContextExitor {
public:
    LogContextExitor(LogBase* log, const char* tag) : m_log(log) {
        if (m_log) m_log->enterContext(tag);
    }
    LogContextExitor(LogBase& log, const char* tag) : LogContextExitor(&log, tag) {}
    LogContextExitor(LogBase* log, const char* tag, bool enabled) : m_log(enabled ? log : nullptr) {
        if (m_log) m_log->enterContext(tag);
    }
    LogContextExitor(LogBase& log, const char* tag, bool enabled) : LogContextExitor(&log, tag, enabled) {}
    virtual ~LogContextExitor() {
        if (m_log) m_log->leaveContext();
        m_log = nullptr;
    }
    LogContextExitor(const LogContextExitor&) = delete;
    LogContextExitor& operator=(const LogContextExitor&) = delete;

private:
    LogBase* m_log;
};
