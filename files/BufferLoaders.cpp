/*
 * Reads a file whole through readEntireFile and hands its content to the caller's buffer. The byte
 * loaders share loadInto and differ only in how a backslash in the path is taken, while the text
 * loader picks a decoding from the leading bytes. Both routes read into a local string first and
 * touch the buffer only once the read has succeeded, so a failed load keeps the old content.
 */
#include "files/BufferLoaders.h"

#include "base/DataBuffer.h"
#include "base/StringBuffer.h"
#include "base/Utf8.h"
#include "files/FileRead.h"
#include "log/LogBase.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

// The file's bytes become out's own: read once, never copied.
bool loadInto(DataBuffer& out, const char* path, LogBase* log, FileIdentity* readFrom,
              Backslash backslash = Backslash::Separator) {
    std::string bytes;
    if (!readEntireFile(path, bytes, log, true, backslash, readFrom)) return false;
    out.takeString(bytes);
    return true;
}

// UTF-16 text (after its byte-order mark) to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::string_view b, bool bigEndian) {
    std::string out;
    out.reserve(b.size());
    // Rounds down, so an odd last byte stays out of the loop and becomes one U+FFFD after it.
    size_t n = b.size() / 2;
    auto unit = [&](size_t i) -> uint32_t {
        unsigned char x = (unsigned char)b[2 * i], y = (unsigned char)b[2 * i + 1];
        return bigEndian ? (uint32_t(x) << 8 | y) : (uint32_t(y) << 8 | x);
    };
    for (size_t i = 0; i < n; ++i) {
        uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            uint32_t v = unit(i + 1);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra ++i steps
                // over the low half, which would otherwise be read again as unpaired.
                utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
        utf8::append(out, u);
    }
    if (b.size() % 2) utf8::append(out, 0xFFFD);
    return out;
}

}  // namespace

// All three keep the context name the log has always shown for a file load.
bool loadFileUtf8(const char* path, DataBuffer& out, LogBase* log, FileIdentity* readFrom) {
    LogContextExitor ctx(log, "loadFileAnsi");
    return loadInto(out, path, log, readFrom);
}

bool loadFileAnsi(const char* path, DataBuffer& out, LogBase* log, FileIdentity* readFrom) {
    LogContextExitor ctx(log, "loadFileAnsi");
    return loadInto(out, path, log, readFrom);
}

bool loadFileNamed(const char* path, DataBuffer& out, LogBase* log, FileIdentity* readFrom) {
    LogContextExitor ctx(log, "loadFileAnsi");
    return loadInto(out, path, log, readFrom, Backslash::InName);
}

bool loadTextFile(const char* path, StringBuffer& out, LogBase* log, FileIdentity* readFrom) {
    std::string bytes;
    if (!readEntireFile(path, bytes, log, true, Backslash::Separator, readFrom)) return false;
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        out.str() = bytes.substr(3);
    } else if (bytes.size() >= 2 && (unsigned char)bytes[0] == 0xFF && (unsigned char)bytes[1] == 0xFE) {
        out.str() = utf16ToUtf8(std::string_view(bytes).substr(2), false);
    } else if (bytes.size() >= 2 && (unsigned char)bytes[0] == 0xFE && (unsigned char)bytes[1] == 0xFF) {
        out.str() = utf16ToUtf8(std::string_view(bytes).substr(2), true);
    } else {
        // Without a mark the bytes are taken as they are, with no check that they are UTF-8.
        out.str().swap(bytes);
    }
    return true;
}
