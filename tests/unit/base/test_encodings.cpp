/*
 * Checks the encoders and decoders for base64, quoted-printable and RFC 2047 header words, and
 * also random digits and RFC 822 dates. Most tests run a table of inputs with their exact expected
 * output, and many decode the result again to get the input back. The quoted-printable encoder is
 * also compared with a slow reference kept here, over tricky and random inputs and through several
 * kinds of output: two buffers, sinks that lend much or little room, and a real file. The tests
 * share helpers but no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "log/LogBase.h"
#include "base/ByteSink.h"
#include "text/Charset.h"
#include "base/ContentCoding.h"
#include "base/DataBuffer.h"
#include "base/DateParser.h"
#include "files/AtomicWrite.h"
#include "files/FileRead.h"
#include "base/Random.h"
#include "text/Rfc2047.h"
#include "base/StringBuffer.h"
#include "base/SysTime.h"

namespace {

// The bytes run 11, 48, 85 and so on modulo 256. As 37 is odd, no value comes back within 256
// bytes, so a lost or swapped byte shows in the round trip.
std::string bytesOfLength(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(char((i * 37 + 11) & 0xFF));
    return s;
}

// Returns the lines without their CR LF; an empty text gives no lines. A last line that lacks its
// CR LF fails the calling test and is left out of the result.
std::vector<std::string> splitCrLf(const std::string& s) {
    std::vector<std::string> lines;
    size_t p = 0;
    while (p < s.size()) {
        size_t e = s.find("\r\n", p);
        EXPECT_NE(e, std::string::npos) << "every line ends with CR LF";
        // EXPECT does not leave the function, so the loop has to end here: npos + 2 wraps round to
        // 1 and the scan would start over.
        if (e == std::string::npos) break;
        lines.push_back(s.substr(p, e - p));
        p = e + 2;
    }
    return lines;
}

// One input length with the layout expected for it; the line lengths do not count the CR LF.
struct B64Case {
    size_t length;
    size_t lines;
    size_t lastLineLength;
};

// A line of 76 characters carries 57 bytes (19 groups of three). So 58 bytes need a second line of
// 4 characters, and 114 bytes fill two lines without an empty third.
TEST(Base64, LineLayoutByLength) {
    const B64Case cases[] = {
        {0, 0, 0}, {1, 1, 4}, {56, 1, 76}, {57, 1, 76}, {58, 2, 4}, {114, 2, 76},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::string in = bytesOfLength(c.length);
        DataBuffer out;
        ContentCoding::encodeBase64(in.data(), in.size(), out);
        std::string text = out.toString();
        // The empty input produces no line at all, and the checks below call lines.back(), which
        // needs at least one.
        if (c.length == 0) {
            EXPECT_TRUE(text.empty());
            continue;
        }
        auto lines = splitCrLf(text);
        ASSERT_EQ(lines.size(), c.lines);
        for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 76u);
        EXPECT_EQ(lines.back().size(), c.lastLineLength);
        // The decoder is given the text with its line ends, so it must pass over CR LF without
        // reporting an error.
        DataBuffer back;
        EXPECT_TRUE(ContentCoding::decodeBase64(text.data(), text.size(), back));
        EXPECT_EQ(back.toString(), in);
    }
}

TEST(Base64, KnownVectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {"\xFF\xFE\xFD", "//79"},
    };
    for (const auto& c : cases) {
        StringBuffer sb;
        // The last argument 0 turns line breaking off, so not even a final CR LF is added. Without
        // it, as below, the text ends with CR LF.
        ContentCoding::encodeBase64(c.first, std::char_traits<char>::length(c.first), sb, 0);
        EXPECT_EQ(sb.str(), c.second);
        // The buffer starts with "x" to show that the encoder appends and keeps what was there.
        StringBuffer lined("x");
        ContentCoding::encodeBase64(c.first, std::char_traits<char>::length(c.first), lined);
        EXPECT_EQ(lined.str(), std::string("x") + c.second + "\r\n");
    }
    // A character outside the base64 alphabet makes the decoder return false, but it is skipped
    // and the rest is still decoded: both halves around the '!' arrive.
    DataBuffer bad;
    EXPECT_FALSE(ContentCoding::decodeBase64("Zm9v!YmFy", 9, bad));
    EXPECT_EQ(bad.toString(), "foobar");
}

struct QpCase {
    const char* name;
    std::string in;
    std::string out;
};

// A soft break spends one column on its '=', so a line that goes on holds 75 characters of text,
// while the last one may hold 76. An escape is never divided: after 74 letters, "=E9" would end in
// column 77, so the whole escape moves to the next line.
TEST(QuotedPrintable, Cases) {
    const std::string long80(80, 'a');
    const QpCase cases[] = {
        {"plain", "hello", "hello"},
        {"crlf kept", "a\r\nb", "a\r\nb"},
        {"lone lf", "a\nb", "a=0Ab"},
        {"lone cr", "a\rb", "a=0Db"},
        {"equals", "a=b", "a=3Db"},
        {"high byte", "caf\xC3\xA9", "caf=C3=A9"},
        {"del and control", std::string("\x7F\x01", 2), "=7F=01"},
        {"tab kept inside", "a\tb", "a\tb"},
        {"blank at end", "end ", "end=20"},
        {"tab at end", "end\t", "end=09"},
        {"blank before line end", "a \r\nb", "a=20\r\nb"},
        {"dot at line start", ".x\r\n.y", "=2Ex\r\n=2Ey"},
        {"dot inside", "a.b", "a.b"},
        {"From at line start", "From here\r\nFrom there", "=46rom here\r\n=46rom there"},
        {"From inside", "x From y", "x From y"},
        {"Frome not From", "Frome", "Frome"},
        {"no line end added", "a", "a"},
        {"soft break", long80, std::string(75, 'a') + "=\r\n" + std::string(5, 'a')},
        {"76 fits as last", std::string(76, 'a'), std::string(76, 'a')},
        {"77 breaks", std::string(77, 'a'), std::string(75, 'a') + "=\r\naa"},
        {"escape not split", std::string(74, 'a') + "\xE9" + "b",
         std::string(74, 'a') + "=\r\n=E9b"},
        {"dot after soft break", std::string(75, 'a') + ".b", std::string(75, 'a') + "=\r\n=2Eb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataBuffer out;
        ContentCoding::encodeQuotedPrintable(c.in.data(), c.in.size(), out);
        EXPECT_EQ(out.toString(), c.out);
        // The encoder does not end its last line, so a CR LF is added here for splitCrLf. The
        // limit of 76 includes the '=' of a soft break.
        for (const auto& line : splitCrLf(out.toString() + "\r\n")) EXPECT_LE(line.size(), 76u);
        DataBuffer back;
        EXPECT_TRUE(ContentCoding::decodeQuotedPrintable(out.getData(), out.getSize(), back));
        EXPECT_EQ(back.toString(), c.in);
    }
}

// Stepping by 7 modulo 256 passes through every byte value but never puts LF right after CR, so
// the loop yields only lone ones. The tail adds real line ends, a dot alone on its line and a
// "From " line with a blank at its end.
TEST(QuotedPrintable, LongMixedRoundTrip) {
    std::string in;
    for (int i = 0; i < 5000; ++i) in.push_back(char(i * 7 % 256));
    in += "\r\n.\r\nFrom \r\n";
    DataBuffer out;
    ContentCoding::encodeQuotedPrintable(in.data(), in.size(), out);
    for (const auto& line : splitCrLf(out.toString() + "\r\n")) EXPECT_LE(line.size(), 76u);
    DataBuffer back;
    EXPECT_TRUE(ContentCoding::decodeQuotedPrintable(out.getData(), out.getSize(), back));
    EXPECT_EQ(back.toString(), in);
}

// --- The fast encoder equals the one it replaced ---------------------------------------

namespace {

// The quoted-printable encoder as it was before its fast path, byte for byte: the
// reference the encoder must still equal.
std::string referenceQp(const unsigned char* p, size_t n, size_t maxLine) {
    std::string result;
    auto flush = [&](const char* b, size_t k) { result.append(b, k); };
    static const char kHex[] = "0123456789ABCDEF";
    // Four is the least width that works: an escape takes three columns and the '=' of a soft
    // break one more.
    if (maxLine < 4) maxLine = 4;
    char buf[1 << 16];
    size_t used = 0;
    size_t col = 0;
    size_t i = 0;
    auto isCrLfAt = [&](size_t k) { return k + 1 < n && p[k] == '\r' && p[k + 1] == '\n'; };
    while (i < n) {
        // One pass adds at most six bytes, a soft break and an escape, so flushing with 16 bytes
        // to spare keeps every write inside the buffer.
        if (used > sizeof buf - 16) {
            flush(buf, used);
            used = 0;
        }
        const unsigned char c = p[i];
        // Only a CR directly followed by LF counts as a line end and is copied as it is. A lone CR
        // or LF goes on to the rules below and becomes "=0D" or "=0A".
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
        // A blank at the end of a line can be stripped on the way, so it is escaped there and
        // stays readable elsewhere.
        if ((c == ' ' || c == '\t') && lastOnLine) enc = true;
        // A dot alone on a line ends an SMTP message and "From " starts a new one in a mailbox
        // file, so neither may begin a line. The length test comes before the look ahead, so a
        // text that ends in "From" is neither read past its end nor escaped.
        auto lineStartRule = [&]() {
            return c == '.' || (c == 'F' && i + 5 <= n && p[i + 1] == 'r' && p[i + 2] == 'o' && p[i + 3] == 'm' &&
                                p[i + 4] == ' ');
        };
        if (col == 0 && !enc && lineStartRule()) enc = true;
        size_t len = enc ? 3 : 1;
        // The last character of a line needs no room for a soft break and may use the final
        // column. With 76, a run of 76 letters stays whole and a run of 77 breaks after 75.
        const size_t limit = lastOnLine ? maxLine : maxLine - 1;
        if (col + len > limit) {
            buf[used++] = '=';
            buf[used++] = '\r';
            buf[used++] = '\n';
            col = 0;
            // The soft break has just made this character the first of a line, so the rule is
            // asked again. After 75 letters, ".b" goes on as "=2Eb"; without this the dot would
            // open the new line bare.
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
    // The room is exactly as large as asked for and filled with '#', so a byte that is committed
    // but was never written shows up in the text. The pointer holds until the next call.
    char* room(size_t minBytes, size_t& size) override {
        m_room.assign(minBytes, '#');
        size = minBytes;
        return &m_room[0];
    }
    // Takes the first n bytes of the room lent last; committing more than was lent fails the test.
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
    // The buffer already holds "x", which must still stand before the encoded text: the sink
    // appends.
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

// The prefixes of 74 and 75 letters bring the next character to the last columns of a 76 column
// line, where blanks, dots, escapes and "From " are decided differently.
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
    // The widths 0 and 3 lie below the reference's minimum of 4, so the encoder must raise them in
    // the same way. At 2048 none of these inputs is long enough for a soft break.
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
        // The first 3000 rounds stay below 300 bytes; the last 1000 go up to 4999, so that texts
        // of many lines are covered too.
        const size_t len = rng() % (round < 3000 ? 300 : 5000);
        std::string in;
        for (size_t i = 0; i < len; ++i) in.push_back(alphabet[rng() % alphabet.size()]);
        // Every third round uses the usual 76 columns, the others a width from 0 to 89, which
        // includes those that have to be raised.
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
    // mkdtemp writes the name it picks over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/webkeep_qp_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/qp.txt";
    LogNull log;
    // The single characters are written between two encoded bodies, so ordinary writes and text
    // made in the sink's own room must come out in the order of the calls. The && chain stops at
    // the first step that fails.
    ASSERT_TRUE(writeEntireFileStreamed(path.c_str(), [&](ByteSink& sink) {
        return sink.write("<", 1) && ContentCoding::encodeQuotedPrintableTo(big.data(), big.size(), sink) &&
               sink.write(">", 1) && ContentCoding::encodeQuotedPrintableTo(big.data(), 1000, sink);
    }, log));
    std::string file;
    ASSERT_TRUE(readEntireFile(path.c_str(), file, nullptr));
    ::unlink(path.c_str());
    ::rmdir(dir);
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing megabytes of text.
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
    // With no input there is nothing to write, so even a sink that refuses every write lets the
    // encoding succeed.
    EXPECT_TRUE(ContentCoding::encodeQuotedPrintableTo("", 0, failing));
}

// One header text and its encoded form: q picks the Q encoder over the B encoder, codePage tells
// how the bytes of in are to be read, and label is the charset name put into the word.
struct WordCase {
    const char* name;
    bool q;
    std::string in;
    int codePage;
    const char* label;
    std::string out;
};

// The two encoders differ on plain ASCII: B leaves "hello world" as it is, while Q makes a word
// even of "a?b". Text of blanks alone is left unchanged by both. Under iso-2022-jp B also encodes
// "a$b", although its bytes are ASCII.
TEST(Rfc2047, EncodedWords) {
    const WordCase cases[] = {
        {"B ascii unchanged", false, "hello world", 65001, "utf-8", "hello world"},
        {"B blanks unchanged", false, "   ", 65001, "utf-8", "   "},
        {"B utf-8", false, "\xC3\xA9", 65001, "utf-8", "=?utf-8?B?w6k=?="},
        {"B crlf encoded", false, "a\r\nb", 65001, "utf-8", "=?utf-8?B?YQ0KYg==?="},
        {"B shift_jis", false, "\x82\xA0", 932, "shift_jis", "=?shift_jis?B?gqA=?="},
        {"B iso-2022-jp escape", false, "\x1B$B$\"\x1B(B", 50220, "iso-2022-jp",
         "=?iso-2022-jp?B?GyRCJCIbKEI=?="},
        {"B iso-2022-jp dollar", false, "a$b", 50220, "iso-2022-jp", "=?iso-2022-jp?B?YSRi?="},
        {"Q windows-1252", true, "caf\xE9 au lait", 1252, "windows-1252",
         "=?windows-1252?Q?caf=E9_au_lait?="},
        {"Q iso-8859-2", true, "\xB1", 28592, "iso-8859-2", "=?iso-8859-2?Q?=B1?="},
        {"Q ascii still encoded", true, "a?b", 20127, "us-ascii", "=?us-ascii?Q?a=3Fb?="},
        {"Q empty name is utf-8", true, "\xC3\xA9", 0, "", "=?utf-8?Q?=C3=A9?="},
        {"Q blanks unchanged", true, " \t", 65001, "utf-8", " \t"},
        {"Q comma kept", true, "a,b", 65001, "utf-8", "=?utf-8?Q?a,b?="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StringBuffer out;
        if (c.q) ContentCoding::encodeRfc2047Q(c.in.data(), c.in.size(), c.codePage, c.label, out);
        else ContentCoding::encodeRfc2047B(c.in.data(), c.in.size(), c.codePage, c.label, out);
        EXPECT_EQ(out.str(), c.out);
    }
    // The last argument asks for commas to be escaped too, for header fields in which a bare comma
    // separates addresses.
    StringBuffer comma;
    ContentCoding::encodeRfc2047Q("a,b", 3, 65001, "utf-8", comma, true);
    EXPECT_EQ(comma.str(), "=?utf-8?Q?a=2Cb?=");
}

// Each group of 6 bytes becomes 14 characters, such as "=C3=A9t=C3=A9_", so the 12 groups need 168
// and cannot fit one word. A decoder drops the white space between adjacent words, so the blank at
// a cut must be kept inside a word for the round trip to hold.
TEST(Rfc2047, LongQTextIsCutAtBlanks) {
    std::string in;
    for (int i = 0; i < 12; ++i) in += "\xC3\xA9t\xC3\xA9 ";  // 12 * 6 bytes
    StringBuffer out;
    ContentCoding::encodeRfc2047Q(in.data(), in.size(), 65001, "utf-8", out);
    std::string s = out.str();
    EXPECT_NE(s.find("?=\r\n\t=?utf-8?Q?"), std::string::npos);
    StringBuffer back(s);
    LogNull log;
    EXPECT_TRUE(decodeRfc2047Words(back, log));
    EXPECT_EQ(back.str(), in);
}

// A long text with the greatest word length allowed for it. The code page is used twice, for
// encoding and for checking that each piece is made of whole characters.
struct PieceCase {
    const char* name;
    std::string in;  // bytes in the code page
    int codePage;
    const char* label;
    size_t longest;  // the longest word allowed (75 but where no cut exists)
};

// Long texts become several B words: each at most 75 characters, each piece but the
// last a whole number of 3-byte groups (no '=' padding before the last word, which
// readers that join the words' base64 need) and of whole characters of its charset.
TEST(Rfc2047, BWordsAreCutOnGroupsAndCharacters) {
    std::string cjk, mixed, emoji, sjis, oneThenCjk;
    for (int i = 0; i < 40; ++i) cjk += "\xE6\x97\xA5";
    for (int i = 0; i < 30; ++i) mixed += "a\xC3\xA9\xE6\x97\xA5 ";
    // The literal is split before the "b" because a hex escape takes in every hex digit that
    // follows it; the "a" of the next line is set apart for the same reason.
    for (int i = 0; i < 25; ++i) emoji += "\xF0\x9F\x98\x80" "b";
    for (int i = 0; i < 40; ++i) sjis += "\x82\xA0" "a";
    // The wide characters start at offsets 1, 4, 7 and so on, never at a multiple of three. The
    // first possible cut is at byte 123, after " e", which makes a word of 10 + 164 + 2 = 176
    // characters, within the 200 allowed.
    oneThenCjk = "a" + cjk + " end";
    const PieceCase cases[] = {
        {"three-byte characters", cjk, 65001, "utf-8", 75},
        {"mixed widths", mixed, 65001, "utf-8", 75},
        {"four-byte characters", emoji, 65001, "utf-8", 75},
        {"shift_jis", sjis, 932, "shift_jis", 75},
        {"long label", mixed, 65001, "ks_c_5601-1987-long-label", 75},
        // After one byte, every character of the run starts one byte after a group:
        // the first piece runs to the end of the run.
        {"no cut inside the run", oneThenCjk, 65001, "utf-8", 200},
    };
    LogNull log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StringBuffer out;
        ContentCoding::encodeRfc2047B(c.in.data(), c.in.size(), c.codePage, c.label, out);
        const std::string s = out.str();
        const std::string prefix = std::string("=?") + c.label + "?B?";
        std::vector<std::string> words;
        size_t pos = 0;
        while (pos < s.size()) {
            // Base64 has no '?', so the first "?=" after the prefix is the end of this word.
            size_t end = s.find("?=", pos + prefix.size());
            ASSERT_NE(end, std::string::npos);
            words.push_back(s.substr(pos, end + 2 - pos));
            pos = end + 2;
            if (pos < s.size()) {
                ASSERT_EQ(s.compare(pos, 3, "\r\n\t"), 0);
                pos += 3;
            }
        }
        // With a single word the checks on the pieces before the last would never run, and the
        // case would prove nothing.
        ASSERT_GE(words.size(), 2u) << s;
        std::string joined;
        for (size_t i = 0; i < words.size(); ++i) {
            const std::string& w = words[i];
            EXPECT_LE(w.size(), c.longest) << w;
            ASSERT_EQ(w.compare(0, prefix.size(), prefix), 0) << w;
            const std::string b64 = w.substr(prefix.size(), w.size() - prefix.size() - 2);
            DataBuffer piece;
            ContentCoding::decodeBase64(b64.data(), b64.size(), piece);
            // Only the last word may end on an incomplete group and carry padding.
            if (i + 1 < words.size()) {
                EXPECT_EQ(piece.getSize() % 3, 0u) << w;
                EXPECT_EQ(b64.find('='), std::string::npos) << w;
            }
            // Each piece is converted on its own, which fails if a cut went through the middle of
            // a character.
            EXPECT_TRUE(EncodingConvert::convertsCleanly(c.codePage, piece.getData(), piece.getSize())) << w;
            joined += piece.toString();
        }
        EXPECT_EQ(joined, c.in);
    }
    // The bounds of the words leave the short ones whole.
    StringBuffer one;
    std::string in;
    for (int i = 0; i < 15; ++i) in += "\xE6\x97\xA5";  // 45 bytes: one word of 72 characters
    ContentCoding::encodeRfc2047B(in.data(), in.size(), 65001, "utf-8", one);
    EXPECT_EQ(one.str().find("\r\n"), std::string::npos);
    // The 45 bytes give 60 base64 characters, and the 12 around them make 72. One more group would
    // make 76, over the limit of 75, so this is the longest text that still fits one utf-8 word.
    EXPECT_EQ(one.getSize(), 72u);
}

struct DecodeCase {
    const char* name;
    std::string in;
    std::string out;
};

// Expected results are UTF-8 whatever charset the word names. In "split character" each word holds
// one byte of the same letter, so the bytes of adjacent words must be joined before they are
// converted. Words that are malformed or never closed stay in the text as they came.
TEST(Rfc2047, Decoding) {
    const DecodeCase cases[] = {
        {"B utf-8", "=?utf-8?B?w6k=?=", "\xC3\xA9"},
        {"Q latin1", "=?ISO-8859-1?Q?caf=E9_ok?=", "caf\xC3\xA9 ok"},
        {"lower q", "=?iso-8859-1?q?a=E9?=", "a\xC3\xA9"},
        {"adjacent words joined", "=?utf-8?Q?a?= \r\n\t=?utf-8?Q?b?=", "ab"},
        {"split character", "=?utf-8?B?ww==?= =?utf-8?B?qQ==?=", "\xC3\xA9"},
        {"surrounding text kept", "Re: =?utf-8?Q?=C3=A9?= x", "Re: \xC3\xA9 x"},
        {"shift_jis", "=?shift_jis?B?gqA=?=", "\xE3\x81\x82"},
        {"iso-2022-jp", "=?ISO-2022-JP?B?GyRCJCIbKEI=?=", "\xE3\x81\x82"},
        {"language suffix", "=?utf-8*en?Q?hi?=", "hi"},
        {"malformed kept", "=?utf-8?X?abc?= =?broken", "=?utf-8?X?abc?= =?broken"},
        {"unknown charset bytes", "=?x-unknown?Q?a=41?=", "aA"},
        {"word broken by a blank, next one decoded", "=?utf-8?Q?a b =?utf-8?Q?c?=", "=?utf-8?Q?a b c"},
        {"unclosed word before a good one", "=?utf-8?B?abc\r\n =?utf-8?B?w6k=?=", "=?utf-8?B?abc\r\n \xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StringBuffer sb(c.in);
        LogNull log;
        decodeRfc2047Words(sb, log);
        EXPECT_EQ(sb.str(), c.out);
    }
}

TEST(Rfc2047, LongRunOfUnclosedWordsIsKept) {
    // Many word openings that never close: the text comes back as it was (and the
    // scan does not go back over the rest of the text for each of them).
    std::string run;
    // The run is 1.4 million characters long and holds no "?=" at all; the only one in the text
    // closes the good word at the very end.
    for (int i = 0; i < 200000; ++i) run += "=?a?B?x";
    StringBuffer sb(run + " =?utf-8?Q?ok?=");
    LogNull log;
    EXPECT_TRUE(decodeRfc2047Words(sb, log));
    EXPECT_TRUE(sb.str() == run + " ok");  // (not EXPECT_EQ: the text is long)
}

// With 2000 digits the chance that one of the ten never turns up is negligible, so the check for
// all of them does not fail by luck.
TEST(Random, DigitsAndRange) {
    StringBuffer sb;
    Random::appendRandomDigits(sb, 2000);
    ASSERT_EQ(sb.getSize(), 2000u);
    std::set<char> seen;
    for (char c : sb.str()) {
        ASSERT_GE(c, '0');
        ASSERT_LE(c, '9');
        seen.insert(c);
    }
    EXPECT_EQ(seen.size(), 10u);
    // Both bounds belong to the range, so 3 and 5 are valid results; equal bounds, as in the last
    // check, leave just one value.
    for (int i = 0; i < 1000; ++i) {
        int v = Random::randomIntInRange(3, 5);
        EXPECT_GE(v, 3);
        EXPECT_LE(v, 5);
    }
    EXPECT_EQ(Random::randomIntInRange(7, 7), 7);
}

// The test sets no weekday, so "Wed" and "Tue" must be worked out from the date. Numbers of one
// digit are padded to two, and a time that is not local gets the zone +0000.
TEST(DateParser, Rfc822Form) {
    SysTime t;
    t.year = 2027;
    t.month = 1;
    t.day = 6;
    t.hour = 9;
    t.minute = 5;
    t.second = 3;
    t.isLocal = false;
    StringBuffer sb;
    DateParser::sysTimeToRfc822(t, sb);
    EXPECT_EQ(sb.str(), "Wed, 06 Jan 2027 09:05:03 +0000");
    // The year 2000 is a leap year because 400 divides it, so 29 February is a real date and must
    // keep its right weekday.
    t.year = 2000; t.month = 2; t.day = 29; t.hour = 23; t.minute = 59; t.second = 59;
    sb.clear();
    DateParser::sysTimeToRfc822(t, sb);
    EXPECT_EQ(sb.str(), "Tue, 29 Feb 2000 23:59:59 +0000");

    // The current time cannot be known in advance, so only the shape is checked. The length is
    // asserted first because the checks after it index into the text: the sign of the zone stands
    // at offset 26, after 25 characters of date and time and a blank.
    StringBuffer now;
    DateParser::currentDateRfc822(now);
    // "Ddd, DD Mmm YYYY hh:mm:ss +hhmm"
    ASSERT_EQ(now.getSize(), 31u) << now.str();
    EXPECT_EQ(now.str().substr(3, 2), ", ");
    EXPECT_TRUE(now.str()[26] == '+' || now.str()[26] == '-');
    const std::string days = "SunMonTueWedThuFriSat";
    EXPECT_NE(days.find(now.str().substr(0, 3)), std::string::npos);
}

}  // namespace
