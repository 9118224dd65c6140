#include "log/LogBase.h"
#include "platform/StringBuffer.h"
#include "platform/XString.h"

#include <cerrno>
#include <cstring>
#include <string>

void LogBase::logDataBytes(const char* tag, const void* bytes, size_t count) {
    if (count == 0 || !bytes) { logData(tag, "(empty)"); return; }
    StringBuffer sb;
    sb.appendHexDump(bytes, count);
    sb.trimWhitespace();
    logData(tag, sb.getString());
}
void LogBase::logDataBinary(const char* tag, const void* bytes, size_t count) {
    if (!bytes || count == 0) { logError("No binary data to log"); return; }
    StringBuffer sb;
    sb.appendHexDump(bytes, count);
    logData(tag, sb.getString());
}
void LogBase::logDataQp(const char* tag, const char* text) {
    // Quoted-printable rendering lands with the encoders; until then the plain text.
    logData(tag, text);
}
void LogBase::logDataQpBracketed(const char* tag, const void* bytes, size_t count) {
    std::string s = "[";
    if (bytes) s.append(static_cast<const char*>(bytes), count);
    s += "]";
    logData(tag, s.c_str());
}
void LogBase::logElapsedMs(const char*, uint32_t) {}
void LogBase::logDataAnsi(const char* tag, const char* text) { logData(tag, text); }
bool LogBase::logDataX(const char* tag, const XString& value) { return logData(tag, value.getUtf8()); }
void LogBase::logDataSb(const char* tag, const StringBuffer& value) { logData(tag, value.getString()); }
void LogBase::logDataBracketed(const char* tag, const char* text) {
    std::string s = "[";
    if (text) s += text;
    s += "]";
    logData(tag, s.c_str());
}
bool LogBase::logDataLong(const char* tag, int32_t value) { return logData(tag, std::to_string(value).c_str()); }
void LogBase::logDataInt64(const char* tag, int64_t value) { logData(tag, std::to_string(value).c_str()); }
void LogBase::logDataHex32(const char* tag, uint32_t value) {
    StringBuffer sb;
    sb.appendFormat("0x%x", value);
    logData(tag, sb.getString());
}
void LogBase::logLastWindowsError() {
    int code = errno;
    StringBuffer sb(std::strerror(code));
    sb.trimWhitespace();
    logData("WindowsError", sb.getString());
    logDataHex32("WindowsErrorCode", uint32_t(code));
}
void LogBase::logWindowsError(uint32_t code) {
    if (code == 0) return;
    logData("WindowsError", std::strerror(int(code)));
}
void LogBase::logMemoryFailure(int32_t failurePoint, int32_t numBytes) {
    logError("Memory allocation failed.");
    logDataLong("failurePoint", failurePoint);
    logDataLong("numBytes", numBytes);
}
void LogBase::logDataUrl(const char* tag, const char* url) { logData(tag, url); }
