// The diagnostic log a component owns and hands to every routine of a method call.
// Keeps the entries as a tree (ErrorLog), renders it as text, XML or HTML, and can
// echo each entry to a debug-log file while a path for one is set. Every operation
// holds the Logger's own lock.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <memory>

#include "log/ErrorLog.h"
#include "log/LogBase.h"
#include "base/ZidavevCritSec.h"

class StringBuffer;
class XString;

class Logger : public LogBase, public ZidavevCritSec {
public:
    Logger();
    ~Logger() override;
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void getLogXml(StringBuffer& out) override;
    void getLogHtml(StringBuffer& out) override;
    void getLogText(StringBuffer& out) override;
    // Writes the XML rendering as the whole content of the file.
    bool saveLogXml(const char* utf8Path) override;
    bool logError(const char* text) override;
    bool logInfo(const char* text) override;
    bool logPlain(const char* text) override;
    bool clearLog() override;
    bool enterContext(const char* tag) override;
    bool leaveContext() override;
    // The tag is trimmed and its inner blanks become '_'; an empty tag logs nothing
    // and answers false. A null value is logged as "(NULL)".
    bool logData(const char* tag, const char* value) override;

    // An empty path switches the debug-log echo off.
    void setDebugLogFilePath(const XString& path);
    // out is emptied when no path is set.
    void getDebugLogFilePath(XString& out);

    // The form logData writes a data tag in: blanks, TABs, CRs and LFs trimmed from
    // both ends and each remaining blank turned into '_'. A null tag gives an empty result.
    static void normalizeDataTag(const char* tag, StringBuffer& out);

private:
    void debugLogLine(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    ErrorLog errorLog;
    int32_t contextDepth = 0;
    std::unique_ptr<XString> debugLogPath;
};
