#include "capture/Mhtml.h"
#include "log/LogBase.h"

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
