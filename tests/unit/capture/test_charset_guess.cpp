/*
 * Checks how a captured page's encoding is found and how a wide page becomes UTF-8. Sample bytes
 * are made here, either by converting prose from UTF-8 or by padding ASCII with NULs, so the right
 * answer is known for each row. The guessing tests pass 8-bit text, with or without separate
 * script and style pieces, to guessCodePage and also check that the text stays unchanged. The wide
 * tests take the two steps apart: wideCodePageOfBody names UTF-16 or UTF-32 or answers 0, and
 * widePageToUtf8 converts with a code page it is given.
 */
#include "capture/Mhtml.h"
#include "log/LogBase.h"
#include "base/DataBuffer.h"

#include <gtest/gtest.h>

#include <string>

#include "text/Charset.h"
#include "ProseText.h"

namespace {

// Converts UTF-8 to the bytes of the given code page. The result is copied out with its size,
// because the buffer is local and UTF-16 output contains NULs.
std::string encoded(int codePage, const std::string& utf8) {
    DataBuffer out;
    LogNull log;
    EncodingConvert conv;
    conv.fromUtf8(codePage, utf8.data(), utf8.size(), out, log);
    return std::string(out.view());
}

// Wraps the prose in a tag before converting, so the markup is encoded together with the text, as
// in a real page.
std::string proseIn(const char* name, int codePage) {
    return encoded(codePage, "<p>" + readProse(name) + "</p>");
}

}  // namespace

TEST(CharsetGuess, Table) {
    struct Case { const char* name; std::string in; int cp; };
    // Two rows expect another number than the one they were encoded with: GBK text (936) is
    // reported as 54936, GB18030, which contains GBK, and the UTF-16 bytes give 1252. In that last
    // row the literal is split before "ade" because a hex escape takes every hex digit that
    // follows it.
    const Case cases[] = {
        {"empty", "", 28591},
        {"ascii", "<p>plain</p>", 28591},
        // Valid UTF-8 that is not plain ASCII stays UTF-8, whatever letters it holds.
        {"latin1 letters as utf-8", "caf\xC3\xA9", 65001},
        {"latin1 letter and euro as utf-8", "caf\xC3\xA9 \xE2\x82\xAC", 65001},
        {"latin1 letter and cyrillic as utf-8", "caf\xC3\xA9 \xD0\x96", 65001},
        {"cyrillic utf-8", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", 65001},
        {"cjk utf-8", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 65001},
        {"german prose in utf-8", proseIn("de_harbour", 65001), 65001},
        // Anything else is the detector's: EUC-JP holding C2/C3 pairs is no UTF-8.
        {"EUC-JP prose", proseIn("ja_spring", 51932), 51932},
        {"Shift_JIS prose", proseIn("ja_train", 932), 932},
        {"GBK prose", proseIn("zh_hans_village", 936), 54936},
        {"Big5 prose", proseIn("zh_hant_bookshop", 950), 950},
        {"EUC-KR prose", proseIn("ko_market", 949), 949},
        {"KOI8-R prose", proseIn("ru_village", 20866), 20866},
        {"windows-1251 prose", proseIn("ru_winter", 1251), 1251},
        {"ISO-8859-1 prose", proseIn("fr_village", 28591), 28591},
        // 7-bit bytes, but an escape into JIS X 0208: not plain ASCII.
        {"ISO-2022-JP prose", proseIn("ja_spring", 50220), 50220},
        // A UTF-16 answer cannot name text read as 8-bit bytes: the browsers' default.
        {"utf-16 bytes", encoded(1200, "<p>na\xC3\xAFve caf\xC3\xA9 d\xC3\xA9j\xC3\xA0 vu, fa\xC3\xA7" "ade</p>"), 1252},
    };
    for (const auto& c : cases) {
        Mhtml m;
        LogNull log;
        StringBuffer text(c.in);
        EXPECT_EQ(m.guessCodePage(text, log), c.cp) << c.name;
        EXPECT_EQ(text.str(), c.in) << c.name << ": the text is never changed";
    }
}

// Alone, this text would give 28591 like the plain ASCII row of the table. The non-ASCII bytes C3
// BC and C3 A0 in the two pieces are valid UTF-8 and turn the answer into 65001.
TEST(CharsetGuess, SetAsideTextsCountAndStayAsTheyAre) {
    // The page's own text is ASCII; the UTF-8 in its script and style decides.
    Mhtml m;
    LogNull log;
    StringBuffer text("<p>plain</p><zidavev_script>");
    const std::string script = "<script>s='\xC3\xBC';</script>";
    const std::string style = "<style>/* \xC3\xA0 */</style>";
    EXPECT_EQ(m.guessCodePage(text, log, {script, style}), 65001);
    EXPECT_EQ(text.str(), "<p>plain</p><zidavev_script>");
}

// The text alone would be taken for UTF-8, as the table shows for the same word. Text and pieces
// are judged as one, so a single piece that is not valid UTF-8 hands the decision to the detector.
TEST(CharsetGuess, ScriptThatIsNotUtf8DecidesForTheWholePage) {
    // UTF-8-looking text, but the script holds KOI8-R prose: the page is not UTF-8.
    Mhtml m;
    LogNull log;
    StringBuffer text("<p>caf\xC3\xA9</p>");
    const std::string script = "<script>s='" + encoded(20866, readProse("ru_village")) + "';</script>";
    EXPECT_EQ(m.guessCodePage(text, log, {script}), 20866);
    EXPECT_EQ(text.str(), "<p>caf\xC3\xA9</p>");
}

namespace {

// Widens each character with a NUL byte: "A" becomes 00 41 in big-endian order and 41 00 in
// little-endian. This holds for ASCII alone; other letters have to be spliced in as ready-made
// bytes.
std::string utf16(const std::string& ascii, bool bigEndian) {
    std::string out;
    for (char c : ascii) {
        if (bigEndian) out.push_back('\0');
        out.push_back(c);
        if (!bigEndian) out.push_back('\0');
    }
    return out;
}

// The same with three NULs: "A" becomes 00 00 00 41 or 41 00 00 00.
std::string utf32(const std::string& ascii, bool bigEndian) {
    std::string out;
    for (char c : ascii) {
        if (bigEndian) out.append(3, '\0');
        out.push_back(c);
        if (!bigEndian) out.append(3, '\0');
    }
    return out;
}

}  // namespace

// Pairs the real byte layout of a body with what the header or a meta tag claims. The served name
// outranks the meta tag: a UTF-16 body with a utf-16be meta gives 0 when served as utf-8.
TEST(WideBody, CodePageAndByteOrder) {
    const std::string page = "<html><head><title>t</title></head><body>x</body></html>";
    const std::string beMeta = "<meta charset=\"utf-16be\">" + page;
    const std::string leMeta = "<meta http-equiv=Content-Type content=\"text/html; charset=UTF-16LE\">" + page;
    const std::string meta32 = "<meta charset=\"utf-32\">" + page;
    struct Case { const char* name; std::string body; std::string served; int cp; };
    // The UTF-32 little-endian mark FF FE 00 00 begins with the UTF-16 mark FF FE, so the longer
    // one must be tried first. Literals holding NULs are given an explicit length, as they would
    // otherwise end at the first one.
    const Case cases[] = {
        // The mark decides, whatever else is said.
        {"BE mark", "\xFE\xFF" + utf16(page, true), "", 1201},
        {"LE mark", "\xFF\xFE" + utf16(page, false), "utf-8", 1200},
        {"UTF-32 BE mark", std::string("\0\0\xFE\xFF", 4) + utf32(page, true), "", 12001},
        {"UTF-32 LE mark", std::string("\xFF\xFE\0\0", 4) + utf32(page, false), "utf-16", 12000},
        // Without a mark, a declaration must name UTF-16 or UTF-32; a name with an
        // order gives it, "utf-16" and "utf-32" leave it to where the NULs stand.
        {"BE by header", utf16(page, true), "utf-16be", 1201},
        {"LE by header", utf16(page, false), "UTF-16LE", 1200},
        {"BE by plain utf-16", utf16(page, true), "utf-16", 1201},
        {"LE by plain utf-16", utf16(page, false), "utf-16", 1200},
        {"BE by meta", utf16(beMeta, true), "", 1201},
        {"LE by meta", utf16(leMeta, false), "", 1200},
        {"UTF-32 BE by header", utf32(page, true), "utf-32be", 12001},
        {"UTF-32 LE by header", utf32(page, false), "UTF-32LE", 12000},
        {"UTF-32 BE by plain utf-32", utf32(page, true), "utf-32", 12001},
        {"UTF-32 LE by plain utf-32", utf32(page, false), "utf-32", 12000},
        {"UTF-32 LE by meta", utf32(meta32, false), "", 12000},
        {"UTF-32 BE by meta", utf32(meta32, true), "", 12001},
        // Undeclared, or declared otherwise, or no NULs at all: neither.
        {"undeclared", utf16(page, false), "", 0},
        {"undeclared UTF-32", utf32(page, true), "", 0},
        {"served as utf-8", utf16(beMeta, true), "utf-8", 0},
        {"8-bit page named utf-16", page, "utf-16", 0},
        {"8-bit page named utf-32", page, "utf-32", 0},
        {"8-bit page with a utf-16 meta", beMeta, "", 0},
        {"8-bit page with a utf-32 meta", meta32, "", 0},
        {"empty", "", "utf-16", 0},
    };
    for (const auto& c : cases) {
        DataBuffer body;
        // Appended with its size, since the body is full of NUL bytes.
        body.append(c.body.data(), c.body.size());
        EXPECT_EQ(Mhtml::wideCodePageOfBody(body.view(), c.served), c.cp) << c.name;
    }
}

// The output must lose the byte order mark and the utf-16 declaration, which would be untrue after
// the conversion, and carry a utf-8 one at the start of the head instead.
TEST(WideBody, BecomesUtf8DeclaringOnlyUtf8) {
    // The cyrillic letter U+0416 between two pieces of markup, with a mark.
    const std::string before = "<html><head><meta charset=\"utf-16\"><title>t</title></head><body>";
    const std::string after = "</body></html>";
    struct Case { const char* name; std::string body; int cp; };
    // U+0416 is written by hand in each layout: 04 16 for UTF-16BE, 16 04 00 00 for UTF-32LE and
    // 00 00 04 16 for UTF-32BE. All must come out as the UTF-8 bytes D0 96. The last row has no
    // mark, so the code page passed in is what gives the byte order.
    const Case cases[] = {
        {"UTF-16BE", "\xFE\xFF" + utf16(before, true) + std::string("\x04\x16", 2) + utf16(after, true), 1201},
        {"UTF-32LE", std::string("\xFF\xFE\0\0", 4) + utf32(before, false) + std::string("\x16\x04\0\0", 4) +
                         utf32(after, false), 12000},
        {"UTF-32BE without mark", utf32(before, true) + std::string("\0\0\x04\x16", 4) + utf32(after, true), 12001},
    };
    for (const auto& c : cases) {
        DataBuffer body;
        body.append(c.body.data(), c.body.size());
        StringBuffer text;
        LogNull log;
        Mhtml::widePageToUtf8(body.view(), c.cp, text, log);
        EXPECT_EQ(text.str(), "<html><head><META http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\">"
                              "<title>t</title></head><body>\xD0\x96</body></html>")
            << c.name;
    }
}
