#include <gtest/gtest.h>

#include <string>

#include "platform/ParseEngine.h"
#include "platform/StringBuffer.h"

TEST(ParseEngine, SetStringCopiesAndResets) {
    std::string src = "abc";
    ParseEngine pe;
    pe.setString(src);
    pe.advance(2);
    src[0] = 'X';
    EXPECT_EQ(pe.text(), "abc");
    pe.setString("hello");
    EXPECT_EQ(pe.pos(), 0u);
    pe.setString(static_cast<const char*>(nullptr));
    EXPECT_EQ(pe.size(), 0u);
    EXPECT_TRUE(pe.atEnd());
    EXPECT_EQ(pe.peek(), '\0');
}

TEST(ParseEngine, PositionIsBounded) {
    ParseEngine pe("abcdef");
    pe.setPos(100);
    EXPECT_EQ(pe.pos(), 6u);
    pe.back(100);
    EXPECT_EQ(pe.pos(), 0u);
    pe.advance(4);
    EXPECT_EQ(pe.peek(), 'e');
    EXPECT_EQ(pe.peek(1), 'f');
    EXPECT_EQ(pe.peek(2), '\0');
    EXPECT_EQ(pe.peek(size_t(-1)), '\0');
    pe.advance(size_t(-1));
    EXPECT_EQ(pe.pos(), 6u);
    EXPECT_EQ(pe.rest(), "");
}

TEST(ParseEngine, CaptureThroughNoCase) {
    struct Case { const char* text; const char* find; size_t start; bool found; const char* out; size_t pos; };
    const Case cases[] = {
        {"xx<IMG src=a>", "<img", 0, true, "xx<IMG", 6},
        {"<img><img>", "<img", 1, true, "img><img", 9},
        {"abc", "<img", 0, false, "", 0},
        {"abc", "", 0, false, "", 0},
        {"ab<im", "<img", 0, false, "", 0},
        {"<a <A x", "<a ", 1, true, "a <A ", 6},
    };
    for (const auto& c : cases) {
        ParseEngine pe(c.text);
        pe.setPos(c.start);
        StringBuffer out("pre:");
        EXPECT_EQ(pe.captureThroughNoCase(c.find, out), c.found) << c.text;
        EXPECT_EQ(out.str(), std::string("pre:") + c.out) << c.text;
        EXPECT_EQ(pe.pos(), c.found ? c.pos : c.start) << c.text;
    }
}

TEST(ParseEngine, CaptureThroughIsCaseSensitive) {
    ParseEngine pe("aBc abc");
    StringBuffer out;
    EXPECT_TRUE(pe.captureThrough("abc", out));
    EXPECT_EQ(out.str(), "aBc abc");
}

TEST(ParseEngine, CaptureUntilNoCaseAndSeek) {
    ParseEngine pe("text <STYLE>x</style> more");
    StringBuffer out;
    EXPECT_TRUE(pe.captureUntilNoCase("<style", out));
    EXPECT_EQ(out.str(), "text ");
    EXPECT_EQ(pe.peek(), '<');
    EXPECT_TRUE(pe.seekPastNoCase("</STYLE>"));
    EXPECT_EQ(pe.rest(), " more");
    EXPECT_FALSE(pe.seekNoCase("<style"));
    EXPECT_EQ(pe.rest(), " more");
    EXPECT_TRUE(pe.seekChar('m'));
    EXPECT_EQ(pe.rest(), "more");
    EXPECT_FALSE(pe.seekChar('<'));
}

TEST(ParseEngine, CaptureUntilChar) {
    ParseEngine pe("a=b>c");
    StringBuffer out;
    EXPECT_TRUE(pe.captureUntilChar('>', out));
    EXPECT_EQ(out.str(), "a=b");
    EXPECT_EQ(pe.peek(), '>');
    out.clear();
    pe.advance();
    EXPECT_FALSE(pe.captureUntilChar('>', out));
    EXPECT_EQ(out.str(), "c");
    EXPECT_TRUE(pe.atEnd());
}

TEST(ParseEngine, CaptureUntilAnyOf) {
    ParseEngine pe("name\tvalue");
    StringBuffer out;
    EXPECT_TRUE(pe.captureUntilAnyOf(" \t\r\n", out));
    EXPECT_EQ(out.str(), "name");
    EXPECT_EQ(pe.peek(), '\t');
    out.clear();
    pe.advance();
    EXPECT_FALSE(pe.captureUntilAnyOf(" ", out));
    EXPECT_EQ(out.str(), "value");
    ParseEngine empty("abc");
    out.clear();
    EXPECT_FALSE(empty.captureUntilAnyOf("", out));
    EXPECT_EQ(out.str(), "abc");
}

TEST(ParseEngine, CaptureUntilUnquotedChar) {
    struct Case { const char* text; bool found; const char* out; const char* rest; };
    const Case cases[] = {
        {"<img alt=\"a>b\" src=x>tail", true, "<img alt=\"a>b\" src=x", ">tail"},
        {"<img alt='a>b' src=x>tail", true, "<img alt='a>b' src=x", ">tail"},
        {"<img alt='it\"s>' x>t", true, "<img alt='it\"s>' x", ">t"},
        // An unclosed quote: the first '>' at all.
        {"<img alt=\"a>b src=x>tail", true, "<img alt=\"a", ">b src=x>tail"},
        {"<img src=x", false, "<img src=x", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        ParseEngine pe(c.text);
        StringBuffer out;
        EXPECT_EQ(pe.captureUntilUnquotedChar('>', out), c.found) << c.text;
        EXPECT_EQ(out.str(), c.out) << c.text;
        EXPECT_EQ(pe.rest(), c.rest) << c.text;
    }
}

TEST(ParseEngine, CaptureUntilUnquotedCharIso2022) {
    // A double-byte run whose bytes include a quote character: the plain read takes
    // the quote as opening a run and stops later; the ISO-2022-aware read does not.
    const std::string run = "\x1b$B\x24\x22\x25\x27\x1b(B";
    const std::string tag = "<img alt=" + run + " src=a>rest";
    {
        ParseEngine pe(tag);
        StringBuffer out;
        EXPECT_TRUE(pe.captureUntilUnquotedCharIso2022('>', out));
        EXPECT_EQ(out.str(), "<img alt=" + run + " src=a");
        EXPECT_EQ(pe.rest(), ">rest");
    }
    // Inside a quoted value, a quote byte in the run does not close the value.
    const std::string quoted = "<img alt=\"" + run + "x>y\" src=a>rest";
    {
        ParseEngine pe(quoted);
        StringBuffer out;
        EXPECT_TRUE(pe.captureUntilUnquotedCharIso2022('>', out));
        EXPECT_EQ(out.str(), "<img alt=\"" + run + "x>y\" src=a");
    }
    {
        ParseEngine pe(quoted);
        StringBuffer out;
        EXPECT_TRUE(pe.captureUntilUnquotedChar('>', out));
        EXPECT_NE(out.str(), "<img alt=\"" + run + "x>y\" src=a");
    }
    // A lone ESC at the very end is harmless.
    ParseEngine pe(std::string("<a\x1b"));
    StringBuffer out;
    EXPECT_FALSE(pe.captureUntilUnquotedCharIso2022('>', out));
    EXPECT_EQ(out.str(), std::string("<a\x1b"));
}

TEST(ParseEngine, SkipAndRest) {
    ParseEngine pe(" \t\r\nabc  ");
    EXPECT_EQ(pe.skipWhitespace(), 4u);
    EXPECT_EQ(pe.peek(), 'a');
    EXPECT_EQ(pe.skipAny4('a', 'b', 'x', 'y'), 2u);
    EXPECT_EQ(pe.skipChars("c "), 3u);
    EXPECT_TRUE(pe.atEnd());
    EXPECT_EQ(pe.skipChars("c "), 0u);

    ParseEngine p2("head body");
    p2.setPos(5);
    StringBuffer out("x");
    p2.captureRest(out);
    EXPECT_EQ(out.str(), "xbody");
    EXPECT_TRUE(p2.atEnd());
}

// The scan the rewriting passes build from the cursor: rebuild the text tag by tag.
TEST(ParseEngine, RebuildScanKeepsText) {
    const std::string doc = "a<IMG src='x>y'>b<img>c<img src=z";
    ParseEngine pe(doc);
    StringBuffer rebuilt, tag;
    int tags = 0;
    while (pe.captureThroughNoCase("<img", rebuilt)) {
        rebuilt.shorten(4);
        pe.back(4);
        tag.clear();
        pe.captureUntilUnquotedChar('>', tag);
        pe.advance();
        tag.appendChar('>');
        rebuilt.append(tag);
        ++tags;
    }
    pe.captureRest(rebuilt);
    EXPECT_EQ(tags, 3);
    EXPECT_EQ(rebuilt.str(), doc + ">");
}
