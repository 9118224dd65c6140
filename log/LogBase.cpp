/*
 * Turns bytes, numbers, dates, URLs and system errors into text and hands it to the virtual
 * logData or logError, so a derived log that overrides those two receives each of these formats.
 * The text sits in a local buffer that is gone when the call returns, so an override must copy
 * what it keeps. To time some work, a caller takes getTickCount before it and passes that value to
 * logElapsedMs afterwards.
 */
#include "log/LogBase.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "log/LogLimits.h"
#include "log/UrlMask.h"
#include "base/ContentCoding.h"
#include "base/DateParser.h"
#include "base/SysTime.h"
#include "base/StringBuffer.h"
#include "base/XString.h"

uint32_t LogBase::getTickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The sum is made in 64 bits and then cut to its low 32, so the count returns to 0 about every
    // 49.7 days. Two seconds and 5,999,999 nanoseconds give 2000 + 5 = 2005.
    uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    return uint32_t(ms);
}

void LogBase::logDataBytes(const char* tag, const void* bytes, size_t count) {
    // Empty input still yields a line under its tag here, whereas logDataBinary reports an error
    // line without the tag.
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
    StringBuffer qp;
    // Null text skips the encoding and is logged as an empty value.
    if (text) ContentCoding::encodeQuotedPrintable(text, std::strlen(text), qp, 76);
    logData(tag, qp.getString());
}

// Quoted-printable with lines of up to 2048 characters, in brackets.
void LogBase::logDataQpBracketed(const char* tag, const void* bytes, size_t count) {
    StringBuffer sb("[");
    if (bytes && count) ContentCoding::encodeQuotedPrintable(bytes, count, sb, 2048);
    sb.append("]");
    logData(tag, sb.getString());
}

void LogBase::logElapsedMs(const char* tag, uint32_t startTick) {
    uint32_t now = getTickCount();
    // The counter may have wrapped since startTick; the difference would then mislead, so no line
    // is written.
    if (now < startTick) return;
    uint32_t elapsed = now - startTick;
    if (elapsed >= loglimits::kMaxElapsedMs) return;
    StringBuffer sb;
    sb.appendFormat("Elapsed time: %d millisec", int(elapsed));
    logData(tag, sb.getString());
}

void LogBase::logDataAnsi(const char* tag, const char* text) {
    XString x;
    x.setFromAnsi(text);
    logData(tag, x.getUtf8());
}

bool LogBase::logDataX(const char* tag, const XString& value) { return logData(tag, value.getUtf8()); }

void LogBase::logDataSb(const char* tag, const StringBuffer& value) { logData(tag, value.getString()); }

void LogBase::logDataBracketed(const char* tag, const char* text) {
    // The brackets show where the value begins and ends, so blanks at either end can be seen; null
    // gives "[]".
    std::string s = "[";
    if (text) s += text;
    s += "]";
    logData(tag, s.c_str());
}

bool LogBase::logDataLong(const char* tag, int32_t value) { return logData(tag, std::to_string(value).c_str()); }

void LogBase::logDataInt64(const char* tag, int64_t value) { logData(tag, std::to_string(value).c_str()); }

void LogBase::logDataDate(const char* tag, const SysTime& date) {
    StringBuffer sb;
    DateParser::sysTimeToRfc822(date, sb);
    logData(tag, sb.getString());
}

void LogBase::logDataHex32(const char* tag, uint32_t value) {
    StringBuffer sb;
    // No leading zeros are written: 255 becomes "0xff".
    sb.appendFormat("0x%x", value);
    logData(tag, sb.getString());
}

// The operating system's last error on this platform is errno, and its message
// text is strerror's.
void LogBase::logLastWindowsError() {
    // errno is read before anything else because later library calls, such as an allocation for
    // the buffer, may change it.
    int code = errno;
    StringBuffer sb(std::strerror(code));
    sb.trimWhitespace();
    logData("WindowsError", sb.getString());
    logDataHex32("WindowsErrorCode", uint32_t(code));
}

void LogBase::logWindowsError(uint32_t code) {
    // Zero means there was no error, so nothing is logged.
    if (code == 0) return;
    logData("WindowsError", std::strerror(int(code)));
}

void LogBase::logMemoryFailure(int32_t failurePoint, int32_t numBytes) {
    logError("Memory allocation failed.");
    logDataLong("failurePoint", failurePoint);
    logDataLong("numBytes", numBytes);
}

void LogBase::logDataUrl(const char* tag, const char* url) {
    // A null URL skips the masking and is passed on as null; otherwise only the masked copy
    // reaches the log.
    if (!url) { logData(tag, nullptr); return; }
    std::string masked = maskUrlPassword(url);
    logData(tag, masked.c_str());
}
