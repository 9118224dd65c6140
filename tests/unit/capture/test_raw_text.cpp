// Raw-text content: what xmp, textarea, title, plaintext, script and style elements
// hold is set aside while the tag-case normalisation and the tag passes run, and
// comes back as written. Ordinary text keeps its words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/Mhtml.h"
#include "capture/RawText.h"
#include "capture_test_support.h"
#include "mime/MimeMessage2.h"
#include "base/StringBuffer.h"
#include "base/XString.h"

namespace {

struct Row {
    const char* in;
    const char* out;
};

// The normalisation as the conversion runs it: raw-text contents set aside first.
std::string normalised(const std::string& in) {
    StringBuffer html(in);
    rawtext::RawTextSet raw;
    raw.setAside(html);
    rawtext::normaliseTagCase(html);
    raw.putBackAll(html);
    return html.str();
}

}  // namespace

TEST(RawText, NormalisationLeavesRawTextAsWritten) {
    const std::vector<Row> rows = {
        // The elements' own tags are markup; their content is not.
        {"<XMP><TABLE border=1><IMG SRC=\"x.gif\"></XMP><TD>", "<XMP><TABLE border=1><IMG SRC=\"x.gif\"></XMP><td>"},
        {"<TITLE>A <TITLE> b</TITLE>", "<title>A <TITLE> b</title>"},
        {"<textarea><TITLE>t</TITLE><BODY></textarea>", "<textarea><TITLE>t</TITLE><BODY></textarea>"},
        {"<SCRIPT>document.write(\"<IMG SRC=x.gif>\")</SCRIPT>", "<script>document.write(\"<IMG SRC=x.gif>\")</script>"},
        {"<STYLE>/* <IMG> */ p { BACKGROUND-IMAGE: none }</STYLE>",
         "<STYLE>/* <IMG> */ p { BACKGROUND-IMAGE: none }</STYLE>"},
        {"<xmp><IMAGE src=a.gif></xmp><IMAGE src=b.gif>", "<xmp><IMAGE src=a.gif></xmp><img src=b.gif>"},
        // plaintext runs to the end, its end tag included; so does an unclosed element.
        {"<plaintext><BODY></plaintext><TD>", "<plaintext><BODY></plaintext><TD>"},
        {"<TD><xmp><TABLE <TD>", "<td><xmp><TABLE <TD>"},
        // The end tag: any case, then white space, '/' or '>'; a longer name is no end.
        {"<xmp><TD></XmP ><TD>", "<xmp><TD></XmP ><td>"},
        {"<xmp><TD></xmp/><TD>", "<xmp><TD></xmp/><td>"},
        {"<xmp></xmpx><TD></xmp><TD>", "<xmp></xmpx><TD></xmp><td>"},
        {"<textarea></textarea><TD>", "<textarea></textarea><td>"},
        // A raw-text name in a comment, an attribute value or an end tag opens nothing.
        {"<!-- <xmp> --><TD>", "<!-- <xmp> --><td>"},
        {"<a title=\"<xmp>\" x='>'><TD>", "<a title=\"<xmp>\" x='>'><td>"},
        {"</xmp><TD>", "</xmp><td>"},
        {"<textarea title=\"a>b\"><TD></textarea><TD>", "<textarea title=\"a>b\"><TD></textarea><td>"},
        // Inside SVG a title is an ordinary element, and <image> stays an SVG image.
        {"<svg><title>t</title><IMAGE href=a></svg><IMAGE src=b><TITLE>x</TITLE>",
         "<svg><title>t</title><IMAGE href=a></svg><img src=b><title>x</title>"},
        {"<svg/><title><TD></title>", "<svg/><title><TD></title>"},
        // listing and noscript are shown as markup, so their tags are tags.
        {"<LISTING><TD>x</LISTING>", "<LISTING><td>x</LISTING>"},
        {"<NOSCRIPT><IMG src=a.gif></NOSCRIPT>", "<noscript><img src=a.gif></noscript>"},
        // The property name is lowered in tags and comments only; words keep their case.
        {"<p>BACKGROUND-IMAGE words</p>", "<p>BACKGROUND-IMAGE words</p>"},
        {"<div style=\"BACKGROUND-IMAGE: url(a.gif)\">BACKGROUND-IMAGE</div>",
         "<div style=\"background-image: url(a.gif)\">BACKGROUND-IMAGE</div>"},
        {"<!-- BACKGROUND-IMAGE -->a < b BACKGROUND-IMAGE", "<!-- background-image -->a < b BACKGROUND-IMAGE"},
        // The page's own text that looks like a placeholder stays what it is.
        {"<p><z0></p><title><TD></title><z1_0>", "<p><z0></p><title><TD></title><z1_0>"},
        {"<z7_1><title><IMG></title>", "<z7_1><title><IMG></title>"},
        {"<zoom><title><TD></title><z_0><z1_0>", "<zoom><title><TD></title><z_0><z1_0>"},
        {"<z11_0><title><IMG></title><z1_0><z111_0>", "<z11_0><title><IMG></title><z1_0><z111_0>"},
    };
    for (const Row& r : rows) EXPECT_EQ(normalised(r.in), r.out) << r.in;
}

TEST(RawText, SpansCoverTheTextInOrder) {
    const std::string s = "a<b x='>'><!--c--><title>T</title><script>s</SCRIPT ><plaintext>p</plaintext>";
    std::vector<std::string> pieces;
    std::vector<rawtext::SpanKind> kinds;
    rawtext::SpanReader reader(s);
    rawtext::Span span;
    size_t at = 0;
    while (reader.next(span)) {
        ASSERT_EQ(span.begin, at);
        at = span.end;
        pieces.push_back(s.substr(span.begin, span.end - span.begin));
        kinds.push_back(span.kind);
    }
    using K = rawtext::SpanKind;
    EXPECT_EQ(pieces, (std::vector<std::string>{"a", "<b x='>'>", "<!--c-->", "<title>", "T", "</title>", "<script>",
                                                 "s", "</SCRIPT >", "<plaintext>", "p</plaintext>"}));
    EXPECT_EQ(kinds, (std::vector<K>{K::Text, K::Markup, K::Markup, K::Markup, K::RawContent, K::Markup, K::Markup,
                                     K::RawContent, K::Markup, K::Markup, K::RawContent}));
}

TEST(RawText, EachContentFindsItsPlaceWhereverItsPlaceholderMoved) {
    StringBuffer html("<title>one</title><xmp>two</xmp><textarea>three</textarea>");
    rawtext::RawTextSet raw;
    raw.setAside(html);
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_EQ(html.str(), "<title><z0></title><xmp><z1></xmp><textarea><z2></textarea>");
    // A pass that moves a piece of text (as a set-aside element takes a placeholder
    // with it) does not mix the contents up.
    StringBuffer moved("<textarea><z2></textarea>|<title><z0></title><z1>");
    raw.putBackAll(moved);
    EXPECT_EQ(moved.str(), "<textarea>three</textarea>|<title>one</title>two");
}

TEST(RawText, ClosedStylesComeBackFirst) {
    StringBuffer html("<style>a{}</style><title>t</title><STYLE>b{}");
    rawtext::RawTextSet raw;
    raw.setAside(html);
    raw.putBackClosedStyles(html);
    EXPECT_EQ(html.str(), "<style>a{}</style><title><z1></title><STYLE><z2>");
    raw.putBackAll(html);
    EXPECT_EQ(html.str(), "<style>a{}</style><title>t</title><STYLE>b{}");
}

TEST(RawText, PlaceholdersStandApartFromThePagesOwnText) {
    // A page that holds the placeholders' beginning gets longer ones, which it does not hold.
    StringBuffer html("<z12><title>one</title><z1_3>");
    rawtext::RawTextSet raw;
    raw.setAside(html);
    EXPECT_EQ(html.str(), "<z12><title><z111_0></title><z1_3>");
    raw.putBackAll(html);
    EXPECT_EQ(html.str(), "<z12><title>one</title><z1_3>");
}

TEST(SetAsideTexts, EachTextComesBackWhateverItsLength) {
    // Lengths about the one-byte and two-byte limits, and more texts than one mark covers.
    const size_t lengths[] = {0, 1, 127, 128, 129, 16383, 16384, 70000};
    SetAsideTexts texts;
    std::vector<std::string> written;
    for (size_t i = 0; i < 100; ++i) {
        written.push_back(std::string(lengths[i % 8], char('a' + i % 26)));
        texts.append(written.back());
    }
    ASSERT_EQ(texts.size(), written.size());
    std::string all;
    for (size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(texts.at(i), written[i]) << i;
        all += written[i];
    }
    EXPECT_EQ(texts.all(), all);
    EXPECT_EQ(texts.at(written.size()), "");
    texts.clear();
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(texts.at(0), "");
    texts.append("again");
    EXPECT_EQ(texts.at(0), "again");
}

// The whole conversion of a frame document (nothing to fetch): the passes leave
// raw-text content as written, and the charset declaration follows the title's own
// end tag.
TEST(RawText, ConversionPassesLeaveRawTextAsWritten) {
    const std::vector<Row> rows = {
        {"<TITLE>T</TITLE><textarea><A HREF=\"x.html\"></textarea><a href=\"y.html\">",
         "<title>T</title><META http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\">"
         "<textarea><A HREF=\"x.html\"></textarea><a href=\"http://h/a/y.html\">"},
        {"<textarea></title></textarea><title>t</title>",
         "<textarea></title></textarea><title>t</title><META http-equiv=\"Content-Type\" "
         "content=\"text/html;charset=utf-8\">"},
        {"<xmp><FORM ACTION=\"f.cgi\"><EMBED SRC=\"e.swf\"></xmp><form action=\"f.cgi\">",
         "<xmp><FORM ACTION=\"f.cgi\"><EMBED SRC=\"e.swf\"></xmp><form action=\"http://h/a/f.cgi\">"},
        {"<SCRIPT>var a = '<a href=\"s.html\">';</SCRIPT>", "<script>var a = '<a href=\"s.html\">';</script>"},
        {"<p>BACKGROUND-IMAGE</p><plaintext><a href=\"p.html\">", "<p>BACKGROUND-IMAGE</p><plaintext><a href=\"p.html\">"},
    };
    for (const Row& r : rows) {
        PassEngine e;
        MimeMessage2 root;
        StringBuffer html(r.in), frameOut;
        XString baseDir;
        ASSERT_TRUE(e.m.convertHtml2(html, frameOut, true, root, baseDir, e.log)) << r.in;
        EXPECT_EQ(frameOut.str(), r.out) << r.in;
        EXPECT_TRUE(e.recorded().empty()) << r.in;
    }
}

// A page that declares no charset: the guess reads the raw-text contents with the
// rest, and whatever it decides, they end up in the same encoding as the page.
TEST(RawText, CharsetGuessTakesRawTextAlong) {
    PassEngine e;
    e.m.document().pageCharset().clear();
    MimeMessage2 root;
    StringBuffer html("<title>d\xC3\xA9j\xC3\xA0</title><p>d\xC3\xA9j\xC3\xA0</p><textarea>d\xC3\xA9j\xC3\xA0</textarea>");
    StringBuffer frameOut;
    XString baseDir;
    ASSERT_TRUE(e.m.convertHtml2(html, frameOut, false, root, baseDir, e.log));
    const std::string& s = html.str();
    auto between = [&](const std::string& open, const std::string& close) {
        const size_t from = s.find(open);
        const size_t to = s.find(close, from);
        return from == std::string::npos || to == std::string::npos ? std::string("?")
                                                                    : s.substr(from + open.size(), to - from - open.size());
    };
    const std::string paragraph = between("<p>", "</p>");
    EXPECT_EQ(between("<title>", "</title>"), paragraph) << s;
    EXPECT_EQ(between("<textarea>", "</textarea>"), paragraph) << s;
    EXPECT_TRUE(e.m.document().pageCharset().hasCodePage());
}
