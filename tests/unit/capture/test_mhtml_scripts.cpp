/*
 * Checks that script elements can be taken out of a page, each leaving a placeholder, and put back
 * so that the text is the same as before. Placeholders are filled by position, so those the page
 * itself contains are set aside too and counted with the scripts. A separate table covers the
 * detection of XML documents.
 */
#include "capture/Mhtml.h"
#include "log/LogBase.h"

#include <gtest/gtest.h>

namespace {
// Extracts, optionally copies the text between the two steps to middle, then restores. Restoring
// must use up the list, so it ends empty.
std::string roundTrip(const std::string& page, size_t expectScripts, std::string* middle = nullptr) {
    Mhtml m;
    LogNull log;
    StringBuffer html(page);
    SetAsideTexts scripts;
    m.extractScripts(html, scripts, log);
    EXPECT_EQ(scripts.size(), expectScripts) << page;
    if (middle) *middle = html.str();
    m.restoreScripts(html, scripts);
    EXPECT_TRUE(scripts.empty());
    return html.str();
}
}  // namespace

TEST(MhtmlScripts, ExtractAndRestoreTable) {
    struct Case { const char* page; size_t n; const char* middle; };
    const Case cases[] = {
        {"a<script>1</script>b<SCRIPT src=x>2</SCRIPT>c<script>3</script>", 3,
         "a<zidavev_script>b<zidavev_script>c<zidavev_script>"},
        {"<script>x", 0, "<script>x"},
        {"<script>x</script ><script>y</script>", 1, "<zidavev_script>"},
        {"<scripts>q</script>z", 1, "<zidavev_script>z"},
        {"no scripts here", 0, "no scripts here"},
        {"<script>document.write('<zidavev_script>')</script>", 1, "<zidavev_script>"},
        // The page's own placeholder texts keep their places, and so does every script.
        {"a<zidavev_script>b<script>1</script>c", 2, "a<zidavev_script>b<zidavev_script>c"},
        {"<script>1</script><zidavev_script><zidavev_script><script>2</script>", 4,
         "<zidavev_script><zidavev_script><zidavev_script><zidavev_script>"},
        {"<script>x<zidavev_script>", 1, "<script>x<zidavev_script>"},
        {"<zidavev_script><script>x", 1, "<zidavev_script><script>x"},
    };
    // In the third row "</script >" does not end an element, so one entry runs on to the last end
    // tag.
    for (const auto& c : cases) {
        std::string middle;
        EXPECT_EQ(roundTrip(c.page, c.n, &middle), c.page);
        EXPECT_EQ(middle, c.middle) << c.page;
    }
}

TEST(MhtmlScripts, AllScriptPageOfManyElements) {
    std::string page;
    for (int i = 0; i < 20000; ++i) page += "<script>var a" + std::to_string(i) + "=1;</script>";
    EXPECT_EQ(roundTrip(page, 20000), page);
}

TEST(MhtmlXml, Detection) {
    struct Case { const char* text; bool xml; };
    const Case cases[] = {
        {"\r\n\n  <?xml version=\"1.0\"?><a/>", true},
        {"<?xml version=\"1.0\"?><!DOCTYPE html><html/>", false},
        {"<?XML version=\"1.0\"?>", false},
        {"<?xml\tversion=\"1.0\"?>", false},
        {"<html></html>", false},
        {"", false},
    };
    // A true result takes lower-case "<?xml" and a space, after optional whitespace; the html
    // DOCTYPE turns it back to false.
    for (const auto& c : cases) EXPECT_EQ(Mhtml::isXmlDocument(StringBuffer(c.text)), c.xml) << c.text;
}
