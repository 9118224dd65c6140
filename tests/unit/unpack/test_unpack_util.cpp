/*
 * Drives the unpackutil helpers for URLs, text and file names, mostly through tables of input and
 * expected result. Each table loop streams its input into a failed check, which shows the row at
 * fault. The helpers that edit in place get a new StringBuffer for each row, so rows cannot affect
 * one another. No fixture or shared state ties the tests together, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "base/StringBuffer.h"
#include "unpack/MhtUnpack.h"

#include <string>

using namespace unpackutil;

TEST(UnpackUtil, UrlDecode) {
    // The expected text is a std::string because the %00 row holds a NUL, at which a C string
    // would end. In "%%41" the first % is followed by "%4", not by two hex digits, so it stays and
    // %41 becomes A.
    struct { const char* in; std::string out; } cases[] = {
        {"a%20b", "a b"},
        {"a+b", "a b"},
        {"%41%4a%4A", "AJJ"},
        {"%zz%4", "%zz%4"},          // invalid and cut-off escapes stay
        {"end%", "end%"},
        {"end%2", "end%2"},
        {"%2g", "%2g"},
        {"%00x", std::string("\0x", 2)},
        {"%%41", "%A"},
        {"", ""},
    };
    for (auto& c : cases) {
        StringBuffer s(c.in);
        urlDecodeInPlace(s);
        EXPECT_EQ(s.str(), c.out) << c.in;
    }
}

TEST(UnpackUtil, UrlPath) {
    struct { const char* in; const char* out; } cases[] = {
        {"http://h.test/a/b.gif?x=1#f", "/a/b.gif"},
        {"https://h.test", "/"},
        {"http://h.test?q", "/"},
        {"http://h.test/", "/"},
        {"HTTP://h.test:8080/x", "/x"},
    };
    for (auto& c : cases) EXPECT_EQ(getUrlPath(c.in), c.out) << c.in;
}

TEST(UnpackUtil, WholeWordUrlReplacement) {
    // n is the expected count of replacements. Some literals are split because a hex escape takes
    // in all hex digits after it, and the c of cid is one.
    struct { const char* text; const char* from; const char* to; const char* out; int n; } cases[] = {
        {"<img src=\"cid:a\">", "cid:a", "p/a.gif", "<img src=\"p/a.gif\">", 1},
        {"url(cid:a) cid:a>x cid:a", "cid:a", "R", "url(R) R>x R", 3},
        {"cid:ab cid:a.b cid:a/", "cid:a", "R", "cid:ab cid:a.b cid:a/", 0},
        {"xcid:a", "cid:a", "R", "xcid:a", 0},
        {"cid:acid:a", "cid:a", "R", "cid:acid:a", 0},
        {"cid:a cid:a", "cid:a", "R", "R R", 2},
        {"\xe9" "cid:a", "cid:a", "R", "\xe9" "cid:a", 0},      // bytes from 0xC0 are word bytes
        {"\xd7" "cid:a", "cid:a", "R", "\xd7" "R", 1},             // except 0xD7 and 0xF7
        {"\xa9" "cid:a", "cid:a", "R", "\xa9" "R", 1},
        {"CID:a", "cid:a", "R", "CID:a", 0},                    // case counts
        {"", "cid:a", "R", "", 0},
    };
    for (auto& c : cases) {
        StringBuffer s(c.text);
        EXPECT_EQ(replaceAllWholeWordUrl(s, c.from, c.to), c.n) << c.text;
        EXPECT_EQ(s.str(), c.out) << c.text;
    }
}

TEST(UnpackUtil, CrlfLineEnds) {
    // A lone CR is dropped, a lone LF gains a CR and a CRLF stays as it is.
    StringBuffer s("a\rb\nc\r\nd\n\r");
    toCrlfLineEnds(s);
    EXPECT_EQ(s.str(), "ab\r\nc\r\nd\r\n");
}

TEST(UnpackUtil, SafeFileNames) {
    struct { std::string in; std::string out; } cases[] = {
        {"a.gif", "a.gif"},
        {"../../x", "x"},
        {"/tmp/abs", "abs"},
        {"..\\..\\x", "x"},
        {"C:\\Windows\\evil.dll", "evil.dll"},
        {"con.txt", "_con.txt"},
        {"a\r\nb.gif", "a__b.gif"},
        {std::string("a\0b\x7f", 4), "a_b_"},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"dir/..", ""},
        {"dir/", ""},
        {"a|b?.gif", "a_b_.gif"},
        {"...", "_..."},
        // Never a hidden file.
        {".bashrc", "_.bashrc"},
        {"dir/.profile", "_.profile"},
        // No colon, as a Windows file name cannot hold one: the name is one component.
        {"cid:css-5709b7cc@mhtml.blink", "cid_css-5709b7cc@mhtml.blink"},
    };
    for (auto& c : cases) EXPECT_EQ(safeFileName(c.in), c.out) << c.in;
}

TEST(UnpackUtil, LongNamesAreCutKeepingTheExtension) {
    std::string longName(300, 'n');
    std::string cut = safeFileName(longName + ".gif");
    EXPECT_EQ(cut.size(), 255u);
    EXPECT_EQ(cut.substr(251), ".gif");
    EXPECT_EQ(safeFileName(longName).size(), 255u);
    // Never inside a UTF-8 sequence.
    std::string wide;
    // These 400 bytes must shrink to fit beside the 4 of .png. The room is 251 bytes, an odd
    // number, so whole two-byte characters fill at most 250; an odd remainder would mean a split
    // pair.
    for (int i = 0; i < 200; ++i) wide += "\xc3\xa9";
    std::string w = cutName(wide + ".png", 255);
    EXPECT_LE(w.size(), 255u);
    EXPECT_EQ(w.substr(w.size() - 4), ".png");
    EXPECT_EQ((w.size() - 4) % 2, 0u);
}

TEST(UnpackUtil, NumberedNames) {
    EXPECT_EQ(numberedName("a.gif", 1), "a_1.gif");
    EXPECT_EQ(numberedName("a.tar.gz", 7), "a_7.tar.gz");
    EXPECT_EQ(numberedName("noext", 3), "noext_3");
    // The name is already 256 bytes and _12 adds 3, so the stem has to shrink to 248.
    std::string n = numberedName(std::string(252, 'x') + ".gif", 12);
    EXPECT_EQ(n.size(), 255u);
    EXPECT_EQ(n.substr(n.size() - 7), "_12.gif");
}

TEST(UnpackUtil, CacheEntryShapedNames) {
    EXPECT_TRUE(unpackutil::looksLikeCacheEntryName("900150983CD24FB0D6963F7D28E17F72.dat"));
    EXPECT_TRUE(unpackutil::looksLikeCacheEntryName("900150983cd24fb0d6963f7d28e17f72.DAT"));
    // Near misses: one character too many in front, a G that is no hex digit, and a longer
    // extension.
    EXPECT_FALSE(unpackutil::looksLikeCacheEntryName("_900150983CD24FB0D6963F7D28E17F72.dat"));
    EXPECT_FALSE(unpackutil::looksLikeCacheEntryName("900150983CD24FB0D6963F7D28E17F7G.dat"));
    EXPECT_FALSE(unpackutil::looksLikeCacheEntryName("900150983CD24FB0D6963F7D28E17F72.data"));
}
