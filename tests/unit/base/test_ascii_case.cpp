// The case-insensitive search jumps with memchr; it must find exactly what a plain
// byte-by-byte search finds, for every needle shape (letters only, '<' first, a blank
// inside, non-ASCII bytes) and start position.
#include "base/AsciiCase.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// The plain search that folds every byte: the reference.
size_t plainFindNoCase(std::string_view hay, std::string_view needle, size_t from) {
    // An empty needle is found at the start position itself, the end of the text included: in
    // "abc", from 3 gives 3 and from 4 gives npos.
    if (needle.empty()) return from <= hay.size() ? from : std::string_view::npos;
    if (hay.size() < needle.size()) return std::string_view::npos;
    // Comparing the sum keeps a start past the end harmless: with from 99, a needle of one byte
    // and a text of three, 100 <= 3 is false and the loop never runs.
    for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && ascii::toLower(hay[i + k]) == ascii::toLower(needle[k])) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

}  // namespace

TEST(AsciiFindNoCase, Table) {
    constexpr size_t npos = std::string_view::npos;
    struct Case { const char* hay; const char* needle; size_t from; size_t want; };
    const Case cases[] = {
        {"<IMG SRC=x>", "src", 0, 5},
        {"<IMG SRC=x>", "<img", 0, 0},
        {"<IMG SRC=x>", "<img", 1, npos},
        {"aaa<A HREF", "<a ", 0, 3},
        {"sSsrc", "src", 0, 2},
        {"xSRC", "src", 2, npos},
        {"abc", "", 3, 3},
        {"abc", "", 4, npos},
        {"abc", "abcd", 0, npos},
        {"abc", "abc", 0, 0},
        {"abc", "abc", 1, npos},
        {"abc", "c", 99, npos},
        {"url( URL(", "url(", 1, 5},
        {"-- -->", "-->", 0, 3},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9", 0, 3},
        {"\xC3\x89", "\xC3\xA9", 0, npos},
        {"a  b", " b", 0, 2},
        {"x text/css", "TEXT/CSS", 0, 2},
        {"<<<<style", "<style", 0, 3},
        {"</STYLE", "</style", 0, 0},
        {"@@import", "@import", 0, 1},
        // Letters only: the jump is on the least common letter, wherever it stands.
        {"a StyleSheet", "stylesheet", 0, 2},
        {"stylesheeT", "STYLESHEET", 0, 0},
        {"xbackgroundbackground", "BackGround", 2, 11},
        {"kkk", "kk", 1, 1},
        {"y", "yy", 0, npos},
        {"say hey you", "y y", 0, 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ascii::findNoCase(c.hay, c.needle, c.from), c.want) << c.hay << " / " << c.needle;
        // The plain search is held to the same table, because the random test below takes its
        // answers as the expected ones.
        EXPECT_EQ(plainFindNoCase(c.hay, c.needle, c.from), c.want) << c.hay << " / " << c.needle;
    }
}

// Few symbols and needles of 0 to 4 bytes make matches frequent, so found positions are compared
// as well as misses. ASSERT stops at the first difference, whose message holds all three
// arguments.
TEST(AsciiFindNoCase, EqualsPlainSearchOnRandomText) {
    // The fixed seed gives the same texts on each run, so a failing round can be repeated.
    std::mt19937 rng(23);
    const std::string alphabet = "aAbBkK<>/ =\xC3\x89-";
    auto randomText = [&](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s.push_back(alphabet[rng() % alphabet.size()]);
        return s;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string hay = randomText(rng() % 40);
        std::string needle = randomText(rng() % 5);
        // The start goes up to two past the end of the text, and the added 3 keeps the divisor
        // above zero when the text is empty.
        size_t from = rng() % (hay.size() + 3);
        ASSERT_EQ(ascii::findNoCase(hay, needle, from), plainFindNoCase(hay, needle, from))
            << "hay '" << hay << "' needle '" << needle << "' from " << from;
    }
}
