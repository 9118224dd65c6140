// The quoted-printable encoder against the one it replaced, in memory and streamed
// into a file through the file layer's streamed writer (a sink without a room of its
// own, larger than its buffer).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <unistd.h>

#include "base/ByteSink.h"
#include "base/ContentCoding.h"
#include "base/DataBuffer.h"
#include "base/StringBuffer.h"
#include "files/AtomicWrite.h"
#include "files/FileRead.h"
#include "log/LogBase.h"

namespace {

// --- The fast encoder equals the one it replaced ---------------------------------------

namespace {

// The quoted-printable encoder as it was before its fast path, byte for byte: the
// reference the encoder must still equal.
std::string referenceQp(const unsigned char* p, size_t n, size_t maxLine) {
    std::string result;
    auto flush = [&](const char* b, size_t k) { result.append(b, k); };
    static const char kHex[] = "0123456789ABCDEF";
    if (maxLine < 4) maxLine = 4;
    char buf[1 << 16];
    size_t used = 0;
    size_t col = 0;
    size_t i = 0;
    auto isCrLfAt = [&](size_t k) { return k + 1 < n && p[k] == '\r' && p[k + 1] == '\n'; };
    while (i < n) {
        if (used > sizeof buf - 16) {
            flush(buf, used);
            used = 0;
        }
        const unsigned char c = p[i];
        if (c == '\r' && i + 1 < n && p[i + 1] == '\n') {
            buf[used++] = '\r';
            buf[used++] = '\n';
            col = 0;
            i += 2;
            continue;
        }
        // The character ends the output line when a hard line end or the end follows.
        const bool lastOnLine = (i + 1 == n) || isCrLfAt(i + 1);
        bool enc = c == '=' || c == 127 || c >= 0x80 || (c < 33 && c != ' ' && c != '\t');
        if ((c == ' ' || c == '\t') && lastOnLine) enc = true;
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
    if (used) flush(buf, used);
    return result;
}


// A sink with only write: the encoder makes its bytes in the room the sink lends.
class WriteOnlySink : public ByteSink {
public:
    bool write(const void* data, size_t n) override {
        text.append(static_cast<const char*>(data), n);
        return true;
    }
    bool restart() override {
        text.clear();
        return true;
    }
    std::string text;
};

// A sink that gives no more room than asked for, so that the encoder asks again often.
class StingySink : public WriteOnlySink {
public:
    char* room(size_t minBytes, size_t& size) override {
        m_room.assign(minBytes, '#');
        size = minBytes;
        return &m_room[0];
    }
    bool commit(size_t n) override {
        EXPECT_LE(n, m_room.size());
        text.append(m_room.data(), n);
        return true;
    }

private:
    std::string m_room;
};

// The encoded text, the same into a DataBuffer, a StringBuffer and each kind of sink.
std::string encodeQp(const std::string& in, size_t maxLine) {
    DataBuffer out;
    ContentCoding::encodeQuotedPrintable(in.data(), in.size(), out, maxLine);
    StringBuffer sb;
    ContentCoding::encodeQuotedPrintable(in.data(), in.size(), sb, maxLine);
    EXPECT_EQ(out.toString(), sb.str()) << "the two outputs differ";
    DataBuffer viaSink("x", 1);
    DataBufferSink bufferSink(viaSink);
    EXPECT_TRUE(ContentCoding::encodeQuotedPrintableTo(in.data(), in.size(), bufferSink, maxLine));
    EXPECT_EQ(viaSink.toString(), "x" + out.toString()) << "into a buffer's sink";
    WriteOnlySink plain;
    EXPECT_TRUE(ContentCoding::encodeQuotedPrintableTo(in.data(), in.size(), plain, maxLine));
    EXPECT_EQ(plain.text, out.toString()) << "through lent room";
    StingySink stingy;
    EXPECT_TRUE(ContentCoding::encodeQuotedPrintableTo(in.data(), in.size(), stingy, maxLine));
    EXPECT_EQ(stingy.text, out.toString()) << "through the least room";
    return out.toString();
}

}  // namespace

TEST(QuotedPrintableSameAsBefore, TrickyInputs) {
    const std::string a74(74, 'a'), a75(75, 'a');
    const std::vector<std::string> inputs = {
        "",
        "x",
        " ",
        "\t",
        "\r",
        "\n",
        "\r\n",
        "\n\r",
        "\r\r\n",
        "a \r\n",
        "a\t\r\n b \r",
        "a  \r\r\n",
        "trailing blanks   ",
        a74 + " b",
        a74 + "  ",
        a75 + " ",
        a75 + " \r\n",
        a75 + "\tx",
        a74 + ".x",
        a75 + ".x",
        a75 + "From here",
        a74 + "= ",
        a74 + "\xC3\xA9",
        a75 + "\r\n" + a75 + "\r\n",
        std::string(76, 'a') + "\r\n",
        std::string(77, 'b') + " ",
        std::string(200, ' '),
        std::string(200, '='),
        ".\r\n..\r\nFrom \r\nFrom\r\nFrom x",
        "From",
        "Fro",
        "From ",
        "x \r",
        "x \ry",
        std::string("nul\0byte", 8),
        "<p class=\"x\">caf\xC3\xA9 &amp; d\xE9j\xE0</p>\r\n",
    };
    for (const std::string& in : inputs)
        for (size_t maxLine : {0, 3, 4, 5, 6, 10, 76, 77, 2048}) {
            SCOPED_TRACE("maxLine " + std::to_string(maxLine) + " input '" + in + "'");
            EXPECT_EQ(encodeQp(in, maxLine),
                      referenceQp(reinterpret_cast<const unsigned char*>(in.data()), in.size(), maxLine));
        }
}

TEST(QuotedPrintableSameAsBefore, RandomisedComparison) {
    std::mt19937 rng(2045);
    // Mostly plain text and blanks, with the bytes the rules treat apart.
    const std::string alphabet = "aaaaabcdFrom.    \t\t\r\n\r\n=\x01\x7F\x80\xE9\xFF";
    for (int round = 0; round < 4000; ++round) {
        const size_t len = rng() % (round < 3000 ? 300 : 5000);
        std::string in;
        for (size_t i = 0; i < len; ++i) in.push_back(alphabet[rng() % alphabet.size()]);
        const size_t maxLine = round % 3 == 0 ? 76 : rng() % 90;
        ASSERT_EQ(encodeQp(in, maxLine),
                  referenceQp(reinterpret_cast<const unsigned char*>(in.data()), in.size(), maxLine))
            << "round " << round << " maxLine " << maxLine;
    }
    // A body much larger than the encoder's own buffer, and than a file's buffer (made
    // in place there, around text written the ordinary way).
    std::string big;
    for (size_t i = 0; i < (3u << 20); ++i) big.push_back(alphabet[rng() % alphabet.size()]);
    const std::string expected = referenceQp(reinterpret_cast<const unsigned char*>(big.data()), big.size(), 76);
    EXPECT_EQ(encodeQp(big, 76), expected);
    char dir[] = "/tmp/webkeep_qp_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/qp.txt";
    LogNull log;
    ASSERT_TRUE(writeEntireFileStreamed(path.c_str(), [&](ByteSink& sink) {
        return sink.write("<", 1) && ContentCoding::encodeQuotedPrintableTo(big.data(), big.size(), sink) &&
               sink.write(">", 1) && ContentCoding::encodeQuotedPrintableTo(big.data(), 1000, sink);
    }, log));
    std::string file;
    ASSERT_TRUE(readEntireFile(path.c_str(), file, nullptr));
    ::unlink(path.c_str());
    ::rmdir(dir);
    EXPECT_TRUE(file == "<" + expected + ">" +
                            referenceQp(reinterpret_cast<const unsigned char*>(big.data()), 1000, 76))
        << "the file's text differs";
}

// A sink that fails stops the encoder, which says so.
TEST(QuotedPrintableSameAsBefore, FailedSinkFailsTheEncoding) {
    class FailingSink : public WriteOnlySink {
    public:
        bool write(const void*, size_t) override { return false; }
    } failing;
    EXPECT_FALSE(ContentCoding::encodeQuotedPrintableTo("abc", 3, failing));
    EXPECT_TRUE(ContentCoding::encodeQuotedPrintableTo("", 0, failing));
}

}  // namespace
