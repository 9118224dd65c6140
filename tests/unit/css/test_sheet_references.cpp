// The one reader of style-sheet references, as the capture and the unpacker both use
// it: what counts as a reference, what its value reads as, and where it stands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "css/SheetReferences.h"

namespace {

// Every reference of a text as "url:<value>@<address as written>" or "import:...".
std::vector<std::string> referencesOf(const std::string& text) {
    // The reader hands out one reference per call until next returns false, and each is flattened
    // to one string, so a failing case prints the kind, the decoded value and the written text
    // together. For url(\67 .png) the entry is "url:g.png@\67 .png".
    std::vector<std::string> found;
    css::SheetReferences reader(text);
    css::Reference ref;
    size_t previousEnd = 0;
    while (reader.next(ref)) {
        // Equality passes, so two references may touch but not share a byte. A rewriter that
        // copies the text between references depends on this order.
        EXPECT_GE(ref.start, previousEnd) << "references come front to back and never overlap: " << text;
        EXPECT_LE(ref.start + ref.length, text.size()) << text;
        previousEnd = ref.start + ref.length;
        found.push_back(std::string(ref.kind == css::Reference::kUrl ? "url:" : "import:") + ref.value + "@" +
                        text.substr(ref.start, ref.length));
    }
    return found;
}

// The references are listed in the format referencesOf builds and in text order; an empty list
// means that nothing in the text counts.
struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> references;
};

// Most rejecting rows also hold a good reference to z.png, n.png or k.png, which shows that the
// reader carries on past the rejected part instead of stopping there.
TEST(SheetReferences, ReadAsABrowserTokenizesTheSheet) {
    const std::vector<Case> cases = {
        {"unquoted and quoted", "a{background:url(a.png)} b{background:url( 'b c.png' )}",
         {"url:a.png@a.png", "url:b c.png@b c.png"}},
        {"a quoted value holds ')'", "p{background:url(\"a)b.png\")}", {"url:a)b.png@a)b.png"}},
        {"escapes decoded, written form kept", "p{background:url(\\67 .png)} q{background:url(e\\)f.png)}",
         {"url:g.png@\\67 .png", "url:e)f.png@e\\)f.png"}},
        {"right after a colon", ".b{background:url(../img/c.png)}", {"url:../img/c.png@../img/c.png"}},
        {"nothing inside a comment", "/* url(x.png) @import 'y.css'; */ p{background:url(z.png)}",
         {"url:z.png@z.png"}},
        {"nothing inside a string", "p{content:\"url(x.png)\"} q{background:url(z.png)}", {"url:z.png@z.png"}},
        {"url only as a whole name", "p{background:myurl(x.png)} q{background:URL(z.png)}", {"url:z.png@z.png"}},
        {"values CSS drops are no reference", "p{background:url(g h.png)} q{background:url(\"m.png\" x)} "
                                              "r{background:url(n.png)}",
         {"url:n.png@n.png"}},
        {"a string broken by a line end", "p{background:url(\"o\n.png\")}", {}},
        {"imports in every form", "@import 'a.css'; @import url(b.css) print; @import \"c.css\" screen;",
         {"import:a.css@a.css", "import:b.css@b.css", "import:c.css@c.css"}},
        {"an import without its ';' ends the imports", "@import 'a.css' p{background:url(k.png)}",
         {"url:k.png@k.png"}},
        {"empty text", "", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(referencesOf(c.text), c.references) << c.name;
    }
}

TEST(SheetReferences, AUrlNothingEndsRunsToTheEndOfTheText) {
    const std::string text = "p{background:url(\"unclosed.png)} q{background:url(z.png)}";
    // readUrl starts just behind the opening parenthesis, hence the 4 added for "url(". The quote
    // is never closed, so the later url(z.png) lies inside the string and yields no reference
    // either.
    css::UrlToken token = css::readUrl(text, text.find("url(") + 4);
    EXPECT_EQ(token.kind, css::UrlToken::kNone);
    EXPECT_TRUE(referencesOf(text).empty());

    // A blank inside an unquoted address spoils the token, but its end is still known. Here "url("
    // starts at 13, reading starts at 17, and close is 24, the offset of the ')'.
    const std::string bad = "p{background:url(a b.png)} x";
    token = css::readUrl(bad, bad.find("url(") + 4);
    EXPECT_EQ(token.kind, css::UrlToken::kBad);
    EXPECT_EQ(bad[token.close], ')');
}

}  // namespace
