// The tag passes: mouse-over images, script and input sources, tag backgrounds and
// absolute addresses for anchors, areas, embeds and forms. Tags in, tags out, and
// what each pass records.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "capture/Mhtml.h"
#include "capture_test_support.h"
#include "log/LogBase.h"
#include "base/StringBuffer.h"
#include "base/XString.h"

namespace {

using Engine = PassEngine;
using Case = PassCase;

using Pass = std::function<void(Engine&, StringBuffer&)>;

void runTable(const std::vector<Case>& cases, const Pass& pass) {
    for (const Case& c : cases) {
        Engine e;
        StringBuffer sb(c.in);
        pass(e, sb);
        EXPECT_EQ(sb.str(), c.out) << c.in;
        EXPECT_EQ(e.recorded(), c.recorded) << c.in;
    }
}

}  // namespace

TEST(PassesTags, MouseOverImages) {
    const std::vector<Case> cases = {
        // Both handlers' images, any attribute, once the tag has onmouseover.
        {"<a href=\"x.html\" onmouseover=\"sw('on.gif')\" onmouseout=\"sw('off.GIF')\">t</a>",
         "<a href=\"x.html\" onmouseover=\"sw('http://h/a/on.gif')\" onmouseout=\"sw('http://h/a/off.GIF')\">t</a>",
         {"http://h/a/on.gif", "http://h/a/off.GIF"}},
        {"<A onMouseOver=\"i.src='/p/b.png'\">", "<A onMouseOver=\"i.src='http://h/p/b.png'\">", {"http://h/p/b.png"}},
        // No handler: nothing; double quotes only: nothing.
        {"<a onclick=\"sw('on.gif')\">", "<a onclick=\"sw('on.gif')\">", {}},
        {"<a onmouseover=\"sw(&quot;on.gif&quot;)\">", "<a onmouseover=\"sw(&quot;on.gif&quot;)\">", {}},
        // Five characters are enough; the extension alone is not; others are left.
        {"<a onmouseover=\"f('a.gif','.gif','b.jpeg','c.png?x')\">",
         "<a onmouseover=\"f('http://h/a/a.gif','.gif','b.jpeg','c.png?x')\">", {"http://h/a/a.gif"}},
        // Any tag beginning with "<a"; unclosed quote copied as it is.
        {"<area onmouseover=\"x('m.bmp')\"><a onmouseover=\"x('q.gif", "<area onmouseover=\"x('http://h/a/m.bmp')\">"
         "<a onmouseover=\"x('q.gif", {"http://h/a/m.bmp"}},
        // Not addresses, and local files on a page from the network, stay.
        {"<a onmouseover=\"x('data:,a.gif','file:///etc/x.gif')\">",
         "<a onmouseover=\"x('data:,a.gif','file:///etc/x.gif')\">", {}},
        // Text outside tags is untouched, also when it looks like a reference.
        {"f('z.gif') onmouseover <b>", "f('z.gif') onmouseover <b>", {}},
    };
    runTable(cases, [](Engine& e, StringBuffer& sb) { e.m.updateMouseOvers(sb, e.log); });

    Engine e;
    e.m.setUseCids(true);
    StringBuffer sb("<a onmouseover=\"s('a.gif')\" onmouseout=\"s('a.gif')\">");
    e.m.updateMouseOvers(sb, e.log);
    ASSERT_EQ(e.recorded(), std::vector<std::string>{"http://h/a/a.gif"});
    std::string cid = "cid:" + e.cidOf(0);
    EXPECT_EQ(sb.str(), "<a onmouseover=\"s('" + cid + "')\" onmouseout=\"s('" + cid + "')\">");
}

TEST(PassesTags, ScriptSources) {
    const std::vector<Case> cases = {
        {"<script src=\"lib.js\"></script>", "<script src=\"http://h/a/lib.js\"></script>", {"http://h/a/lib.js"}},
        {"<script type=text/javascript src=/x/app.json></script>",
         "<script type=\"text/javascript\" src=\"http://h/x/app.json\"></script>", {"http://h/x/app.json"}},
        {"<script src='s.jsp?a=1'>", "<script src='http://h/a/s.jsp?a=1'>", {"http://h/a/s.jsp?a=1"}},
        {"<script src=\"x.VBS\">", "<script src=\"http://h/a/x.VBS\">", {"http://h/a/x.VBS"}},
        // Outside the list: exactly as written.
        {"<script  src=api.php  ></script>", "<script  src=api.php  ></script>", {}},
        {"<script>var a = 1;</script>", "<script>var a = 1;</script>", {}},
        // "#" is the page's folder, which is no script.
        {"<script src=\"#\">", "<script src=\"#\">", {}},
        {"<script src=\"data:text/javascript,1\">", "<script src=\"data:text/javascript,1\">", {}},
        {"<script src=\"file:///tmp/s.js\">", "<script src=\"file:///tmp/s.js\">", {}},
        {"<script src=\"http://o/s.js\">", "<script src=\"http://o/s.js\">", {"http://o/s.js"}},
    };
    runTable(cases, [](Engine& e, StringBuffer& sb) { e.m.updateSrcRefs("<script", sb, e.log); });
}

TEST(PassesTags, InputSources) {
    const std::vector<Case> cases = {
        {"<input type=\"image\" src=\"go.php\">", "<input type=\"image\" src=\"http://h/a/go.php\">",
         {"http://h/a/go.php"}},
        {"<INPUT type=text name=q>", "<INPUT type=text name=q>", {}},
        // "#" points at the page's folder, recorded like any other.
        {"<input src=\"#\">", "<input src=\"http://h/a/\">", {"http://h/a/"}},
    };
    runTable(cases, [](Engine& e, StringBuffer& sb) { e.m.updateSrcRefs("<input", sb, e.log); });

    Engine e;
    e.m.setUseCids(true);
    StringBuffer sb("<input src=\"b.gif\">");
    e.m.updateSrcRefs("<input", sb, e.log);
    EXPECT_EQ(sb.str(), "<input src=\"cid:" + e.cidOf(0) + "\">");
}

TEST(PassesTags, TagBackgrounds) {
    const std::vector<Case> cases = {
        {"<body background=\"bg.gif\" text=#000>", "<body background=\"http://h/a/bg.gif\" text=\"#000\">",
         {"http://h/a/bg.gif"}},
        {"<body bgcolor=red>", "<body bgcolor=red>", {}},
        // A page is no image: the tag stays as written.
        {"<body background=\"x.html\" onload=\"go()\">", "<body background=\"x.html\" onload=\"go()\">", {}},
        {"<body background=\"file:///etc/bg.gif\">", "<body background=\"file:///etc/bg.gif\">", {}},
        {"<body background=\"data:image/gif;base64,R0\">", "<body background=\"data:image/gif;base64,R0\">", {}},
    };
    runTable(cases, [](Engine& e, StringBuffer& sb) { e.m.updateTagBackgroundImage2("<body", sb, e.log); });
    runTable({{"<td background='/c.jpg'>x</td><tdx background=y.gif>",
               "<td background='http://h/c.jpg'>x</td><tdx background=\"http://h/a/y.gif\">",
               {"http://h/c.jpg", "http://h/a/y.gif"}}},
             [](Engine& e, StringBuffer& sb) { e.m.updateTagBackgroundImage2("<td", sb, e.log); });

    // Not embedded: the address is still made absolute, nothing recorded.
    Engine e;
    e.m.setEmbedImages(false, false);
    StringBuffer sb("<table background=\"t.png\">");
    e.m.updateTagBackgroundImage2("<table", sb, e.log);
    EXPECT_EQ(sb.str(), "<table background=\"http://h/a/t.png\">");
    EXPECT_TRUE(e.recorded().empty());
}

TEST(PassesTags, AbsoluteUrls) {
    auto all = [](Engine& e, StringBuffer& sb) {
        static const char* const pairs[][2] = {
            {"<area", "HREF"}, {"<a ", "HREF"},    {"<a\r", "HREF"},    {"<a\n", "HREF"},
            {"<a\t", "HREF"},  {"<embed", "SRC"}, {"<form", "ACTION"},
        };
        for (const auto& p : pairs) e.m.makeAbsoluteUrls(p[0], p[1], sb, e.log);
    };
    const std::vector<Case> cases = {
        {"<a href=\"x.html\">x</a>", "<a href=\"http://h/a/x.html\">x</a>", {}},
        {"<A HREF=../up.html>", "<A HREF=\"http://h/up.html\">", {}},
        {"<a\nhref='n.html'>", "<a href='http://h/a/n.html'>", {}},
        {"<a\thref=\"t.html\">", "<a href=\"http://h/a/t.html\">", {}},
        {"<a href=\"#\">", "<a href=\"http://h/a/\">", {}},
        {"<a  href = \"#sec\" >", "<a  href = \"#sec\" >", {}},
        {"<a href=\"JavaScript:go( 1 )\">", "<a href=\"JavaScript:go( 1 )\">", {}},
        {"<a href=\"mailto:a@b\" class=x>", "<a href=\"mailto:a@b\" class=x>", {}},
        {"<a>plain</a>", "<a>plain</a>", {}},
        {"<a href=\"http://o/p\">", "<a href=\"http://o/p\">", {}},
        {"<area shape=rect href=\"m.html\">", "<area shape=\"rect\" href=\"http://h/a/m.html\">", {}},
        {"<embed src=\"movie.swf\">", "<embed src=\"http://h/a/movie.swf\">", {}},
        {"<form method=post action=\"/cgi/go\">", "<form method=\"post\" action=\"http://h/cgi/go\">", {}},
        {"<form method=post>", "<form method=post>", {}},
        // A tag that would swallow the page through an unbalanced quote ends at its first '>'.
        {"<a href=\"a.html\" title='x>", "<a href=\"http://h/a/a.html\" title='x>'>", {}},
    };
    runTable(cases, all);

    std::string filler(950, 'z');
    Engine e;
    StringBuffer sb("<a title='" + filler + " href=\"far.html\">one</a><a href=\"b.html\">two</a>");
    e.m.makeAbsoluteUrls("<a ", "HREF", sb, e.log);
    // The first tag is read up to its first '>' (quotes ignored) and has no href of its
    // own then; the second is found and rewritten.
    EXPECT_NE(sb.str().find("<a href=\"http://h/a/b.html\">two</a>"), std::string::npos) << sb.str();
    EXPECT_NE(sb.str().find(">one</a>"), std::string::npos);
}

// Pages whose quotes never balance: a '>' that stands inside quotes for every tag,
// one unbalanced quote per tag, tags never closed and runs of '<'. Each tag then ends
// at its first '>' at all (or the end), and a later tag read outside the failed run
// still finds its own '>' outside quotes.
TEST(PassesTags, HostileQuotesAndUnclosedTags) {
    const std::vector<Case> mouseOvers = {
        {"<a onmouseover='x.gif>' <a onmouseover='y.gif>' <a onmouseover='z.gif>' ",
         "<a onmouseover='x.gif>' <a onmouseover='y.gif>' <a onmouseover='z.gif>' ", {}},
        {"<a onmouseover='x.gif> <a onmouseover=\"s('y.gif')\">",
         "<a onmouseover='x.gif> <a onmouseover=\"s('http://h/a/y.gif')\">", {"http://h/a/y.gif"}},
        {"<a onmouseover=\"s('x.gif>')\" <a onmouseover=\"s('y.gif')\" <a title=\"'\">",
         "<a onmouseover=\"s('x.gif>')\" <a onmouseover=\"s('http://h/a/y.gif')\" <a title=\"'\">",
         {"http://h/a/y.gif"}},
        {"<a onmouseover=x <a onmouseover=s('y.gif') <a", "<a onmouseover=x <a onmouseover=s('http://h/a/y.gif') <a", {"http://h/a/y.gif"}},
        {"<<a<<a onmouseover='q.png'<<<a>", "<<a<<a onmouseover='http://h/a/q.png'<<<a>", {"http://h/a/q.png"}},
    };
    runTable(mouseOvers, [](Engine& e, StringBuffer& sb) { e.m.updateMouseOvers(sb, e.log); });

    const std::vector<Case> scripts = {
        {"<script src=\"a.js>\" <script src=\"b.js>\" <script src=\"c.js>\" ",
         "<script src=\"http://h/a/a.js>\">\" <script src=\"http://h/a/b.js>\">\" <script src=\"http://h/a/c.js>\">\" ",
         {"http://h/a/a.js>", "http://h/a/b.js>", "http://h/a/c.js>"}},
        {"<script src='a.js> <script src=\"b.js\">x", "<script src='http://h/a/a.js>'> <script src=\"http://h/a/b.js\">x",
         {"http://h/a/a.js>", "http://h/a/b.js"}},
        {"<script src=a.js <script src=b.js", "<script src=\"http://h/a/a.js\" <script src=\"b.js\">", {"http://h/a/a.js"}},
        {"<<script<<script src=s.js<<", "<<script<<script src=\"http://h/a/s.js<<\">", {"http://h/a/s.js<<"}},
    };
    runTable(scripts, [](Engine& e, StringBuffer& sb) { e.m.updateSrcRefs("<script", sb, e.log); });

    const std::vector<Case> inputs = {
        {"<input src=\"a.gif>\" <input src='b.gif>' <input src=\"c.gif>\" ",
         "<input src=\"http://h/a/a.gif>\">\" <input src='http://h/a/b.gif>'>' <input src=\"http://h/a/c.gif>\">\" ",
         {"http://h/a/a.gif>", "http://h/a/b.gif>", "http://h/a/c.gif>"}},
        {"<input alt=\"it's>\" src=i.gif> <input src=\"j.gif\">", "<input alt=\"it's>\" src=\"http://h/a/i.gif\"> <input src=\"http://h/a/j.gif\">",
         {"http://h/a/i.gif", "http://h/a/j.gif"}},
    };
    runTable(inputs, [](Engine& e, StringBuffer& sb) { e.m.updateSrcRefs("<input", sb, e.log); });

    runTable({{"<td background=\"a.gif>\" <td background=\"b.gif>\" <td background='c.gif'>",
               "<td background=\"http://h/a/a.gif>\" <td background=\"b.gif>\" <td background='c.gif'>",
               {"http://h/a/a.gif>"}},
              {"<td background=a.gif <td", "<td background=\"http://h/a/a.gif\" <td>", {"http://h/a/a.gif"}}},
             [](Engine& e, StringBuffer& sb) { e.m.updateTagBackgroundImage2("<td", sb, e.log); });

    runTable({{"<img src=\"a.gif>\" <img src=\"b.gif>\" <IMG src='c.gif>' ", 
               "<img src=\"http://h/a/a.gif>\">\" <img src=\"http://h/a/b.gif>\">\" <IMG src='http://h/a/c.gif>'>' ",
               {"http://h/a/a.gif>", "http://h/a/b.gif>", "http://h/a/c.gif>"}},
              {"<img alt='x> <img src=\"d.gif\">", "<img alt='x> <img src=\"http://h/a/d.gif\">", {"http://h/a/d.gif"}},
              {"<img src=e.gif <img", "<img src=\"http://h/a/e.gif\" <img>", {"http://h/a/e.gif"}}},
             [](Engine& e, StringBuffer& sb) { e.m.getImageUrlsAndUpdate2("<img", sb, e.log); });
    runTable({{"<iframe src=\"f.html>\" <iframe src=\"g.html>\" ", 
               "<iframe src=\"http://h/a/f.html>\">\" <iframe src=\"http://h/a/g.html>\">\" ",
               {"http://h/a/f.html>", "http://h/a/g.html>"}}},
             [](Engine& e, StringBuffer& sb) { e.m.getFrameUrlsAndUpdate("<iframe ", sb, e.log); });
}

// A quote opened inside a tag that the page closes only later (an apostrophe in an
// unquoted value): the tag ends where cleaning ends it, the page text the quote took
// in is written back as it was, and the tags in it are still handled. The tag stands
// at the start of the page, in its middle, and at its end.
TEST(PassesTags, QuoteClosedLaterInThePage) {
    struct PassRow {
        const char* name;
        Pass run;
        const char* quoted;     // the tag with the quote, as written
        const char* quotedOut;  // as the pass writes it
        const char* later;      // a tag the quote would take in
        const char* laterOut;
        std::vector<std::string> recorded;
    };
    const std::vector<PassRow> passes = {
        {"images", [](Engine& e, StringBuffer& sb) { e.m.getImageUrlsAndUpdate2("<img", sb, e.log); },
         "<img src=a.gif alt=Bob's>", "<img src=\"http://h/a/a.gif\" alt=\"Bob's\">", "<img src=b.gif>",
         "<img src=\"http://h/a/b.gif\">", {"http://h/a/a.gif", "http://h/a/b.gif"}},
        {"frames", [](Engine& e, StringBuffer& sb) { e.m.getFrameUrlsAndUpdate("<iframe ", sb, e.log); },
         "<iframe title=Ann's src=f.html>", "<iframe title=\"Ann's\" src=\"http://h/a/f.html\">",
         "<iframe src=g.html>", "<iframe src=\"http://h/a/g.html\">", {"http://h/a/f.html", "http://h/a/g.html"}},
        {"scripts", [](Engine& e, StringBuffer& sb) { e.m.updateSrcRefs("<script", sb, e.log); },
         "<script src=a.js data-x=Dan's>", "<script src=\"http://h/a/a.js\" data-x=\"Dan's\">", "<script src=b.js>",
         "<script src=\"http://h/a/b.js\">", {"http://h/a/a.js", "http://h/a/b.js"}},
        {"inputs", [](Engine& e, StringBuffer& sb) { e.m.updateSrcRefs("<input", sb, e.log); },
         "<input src=a.gif alt=Eve's>", "<input src=\"http://h/a/a.gif\" alt=\"Eve's\">", "<input src=b.gif>",
         "<input src=\"http://h/a/b.gif\">", {"http://h/a/a.gif", "http://h/a/b.gif"}},
        {"backgrounds", [](Engine& e, StringBuffer& sb) { e.m.updateTagBackgroundImage2("<td", sb, e.log); },
         "<td background=a.gif title=Cat's>", "<td background=\"http://h/a/a.gif\" title=\"Cat's\">",
         "<td background=b.gif>", "<td background=\"http://h/a/b.gif\">", {"http://h/a/a.gif", "http://h/a/b.gif"}},
        {"links", [](Engine& e, StringBuffer& sb) { XString noDir; e.m.updateLinkHrefs(sb, noDir, e.log); },
         "<link rel=icon href=a.ico title=Fay's>", "<link rel=\"icon\" href=\"http://h/a/a.ico\" title=\"Fay's\">",
         "<link rel=icon href=b.ico>", "<link rel=\"icon\" href=\"http://h/a/b.ico\">", {}},
        {"anchors", [](Engine& e, StringBuffer& sb) { e.m.makeAbsoluteUrls("<a ", "HREF", sb, e.log); },
         "<a href=a.html title=Eve's>", "<a href=\"http://h/a/a.html\" title=\"Eve's\">", "<a href=b.html>",
         "<a href=\"http://h/a/b.html\">", {}},
        {"mouse-overs", [](Engine& e, StringBuffer& sb) { e.m.updateMouseOvers(sb, e.log); },
         "<a onmouseover=\"s('a.gif')\" title=Eve's>", "<a onmouseover=\"s('http://h/a/a.gif')\" title=Eve's>",
         "<a onmouseover=\"s('b.gif')\">", "<a onmouseover=\"s('http://h/a/b.gif')\">",
         {"http://h/a/a.gif", "http://h/a/b.gif"}},
    };
    struct Place { const char* name; const char* before; const char* between; const char* after; };
    const std::vector<Place> places = {
        {"start", "", " text <b>bold</b> isn't it ", " tail"},
        {"middle", "head <p>x</p> ", " text <b>bold</b> isn't it ", " tail's end"},
        {"end", "head ", " text isn't", ""},
    };
    for (const PassRow& p : passes) {
        for (const Place& at : places) {
            const std::string in = std::string(at.before) + p.quoted + at.between + p.later + at.after;
            const std::string want = std::string(at.before) + p.quotedOut + at.between + p.laterOut + at.after;
            Engine e;
            StringBuffer sb(in);
            p.run(e, sb);
            EXPECT_EQ(sb.str(), want) << p.name << " at the " << at.name;
            EXPECT_EQ(e.recorded(), p.recorded) << p.name << " at the " << at.name;
        }
    }
}
