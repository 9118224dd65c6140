// The entry file's bytes: what the writer lays down and what the reader takes back,
// including every way a file can be too short or malformed.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "cache/CacheEntry.h"
#include "cache_test_support.h"
#include "base/DataBuffer.h"
#include "base/StringBuffer.h"

using namespace cachetest;
using namespace cacheentry;

namespace {

// Upper-case digit pairs with one blank between them, so "hi" gives "68 69" and a failed header
// comparison can be read byte by byte. The loop takes unsigned char because a plain char of 0x80
// or more may be negative, and c >> 4 would then index outside k.
std::string hex(const std::string& s) {
    static const char k[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(k[c >> 4]);
        out.push_back(k[c & 15]);
    }
    return out;
}

// Lowest byte first whatever the machine's own byte order: 92 gives 5C 00 00 00. The tests use it
// to forge the two numbers stored this way, the header size L at the start of the file and the
// offset at the start of the entry data.
std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[size_t(i)] = char((v >> (8 * i)) & 0xFF);
    return s;
}

// A whole entry file: header, entry data for header text and body.
std::string entryFile(double expiry, const std::string& etag, const std::string& headerText, const std::string& body) {
    std::string header;
    // ASSERT_TRUE needs a function returning void, so a refused header is reported here but the
    // helper still returns a string. A test that fails on this line may go on to show follow-up
    // failures.
    EXPECT_TRUE(buildEntryHeader(expiry, etag, header));
    DataBuffer data;
    // buildEntryData puts the offset in front and appends the check line itself, so callers pass
    // the bare header text.
    buildEntryData(headerText, body, data);
    return header + data.toString();
}

}  // namespace

TEST(CacheEntry, ExampleEntryIsByteExact) {
    // ETag abc, expiry 2023-03-15 12:00 (OLE 45000.5), header text, body "hi".
    std::string file = entryFile(45000.5, "abc", "Content-Type: text/plain", "hi");
    // The header text gains the check line: the body's length and MD5.
    const std::string text = "Content-Type: text/plain\r\nX-Webkeep-Body: length=2; md5=49F68A5C8493EC2C0BF489821C21FC3B";
    ASSERT_EQ(text.size(), 88u);
    // Header, offset, header text with its check line, body. Nothing separates the parts, so a
    // wrong size in one of them shifts the ones after it.
    ASSERT_EQ(file.size(), 24u + 4u + 88u + 2u);
    // Read from the left: L = 0x18 = 24, the version, the marker 9A FE, two zero bytes, the expiry
    // as an eight-byte double at 10 to 17, the ETag length 3 at 18, "abc" at 20 and a closing zero
    // byte. That makes 20 + 3 + 1 = 24, so L counts its own four bytes as well.
    EXPECT_EQ(hex(file.substr(0, 24)),
              "18 00 00 00 01 00 9A FE 00 00 00 00 00 00 10 F9 E5 40 03 00 61 62 63 00");
    // The offset of the body counts from the start of the entry data and includes its own four
    // bytes: 4 + 88 = 92 = 0x5C.
    EXPECT_EQ(hex(file.substr(24, 4)), "5C 00 00 00");
    EXPECT_EQ(file.substr(28, 88), text);
    EXPECT_EQ(file.substr(116), "hi");
}

TEST(CacheEntry, RoundTrip) {
    // The length 10 is given because the literal holds a zero byte; without it the string would
    // stop at "body" and the test would no longer show that bodies are binary.
    std::string file = entryFile(45000.5, "\"v1\"", "A: b\r\nC: d", std::string("body\0bytes", 10));
    RecordingLog log;
    double expiry = -1;
    std::string etag;
    DataBuffer data;
    ASSERT_TRUE(parseEntryFile(file, "p", expiry, etag, data, log));
    // An exact comparison is right here: 45000.5 has an exact binary form, and the file keeps the
    // double's own bytes, not a decimal text.
    EXPECT_EQ(expiry, 45000.5);
    EXPECT_EQ(etag, "\"v1\"");
    StringBuffer headerText;
    DataBuffer body;
    ASSERT_TRUE(splitEntryData(data.view(), headerText, body, log));
    EXPECT_EQ(headerText.str(), "A: b\r\nC: d");
    EXPECT_EQ(body.toString(), std::string("body\0bytes", 10));
    EXPECT_TRUE(log.lines.empty());
}

TEST(CacheEntry, NoEtagGivesTheShortestHeader) {
    std::string header;
    ASSERT_TRUE(buildEntryHeader(0.0, "", header));
    // 20 bytes come before the ETag and one zero byte after it, so an empty ETag leaves 21 = 0x15.
    // Other tests rely on this size to find where the entry data starts.
    ASSERT_EQ(header.size(), 21u);
    EXPECT_EQ(hex(header.substr(0, 4)), "15 00 00 00");
    EXPECT_EQ(hex(header.substr(18)), "00 00 00");
}

TEST(CacheEntry, EtagTooLongToReadBackIsRefused) {
    std::string header;
    // The longest ETag still accepted fills the header exactly to kMaxHeaderSize. One byte more
    // must fail in the writer, as the reader would refuse the resulting file.
    EXPECT_TRUE(buildEntryHeader(1.0, std::string(kMaxEtagSize, 'x'), header));
    EXPECT_EQ(header.size(), kMaxHeaderSize);
    EXPECT_FALSE(buildEntryHeader(1.0, std::string(kMaxEtagSize + 1, 'x'), header));
    // A refusal also empties the output, so the header built two lines earlier cannot be written
    // by mistake.
    EXPECT_TRUE(header.empty());
    // 70000 does not fit the two-byte length field; cut to 16 bits it would become 4464 and pass
    // for a valid length. The check therefore has to be made on the full size.
    EXPECT_FALSE(buildEntryHeader(1.0, std::string(70000, 'x'), header));
}

TEST(CacheEntry, ReversedMarkerIsAccepted) {
    std::string file = entryFile(2.25, "e", "H: v", "body");
    // Bytes 6 and 7 are the marker, so it now reads FE 9A instead of 9A FE. The expiry must still
    // come out as 2.25: the swapped marker does not make the reader swap the other fields.
    std::swap(file[6], file[7]);
    RecordingLog log;
    double expiry = 0;
    std::string etag;
    DataBuffer data;
    ASSERT_TRUE(parseEntryFile(file, "p", expiry, etag, data, log));
    EXPECT_EQ(expiry, 2.25);
    EXPECT_EQ(etag, "e");
}

TEST(CacheEntry, EtagLosesTrailingZeroBytes) {
    // The stored length is 4, counting both zero bytes; the reader strips them after taking the
    // field. A zero byte in the middle of an ETag is a different case and makes the entry a miss.
    std::string file = entryFile(0.0, std::string("ab\0\0", 4), "H: v", "body");
    RecordingLog log;
    double expiry = 1;
    std::string etag;
    DataBuffer data;
    ASSERT_TRUE(parseEntryFile(file, "p", expiry, etag, data, log));
    EXPECT_EQ(etag, "ab");
    EXPECT_EQ(expiry, 0.0);
}

TEST(CacheEntry, ShortHeaderReadsNoExpiryAndNoEtag) {
    // L = 8: the header holds the version and the marker only.
    std::string file = le32(8) + std::string("\x01\x00\x9a\xfe", 4) + "DATA";
    RecordingLog log;
    double expiry = 1;
    std::string etag = "x";
    DataBuffer data;
    ASSERT_TRUE(parseEntryFile(file, "p", expiry, etag, data, log));
    // Both outputs started with other values, so this shows that fields the header is too short to
    // hold are reset and not left as the caller had them.
    EXPECT_EQ(expiry, 0.0);
    EXPECT_EQ(etag, "");
    EXPECT_EQ(data.toString(), "DATA");
}

// One damaged input and the log it must produce. The tests below read an empty messages list
// differently, so check the loop that uses a table before adding a row to it.
struct BadFile {
    const char* name;
    std::string bytes;
    std::vector<std::string> messages;
};

TEST(CacheEntry, MalformedFilesAreRefusedWithTheirMessages) {
    std::string good = entryFile(3.5, "etag", "H: v", "body");
    std::string noMarker = good;
    noMarker[6] = 'x';
    std::string nanExpiry = good;
    double nan = std::numeric_limits<double>::quiet_NaN();
    std::string nanHeader;
    ASSERT_TRUE(buildEntryHeader(nan, "etag", nanHeader));
    // The ETag is the same, so both headers have the same size and the replacement leaves the
    // entry data in place. The writer accepts a NaN expiry; refusing it is the reader's task.
    nanExpiry.replace(0, nanHeader.size(), nanHeader);
    std::string longEtag = good;
    longEtag[18] = char(0xFF);  // n = 255, past the end of the header
    const std::vector<std::string> invalid = {"cacheFilePath=p", "error:Not a valid cache file. (1)"};
    // L is judged before the header's content: 4 and 8001 are refused as sizes, while 5 passes
    // that check and fails later because one byte cannot hold version and marker. The good header
    // is 20 + 4 + 1 = 25 bytes, so cutting the file to 20 leaves less than L asks for.
    const std::vector<BadFile> cases = {
        {"empty", "", {"error:File is empty or too small", "cacheFilePath=p", "header=(empty)",
                       "error:Not a valid cache file. (1)"}},
        {"three bytes", std::string("\x15\x00\x00", 3), {"error:File is empty or too small", "cacheFilePath=p", "header=(empty)",
                                         "error:Not a valid cache file. (1)"}},
        {"L of 4", le32(4) + good.substr(4),
         {"error:Invalid header size", "path=p", "error:Failed to load cache file"}},
        {"L of 8001", le32(8001) + good.substr(4),
         {"error:Invalid header size", "path=p", "error:Failed to load cache file"}},
        {"shorter than L", good.substr(0, 20),
         {"error:Failed to read the entire header", "path=p", "error:Failed to load cache file"}},
        {"marker missing", noMarker, {}},
        {"expiry not a number", nanExpiry, {}},
        {"ETag past the header", longEtag, {}},
        {"header of one byte", le32(5) + "\x01", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLog log;
        double expiry = 7;
        // The outputs are filled first, so the checks below can tell a reader that clears them
        // from one that merely leaves them alone on failure.
        std::string etag = "old";
        DataBuffer data;
        data.append("old");
        EXPECT_FALSE(parseEntryFile(c.bytes, "p", expiry, etag, data, log));
        EXPECT_TRUE(data.isEmpty());
        EXPECT_EQ(etag, "");
        if (!c.messages.empty()) {
            EXPECT_EQ(log.messages(), c.messages);
        } else {
            // These rows share one shape of log. The middle line carries a dump of the header that
            // differs from row to row, so only its start is compared.
            auto m = log.messages();
            ASSERT_EQ(m.size(), 3u);
            EXPECT_EQ(m[0], invalid[0]);
            EXPECT_EQ(m[1].rfind("header=", 0), 0u);
            EXPECT_EQ(m[2], invalid[1]);
        }
    }
}

TEST(CacheEntry, EveryTruncationOfAnEntryIsAMiss) {
    // The header takes 20 + 6 + 1 = 27 bytes. Cuts below 27 break the header; cuts from 27 on
    // leave the header whole and shorten the entry data.
    std::string good = entryFile(45000.5, "\"etag\"", "Content-Type: text/plain", "0123456789");
    for (size_t n = 0; n < good.size(); ++n) {
        SCOPED_TRACE(n);
        RecordingLog log;
        double expiry;
        std::string etag;
        DataBuffer data;
        bool parsed = parseEntryFile(good.substr(0, n), "p", expiry, etag, data, log);
        StringBuffer headerText;
        DataBuffer body;
        // Either step may be the one that refuses, but a cut file must not get through both.
        // splitEntryData runs only after a successful parse, so data is not used when the header
        // was bad.
        EXPECT_FALSE(parsed && splitEntryData(data.view(), headerText, body, log));
        EXPECT_TRUE(body.isEmpty());
        // Entry data of 20 bytes or fewer is the one silent miss.
        if (!parsed || data.getSize() > 20) {
            EXPECT_FALSE(log.lines.empty());
        }
    }
}

TEST(CacheEntry, DamagedEntryDataIsRefusedWithItsMessages) {
    const std::string text = "Content-Type: image/png";
    // 8 signature bytes and 200 letters give the body size 208 that the expected messages below
    // name.
    const std::string png = "\x89PNG\r\n\x1a\n" + std::string(200, 'p');
    DataBuffer whole;
    buildEntryData(text, png, whole);
    const std::string good = whole.toString();
    // The body is the last part, so counting back from the end finds its start without knowing the
    // length of the check line. The byte just before it is the last digit of the MD5.
    const size_t bodyAt = good.size() - png.size();
    auto flipped = [&](size_t at) {
        std::string d = good;
        d[at] = char(d[at] ^ 0x01);
        return d;
    };
    // Flipping a bit could turn a hex digit into another character, such as 'A' into '@'. Picking
    // another digit keeps the check line well formed, so the row tests a digest that does not
    // match and not one that cannot be read.
    auto otherDigit = [&](size_t at) {
        std::string d = good;
        d[at] = d[at] == '0' ? '1' : '0';
        return d;
    };
    const std::string damaged = "error:Cache entry is damaged; fetching again.";
    const std::string unchecked = "error:Cache entry carries no length or digest of its body; fetching again.";
    // As entries were written before they carried a check line.
    const std::string oldFormat = le32(uint32_t(4 + text.size())) + text + png;
    std::string checkLineCut = good;
    // The same number of zero bytes goes in, so the offset still points at the body. The zeros
    // then fall away as trailing bytes of the header text, which leaves a text without a check
    // line.
    checkLineCut.replace(4 + text.size(), bodyAt - 4 - text.size(), std::string(bodyAt - 4 - text.size(), '\0'));
    // entryBodySize is the length the check line claims and bodySize is what is there. Flipping
    // the lowest bit of the first length digit turns '2' into '3', hence 308. In the "header text
    // cut" row the offset is 4 + 23 + 66 = 93 but only 32 bytes remain, so the bounds check
    // refuses it before any digest is computed.
    const std::vector<BadFile> cases = {
        {"body cut by 1", good.substr(0, good.size() - 1), {damaged, "entryBodySize=208", "bodySize=207"}},
        {"body cut by half", good.substr(0, good.size() - 104), {damaged, "entryBodySize=208", "bodySize=104"}},
        {"body one byte longer", good + "x", {damaged, "entryBodySize=208", "bodySize=209"}},
        {"first body byte flipped", flipped(bodyAt), {damaged, "entryBodySize=208", "bodySize=208"}},
        {"body byte flipped", flipped(bodyAt + 100), {damaged, "entryBodySize=208", "bodySize=208"}},
        {"last body byte flipped", flipped(good.size() - 1), {damaged, "entryBodySize=208", "bodySize=208"}},
        {"digest digit changed", otherDigit(bodyAt - 1), {damaged, "entryBodySize=208", "bodySize=208"}},
        {"length digit changed", flipped(good.find("length=") + 7), {damaged, "entryBodySize=308", "bodySize=208"}},
        {"header text cut", good.substr(0, 4 + text.size() + 5),
         {"error:Bad offset in cache file", "cacheEntryOffset=" + std::to_string(bodyAt),
          "cacheEntrySize=" + std::to_string(4 + text.size() + 5)}},
        {"check line zeroed", checkLineCut, {unchecked}},
        {"entry without check line", oldFormat, {unchecked}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLog log;
        StringBuffer headerText("old");
        DataBuffer body;
        body.append("old");
        EXPECT_FALSE(splitEntryData(c.bytes, headerText, body, log));
        EXPECT_EQ(log.messages(), c.messages);
        EXPECT_TRUE(headerText.isEmpty());
        EXPECT_TRUE(body.isEmpty());
    }
    RecordingLog log;
    StringBuffer headerText;
    DataBuffer body;
    // The undamaged entry must pass, or the refusals above would prove nothing about the damage.
    ASSERT_TRUE(splitEntryData(good, headerText, body, log));
    EXPECT_EQ(headerText.str(), text);
    EXPECT_EQ(body.toString(), png);
    EXPECT_TRUE(log.lines.empty());
}

TEST(CacheEntry, CheckLineAloneForEmptyHeaderText) {
    // With no header text the check line stands alone, without a leading line break. An empty body
    // still gets a length and a digest, so it can be told from a body that was lost.
    EXPECT_EQ(checkedHeaderText("", "abc"), "X-Webkeep-Body: length=3; md5=900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(checkedHeaderText("A: b", ""), "A: b\r\nX-Webkeep-Body: length=0; md5=D41D8CD98F00B204E9800998ECF8427E");
    DataBuffer data;
    buildEntryData("", "abcd", data);
    RecordingLog log;
    StringBuffer headerText("old");
    DataBuffer body;
    // The check line is taken off again, which leaves the header text as empty as it went in.
    ASSERT_TRUE(splitEntryData(data.view(), headerText, body, log));
    EXPECT_TRUE(headerText.isEmpty());
    EXPECT_EQ(body.toString(), "abcd");
}

struct SplitCase {
    const char* name;
    // Signed, because the reader reports an offset with the top bit set as negative: -5 is stored
    // as FB FF FF FF and logged as -5.
    int32_t offset;
    size_t size;  // of the entry data
    std::vector<std::string> messages;
};

TEST(CacheEntry, EntryDataSplitBounds) {
    const std::string unchecked = "error:Cache entry carries no length or digest of its body; fetching again.";
    // An offset is within bounds from 4, just behind itself, up to size - 4. For 30 bytes that
    // makes 26 the last good value and 27 the first bad one. 20 bytes are a miss without a
    // message, and 21 is the shortest size that is examined further.
    const std::vector<SplitCase> cases = {
        {"20 bytes", 8, 20, {}},
        {"offset 3", 3, 30, {"error:Bad offset in cache file", "cacheEntryOffset=3", "cacheEntrySize=30"}},
        {"negative offset", -5, 30,
         {"error:Bad offset in cache file", "cacheEntryOffset=-5", "cacheEntrySize=30"}},
        {"offset past size - 4", 27, 30,
         {"error:Bad offset in cache file", "cacheEntryOffset=27", "cacheEntrySize=30"}},
        // Within bounds: the split goes on to look for the check line.
        {"offset at size - 4", 26, 30, {unchecked}},
        {"offset 4", 4, 21, {unchecked}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = le32(uint32_t(c.offset)) + std::string(c.size - 4, 'x');
        RecordingLog log;
        StringBuffer headerText("old");
        DataBuffer body;
        body.append("old");
        EXPECT_FALSE(splitEntryData(data, headerText, body, log));
        EXPECT_EQ(log.messages(), c.messages);
        EXPECT_TRUE(headerText.isEmpty());
        EXPECT_TRUE(body.isEmpty());
    }
}

TEST(CacheEntry, HeaderTextLosesTrailingZeroBytes) {
    // The zeros follow the check line and are counted in the offset, so the body is still found.
    // They have to be stripped before the check line is looked for at the end of the text.
    std::string text = checkedHeaderText("A: b", "the body bytes here") + std::string(2, '\0');
    std::string data = le32(uint32_t(4 + text.size())) + text + "the body bytes here";
    RecordingLog log;
    StringBuffer headerText;
    DataBuffer body;
    ASSERT_TRUE(splitEntryData(data, headerText, body, log));
    EXPECT_EQ(headerText.str(), "A: b");
    EXPECT_EQ(body.toString(), "the body bytes here");
}

TEST(CacheEntry, LineBreaksAndNulsMakeAnEntryAMiss) {
    struct {
        const char* name;
        std::string etag;
        std::string headerText;
        bool ok;
    } cases[] = {
        {"plain", "\"v1\"", "A: b\r\nC: d", true},
        {"CR LF in the ETag", "\"v1\"\r\nX-Injected: yes", "A: b", false},
        {"LF in the ETag", "\"v1\"\nX: y", "A: b", false},
        {"CR in the ETag", "\"v1\"\rX: y", "A: b", false},
        {"NUL in the ETag", std::string("\"v1\"\0X", 6), "A: b", false},
        {"LF alone in the header text", "\"v1\"", "A: b\nX-Injected: yes", false},
        {"CR alone in the header text", "\"v1\"", "A: b\rX: y", false},
        {"NUL in the header text", "\"v1\"", std::string("A: b\0X: y", 9), false},
        {"header text ending in CR", "\"v1\"", "A: b\r", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The builders accept these values and compute a correct length and digest, so a miss here
        // comes from the reader's look at the characters and not from the body check.
        std::string file = entryFile(45000.5, c.etag, c.headerText, "the body bytes here");
        double expiry = 0;
        std::string etag;
        DataBuffer data;
        RecordingLog log;
        bool parsed = parseEntryFile(file, "p", expiry, etag, data, log);
        StringBuffer headerText;
        DataBuffer body;
        // A bad ETag and a bad header text may be caught in different steps; for the caller both
        // are the same miss, so the test joins the two results.
        bool split = parsed && splitEntryData(data.view(), headerText, body, log);
        EXPECT_EQ(split, c.ok);
        if (!c.ok) {
            EXPECT_FALSE(log.lines.empty());
        }
    }
}
