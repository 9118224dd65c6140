#include "log/Logger.h"

#include <cstdio>
#include <string>

#include "base/StringBuffer.h"
#include "base/WholeFileWrite.h"
#include "base/XString.h"

Logger::Logger() = default;
Logger::~Logger() = default;

void Logger::getLogXml(StringBuffer& out) {
    CritSecExitor lock(this);
    out.clear();
    errorLog.getLogXml(out);
}

void Logger::getLogHtml(StringBuffer& out) {
    CritSecExitor lock(this);
    out.clear();
    errorLog.getLogHtml(out);
}

void Logger::getLogText(StringBuffer& out) {
    CritSecExitor lock(this);
    out.clear();
    errorLog.getLogText(out);
}

bool Logger::saveLogXml(const char* utf8Path) {
    CritSecExitor lock(this);
    if (!utf8Path) return false;
    StringBuffer xml;
    errorLog.getLogXml(xml);
    // Written whole or not at all; the log being saved is not the place for its own
    // failure, which the caller learns from the result.
    FileWriteReport report;
    return writeWholeFile(utf8Path, xml.view(), report);
}

bool Logger::logError(const char* text) {
    if (!text) return true;
    CritSecExitor lock(this);
    errorLog.logError(text);
    if (debugLogPath) debugLogLine("%s\n", text);
    return true;
}

bool Logger::logInfo(const char* text) {
    if (!text) return true;
    CritSecExitor lock(this);
    errorLog.logInfo(text);
    if (debugLogPath) debugLogLine("%s\n", text);
    return true;
}

bool Logger::logPlain(const char* text) {
    if (!text) return true;
    CritSecExitor lock(this);
    errorLog.logPlain(text);
    return true;
}

bool Logger::clearLog() {
    CritSecExitor lock(this);
    errorLog.clearLog();
    contextDepth = 0;
    return true;
}

bool Logger::enterContext(const char* tag) {
    CritSecExitor lock(this);
    errorLog.enterContext(tag);
    if (debugLogPath) debugLogLine("%s:\n", tag ? tag : "");
    ++contextDepth;
    return true;
}

bool Logger::leaveContext() {
    CritSecExitor lock(this);
    errorLog.leaveContext();
    if (debugLogPath) debugLogLine("(leaveContext)\n");
    if (contextDepth > 0) --contextDepth;
    return true;
}

void Logger::normalizeDataTag(const char* tag, StringBuffer& out) {
    out.setString(tag);
    out.trimWhitespace();
    out.replaceChar(' ', '_');
}

bool Logger::logData(const char* tag, const char* value) {
    CritSecExitor lock(this);
    StringBuffer cleaned;
    normalizeDataTag(tag, cleaned);
    if (cleaned.isEmpty()) return false;
    if (!value) value = "(NULL)";
    errorLog.logData(cleaned.getString(), value);
    if (debugLogPath) debugLogLine("%s: %s\n", cleaned.getString(), value);
    return true;
}

void Logger::setDebugLogFilePath(const XString& path) {
    CritSecExitor lock(this);
    if (path.isEmpty()) {
        debugLogPath.reset();
        return;
    }
    if (!debugLogPath) debugLogPath = std::make_unique<XString>();
    *debugLogPath = path;
}

void Logger::getDebugLogFilePath(XString& out) {
    CritSecExitor lock(this);
    if (debugLogPath)
        out = *debugLogPath;
    else
        out.clear();
}

// Appends one line to the debug-log file, indented four blanks per open context.
// The file is opened and closed for every line; a file that cannot be opened
// loses the line silently.
void Logger::debugLogLine(const char* fmt, ...) {
    if (!debugLogPath) return;
    FILE* f = std::fopen(debugLogPath->getAnsi(), "a");
    if (!f) return;
    std::string indent(size_t(contextDepth > 0 ? contextDepth : 0) * 4, ' ');
    std::fputs(indent.c_str(), f);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(f, fmt, args);
    va_end(args);
    std::fclose(f);
}
