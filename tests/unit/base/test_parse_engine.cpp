#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ParseEngine.h"
#include "base/StringBuffer.h"

// The cursor reads the caller's buffer: a pass over a large page copies nothing.
TEST(ParseEngine, SetStringReadsTheTextWhereItLiesAndResets) {
    const std::string src = "abc";
    ParseEngine pe;
    pe.setString(src);
    EXPECT_EQ(pe.text().data(), src.data());
    pe.advance(2);
    EXPECT_EQ(pe.peek(), 'c');
    StringBuffer buffer("xyz");
    pe.setString(buffer);
    EXPECT_EQ(pe.pos(), 0u);
    EXPECT_EQ(pe.text().data(), buffer.getString());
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
    const std::string endsInEsc("<a\x1b");
    ParseEngine pe(endsInEsc);
    StringBuffer out;
    EXPECT_FALSE(pe.captureUntilUnquotedCharIso2022('>', out));
    EXPECT_EQ(out.str(), std::string("<a\x1b"));
}

TEST(ParseEngine, SkipAndRest) {
    ParseEngine pe(" \t\r\nabc  ");
    EXPECT_EQ(pe.skipWhitespace(), 4u);
    EXPECT_EQ(pe.peek(), 'a');
    EXPECT_EQ(pe.skipRunOfAny('a', 'b', 'x', 'y'), 2u);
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

// Quote-aware reads that fail, again and again, from different places in one text:
// each read gives what a read from that place alone gives.
TEST(ParseEngine, RepeatedUnquotedReadsAfterAFailure) {
    struct Read { size_t from; char c; bool iso2022; bool found; std::string out; };
    struct Case { std::string text; std::vector<Read> reads; };
    const std::string iso = "\x1b$B\x22\x27\x1b(B";
    const std::vector<Case> cases = {
        // Every '>' inside quotes: every read falls back to the first '>' at all.
        {"<i s=\"a>\" <i s=\"b>\" <i s=\"c>\" ",
         {{0, '>', false, true, "<i s=\"a"}, {10, '>', false, true, "<i s=\"b"}, {20, '>', false, true, "<i s=\"c"},
          {10, '>', false, true, "<i s=\"b"}}},
        // A read from a place the failed read passed inside a quote finds its '>'.
        {"'x> <a b=\"'\">", {{0, '>', false, true, "'x"}, {4, '>', false, true, "<a b=\"'\""},
                             {1, '>', false, true, "x"}, {0, '>', false, true, "'x"}}},
        // Another character, then the ISO-2022-JP read, over what a failed read marked.
        {"<a t='>' <b u=\"<\" v=1", {{0, '>', false, true, "<a t='"}, {0, '<', false, true, ""},
                                      {1, '<', false, true, "a t='>' "}, {10, '<', false, true, "b u=\""},
                                      {9, '>', false, false, "<b u=\"<\" v=1"},
                                      {9, '>', true, false, "<b u=\"<\" v=1"}}},
        // Quote bytes inside double-byte runs: the plain read fails, the ISO-2022-JP one not.
        {"<p a=" + iso + " b='>' c=" + iso + ">x",
         {{0, '>', true, true, "<p a=" + iso + " b='>' c=" + iso}, {0, '>', false, true, "<p a=" + iso + " b='"},
          {0, '>', true, true, "<p a=" + iso + " b='>' c=" + iso}}},
    };
    for (const Case& c : cases) {
        ParseEngine pe(c.text);
        for (const Read& r : c.reads) {
            pe.setPos(r.from);
            StringBuffer out;
            bool found = r.iso2022 ? pe.captureUntilUnquotedCharIso2022(r.c, out) : pe.captureUntilUnquotedChar(r.c, out);
            EXPECT_EQ(found, r.found) << c.text << " from " << r.from;
            EXPECT_EQ(out.str(), r.out) << c.text << " from " << r.from;
        }
    }
}

// One cursor reading from many places, in any order, in both modes and for two
// characters, gives what a fresh cursor gives for each read alone.
TEST(ParseEngine, ReusedCursorReadsLikeAFreshOne) {
    const char alphabet[] = {'<', '>', '"', '\'', 'a', ' ', '\x1b', '$', '(', 'B'};
    unsigned seed = 12345;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 300; ++round) {
        std::string text;
        size_t len = next(60);
        for (size_t i = 0; i < len; ++i) text += alphabet[next(sizeof alphabet)];
        ParseEngine reused(text);
        for (int k = 0; k < 40; ++k) {
            size_t from = next(static_cast<unsigned>(text.size() + 1));
            char c = next(4) == 0 ? '<' : '>';
            bool iso = next(3) == 0;
            ParseEngine fresh(text);
            fresh.setPos(from);
            reused.setPos(from);
            StringBuffer a, b;
            bool fa = iso ? fresh.captureUntilUnquotedCharIso2022(c, a) : fresh.captureUntilUnquotedChar(c, a);
            bool fb = iso ? reused.captureUntilUnquotedCharIso2022(c, b) : reused.captureUntilUnquotedChar(c, b);
            ASSERT_EQ(fa, fb) << text << " from " << from;
            ASSERT_EQ(a.str(), b.str()) << text << " from " << from;
            ASSERT_EQ(fresh.pos(), reused.pos()) << text << " from " << from;
        }
    }
}

// Reads from one cursor at growing positions, some inside the span of an earlier
// read that found its character, give what a fresh cursor gives from each place.
TEST(ParseEngine, ReadsFromInsideAnEarlierReadsSpan) {
    const std::vector<std::string> texts = {
        "<img alt=Bob's> text isn't <img src=b> end",
        "<a t='x'> it's <a u=\"'\"> y's <a v=\"q\">'>\"",
        std::string("<i a=\x1b$B'\x1b(B'> '>' <b>", 20),
        "'''\"\"\">>>'\">'\"<'>",
    };
    for (const std::string& text : texts) {
        for (bool iso : {false, true}) {
            for (size_t step : {1u, 2u, 3u}) {
                ParseEngine reused(text);
                for (size_t from = 0; from < text.size(); from += step) {
                    ParseEngine fresh(text);
                    fresh.setPos(from);
                    reused.setPos(from);
                    EXPECT_EQ(reused.findUnquotedChar('>', iso), fresh.findUnquotedChar('>', iso))
                        << text << " from " << from << (iso ? " iso" : "");
                    StringBuffer a, b;
                    reused.setPos(from);
                    fresh.setPos(from);
                    EXPECT_EQ(iso ? reused.captureUntilUnquotedCharIso2022('>', a) : reused.captureUntilUnquotedChar('>', a),
                              iso ? fresh.captureUntilUnquotedCharIso2022('>', b) : fresh.captureUntilUnquotedChar('>', b));
                    EXPECT_EQ(a.str(), b.str()) << text << " from " << from;
                }
            }
        }
    }
}
