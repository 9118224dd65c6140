// The entry file's bytes: what the writer lays down and what the reader takes back,
// including every way a file can be too short or malformed.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "cache/CacheEntry.h"
#include "cache_test_support.h"
#include "platform/DataBuffer.h"
#include "platform/StringBuffer.h"

using namespace cachetest;
using namespace cacheentry;

namespace {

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

std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[size_t(i)] = char((v >> (8 * i)) & 0xFF);
    return s;
}

// A whole entry file: header, entry data for header text and body.
std::string entryFile(double expiry, const std::string& etag, const std::string& headerText, const std::string& body) {
    std::string header;
    EXPECT_TRUE(buildEntryHeader(expiry, etag, header));
    DataBuffer data;
    buildEntryData(headerText, body, data);
    return header + data.toString();
}

}  // namespace

TEST(CacheEntry, ExampleEntryIsByteExact) {
    // ETag abc, expiry 2023-03-15 12:00 (OLE 45000.5), header text, body "hi".
    std::string file = entryFile(45000.5, "abc", "Content-Type: text/plain", "hi");
    ASSERT_EQ(file.size(), 54u);
    EXPECT_EQ(hex(file.substr(0, 24)),
              "18 00 00 00 01 00 9A FE 00 00 00 00 00 00 10 F9 E5 40 03 00 61 62 63 00");
    EXPECT_EQ(hex(file.substr(24, 4)), "1C 00 00 00");
    EXPECT_EQ(file.substr(28, 24), "Content-Type: text/plain");
    EXPECT_EQ(file.substr(52), "hi");
}

TEST(CacheEntry, RoundTrip) {
    std::string file = entryFile(45000.5, "\"v1\"", "A: b\r\nC: d", std::string("body\0bytes", 10));
    RecordingLog log;
    double expiry = -1;
    std::string etag;
    DataBuffer data;
    ASSERT_TRUE(parseEntryFile(file, "p", expiry, etag, data, log));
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
    ASSERT_EQ(header.size(), 21u);
    EXPECT_EQ(hex(header.substr(0, 4)), "15 00 00 00");
    EXPECT_EQ(hex(header.substr(18)), "00 00 00");
}

TEST(CacheEntry, EtagTooLongToReadBackIsRefused) {
    std::string header;
    EXPECT_TRUE(buildEntryHeader(1.0, std::string(kMaxEtagSize, 'x'), header));
    EXPECT_EQ(header.size(), kMaxHeaderSize);
    EXPECT_FALSE(buildEntryHeader(1.0, std::string(kMaxEtagSize + 1, 'x'), header));
    EXPECT_TRUE(header.empty());
    EXPECT_FALSE(buildEntryHeader(1.0, std::string(70000, 'x'), header));
}

TEST(CacheEntry, ReversedMarkerIsAccepted) {
    std::string file = entryFile(2.25, "e", "H: v", "body");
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
    EXPECT_EQ(expiry, 0.0);
    EXPECT_EQ(etag, "");
    EXPECT_EQ(data.toString(), "DATA");
}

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
    nanExpiry.replace(0, nanHeader.size(), nanHeader);
    std::string longEtag = good;
    longEtag[18] = char(0xFF);  // n = 255, past the end of the header
    const std::vector<std::string> invalid = {"cacheFilePath=p", "error:Not a valid cache file. (1)"};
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
        std::string etag = "old";
        DataBuffer data;
        data.append("old");
        EXPECT_FALSE(parseEntryFile(c.bytes, "p", expiry, etag, data, log));
        EXPECT_TRUE(data.isEmpty());
        EXPECT_EQ(etag, "");
        if (!c.messages.empty()) {
            EXPECT_EQ(log.messages(), c.messages);
        } else {
            auto m = log.messages();
            ASSERT_EQ(m.size(), 3u);
            EXPECT_EQ(m[0], invalid[0]);
            EXPECT_EQ(m[1].rfind("header=", 0), 0u);
            EXPECT_EQ(m[2], invalid[1]);
        }
    }
}

TEST(CacheEntry, EveryTruncationOfAnEntryIsSafe) {
    std::string good = entryFile(45000.5, "\"etag\"", "Content-Type: text/plain", "0123456789");
    for (size_t n = 0; n < good.size(); ++n) {
        RecordingLog log;
        double expiry;
        std::string etag;
        DataBuffer data;
        bool ok = parseEntryFile(good.substr(0, n), "p", expiry, etag, data, log);
        if (ok) {
            // The header is whole: only the entry data is cut.
            EXPECT_GE(n, 27u);
            StringBuffer headerText;
            DataBuffer body;
            if (splitEntryData(data.view(), headerText, body, log)) {
                EXPECT_LE(headerText.getSize() + body.getSize() + 4, data.getSize());
            }
        }
    }
}

struct SplitCase {
    const char* name;
    int32_t offset;
    size_t size;  // of the entry data
    bool ok;
    std::vector<std::string> messages;
};

TEST(CacheEntry, EntryDataSplitBounds) {
    const std::vector<SplitCase> cases = {
        {"20 bytes", 8, 20, false, {}},
        {"offset 3", 3, 30, false, {"error:Bad offset in cache file", "cacheEntryOffset=3", "cacheEntrySize=30"}},
        {"negative offset", -5, 30, false,
         {"error:Bad offset in cache file", "cacheEntryOffset=-5", "cacheEntrySize=30"}},
        {"offset past size - 4", 27, 30, false,
         {"error:Bad offset in cache file", "cacheEntryOffset=27", "cacheEntrySize=30"}},
        {"offset at size - 4", 26, 30, true, {}},
        {"offset 4", 4, 21, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = le32(uint32_t(c.offset)) + std::string(c.size - 4, 'x');
        RecordingLog log;
        StringBuffer headerText("old");
        DataBuffer body;
        body.append("old");
        EXPECT_EQ(splitEntryData(data, headerText, body, log), c.ok);
        EXPECT_EQ(log.messages(), c.messages);
        if (c.ok) {
            EXPECT_EQ(body.getSize(), c.size - size_t(c.offset));
            EXPECT_EQ(headerText.getSize(), size_t(c.offset) - 4);
        } else {
            EXPECT_TRUE(headerText.isEmpty());
            EXPECT_TRUE(body.isEmpty());
        }
    }
}

TEST(CacheEntry, HeaderTextLosesTrailingZeroBytes) {
    DataBuffer data;
    buildEntryData(std::string("A: b\0\0", 6), "the body bytes here", data);
    RecordingLog log;
    StringBuffer headerText;
    DataBuffer body;
    ASSERT_TRUE(splitEntryData(data.view(), headerText, body, log));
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
        std::string file = entryFile(45000.5, c.etag, c.headerText, "the body bytes here");
        double expiry = 0;
        std::string etag;
        DataBuffer data;
        RecordingLog log;
        bool parsed = parseEntryFile(file, "p", expiry, etag, data, log);
        StringBuffer headerText;
        DataBuffer body;
        bool split = parsed && splitEntryData(data.view(), headerText, body, log);
        EXPECT_EQ(split, c.ok);
        if (!c.ok) {
            EXPECT_FALSE(log.lines.empty());
        }
    }
}
