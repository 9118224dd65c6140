#include "base/ContentCoding.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "base/AsciiCase.h"
#include "base/ByteSink.h"
#include "base/DataBuffer.h"
#include "base/StringBuffer.h"

namespace {

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kHex[] = "0123456789ABCDEF";

// Writes the base64 of n bytes at p into dst (which has room for 4*ceil(n/3) chars);
// returns the end.
inline char* b64Run(const unsigned char* p, size_t n, char* dst) {
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        dst[0] = kB64[v >> 18];
        dst[1] = kB64[(v >> 12) & 63];
        dst[2] = kB64[(v >> 6) & 63];
        dst[3] = kB64[v & 63];
        dst += 4;
    }
    if (i < n) {
        uint32_t v = uint32_t(p[i]) << 16;
        if (i + 1 < n) v |= uint32_t(p[i + 1]) << 8;
        dst[0] = kB64[v >> 18];
        dst[1] = kB64[(v >> 12) & 63];
        dst[2] = (i + 1 < n) ? kB64[(v >> 6) & 63] : '=';
        dst[3] = '=';
        dst += 4;
    }
    return dst;
}

size_t b64Size(size_t n, size_t lineLen) {
    size_t chars = (n + 2) / 3 * 4;
    if (lineLen == 0) return chars;
    size_t lines = (chars + lineLen - 1) / lineLen;
    return chars + 2 * lines;
}

// Encodes into dst, which has room for b64Size(n, lineLen) bytes.
void b64Encode(const unsigned char* p, size_t n, size_t lineLen, char* dst) {
    if (lineLen == 0) {
        b64Run(p, n, dst);
        return;
    }
    if (lineLen % 4 == 0) {
        const size_t perLine = lineLen / 4 * 3;
        size_t i = 0;
        while (i < n) {
            size_t take = n - i < perLine ? n - i : perLine;
            dst = b64Run(p + i, take, dst);
            *dst++ = '\r';
            *dst++ = '\n';
            i += take;
        }
        return;
    }
    // Line length not a multiple of 4: break the plain run by character count.
    std::string run((n + 2) / 3 * 4, '\0');
    b64Run(p, n, &run[0]);
    for (size_t i = 0; i < run.size(); i += lineLen) {
        size_t take = run.size() - i < lineLen ? run.size() - i : lineLen;
        run.copy(dst, take, i);
        dst += take;
        *dst++ = '\r';
        *dst++ = '\n';
    }
}

struct B64Table {
    signed char v[256];
    B64Table() {
        for (int i = 0; i < 256; ++i) v[i] = -1;
        for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kB64[i])] = static_cast<signed char>(i);
    }
};
const B64Table kB64Table;

inline int b64Value(unsigned char c) { return kB64Table.v[c]; }

// What the quoted-printable encoder does with each byte.
enum QpClass : unsigned char {
    kQpPlain,   // written as it is (a '.' or 'F' at a line start aside)
    kQpEscape,  // always "=XX": '=', controls, 127, 0x80 and above, a lone CR or LF
    kQpBlank,   // blank or TAB: "=XX" only before a line end or at the very end
    kQpCr,      // CR: a line end when LF follows, else escaped
};

struct QpTable {
    QpClass c[256];
    QpTable() {
        for (int i = 0; i < 256; ++i)
            c[i] = (i == '=' || i == 127 || i >= 0x80 || i < 33) ? kQpEscape : kQpPlain;
        c[int(' ')] = kQpBlank;
        c[int('\t')] = kQpBlank;
        c[int('\r')] = kQpCr;
    }
};
const QpTable kQp;

// Quoted-printable encoder. Output is made in place in the room that out gives
// (`char* room(size_t min, size_t& size)`, then `bool commit(size_t n)` for the bytes
// made), in large pieces. Each byte's treatment comes from a table; only bytes near a
// line's end or start, blanks before a CR and CRs take the careful path that looks at
// their neighbours. False when out failed.
template <class Out>
bool qpEncode(const unsigned char* p, size_t n, size_t maxLine, Out& out) {
    if (maxLine < 4) maxLine = 4;
    // The careful path writes at most 6 bytes; room for 16 more is kept past kRoom.
    constexpr size_t kMinRoom = 64;
    size_t size = 0;
    char* buf = out.room(kMinRoom, size);
    if (!buf) return false;
    size_t kRoom = size - 16;
    size_t used = 0;
    size_t col = 0;
    size_t i = 0;
    auto isCrLfAt = [&](size_t k) { return k + 1 < n && p[k] == '\r' && p[k + 1] == '\n'; };
    while (i < n) {
        if (used > kRoom) {
            if (!out.commit(used)) return false;
            used = 0;
            buf = out.room(kMinRoom, size);
            if (!buf) return false;
            kRoom = size - 16;
        }
        // Fast path: bytes that fit on the line without a soft break and whose form
        // does not depend on what follows them. A byte that is not the line's last may
        // use columns up to maxLine - 1 (the '=' of a soft break takes the last one). A
        // blank belongs here only when a byte other than CR follows (so it ends no
        // line); a '.' or 'F' at a line start, a CR and the last byte go the careful way.
        {
            const size_t limit = maxLine - 1;
            size_t stop = n - 1;
            if ((kRoom - used) / 3 < stop - i) stop = i + (kRoom - used) / 3;
            const size_t from = i;
            while (i < stop) {
                const unsigned char c = p[i];
                const QpClass k = kQp.c[c];
                if (k == kQpPlain || (k == kQpBlank && p[i + 1] != '\r')) {
                    if (col + 1 > limit || (col == 0 && (c == '.' || c == 'F'))) break;
                    buf[used++] = char(c);
                    ++col;
                } else if (k == kQpEscape) {
                    if (col + 3 > limit) break;
                    buf[used] = '=';
                    buf[used + 1] = kHex[c >> 4];
                    buf[used + 2] = kHex[c & 15];
                    used += 3;
                    col += 3;
                } else {
                    break;
                }
                ++i;
            }
            if (i != from) continue;
        }
        const unsigned char c = p[i];
        const QpClass k = kQp.c[c];
        if (k == kQpCr && i + 1 < n && p[i + 1] == '\n') {
            buf[used++] = '\r';
            buf[used++] = '\n';
            col = 0;
            i += 2;
            continue;
        }
        // The character ends the output line when a hard line end or the end follows.
        const bool lastOnLine = (i + 1 == n) || isCrLfAt(i + 1);
        bool enc = k == kQpEscape || k == kQpCr || (k == kQpBlank && lastOnLine);
        auto lineStartRule = [&]() {
            return c == '.' || (c == 'F' && i + 5 <= n && p[i + 1] == 'r' && p[i + 2] == 'o' && p[i + 3] == 'm' &&
                                p[i + 4] == ' ');
        };
        if (col == 0 && !enc && lineStartRule()) enc = true;
        size_t len = enc ? 3 : 1;
        const size_t limit = lastOnLine ? maxLine : maxLine - 1;
        if (col + len > limit) {
            buf[used++] = '=';
            buf[used++] = '\r';
            buf[used++] = '\n';
            col = 0;
            if (!enc && lineStartRule()) {
                enc = true;
                len = 3;
            }
        }
        if (enc) {
            buf[used++] = '=';
            buf[used++] = kHex[c >> 4];
            buf[used++] = kHex[c & 15];
        } else {
            buf[used++] = char(c);
        }
        col += len;
        ++i;
    }
    return out.commit(used);
}


// The room of a buffer of its own, handed on to flush(const char*, size_t) in pieces.
template <class Flush>
class QpLocalRoom {
public:
    explicit QpLocalRoom(Flush flush) : m_flush(flush) {}
    char* room(size_t, size_t& size) {
        size = sizeof m_buf;
        return m_buf;
    }
    bool commit(size_t n) {
        if (n) m_flush(m_buf, n);
        return true;
    }

private:
    Flush m_flush;
    char m_buf[1 << 16];
};

template <class Flush>
void qpEncodeThrough(const unsigned char* p, size_t n, size_t maxLine, Flush flush) {
    QpLocalRoom<Flush> room(flush);
    qpEncode(p, n, maxLine, room);
}

}  // namespace

void ContentCoding::encodeBase64(const void* data, size_t n, DataBuffer& out, size_t lineLen) {
    if (!data || n == 0) return;
    size_t old = out.getSize();
    out.resize(old + b64Size(n, lineLen));
    b64Encode(static_cast<const unsigned char*>(data), n, lineLen,
              reinterpret_cast<char*>(out.getData() + old));
}

void ContentCoding::encodeBase64(const void* data, size_t n, StringBuffer& out, size_t lineLen) {
    if (!data || n == 0) return;
    std::string& s = out.str();
    size_t old = s.size();
    s.resize(old + b64Size(n, lineLen));
    b64Encode(static_cast<const unsigned char*>(data), n, lineLen, &s[old]);
}

bool ContentCoding::decodeBase64(const void* text, size_t n, DataBuffer& out) {
    if (!text) return n == 0;
    const unsigned char* p = static_cast<const unsigned char*>(text);
    bool ok = true;
    uint32_t acc = 0;
    int bits = 0;
    const size_t old = out.getSize();
    out.resize(old + n / 4 * 3 + 3);
    unsigned char* const base = out.getData();
    unsigned char* d = base + old;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = p[i];
        if (c == '=') break;
        int v = b64Value(c);
        if (v < 0) {
            if (!(c == ' ' || c == '\t' || c == '\r' || c == '\n')) ok = false;
            continue;
        }
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *d++ = static_cast<unsigned char>((acc >> bits) & 0xFF);
        }
    }
    out.resize(size_t(d - base));
    return ok;
}

void ContentCoding::encodeQuotedPrintable(const void* data, size_t n, DataBuffer& out, size_t maxLine) {
    if (!data || n == 0) return;
    out.reserve(out.getSize() + n + n / 8 + 16);
    qpEncodeThrough(static_cast<const unsigned char*>(data), n, maxLine,
                    [&](const char* b, size_t k) { out.append(b, k); });
}

void ContentCoding::encodeQuotedPrintable(const void* data, size_t n, StringBuffer& out, size_t maxLine) {
    if (!data || n == 0) return;
    out.str().reserve(out.str().size() + n + n / 8 + 16);
    qpEncodeThrough(static_cast<const unsigned char*>(data), n, maxLine,
                    [&](const char* b, size_t k) { out.appendBytes(b, k); });
}

bool ContentCoding::encodeQuotedPrintableTo(const void* data, size_t n, ByteSink& out, size_t maxLine) {
    if (!data || n == 0) return true;
    return qpEncode(static_cast<const unsigned char*>(data), n, maxLine, out);
}

bool ContentCoding::decodeQuotedPrintable(const void* text, size_t n, DataBuffer& out) {
    if (!text) return n == 0;
    const unsigned char* p = static_cast<const unsigned char*>(text);
    bool ok = true;
    out.reserve(out.getSize() + n);
    size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c != '=') {
            out.appendByte(c);
            ++i;
            continue;
        }
        if (i + 2 < n && ascii::isHexDigit(char(p[i + 1])) && ascii::isHexDigit(char(p[i + 2]))) {
            out.appendByte(static_cast<unsigned char>(ascii::hexValue(char(p[i + 1])) * 16 +
                                                      ascii::hexValue(char(p[i + 2]))));
            i += 3;
            continue;
        }
        // Soft line break: '=' [blanks] (CR LF | LF), or '=' [blanks] at the very end.
        size_t k = i + 1;
        while (k < n && (p[k] == ' ' || p[k] == '\t')) ++k;
        if (k == n) { i = n; continue; }
        if (p[k] == '\n') { i = k + 1; continue; }
        if (p[k] == '\r' && k + 1 < n && p[k + 1] == '\n') { i = k + 2; continue; }
        ok = false;
        out.appendByte(c);
        ++i;
    }
    return ok;
}
