#include "capture/Mhtml.h"
#include "log/LogBase.h"
#include "platform/DataBuffer.h"

#include <gtest/gtest.h>

TEST(CharsetGuess, Table) {
    struct Case { const char* name; std::string in; int cp; std::string out; };
    const Case cases[] = {
        {"ascii", "<p>plain</p>", 28591, "<p>plain</p>"},
        {"latin1 letters as utf-8", "caf\xC3\xA9", 28591, "caf\xE9"},
        {"latin1 letter and euro as utf-8", "caf\xC3\xA9 \xE2\x82\xAC", 1252, "caf\xE9 \x80"},
        {"latin1 letter and cyrillic as utf-8", "caf\xC3\xA9 \xD0\x96", 65001, "caf\xC3\xA9 \xD0\x96"},
        // Undeclared UTF-8 without a Latin-1 look-alike stays UTF-8.
        {"cyrillic utf-8", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", 65001,
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"cjk utf-8", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 65001, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        // A single-byte text that is not valid UTF-8.
        {"latin1 bytes", "caf\xE9 na\xEFve", 28591, "caf\xE9 na\xEFve"},
        {"windows-1251 bytes", "\xCF\xF0\xE8\xE2\xE5\xF2", 28591, "\xCF\xF0\xE8\xE2\xE5\xF2"},
        {"one byte", "\xE9", 28591, "\xE9"},
    };
    for (const auto& c : cases) {
        Mhtml m;
        LogNull log;
        StringBuffer text(c.in);
        EXPECT_EQ(m.guessCodePage(text, log), c.cp) << c.name;
        EXPECT_EQ(text.str(), c.out) << c.name;
    }
}

TEST(CharsetGuess, SetAsideTextsAreReencodedAlike) {
    Mhtml m;
    LogNull log;
    StringBuffer text("<p>caf\xC3\xA9</p><zidavev_script>");
    ExtPtrArray<StringBuffer> scripts;
    scripts.appendPtr(std::make_unique<StringBuffer>("<script>s='\xC3\xBC';</script>"));
    ExtPtrArray<StringBuffer> styles;
    styles.appendPtr(std::make_unique<StringBuffer>("<style>/* \xC3\xA0 */</style>"));
    EXPECT_EQ(m.guessCodePage(text, log, &scripts, &styles), 28591);
    EXPECT_EQ(text.str(), "<p>caf\xE9</p><zidavev_script>");
    EXPECT_EQ(scripts.elementAt(0)->str(), "<script>s='\xFC';</script>");
    EXPECT_EQ(styles.elementAt(0)->str(), "<style>/* \xE0 */</style>");
}

TEST(CharsetGuess, ScriptThatLatin1CannotHoldDecidesForTheWholePage) {
    Mhtml m;
    LogNull log;
    StringBuffer text("<p>caf\xC3\xA9</p>");
    ExtPtrArray<StringBuffer> scripts;
    scripts.appendPtr(std::make_unique<StringBuffer>("<script>s='\xD0\x96';</script>"));
    EXPECT_EQ(m.guessCodePage(text, log, &scripts, nullptr), 65001);
    EXPECT_EQ(text.str(), "<p>caf\xC3\xA9</p>");
    EXPECT_EQ(scripts.elementAt(0)->str(), "<script>s='\xD0\x96';</script>");
}

namespace {

std::string utf16(const std::string& ascii, bool bigEndian) {
    std::string out;
    for (char c : ascii) {
        if (bigEndian) out.push_back('\0');
        out.push_back(c);
        if (!bigEndian) out.push_back('\0');
    }
    return out;
}

}  // namespace

TEST(Utf16Body, ByteOrder) {
    const std::string page = "<html><head><title>t</title></head><body>x</body></html>";
    const std::string beMeta = "<meta charset=\"utf-16be\">" + page;
    const std::string leMeta = "<meta http-equiv=Content-Type content=\"text/html; charset=UTF-16LE\">" + page;
    struct Case { const char* name; std::string body; std::string served; int cp; };
    const Case cases[] = {
        // The mark decides, whatever else is said.
        {"BE mark", "\xFE\xFF" + utf16(page, true), "", 1201},
        {"LE mark", "\xFF\xFE" + utf16(page, false), "utf-8", 1200},
        // Without a mark, a declaration must name UTF-16; a name with an order gives it,
        // "utf-16" leaves it to where the NULs stand.
        {"BE by header", utf16(page, true), "utf-16be", 1201},
        {"LE by header", utf16(page, false), "UTF-16LE", 1200},
        {"BE by plain utf-16", utf16(page, true), "utf-16", 1201},
        {"LE by plain utf-16", utf16(page, false), "utf-16", 1200},
        {"BE by meta", utf16(beMeta, true), "", 1201},
        {"LE by meta", utf16(leMeta, false), "", 1200},
        // Undeclared, or declared otherwise, or no NULs at all: not UTF-16.
        {"undeclared", utf16(page, false), "", 0},
        {"served as utf-8", utf16(beMeta, true), "utf-8", 0},
        {"8-bit page named utf-16", page, "utf-16", 0},
        {"8-bit page with a utf-16 meta", beMeta, "", 0},
        {"empty", "", "utf-16", 0},
    };
    for (const auto& c : cases) {
        DataBuffer body;
        body.append(c.body.data(), c.body.size());
        EXPECT_EQ(Mhtml::utf16CodePageOfBody(body, c.served), c.cp) << c.name;
    }
}

TEST(Utf16Body, BecomesUtf8DeclaringOnlyUtf8) {
    // The cyrillic letter U+0416 between two pieces of markup, big-endian with a mark.
    std::string be = "\xFE\xFF";
    for (char c : std::string("<html><head><meta charset=\"utf-16\"><title>t</title></head><body>")) {
        be.push_back('\0');
        be.push_back(c);
    }
    be += std::string("\x04\x16", 2);
    for (char c : std::string("</body></html>")) {
        be.push_back('\0');
        be.push_back(c);
    }
    DataBuffer body;
    body.append(be.data(), be.size());
    StringBuffer text;
    LogNull log;
    Mhtml::utf16PageToUtf8(body, 1201, text, log);
    EXPECT_EQ(text.str(), "<html><head><META http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\">"
                          "<title>t</title></head><body>\xD0\x96</body></html>");
}
