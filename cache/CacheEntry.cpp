/*
 * Turns a cache entry into bytes and back, working purely in memory. For writing, buildEntryHeader
 * makes the front of the file, and buildEntryData makes what follows it; a caller that keeps the
 * body elsewhere can use checkedHeaderText and buildEntryDataPrefix instead. For reading,
 * parseEntryFile takes off the front, and the data it hands out is the input of splitEntryData.
 * The first reader does not look inside that data, so a damaged body shows up in the second.
 * Nothing is remembered between calls.
 */
#include "cache/CacheEntry.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "log/LogBase.h"
#include "base/DataBuffer.h"
#include "base/Md5.h"
#include "base/StringBuffer.h"

namespace cacheentry {

namespace {

// Overwrites two bytes that s must already have at this position; 300 (0x012C) is stored as 2C 01.
void putLe16(std::string& s, size_t at, uint16_t v) {
    s[at] = char(v & 0xFF);
    s[at + 1] = char(v >> 8);
}

// Takes a bare pointer so that it serves both the header string and the four-byte array of the
// data prefix.
void putLe32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Does no bounds check: the caller makes sure that four bytes exist from at on. The cast keeps
// bytes above 0x7F from being sign-extended into the result. The bytes 18 00 00 00 give 24.
uint32_t getLe32(std::string_view s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + size_t(i)]);
    return v;
}

uint16_t getLe16(std::string_view s, size_t at) {
    return uint16_t(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}

// The double's bits, least significant byte first (IEEE 754 on every platform we build for).
void putLeDouble(std::string& s, size_t at, double d) {
    // Copying the bits through memcpy avoids reading a double through a pointer of another type,
    // which the language leaves undefined.
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    for (int i = 0; i < 8; ++i) s[at + size_t(i)] = char((bits >> (8 * i)) & 0xFF);
}

// Any eight bytes give some double, NaN and infinity included, so the caller has to test the
// result.
double getLeDouble(std::string_view s, size_t at) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(s[at + size_t(i)]);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// The result is a view into the same bytes, and an input of nothing but zeros gives an empty view.
std::string_view withoutTrailingZeros(std::string_view v) {
    while (!v.empty() && v.back() == '\0') v.remove_suffix(1);
    return v;
}

// Header lines joined by CR LF: no NUL, no CR or LF on its own.
bool isHeaderText(std::string_view t) {
    // A CR looks ahead for its LF and an LF looks back for its CR, so "a\r\nb" passes while "a\nb"
    // or a text ending in a lone CR fails. Empty text passes.
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (c == '\0') return false;
        if (c == '\r' && (i + 1 >= t.size() || t[i + 1] != '\n')) return false;
        if (c == '\n' && (i == 0 || t[i - 1] != '\r')) return false;
    }
    return true;
}

// The writer and the parser share these labels. For a five-byte body the line starts
// "X-Webkeep-Body: length=5; md5=" and the digest ends it.
constexpr std::string_view kLengthLabel = ": length=";
constexpr std::string_view kDigestLabel = "; md5=";
// More digits than any length a file can have, few enough to fit 64 bits.
constexpr size_t kMaxLengthDigits = 19;

std::string checkLine(std::string_view body) {
    std::string line(kCheckField);
    line += kLengthLabel;
    line += std::to_string(body.size());
    line += kDigestLabel;
    line += Md5::hexUpper(body);
    return line;
}

// The body length and digest a check line records. False for any line that is not
// one exactly as checkLine makes it.
bool parseCheckLine(std::string_view line, uint64_t& length, std::string_view& digest) {
    // Taking substr of a line that is too short gives a shorter view, which fails the comparison.
    // pos moves past a label only after the whole label matched, so it never passes the end of the
    // line, where substr would throw.
    if (line.substr(0, kCheckField.size()) != kCheckField) return false;
    size_t pos = kCheckField.size();
    if (line.substr(pos, kLengthLabel.size()) != kLengthLabel) return false;
    pos += kLengthLabel.size();
    length = 0;
    size_t digits = 0;
    for (; pos < line.size() && line[pos] >= '0' && line[pos] <= '9'; ++pos) {
        // The largest 19-digit number is just under 10^19 and 64 bits reach about 1.8 x 10^19, so
        // the multiplication below cannot wrap.
        if (++digits > kMaxLengthDigits) return false;
        length = length * 10 + uint64_t(line[pos] - '0');
    }
    if (digits == 0) return false;
    if (line.substr(pos, kDigestLabel.size()) != kDigestLabel) return false;
    // The digest is a view into the line and is valid only as long as the bytes of the line are.
    digest = line.substr(pos + kDigestLabel.size());
    if (digest.size() != 2 * Md5::kDigestSize) return false;
    for (char c : digest)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// True when body is the one the header text's check line records; headerText then
// becomes the text before the check line. Logs why not.
bool checkBody(std::string_view& headerText, std::string_view body, LogBase& log) {
    // The check line is whatever follows the last CR LF. Text without a CR LF is taken as the
    // check line alone, as stored for a response with no header fields.
    size_t eol = headerText.rfind("\r\n");
    std::string_view line = eol == std::string_view::npos ? headerText : headerText.substr(eol + 2);
    uint64_t length = 0;
    std::string_view digest;
    if (!parseCheckLine(line, length, digest)) {
        log.logError("Cache entry carries no length or digest of its body; fetching again.");
        return false;
    }
    // The length is compared first, so a body that was cut short is refused without computing its
    // digest.
    if (length != body.size() || Md5::hexUpper(body) != digest) {
        log.logError("Cache entry is damaged; fetching again.");
        log.logData("entryBodySize", std::to_string(length).c_str());
        log.logData("bodySize", std::to_string(body.size()).c_str());
        return false;
    }
    // Drops the CR LF before the check line as well, which restores the text that
    // checkedHeaderText was given.
    headerText = eol == std::string_view::npos ? std::string_view() : headerText.substr(0, eol);
    return true;
}

}  // namespace

// An ETag of 3 bytes gives a header of 24 bytes: the length word says 24, the ETag lies at 20 to
// 22 and the terminator at 23.
bool buildEntryHeader(double expiry, std::string_view etag, std::string& out) {
    out.clear();
    if (etag.size() > kMaxEtagSize) return false;
    // Filling with zeros up front also supplies the spare bytes, which are not written again
    // below.
    std::string h(kFixedHeaderSize + etag.size(), '\0');
    putLe16(h, 4, kFormatVersion);
    h[6] = char(kMarker1);
    h[7] = char(kMarker2);
    putLeDouble(h, 10, expiry);
    // The cast loses nothing, as the size check above keeps the ETag far below 65536 bytes.
    putLe16(h, 18, uint16_t(etag.size()));
    if (!etag.empty()) std::memcpy(&h[20], etag.data(), etag.size());
    // h[20 + n] stays 0: the terminator.
    putLe32(reinterpret_cast<unsigned char*>(&h[0]), uint32_t(h.size()));
    out.swap(h);
    return true;
}

// Checks run from the outside in: the length word, the marker, the expiry, then the ETag. Each
// length is compared with the bytes present before it is used, and the outputs stay empty until
// the last check has passed.
bool parseEntryFile(std::string_view file, const char* path, double& expiry, std::string& etag, DataBuffer& data,
                    LogBase& log) {
    expiry = 0.0;
    etag.clear();
    data.clear();
    if (!path) path = "";

    // The frame: L, the header up to L, and the data after it.
    std::string_view header;
    // Such a file leaves header empty and goes on to the size check below, which refuses it.
    if (file.size() < 4) {
        log.logError("File is empty or too small");
    } else {
        uint32_t len = getLe32(file, 0);
        if (len < 5 || len > kMaxHeaderSize) {
            log.logError("Invalid header size");
            log.logData("path", path);
            log.logError("Failed to load cache file");
            return false;
        }
        if (file.size() < len) {
            log.logError("Failed to read the entire header");
            log.logData("path", path);
            log.logError("Failed to load cache file");
            return false;
        }
        header = file.substr(4, len - 4);
    }

    // header[i] is the byte at file offset 4 + i.
    auto invalid = [&]() {
        // The logged bytes start at the marker, leaving out the format version.
        log.logData("cacheFilePath", path);
        std::string_view shown = header.size() > 2 ? header.substr(2) : std::string_view();
        log.logDataBytes("header", shown.data(), shown.size());
        log.logError("Not a valid cache file. (1)");
        return false;
    };
    if (header.size() < 4) return invalid();
    unsigned char m1 = static_cast<unsigned char>(header[2]);
    unsigned char m2 = static_cast<unsigned char>(header[3]);
    if (!((m1 == kMarker1 && m2 == kMarker2) || (m1 == kMarker2 && m2 == kMarker1))) return invalid();

    // A header that ends before the expiry field counts as having no expiry, and one that ends
    // before the ETag length as having no ETag.
    double exp = header.size() >= 14 ? getLeDouble(header, 6) : 0.0;
    // An expiry that is no number at all would make the entry never expire.
    if (!std::isfinite(exp)) return invalid();
    size_t n = header.size() >= 16 ? getLe16(header, 14) : 0;
    // The size is tested before the subtraction, which would otherwise wrap to a huge number. With
    // L = 24 the header view has 20 bytes, so n may be at most 4.
    if (n > 0 && (header.size() < 16 || n > header.size() - 16)) return invalid();

    std::string_view tag = n > 0 ? withoutTrailingZeros(header.substr(16, n)) : std::string_view();
    // The ETag goes into a request header line as it stands: a line break or a NUL
    // in it would end that line.
    if (tag.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        log.logData("cacheFilePath", path);
        log.logError("Cache entry ETag holds a line break or NUL.");
        return false;
    }
    expiry = exp;
    etag.assign(tag);
    // 4 plus the header view is L again. A file that ends there gives empty data.
    data.append(file.substr(4 + header.size()));
    return true;
}

// The offset counts its own four bytes, so 100 bytes of header text give 104.
void buildEntryDataPrefix(size_t headerTextSize, unsigned char out[4]) { putLe32(out, uint32_t(4 + headerTextSize)); }

std::string checkedHeaderText(std::string_view headerText, std::string_view body) {
    std::string text(headerText);
    if (!text.empty()) text += "\r\n";
    text += checkLine(body);
    return text;
}

void buildEntryData(std::string_view headerText, std::string_view body, DataBuffer& out) {
    out.clear();
    std::string text = checkedHeaderText(headerText, body);
    unsigned char b[4];
    buildEntryDataPrefix(text.size(), b);
    out.append(b, 4);
    out.append(text);
    out.append(body);
}

// The outputs are filled only after the offset, the text and the body have all been accepted.
bool splitEntryData(std::string_view data, StringBuffer& headerText, DataBuffer& body, LogBase& log) {
    headerText.clear();
    body.clear();
    if (data.size() <= 20) return false;
    // A word with its top bit set turns negative here and fails the lower bound.
    int32_t b = int32_t(getLe32(data, 0));
    // The subtraction cannot wrap, since data has more than 20 bytes by now. With 200 bytes the
    // offset may be 4 to 196.
    if (b < 4 || uint64_t(b) > uint64_t(data.size()) - 4) {
        log.logError("Bad offset in cache file");
        log.logDataLong("cacheEntryOffset", b);
        StringBuffer size;
        size.appendInt64(int64_t(data.size()));
        log.logData("cacheEntrySize", size.getString());
        return false;
    }
    // Trailing zeros have to go first, because isHeaderText refuses any NUL.
    std::string_view text = withoutTrailingZeros(data.substr(4, size_t(b) - 4));
    if (!isHeaderText(text)) {
        log.logError("Cache entry header text is not header lines.");
        return false;
    }
    // The body is not trimmed: zeros at its end belong to it and count in the recorded length.
    std::string_view stored = data.substr(size_t(b));
    if (!checkBody(text, stored, log)) return false;
    headerText.appendBytes(text.data(), text.size());
    body.append(stored);
    return true;
}

}  // namespace cacheentry
