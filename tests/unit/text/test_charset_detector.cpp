// The charset detector wrapper on real prose in each charset a page may come in
// undeclared (tests/support/prose, the same texts the end-to-end table serves), and
// the UTF-8 validity check the charset guess leans on before it.
#include <gtest/gtest.h>

#include <string>

#include "log/LogBase.h"
#include "text/Charset.h"
#include "ProseText.h"
#include "text/CharsetDetector.h"
#include "base/DataBuffer.h"

namespace {

// The prose in a page of the given code page, as a server would send it.
std::string pageIn(int codePage, const std::string& utf8Prose) {
    const std::string html = "<!DOCTYPE html>\n<html><head><title>prose</title></head>\n<body><p>" + utf8Prose +
                             "</p></body></html>\n";
    DataBuffer out;
    LogNull log;
    EncodingConvert conv;
    EXPECT_TRUE(conv.fromUtf8(codePage, html.data(), html.size(), out, log)) << codePage;
    return std::string(out.view());
}

}  // namespace

TEST(CharsetDetector, ProseInEachCharset) {
    struct Case { const char* prose; int encodedIn; int detected; };
    const Case cases[] = {
        {"ja_spring", 51932, 51932},         // EUC-JP
        {"ja_train", 932, 932},              // Shift_JIS
        {"zh_hans_village", 936, 54936},     // GBK, told as its superset GB18030
        {"zh_hant_bookshop", 950, 950},      // Big5
        {"ko_market", 949, 949},             // EUC-KR
        {"ru_village", 20866, 20866},        // KOI8-R
        {"ru_winter", 1251, 1251},           // windows-1251
        {"fr_village", 28591, 28591},        // ISO-8859-1
        {"de_harbour", 65001, 65001},        // UTF-8
        {"ja_spring", 50220, 50220},         // ISO-2022-JP: 7-bit bytes behind escapes
    };
    for (const Case& c : cases) {
        const std::string prose = readProse(c.prose);
        ASSERT_FALSE(prose.empty()) << c.prose;
        const std::string page = pageIn(c.encodedIn, prose);
        const CharsetDetector::Guess guess = CharsetDetector::detect(page.data(), page.size());
        EXPECT_EQ(guess.codePage, c.detected) << c.prose << " in " << c.encodedIn;
        EXPECT_GT(guess.confidence, 0) << c.prose << " in " << c.encodedIn;

        // One paragraph is enough.
        const std::string first = pageIn(c.encodedIn, prose.substr(0, prose.find("\n\n")));
        EXPECT_EQ(CharsetDetector::detect(first.data(), first.size()).codePage, c.detected)
            << c.prose << " (first paragraph) in " << c.encodedIn;
    }
}

TEST(CharsetDetector, NothingToGoOn) {
    EXPECT_EQ(CharsetDetector::detect(nullptr, 0).codePage, 0);
    EXPECT_EQ(CharsetDetector::detect("", 0).codePage, 0);
    EXPECT_EQ(CharsetDetector::detect("", 0).confidence, 0);
}

TEST(CharsetDetector, WideTextIsToldAsSuch) {
    // The wrapper reports what the bytes are; keeping such an answer away from a text
    // read as 8-bit bytes is its caller's business.
    const std::string page = pageIn(1200, readProse("fr_village"));
    EXPECT_EQ(CharsetDetector::detect(page.data(), page.size()).codePage, 1200);
}

TEST(Utf8Validity, Table) {
    struct Case { const char* name; std::string bytes; bool valid; };
    const Case cases[] = {
        {"empty", "", true},
        {"ascii", "plain <p>text</p>", true},
        {"two bytes", "caf\xC3\xA9", true},
        {"three bytes", "\xE6\x97\xA5\xE6\x9C\xAC", true},
        {"four bytes", "\xF0\x9F\x98\x80", true},
        {"last code point", "\xF4\x8F\xBF\xBF", true},
        {"last before the surrogates", "\xED\x9F\xBF", true},
        {"first after the surrogates", "\xEE\x80\x80", true},
        {"NUL", std::string("a\0b", 3), true},
        // Overlong forms.
        {"overlong slash, two bytes", "\xC0\xAF", false},
        {"overlong, C1", "\xC1\xBF", false},
        {"overlong, three bytes", "\xE0\x80\xAF", false},
        {"overlong, three bytes, highest", "\xE0\x9F\xBF", false},
        {"overlong, four bytes", "\xF0\x80\x80\xAF", false},
        {"overlong, four bytes, highest", "\xF0\x8F\xBF\xBF", false},
        // Surrogates, and what lies beyond U+10FFFF.
        {"high surrogate", "\xED\xA0\x80", false},
        {"low surrogate", "\xED\xBF\xBF", false},
        {"surrogate pair as two", "\xED\xA0\xBD\xED\xB8\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"F5 lead", "\xF5\x80\x80\x80", false},
        {"FE", "\xFE", false},
        {"FF", "\xFF", false},
        // Sequences cut short, at the end or by another byte.
        {"truncated two", "caf\xC3", false},
        {"truncated three", "\xE3\x81", false},
        {"truncated four", "\xF0\x9F\x98", false},
        {"cut by ASCII", "\xE3\x41\x81", false},
        {"cut by a lead byte", "\xC3\xC3\xA9", false},
        {"lone continuation", "a\x80z", false},
        {"continuation after a whole character", "\xC3\xA9\xA9", false},
        // Text in other charsets that happens to hold a C2 or C3 byte.
        {"latin-1 letters", "na\xEFve caf\xE9", false},
        {"EUC-JP with C3 A4", "\xC3\xA4\xA4\xEB", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodingConvert::isValidUtf8(c.bytes.data(), c.bytes.size()), c.valid) << c.name;
}
