/*
 * Runs StringBuffer's editing calls on short literals and compares the resulting text, and for
 * replacements the returned count, with values worked out by hand. Every buffer is local to its
 * test, so no state passes between tests.
 */
#include "base/StringBuffer.h"
#include "base/AsciiCase.h"
#include <gtest/gtest.h>

TEST(StringBuffer, ReplaceAllCountsAndRebuilds) {
    struct Case { const char* text; const char* from; const char* to; int count; const char* out; };
    const Case cases[] = {
        {"aXbXc", "X", "--", 2, "a--b--c"},
        {"abc", "", "z", 0, "abc"},
        {"<zidavev_script><zidavev_script>", "<zidavev_script>", "S", 2, "SS"},
        {"aaa", "aa", "b", 1, "ba"},
        // Same length: overwritten in place, matches found in the text as it was.
        {"<IMG><IMG>x<IMG", "<IMG", "<img", 3, "<img><img>x<img"},
        {"aaaa", "aa", "ab", 2, "abab"},
        {"abab", "ab", "ba", 2, "baba"},
    };
    for (const auto& c : cases) {
        StringBuffer sb(c.text);
        // Matches are taken left to right without overlap: "aaa" holds "aa" once, leaving "ba". An
        // empty search string matches nothing.
        EXPECT_EQ(sb.replaceAll(c.from, c.to), c.count) << c.text;
        EXPECT_EQ(sb.str(), c.out) << c.text;
    }
}

TEST(StringBuffer, NoCaseOperationsAreAsciiOnly) {
    StringBuffer sb("<IMG SRC=x>\xC3\x89");
    EXPECT_EQ(sb.findNoCase("src"), 5u);
    EXPECT_EQ(sb.replaceAllNoCase("img", "img"), 1);
    sb.toLowerCase();
    EXPECT_EQ(sb.str(), "<img src=x>\xC3\x89");  // non-ASCII bytes untouched
    // The two letters differ only in 0x89 against 0xA9, the same 0x20 bit that separates ASCII
    // cases, so folding by that bit alone would wrongly equate them.
    EXPECT_FALSE(ascii::equalsNoCase("\xC3\x89", "\xC3\xA9"));
}

TEST(StringBuffer, WholeWordReplaceSkipsEmbeddedMatches) {
    StringBuffer sb("cid cid_x xcid cid.");
    EXPECT_EQ(sb.replaceAllWholeWord("cid", "Z"), 2);
    EXPECT_EQ(sb.str(), "Z cid_x xcid Z.");
    // Word ends are judged on the text as it was, not as the replacements left it.
    StringBuffer adjacent("-a-a");
    // Judged on the rewritten "---a", the second "-a" would follow a dash and count too.
    EXPECT_EQ(adjacent.replaceAllWholeWord("-a", "--"), 1);
    EXPECT_EQ(adjacent.str(), "---a");
}

TEST(StringBuffer, TrimWhitespaceCutsBothEnds) {
    const char* const cases[][2] = {{" \r\n\tab c \n", "ab c"}, {"abc", "abc"}, {" \t ", ""}, {"", ""}};
    for (const auto& c : cases) {
        StringBuffer sb(c[0]);
        sb.trimWhitespace();
        EXPECT_EQ(sb.str(), c[1]) << c[0];
    }
}

TEST(StringBuffer, HexDumpLayout) {
    unsigned char b[18];
    for (int i = 0; i < 18; ++i) b[i] = (unsigned char)i;
    StringBuffer sb;
    sb.appendHexDump(b, 18);
    // A newline replaces the space after the sixteenth byte; a short last row keeps its trailing
    // space.
    EXPECT_EQ(sb.str(), "0001 0203 0405 0607 0809 0A0B 0C0D 0E0F\n1011 ");
}

TEST(StringBuffer, LineEndsNormalise) {
    StringBuffer sb("a\nb\r\nc\rd");
    sb.toCRLF();
    EXPECT_EQ(sb.str(), "a\r\nb\r\nc\r\nd");
    sb.toLF();
    EXPECT_EQ(sb.str(), "a\nb\nc\nd");
}
