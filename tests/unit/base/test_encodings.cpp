#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/ContentCoding.h"
#include "base/DataBuffer.h"
#include "base/DateParser.h"
#include "base/Random.h"
#include "base/StringBuffer.h"
#include "base/SysTime.h"

namespace {

std::string bytesOfLength(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(char((i * 37 + 11) & 0xFF));
    return s;
}

std::vector<std::string> splitCrLf(const std::string& s) {
    std::vector<std::string> lines;
    size_t p = 0;
    while (p < s.size()) {
        size_t e = s.find("\r\n", p);
        EXPECT_NE(e, std::string::npos) << "every line ends with CR LF";
        if (e == std::string::npos) break;
        lines.push_back(s.substr(p, e - p));
        p = e + 2;
    }
    return lines;
}

struct B64Case {
    size_t length;
    size_t lines;
    size_t lastLineLength;
};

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
        if (c.length == 0) {
            EXPECT_TRUE(text.empty());
            continue;
        }
        auto lines = splitCrLf(text);
        ASSERT_EQ(lines.size(), c.lines);
        for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 76u);
        EXPECT_EQ(lines.back().size(), c.lastLineLength);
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
        ContentCoding::encodeBase64(c.first, std::char_traits<char>::length(c.first), sb, 0);
        EXPECT_EQ(sb.str(), c.second);
        StringBuffer lined("x");
        ContentCoding::encodeBase64(c.first, std::char_traits<char>::length(c.first), lined);
        EXPECT_EQ(lined.str(), std::string("x") + c.second + "\r\n");
    }
    DataBuffer bad;
    EXPECT_FALSE(ContentCoding::decodeBase64("Zm9v!YmFy", 9, bad));
    EXPECT_EQ(bad.toString(), "foobar");
}

struct QpCase {
    const char* name;
    std::string in;
    std::string out;
};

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
        for (const auto& line : splitCrLf(out.toString() + "\r\n")) EXPECT_LE(line.size(), 76u);
        DataBuffer back;
        EXPECT_TRUE(ContentCoding::decodeQuotedPrintable(out.getData(), out.getSize(), back));
        EXPECT_EQ(back.toString(), c.in);
    }
}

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
    for (int i = 0; i < 1000; ++i) {
        int v = Random::randomIntInRange(3, 5);
        EXPECT_GE(v, 3);
        EXPECT_LE(v, 5);
    }
    EXPECT_EQ(Random::randomIntInRange(7, 7), 7);
}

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
    t.year = 2000; t.month = 2; t.day = 29; t.hour = 23; t.minute = 59; t.second = 59;
    sb.clear();
    DateParser::sysTimeToRfc822(t, sb);
    EXPECT_EQ(sb.str(), "Tue, 29 Feb 2000 23:59:59 +0000");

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
