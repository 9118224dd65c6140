/*
 * Checks how charset names map to code pages and back, and how text is converted between code
 * pages. Conversion appends to the output buffer and goes on past bytes it cannot handle, putting
 * in a substitute and returning false, so the tests look at the output as well as the result. Two
 * tests use long input to show that nothing is lost, and no shift state forgotten, where the
 * converter moves from one chunk to the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "log/LogBase.h"
#include "text/Charset.h"
#include "base/DataBuffer.h"
#include "base/StringBuffer.h"

namespace {

// A codePage of 0 with an empty canonical name marks a name that must be refused.
struct NameCase {
    const char* name;
    int codePage;
    const char* canonical;
};

// Several aliases share one code page, and each page has one canonical name. Case, surrounding
// blanks and quotes do not matter in a lookup, and utf-16 without a byte order means
// little-endian.
const NameCase kNames[] = {
    {"utf-8", 65001, "utf-8"},
    {"UTF8", 65001, "utf-8"},
    {" \"Utf-8\" ", 65001, "utf-8"},
    {"utf-16", 1200, "utf-16le"},
    {"utf-16le", 1200, "utf-16le"},
    {"UTF-16BE", 1201, "utf-16be"},
    {"us-ascii", 20127, "us-ascii"},
    {"ascii", 20127, "us-ascii"},
    {"ISO-8859-1", 28591, "iso-8859-1"},
    {"latin1", 28591, "iso-8859-1"},
    {"iso-8859-2", 28592, "iso-8859-2"},
    {"iso-8859-15", 28605, "iso-8859-15"},
    {"windows-1250", 1250, "windows-1250"},
    {"cp1252", 1252, "windows-1252"},
    {"Windows-1258", 1258, "windows-1258"},
    {"shift_jis", 932, "shift_jis"},
    {"Shift-JIS", 932, "shift_jis"},
    {"x-sjis", 932, "shift_jis"},
    {"gb2312", 936, "gb2312"},
    {"GBK", 936, "gb2312"},
    {"ks_c_5601-1987", 949, "ks_c_5601-1987"},
    {"euc-kr", 949, "ks_c_5601-1987"},
    {"big5", 950, "big5"},
    {"iso-2022-jp", 50220, "iso-2022-jp"},
    {"euc-jp", 51932, "euc-jp"},
    {"gb18030", 54936, "gb18030"},
    {"koi8-r", 20866, "koi8-r"},
    {"koi8-u", 21866, "koi8-u"},
    {"utf-7", 65000, "utf-7"},
    {"no-such-charset", 0, ""},
    {"", 0, ""},
};

TEST(Charset, NamesAndAliases) {
    for (const auto& c : kNames) {
        SCOPED_TRACE(c.name);
        _zkCharset cs;
        EXPECT_EQ(cs.setByName(c.name), c.codePage != 0);
        EXPECT_EQ(cs.getCodePage(), c.codePage);
        EXPECT_STREQ(cs.getName(), c.canonical);
        if (c.codePage) {
            // Going back from the number gives the canonical name, not the alias: "cp1252" leads
            // to 1252 and from there to "windows-1252".
            _zkCharset byCp(c.codePage);
            EXPECT_STREQ(byCp.getName(), c.canonical);
        }
    }
}

TEST(Charset, UnknownCodePageIsNone) {
    _zkCharset cs;
    cs.setByName("utf-8");
    // A failed call does not keep the earlier charset: the object held utf-8 and now holds none.
    EXPECT_FALSE(cs.setByCodePage(12345));
    EXPECT_EQ(cs.getCodePage(), 0);
    EXPECT_STREQ(cs.getName(), "");
}

// Strings and not C strings, because UTF-16 text contains NUL bytes. With ok false, out is still
// the full expected output.
struct ConvCase {
    int from, to;
    std::string in, out;
    bool ok;
};

TEST(Charset, ConversionTable) {
    // Some literals are split, as in "a\x81" "b", because a hex escape takes in all hex digits
    // that follow and would swallow the b. In the iso-2022-jp rows, ESC $ B switches to two-byte
    // characters and ESC ( B switches back to ASCII.
    const ConvCase cases[] = {
        {28591, 65001, "caf\xE9", "caf\xC3\xA9", true},
        {65001, 28591, "caf\xC3\xA9", "caf\xE9", true},
        {1252, 65001, "\x80", "\xE2\x82\xAC", true},
        {65001, 1252, "\xE2\x82\xAC", "\x80", true},
        // Bytes without a character in windows-1252 decode as C1 controls.
        {1252, 65001, "a\x81" "b", "a\xC2\x81" "b", true},
        {932, 65001, "\x82\xA0", "\xE3\x81\x82", true},
        {65001, 932, "\xE3\x81\x82", "\x82\xA0", true},
        {65001, 50220, "\xE3\x81\x82", "\x1B$B$\"\x1B(B", true},
        {50220, 65001, "\x1B$B$\"\x1B(B", "\xE3\x81\x82", true},
        {65001, 1200, "A\xC3\xA9", std::string("A\0\xE9\0", 4), true},
        {1201, 65001, std::string("\0A\0\xE9", 4), "A\xC3\xA9", true},
        {20127, 65001, "plain", "plain", true},
        {936, 65001, "\xC4\xE3", "\xE4\xBD\xA0", true},
        {949, 65001, "\xB0\xA1", "\xEA\xB0\x80", true},
        {950, 65001, "\xA4\xA4", "\xE4\xB8\xAD", true},
        {51932, 65001, "\xA4\xA2", "\xE3\x81\x82", true},
        {20866, 65001, "\xC1", "\xD0\xB0", true},
        // Decoders that hold a character back for a combining mark still give the
        // last one.
        {1258, 65001, "abc", "abc", true},
        {1258, 65001, "\xE0", "\xC3\xA0", true},
        {1255, 65001, "\xE0", "\xD7\x90", true},
        // Invalid input: U+FFFD into UTF-8, the rest kept, failure reported.
        {65001, 65001, "a\xFF" "b", "a\xFF" "b", true},  // same code page: copied
        {932, 65001, "a\x82" "", "a\xEF\xBF\xBD", false},
        {20127, 65001, "a\xE9z", "a\xEF\xBF\xBDz", false},
        // Unconvertible character: '?' in the target, the rest kept.
        {65001, 28591, "x\xE2\x82\xACy\xC3\xA9", "x?y\xE9", false},
        {65001, 20127, "\xC3\xA9tude", "?tude", false},
        {65001, 28591, "bad\xFFtail", "bad?tail", false},
        {65001, 50220, "a\xF0\x9F\x98\x80" "b", "a?b", false},
        // Unknown code pages copy the input and fail.
        {4242, 65001, "abc", "abc", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + "->" + std::to_string(c.to) + " " + c.in);
        EncodingConvert conv;
        LogNull log;
        DataBuffer out;
        out.append("P:", 2);  // appended, never cleared
        bool ok = conv.EncConvert(c.from, c.to, c.in.data(), c.in.size(), out, log);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(out.toString(), "P:" + c.out);
    }
}

TEST(Charset, LongInputNeverTruncated) {
    // Larger than every internal chunk, with bad bytes spread through it.
    std::string in;
    // 200 bad bytes among 199800 two-byte characters, 399800 bytes in all. FF is followed by a
    // valid C3 A9 pair, so the decoder must skip one byte and no more.
    for (int i = 0; i < 200000; ++i) in += (i % 1000 == 0) ? "\xFF" : "\xC3\xA9";
    EncodingConvert conv;
    LogNull log;
    DataBuffer out;
    EXPECT_FALSE(conv.fromUtf8(28591, in.data(), in.size(), out, log));
    // Every character and every bad byte gives one byte in iso-8859-1. A lost or doubled character
    // at a chunk edge would change the count, and the reads below depend on it.
    ASSERT_EQ(out.getSize(), 200000u);
    EXPECT_EQ(out.getData()[0], '?');
    EXPECT_EQ(out.getData()[1], 0xE9);
    EXPECT_EQ(out.getData()[199999], 0xE9);
}

TEST(Charset, StatefulCharsetAcrossChunks) {
    // Longer than the converter's internal chunk, mixing shifted and plain runs.
    std::string in;
    // One plain letter and two kana in turn, so the encoder keeps shifting in and out, and a chunk
    // can end in either mode. The last character is a kana, which leaves the text in two-byte mode
    // until the closing escape is written.
    for (int i = 0; i < 30000; ++i) in += (i % 3 == 0) ? "a" : "\xE3\x81\x82";
    EncodingConvert conv;
    LogNull log;
    DataBuffer jis;
    ASSERT_TRUE(conv.fromUtf8(50220, in.data(), in.size(), jis, log));
    DataBuffer back;
    // The decoder has to carry the mode across its chunks too; if it forgot it, the following byte
    // pairs would be read as ASCII letters.
    ASSERT_TRUE(conv.toUtf8(50220, jis.getData(), jis.getSize(), back, log));
    EXPECT_EQ(back.toString(), in);
    // The encoded text ends back in ASCII mode.
    EXPECT_EQ(jis.toString().substr(jis.getSize() - 3), "\x1B(B");
}

TEST(Charset, StringHelpersAndValidation) {
    EncodingConvert conv;
    LogNull log;
    StringBuffer sb;
    EXPECT_TRUE(conv.fromUtf8(1252, "\xC3\xA9", sb, log));
    EXPECT_EQ(sb.str(), "\xE9");
    StringBuffer back;
    EXPECT_TRUE(conv.toUtf8(1252, sb.getString(), sb.getSize(), back, log));
    EXPECT_EQ(back.str(), "\xC3\xA9");
    EXPECT_TRUE(EncodingConvert::convertsCleanly(932, "\x82\xA0", 2));
    // A lead byte without its continuation is not clean, although the bytes so far are not wrong
    // in themselves.
    EXPECT_FALSE(EncodingConvert::convertsCleanly(65001, "\xC3", 1));
    EXPECT_FALSE(EncodingConvert::convertsCleanly(20127, "\xC3\xA9", 2));
    EXPECT_TRUE(EncodingConvert::isValidUtf8("\xC3\xA9\xE3\x81\x82", 5));
    // C0 AF is an overlong form of "/", ED A0 80 encodes the surrogate D800, and E3 81 lacks its
    // third byte. All three must be refused.
    EXPECT_FALSE(EncodingConvert::isValidUtf8("\xC0\xAF", 2));
    EXPECT_FALSE(EncodingConvert::isValidUtf8("\xED\xA0\x80", 3));
    EXPECT_FALSE(EncodingConvert::isValidUtf8("\xE3\x81", 2));
}

}  // namespace
