#include "log/LogBase.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "log/UrlMask.h"
#include "platform/StringBuffer.h"
#include "platform/XString.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void appendQpByte(std::string& out, unsigned char c) {
    out.push_back('=');
    out.push_back(kHexDigits[c >> 4]);
    out.push_back(kHexDigits[c & 0x0F]);
}

// Quoted-printable (RFC 2045) with soft line breaks keeping every line at most
// maxLine characters, the '=' of a soft break included. CR LF pairs stay line
// ends; a lone CR or LF, '=', control bytes other than blank and TAB, byte 127 and
// bytes of 0x80 and more are encoded; a blank or TAB before a line end or at the
// very end is encoded; a '.' or the 'F' of "From " at the start of a line is
// encoded so that no line can be mistaken for a mail terminator or an mbox separator.
std::string encodeQp(std::string_view in, size_t maxLine) {
    std::string out;
    out.reserve(in.size() + in.size() / 8 + 8);
    size_t lineLen = 0;
    const size_t n = in.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == '\r' && i + 1 < n && in[i + 1] == '\n') {
            out.append("\r\n");
            ++i;
            lineLen = 0;
            continue;
        }
        bool atLineEnd = (i + 1 == n) || (in[i + 1] == '\r' && i + 2 < n && in[i + 2] == '\n');
        bool encode;
        if (c == ' ' || c == '\t')
            encode = atLineEnd;
        else
            encode = c == '=' || c < 33 || c >= 127;
        size_t width = encode ? 3 : 1;
        if (lineLen + width > maxLine - 1) {
            out.append("=\r\n");
            lineLen = 0;
        }
        if (!encode && lineLen == 0 && (c == '.' || (c == 'F' && in.substr(i, 5) == "From "))) {
            encode = true;
            width = 3;
        }
        if (encode)
            appendQpByte(out, c);
        else
            out.push_back(char(c));
        lineLen += width;
    }
    return out;
}

}  // namespace

uint32_t LogBase::getTickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    return uint32_t(ms);
}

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
    std::string qp = encodeQp(text ? std::string_view(text) : std::string_view(), 76);
    logData(tag, qp.c_str());
}

void LogBase::logDataQpBracketed(const char* tag, const void* bytes, size_t count) {
    std::string s = "[";
    if (bytes && count) s += encodeQp(std::string_view(static_cast<const char*>(bytes), count), 2048);
    s += "]";
    logData(tag, s.c_str());
}

void LogBase::logElapsedMs(const char* tag, uint32_t startTick) {
    uint32_t now = getTickCount();
    if (now < startTick) return;
    uint32_t elapsed = now - startTick;
    if (elapsed >= 900000000u) return;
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

// The operating system's last error on this platform is errno, and its message
// text is strerror's.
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

void LogBase::logDataUrl(const char* tag, const char* url) {
    if (!url) { logData(tag, nullptr); return; }
    std::string masked = maskUrlPassword(url);
    logData(tag, masked.c_str());
}
