// The style passes: background images in style text, style elements set aside and
// put back, @import rules, fetched sheets and link elements. Sheets are read from a
// local folder (a local capture), so no network is needed here.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "html/MediaList.h"
#include "capture/CaptureOptions.h"
#include "capture/DocumentState.h"
#include "capture/Mhtml.h"
#include "capture/MhtmlFetcher.h"
#include "capture/StyleInliner.h"
#include "RecordingLog.h"
#include "capture_test_support.h"
#include "log/LogBase.h"
#include "base/StringBuffer.h"
#include "base/XString.h"

namespace {

struct Engine : PassEngine {
    using PassEngine::PassEngine;
    std::string styleBg(const std::string& css, const char* base = "http://h/a/") {
        m.styles().setStyleSheetBaseUrl(base);
        StringBuffer sb(css), path;
        m.styles().updateStyleBgImages_2(sb, path, log);
        return sb.str();
    }
};

using Case = PassCase;

// A folder of sheets for a local capture.
struct LocalSite : TempFolder {
    LocalSite() : TempFolder("passes_styles") {}
};

// The style inliner on its own, over a local capture: a document state, a fetcher
// and options of its own, no engine around it.
struct LocalInliner {
    CaptureOptions options;
    DocumentState doc;
    MhtmlFetcher fetcher{doc};
    StyleInliner styles{doc, fetcher, options};
    RecordingLog log;
    XString baseDir;
    explicit LocalInliner(const LocalSite& site) {
        doc.resetContextStack();
        doc.setLocalPage(true);
        doc.pageCharset().setByCodePage(65001);
        baseDir.setFromUtf8(site.dir + "/");
    }
};

struct LocalEngine {
    Mhtml m;
    LogNull log;
    XString baseDir;
    explicit LocalEngine(const LocalSite& site) {
        m.document().resetContextStack();
        m.document().setLocalPage(true);
        m.document().setNetworkCapture(false);
        m.document().pageCharset().setByCodePage(65001);
        baseDir.setFromUtf8(site.dir + "/");
    }
};

}  // namespace

TEST(PassesStyles, BackgroundsInStyleText) {
    const std::vector<Case> cases = {
        {"p { background-image: url(a.gif) }", "p { background-image: url(http://h/a/a.gif) }", {"http://h/a/a.gif"}},
        {"p{BACKGROUND-IMAGE:url(\"/b.png\")}", "p{background-image:url(\"http://h/b.png\")}", {"http://h/b.png"}},
        // One blank fewer after the colon; the single quotes stay.
        {"p{background: url('c.jpg') no-repeat}", "p{background:url('http://h/a/c.jpg') no-repeat}",
         {"http://h/a/c.jpg"}},
        {"p{background:#ffffff url(d.gif)}", "p{background:#ffffff url(http://h/a/d.gif)}", {"http://h/a/d.gif"}},
        {"p{background-color:red; background : url( e.gif )}", "p{background-color:red; background : url( http://h/a/e.gif )}",
         {"http://h/a/e.gif"}},
        // Long forms are taken first, then short forms.
        {"a{background:url(s.gif)} b{background-image:url(l.gif)}",
         "a{background:url(http://h/a/s.gif)} b{background-image:url(http://h/a/l.gif)}",
         {"http://h/a/l.gif", "http://h/a/s.gif"}},
        // Same value twice: each gets the address once; one record.
        {"a{background-image:url(x.gif)} b{background-image:url(x.gif)}",
         "a{background-image:url(http://h/a/x.gif)} b{background-image:url(http://h/a/x.gif)}", {"http://h/a/x.gif"}},
        {"p{background-image:none} q{background-image:url(n.gif)}",
         "p{background-image:none} q{background-image:url(http://h/a/n.gif)}", {"http://h/a/n.gif"}},
        // A value without an image, or the word outside a property, ends nothing: the
        // references after it are still handled.
        {"p{background:#fff url(t.gif)}", "p{background:#fff url(http://h/a/t.gif)}", {"http://h/a/t.gif"}},
        {".background { color: red } p{background:url(u.gif)}",
         ".background { color: red } p{background:url(http://h/a/u.gif)}", {"http://h/a/u.gif"}},
        {".tabs { background: #F1F1F1; } .t { background: url(v.gif) repeat-x }",
         ".tabs { background: #F1F1F1; } .t { background:url(http://h/a/v.gif) repeat-x }", {"http://h/a/v.gif"}},
        {"p{background-image:none;} /* background-image */ q{background-image:url(w.gif)}",
         "p{background-image:none;} /* background-image */ q{background-image:url(http://h/a/w.gif)}",
         {"http://h/a/w.gif"}},
        {"#my-background{color:red} .xbackground{} r{background:url(y.gif)}",
         "#my-background{color:red} .xbackground{} r{background:url(http://h/a/y.gif)}", {"http://h/a/y.gif"}},
        // Every image of a layered value.
        {"p{background:url(l1.gif), url(l2.gif) no-repeat}",
         "p{background:url(http://h/a/l1.gif), url(http://h/a/l2.gif) no-repeat}",
         {"http://h/a/l1.gif", "http://h/a/l2.gif"}},
        // Not addresses; local files on a page from the network.
        {"p{background-image:url(data:image/gif;base64,R0lG)}", "p{background-image:url(data:image/gif;base64,R0lG)}", {}},
        {"p{background-image:url()}", "p{background-image:url()}", {}},
        {"p{background-image:url(cid:CID-1)}", "p{background-image:url(cid:CID-1)}", {}},
        {"p{background-image:url(http://o/z.png)}", "p{background-image:url(http://o/z.png)}", {"http://o/z.png"}},
        {"BACKGROUND-IMAGE", "background-image", {}},
    };
    for (const Case& c : cases) {
        Engine e;
        EXPECT_EQ(e.styleBg(c.in), c.out) << c.in;
        EXPECT_EQ(e.recorded(), c.recorded) << c.in;
    }

    // No style-sheet base: a rooted value against the page, others as written.
    Engine e;
    EXPECT_EQ(e.styleBg("a{background-image:url(/r.gif)} b{background-image:url(q.gif)}", ""),
              "a{background-image:url(http://h/r.gif)} b{background-image:url(q.gif)}");

    // Not embedded: made absolute, not recorded. With Content-IDs: "cid:".
    Engine ne;
    ne.m.setEmbedImages(false, false);
    EXPECT_EQ(ne.styleBg("p{background-image:url(a.gif)}"), "p{background-image:url(http://h/a/a.gif)}");
    EXPECT_TRUE(ne.recorded().empty());
    Engine ce;
    ce.m.setUseCids(true);
    std::string out = ce.styleBg("p{background-image:url('a.gif')}");
    ASSERT_EQ(ce.recorded().size(), 1u);
    EXPECT_EQ(out, std::string("p{background-image:url('cid:") + ce.m.document().topContext().pairAt(0)->getValue() + "')}");
}

TEST(PassesStyles, UrlValuesReadAsCssTokens) {
    const std::vector<Case> cases = {
        // A quoted value runs to its closing quote, an unquoted one to the ')'.
        {"p{background:url(\"a)b.png\")}", "p{background:url(\"http://h/a/a)b.png\")}", {"http://h/a/a)b.png"}},
        {"p{background-image:url( 'c)d.png' )}", "p{background-image:url( 'http://h/a/c)d.png' )}",
         {"http://h/a/c)d.png"}},
        {"p{background:url('q\"r.png')}", "p{background:url('http://h/a/q\"r.png')}", {"http://h/a/q\"r.png"}},
        // Escapes are decoded, and written again where CSS needs them.
        {"p{background:url(e\\)f.png)}", "p{background:url(http://h/a/e\\)f.png)}", {"http://h/a/e)f.png"}},
        {"p{background:url(\\67 .png)}", "p{background:url(http://h/a/g.png)}", {"http://h/a/g.png"}},
        {"p{background:url(\"i\\\"j.png\")}", "p{background:url(\"http://h/a/i\\\"j.png\")}", {"http://h/a/i\"j.png"}},
        // Values CSS drops stay as written, and the next one is still read.
        {"p{background:url(g h.png)} q{background:url(k.png)}",
         "p{background:url(g h.png)} q{background:url(http://h/a/k.png)}", {"http://h/a/k.png"}},
        {"p{background:url(\"m.png\" x)} q{background:url(n.png)}",
         "p{background:url(\"m.png\" x)} q{background:url(http://h/a/n.png)}", {"http://h/a/n.png"}},
        {"p{background:url(\"o\n.png\")}", "p{background:url(\"o\n.png\")}", {}},
        // Nothing ends it.
        {"p{background:url(\"unclosed.png)}", "p{background:url(\"unclosed.png)}", {}},
    };
    for (const Case& c : cases) {
        Engine e;
        EXPECT_EQ(e.styleBg(c.in), c.out) << c.in;
        EXPECT_EQ(e.recorded(), c.recorded) << c.in;
    }
}

TEST(PassesStyles, AtMost120ReferencesOfOneStyleText) {
    std::string css, want;
    for (int i = 0; i < 130; ++i) {
        css += "i" + std::to_string(i) + "{background-image:url(i" + std::to_string(i) + ".gif)}\n";
        want += "i" + std::to_string(i) + "{background-image:url(" + std::string(i < 120 ? "http://h/a/" : "") + "i" +
                std::to_string(i) + ".gif)}\n";
    }
    Engine e;
    EXPECT_EQ(e.styleBg(css), want);
    EXPECT_EQ(e.recorded().size(), 120u);
}

TEST(PassesStyles, StyleElementsSetAsideAndPutBack) {
    Engine e;
    XString noDir;
    ExtPtrArray<StringBuffer> styles;
    StringBuffer html("<head><STYLE type=\"text/css\">p{background-image:url(a.gif)}</STYLE>"
                      "<p>literal <zidavev_style> text</p><style>q{background:url(b.gif)}</style>"
                      "<style>unclosed<p>tail");
    e.m.styles().extractStyles(html, true, noDir, styles, e.log);
    EXPECT_EQ(html.str(),
              "<head><zidavev_style><p>literal <zidavev_style> text</p><zidavev_style><style>unclosed<p>tail");
    ASSERT_EQ(styles.getSize(), 3u);
    EXPECT_EQ(e.m.styles().styleSheetBaseUrl().str(), "http://h/a/page.html");
    EXPECT_EQ(e.recorded(), (std::vector<std::string>{"http://h/a/a.gif", "http://h/a/b.gif"}));
    e.m.restoreStyles(html, styles);
    EXPECT_EQ(html.str(),
              "<head><STYLE type=\"text/css\">p{background-image:url(http://h/a/a.gif)}</STYLE>"
              "<p>literal <zidavev_style> text</p><style>q{background:url(http://h/a/b.gif)}</style>"
              "<style>unclosed<p>tail");
}

TEST(PassesStyles, ImportsInlinedInEveryForm) {
    LocalSite site;
    site.write("a.css", "A{}");
    site.write("b.css", "\xEF\xBB\xBF" "B{}");
    site.write("c.css", "C{}");
    site.write("d.css", "D{}");
    site.write("e.css", "E{}");
    site.write("f.css", "F{}");
    LocalEngine e(site);
    StringBuffer css("@import url(\"a.css\");\n@import url('b.css') screen;\n@import url(c.css);\n"
                     "@import \"d.css\";\n@import 'e.css';\n@IMPORT f.css;\n@import \"a.css\";\nx{}");
    e.m.styles().handleStyleImports(css, e.baseDir, e.log);
    // The media list of an import wraps its text.
    EXPECT_EQ(css.str(), "A{}\n\n@media screen {\nB{}\n\n}\n\nC{}\n\nD{}\n\nE{}\n\nF{}\n\n\nx{}");
}

TEST(PassesStyles, ImportMediaAndComments) {
    LocalSite site;
    site.write("a.css", "A{}");
    site.write("b.css", "B{}");
    site.write("c.css", "C{}");
    site.write("p.css", "P{}");
    site.write("x.css", "/* </style><img src=x onerror=alert(1)> */ X{} <zidavev_style>");
    struct Row { const char* in; const char* out; };
    const std::vector<Row> rows = {
        // The address of the url() form ends at its ')'; what follows is the media list.
        {"@import url(a.css) screen;", "@media screen {\nA{}\n\n}\n"},
        {"@import url( a.css ) screen and (min-width: 10px);", "@media screen and (min-width: 10px) {\nA{}\n\n}\n"},
        {"@import 'a.css' all;", "A{}\n"},
        {"@import \"a.css\" (min-width: 1px);", "@media (min-width: 1px) {\nA{}\n\n}\n"},
        // Sheets for other media only are dropped, unread.
        {"@import url(p.css) print;Z{}", "Z{}"},
        {"@import 'p.css' print, speech;Z{}", "Z{}"},
        {"@import 'a.css' print, screen;", "@media print, screen {\nA{}\n\n}\n"},
        // An import in a comment is no rule.
        {"/* @import 'a.css'; */ @import 'b.css';", "/* @import 'a.css'; */ B{}\n"},
        {"/*\n@import 'a.css';\n*/", "/*\n@import 'a.css';\n*/"},
        {"/* unclosed @import 'a.css';", "/* unclosed @import 'a.css';"},
        // Comments and rules taking turns: each rule is found past the comments
        // before it, each comment is stepped over once.
        {"/**/@import 'a.css';/* @import 'p.css'; */@import 'b.css';/**//**/@import 'c.css';/* x */Z{}",
         "/**/A{}\n/* @import 'p.css'; */B{}\n/**//**/C{}\n/* x */Z{}"},
        {"@import 'a.css';/* 1 */ /* 2 */ @import 'b.css'; /* @import 'c.css';",
         "A{}\n/* 1 */ /* 2 */ B{}\n /* @import 'c.css';"},
        // An imported sheet cannot close the element it goes into, nor take a placeholder.
        {"@import 'x.css';", "/* <\\/style><img src=x onerror=alert(1)> */ X{} <\\zidavev_style>\n"},
    };
    for (const Row& r : rows) {
        LocalEngine e(site);
        StringBuffer css(r.in);
        e.m.styles().handleStyleImports(css, e.baseDir, e.log);
        EXPECT_EQ(css.str(), r.out) << r.in;
    }
}

TEST(PassesStyles, MediaListsThatReachTheScreen) {
    const std::vector<std::pair<const char*, bool>> rows = {
        {"", true}, {"  ", true}, {"screen", true}, {"SCREEN", true}, {"all", true}, {"print, screen", true},
        {"only screen and (max-width: 600px)", true}, {"(min-width: 1px)", true}, {"not print", true},
        {"not screen and (color)", true}, {"print", false}, {"Print", false}, {"speech, print", false},
        {"not screen", false}, {"not all", false}, {"screen { x", false}, {"screen;", false}, {"handheld", false},
        {"print,", false},
    };
    for (const auto& r : rows) EXPECT_EQ(mediaListReachesScreen(r.first), r.second) << r.first;
}

TEST(PassesStyles, ImportedSheetsReadAgainstTheirOwnFolder) {
    LocalSite site;
    site.write("theme/t.css", "@import '../css/c.css';\nT{background-image:url(t.gif)}");
    site.write("css/c.css", "C{background:url(c.gif)}");
    LocalInliner e(site);
    StringBuffer css("<style>@import 'theme/t.css';\nP{background-image:url(p.gif)}</style>");
    e.styles.handleStyleImports(css, e.baseDir, e.log);
    EXPECT_EQ(css.str(), "<style>C{background:url(theme/../css/c.gif)}\n\nT{background-image:url(theme/t.gif)}\n\n"
                         "P{background-image:url(p.gif)}</style>");
}

TEST(PassesStyles, NestedImportsAndCyclesEnd) {
    LocalSite site;
    site.write("outer.css", "@import \"inner.css\";\nO{}");
    site.write("inner.css", "@import \"outer.css\";\n@import 'self.css';\nI{}");
    site.write("self.css", "@import 'self.css';S{}");
    LocalInliner e(site);
    StringBuffer css("@import 'outer.css';\nP{}");
    e.styles.handleStyleImports(css, e.baseDir, e.log);
    // outer -> inner -> outer again (dropped), self -> self (dropped).
    EXPECT_EQ(css.str(), "\nS{}\n\nI{}\n\nO{}\n\nP{}");
    EXPECT_TRUE(e.styles.importDepth() == 0);

    // A missing sheet leaves no trace; an unreadable rule stops the handling there.
    StringBuffer broken("@import 'missing.css';\nM{}\n@import \"unclosed.css;\nN{}");
    e.styles.handleStyleImports(broken, e.baseDir, e.log);
    EXPECT_EQ(broken.str(), "\nM{}\n@import \"unclosed.css;\nN{}");
}

TEST(PassesStyles, ImportChainIsBoundedInDepth) {
    LocalSite site;
    for (int i = 0; i < 40; ++i)
        site.write("s" + std::to_string(i) + ".css",
                   "@import 's" + std::to_string(i + 1) + ".css';L" + std::to_string(i) + "{}");
    LocalInliner e(site);
    StringBuffer css("@import 's0.css';");
    e.styles.handleStyleImports(css, e.baseDir, e.log);
    EXPECT_NE(css.str().find("L0{}"), std::string::npos);
    EXPECT_NE(css.str().find("L" + std::to_string(StyleInliner::kMaxImportDepth - 1) + "{}"), std::string::npos);
    EXPECT_EQ(css.str().find("L" + std::to_string(StyleInliner::kMaxImportDepth) + "{}"), std::string::npos);
    EXPECT_TRUE(e.log.contains("Too many nested style sheet imports; the import is dropped."));
}

TEST(PassesStyles, ImportsOfOneStyleTextShareOneBudget) {
    // 20 sheets that each import 20 more: within the depth bound, yet more sheets
    // than one style text may pull in. The budget ends the fetching, and the next
    // outermost style text starts with a full one.
    LocalSite site;
    std::string top;
    for (int i = 0; i < 20; ++i) {
        std::string mid;
        for (int j = 0; j < 20; ++j) {
            const std::string leaf = "l" + std::to_string(i) + "_" + std::to_string(j);
            site.write(leaf + ".css", leaf + "{}");
            mid += "@import '" + leaf + ".css';";
        }
        site.write("m" + std::to_string(i) + ".css", mid);
        top += "@import 'm" + std::to_string(i) + ".css';";
    }
    LocalInliner e(site);
    StringBuffer css(top);
    e.styles.handleStyleImports(css, e.baseDir, e.log);
    size_t taken = 0;
    for (size_t at = css.str().find("{}"); at != std::string::npos; at = css.str().find("{}", at + 1)) ++taken;
    // Every sheet fetched counts, the middle ones included: each middle sheet with
    // all its leaves costs 21, and the first one the budget cuts short gets the rest.
    const size_t whole = StyleInliner::kMaxImportsPerStyle / 21;
    const size_t cut = StyleInliner::kMaxImportsPerStyle - whole * 21 - 1;
    EXPECT_EQ(taken, whole * 20 + cut);
    EXPECT_NE(css.str().find("l0_0{}"), std::string::npos);
    EXPECT_EQ(css.str().find("l19_19{}"), std::string::npos);
    EXPECT_TRUE(e.log.contains("Too many nested style sheet imports; the import is dropped."));

    StringBuffer again("@import 'l19_19.css';");
    e.styles.handleStyleImports(again, e.baseDir, e.log);
    EXPECT_EQ(again.str(), "l19_19{}\n");
}

TEST(PassesStyles, DownloadedSheetBecomesAStyleElement) {
    LocalSite site;
    site.write("main.css", "\xEF\xBB\xBF@import 'more.css';\nbody{background-image:url(bg.gif)}\n"
                           "/* </style><script>x()</script> */");
    site.write("more.css", "M{}");
    LocalEngine e(site);
    StringBuffer out;
    ASSERT_TRUE(e.m.styles().downloadStyle("main.css", out, e.baseDir, e.log));
    EXPECT_EQ(out.str(), "\n<STYLE TYPE=\"text/css\">\n<!--\nM{}\n\nbody{background-image:url(bg.gif)}\n"
                         "/* <\\/style><script>x()</script> */\n-->\n</STYLE>\n");
    EXPECT_FALSE(e.m.styles().downloadStyle("none.css", out, e.baseDir, e.log));
    EXPECT_FALSE(e.m.styles().downloadStyle(nullptr, out, e.baseDir, e.log));
}

TEST(PassesStyles, LinkElements) {
    LocalSite site;
    site.write("s.css", "S{}");
    struct L { const char* in; const char* out; };
    const std::string sheet = "\n<STYLE TYPE=\"text/css\">\n<!--\nS{}\n-->\n</STYLE>\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<link rel=\"stylesheet\" href=\"s.css\">", sheet},
        // A media list wraps the sheet, so that it applies where the link does.
        {"<link type=\"text/css\" href=\"s.css\" media=\"Print, SCREEN\">",
         "\n<STYLE TYPE=\"text/css\">\n<!--\n@media Print, SCREEN {\nS{}\n}\n\n-->\n</STYLE>\n"},
        {"<link rel=stylesheet href=s.css media=\"(min-width: 1px)\">",
         "\n<STYLE TYPE=\"text/css\">\n<!--\n@media (min-width: 1px) {\nS{}\n}\n\n-->\n</STYLE>\n"},
        {"<link rel=stylesheet href=s.css media=\"print, speech\">x", "x"},
        {"<link rel=stylesheet href=s.css media=all>", sheet},
        {"<link rel=\"stylesheet\" href=\"s.css\" media=\"print\">x", "x"},
        // TYPE decides alone; an alternate sheet is another link.
        {"<link rel=\"stylesheet\" type=\"text/xsl\" href=\"s.xsl\">",
         "<link rel=\"stylesheet\" type=\"text/xsl\" href=\"/abs/s.xsl\">"},
        {"<link rel=\"alternate stylesheet\" href=\"s.css\">", "<link rel=\"alternate stylesheet\" href=\"/abs/s.css\">"},
        // Also when TYPE names a sheet: it applies only when the reader picks it.
        {"<link rel=\"Alternate  Stylesheet\" type=\"text/css\" href=\"s.css\" title=\"A\">",
         "<link rel=\"Alternate  Stylesheet\" type=\"text/css\" href=\"/abs/s.css\" title=\"A\">"},
        {"<link rel=\"stylesheet alternate\" type=\"text/css\" href=\"s.css\">",
         "<link rel=\"stylesheet alternate\" type=\"text/css\" href=\"/abs/s.css\">"},
        {"<link rel=\"alternates\" type=\"text/css\" href=\"s.css\">", sheet},
        // A sheet the page disabled applies only when a script enables it: it stays a
        // link, whatever case or value the attribute is written with.
        {"<link rel=\"stylesheet\" href=\"s.css\" disabled>", "<link rel=\"stylesheet\" href=\"/abs/s.css\" disabled>"},
        {"<link DISABLED=\"disabled\" type=\"text/css\" href=\"s.css\">",
         "<link DISABLED=\"disabled\" type=\"text/css\" href=\"/abs/s.css\">"},
        {"<link rel=stylesheet href=s.css disabled/>", "<link rel=\"stylesheet\" href=\"/abs/s.css\" disabled/>"},
        // Only the attribute counts, not a value or a longer name that holds the word.
        {"<link rel=\"stylesheet\" href=\"s.css\" title=\"disabled\" data-disabled>", sheet},
        {"<link rel=icon href=\"i.ico\">", "<link rel=\"icon\" href=\"/abs/i.ico\">"},
        {"<link rel=\"stylesheet\">", "<link rel=\"stylesheet\">"},
        {"<link rel=\"stylesheet\" href=\"missing.css\">", "<link rel=\"stylesheet\" href=\"missing.css\">"},
        {"<link rel=\"stylesheet\" href=\"data:text/css,p{}\">", "<link rel=\"stylesheet\" href=\"data:text/css,p{}\">"},
    };
    for (const auto& c : cases) {
        LocalEngine e(site);
        e.m.document().getBaseUrl().setString("/abs");
        StringBuffer html(c.first);
        e.m.updateLinkHrefs(html, e.baseDir, e.log);
        EXPECT_EQ(html.str(), c.second) << c.first;
    }
}

TEST(PassesStyles, NetworkPageNeverReadsLocalSheets) {
    LocalSite site;
    site.write("s.css", "SECRET{}");
    Engine e;
    XString noDir;
    std::string link = "<link rel=\"stylesheet\" href=\"file://" + site.dir + "/s.css\">";
    StringBuffer html(link + "<style>@import 'file://" + site.dir + "/s.css';</style>");
    ExtPtrArray<StringBuffer> styles;
    e.m.styles().extractStyles(html, true, noDir, styles, e.log);
    e.m.updateLinkHrefs(html, noDir, e.log);
    e.m.restoreStyles(html, styles);
    EXPECT_EQ(html.str().find("SECRET"), std::string::npos) << html.str();
    EXPECT_EQ(html.str().substr(0, link.size()), link);
}

TEST(PassesStyles, PlaceholderTextsInAFetchedSheetTakeNothing) {
    LocalSite site;
    site.write("p.css", "/* <zidavev_script> <zidavev_style> */ P{}");
    LocalEngine e(site);
    ExtPtrArray<StringBuffer> styles;
    SetAsideTexts scripts;
    StringBuffer html("<style>S{}</style><link rel=stylesheet href=p.css><script>one()</script>");
    e.m.styles().extractStyles(html, true, e.baseDir, styles, e.log);
    e.m.extractScripts(html, scripts, e.log);
    e.m.updateLinkHrefs(html, e.baseDir, e.log);
    e.m.restoreScripts(html, scripts);
    e.m.restoreStyles(html, styles);
    EXPECT_EQ(html.str(), "<style>S{}</style>\n<STYLE TYPE=\"text/css\">\n<!--\n/* <\\zidavev_script>  */ P{}\n"
                          "-->\n</STYLE>\n<script>one()</script>");
}

TEST(PassesStyles, LocalDocumentStylesIgnoreAnEarlierSheetsAddress) {
    LocalSite site;
    LocalEngine e(site);
    e.m.styles().setStyleSheetBaseUrl("http://old/site/s.css");
    ExtPtrArray<StringBuffer> styles;
    StringBuffer html("<style>p{background-image:url(img/a.gif)}</style>");
    e.m.styles().extractStyles(html, true, e.baseDir, styles, e.log);
    e.m.restoreStyles(html, styles);
    EXPECT_TRUE(e.m.styles().styleSheetBaseUrl().isEmpty());
    EXPECT_EQ(html.str(), "<style>p{background-image:url(img/a.gif)}</style>");
    ASSERT_EQ(e.m.document().topContext().numPairs(), 1u);
    EXPECT_EQ(std::string(e.m.document().topContext().pairAt(0)->getKey()), "img/a.gif");
}

TEST(PassesStyles, LocalSheetImagesReadFromTheSheetsFolder) {
    LocalSite site;
    mkdir((site.dir + "/css").c_str(), 0700);
    site.write("css/s.css", "p{background-image:url(../img/a.gif)} q{background-image:url(/abs/b.gif)}");
    LocalEngine e(site);
    StringBuffer html("<link rel=\"stylesheet\" href=\"css/s.css\">");
    e.m.updateLinkHrefs(html, e.baseDir, e.log);
    EXPECT_EQ(html.str(), "\n<STYLE TYPE=\"text/css\">\n<!--\np{background-image:url(css/../img/a.gif)} "
                          "q{background-image:url(/abs/b.gif)}\n-->\n</STYLE>\n");
    ASSERT_EQ(e.m.document().topContext().numPairs(), 2u);
    EXPECT_EQ(std::string(e.m.document().topContext().pairAt(0)->getKey()), "css/../img/a.gif");
    unlink((site.dir + "/css/s.css").c_str());
    rmdir((site.dir + "/css").c_str());
}
