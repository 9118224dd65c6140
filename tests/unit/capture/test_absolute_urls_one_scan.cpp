// The absolute-address pass over all its kinds of tag in one scan of the page must give
// the text and the log that running it kind by kind gives: a table of pages where the
// tags touch, nest in quotes or stay open, and randomly assembled pages.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "RecordingLog.h"
#include "capture/Mhtml.h"
#include "capture_test_support.h"
#include "base/StringBuffer.h"

namespace {

const Mhtml::AbsoluteUrlKind kKinds[] = {
    {"<area", "HREF"}, {"<a ", "HREF"},    {"<a\r", "HREF"},    {"<a\n", "HREF"},
    {"<a\t", "HREF"},  {"<embed", "SRC"}, {"<form", "ACTION"},
};
constexpr size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

struct Result {
    std::string text;
    std::vector<std::string> log;
};

Result kindByKind(const std::string& page, const char* pageUrl) {
    PassEngine e(pageUrl);
    RecordingLog log;
    StringBuffer sb(page);
    for (const auto& k : kKinds) e.m.makeAbsoluteUrls(k.tag, k.attr, sb, log);
    return {sb.str(), log.lines};
}

Result oneScan(const std::string& page, const char* pageUrl) {
    PassEngine e(pageUrl);
    RecordingLog log;
    StringBuffer sb(page);
    e.m.makeAbsoluteUrls(kKinds, kKindCount, sb, log);
    return {sb.str(), log.lines};
}

void expectSame(const std::string& page, const char* pageUrl = "http://h/a/page.html") {
    const Result want = kindByKind(page, pageUrl);
    const Result got = oneScan(page, pageUrl);
    EXPECT_EQ(got.text, want.text) << "page: " << page;
    EXPECT_EQ(got.log, want.log) << "page: " << page;
}

}  // namespace

TEST(AbsoluteUrlsOneScan, SameAsKindByKind) {
    const std::vector<std::string> pages = {
        "",
        "no tags at all",
        "<a href=\"x.html\">x</a><area href=m.html><embed src=e.swf><form action=/go>",
        "<form action=f.cgi><A\tHREF=t.html><a\nhref='n.html'><a\rhref=r.html><AREA HREF=a.html>",
        // Tags that hold another kind's beginning inside a quoted attribute.
        "<area title=\"<a href=x.html>\" href=m.html>",
        "<a title='<embed src=e.swf>' href=x.html>after<embed src=z.swf>",
        "<embed src=e.swf alt=\"<form action=q>\"><form action=r>",
        // A tag left open up to the next one, and one left open to the end.
        "<a href=x.html <area href=y.html>",
        "<form action=a.cgi <a href=b.html> <embed src=c>",
        "<a href='x.html>unbalanced <area href=y.html> text",
        "<a href=\"open.html",
        "<area href=a.html>text<a href=\"b.html\" title=\"x>y\">more",
        // Values that stay as written, and the document's own folder.
        "<a href=\"#\"><a href=\"#sec\"><a href=\"javascript:go()\"><a href=\"mailto:a@b\">",
        "<a href=\"file:///etc/passwd\"><a href=\"C:\\dir\\f.html\"><embed src=\"data:,x\">",
        // Several spellings of the same kind and near misses.
        "<a><abbr href=x><areas href=y><embedded src=z><formation action=w>",
        "<<<a href=x.html>>><<area href=y>",
        std::string(1000, 'z') + "<a title='" + std::string(950, 'q') + " href=\"far.html\">one</a><a href=b.html>",
    };
    for (const std::string& page : pages) {
        expectSame(page);
        expectSame(page, "file:///home/u/page.html");
    }
}

TEST(AbsoluteUrlsOneScan, RandomPagesSameAsKindByKind) {
    const std::vector<std::string> pieces = {
        "<a href=x.html>", "<A HREF='y.html'>", "<a\nhref=n.html>", "<a\thref=\"t.html\">", "<a\rhref=r>",
        "<area href=m.html>", "<AREA shape=rect href=\"/m\">", "<embed src=e.swf>", "<form action=go.cgi>",
        "<form method=post>", "<a href=\"#\">", "<a href=\"javascript:x()\">", "<a href=\"file:///x\">",
        "<a title=\"", "\" href=q.html>", "'", "\"", "<", ">", " ", "text", "\r\n", "<p>", "<a ", "<embed",
        "href=", "<a href=\"", "<b title=\"<a href=z>\">", "&amp;", "</a>",
    };
    std::mt19937 rng(17);
    for (int round = 0; round < 3000; ++round) {
        std::string page;
        const size_t n = rng() % 25;
        for (size_t i = 0; i < n; ++i) page += pieces[rng() % pieces.size()];
        const Result want = kindByKind(page, "http://h/a/page.html");
        const Result got = oneScan(page, "http://h/a/page.html");
        ASSERT_EQ(got.text, want.text) << "page: " << page;
        ASSERT_EQ(got.log, want.log) << "page: " << page;
    }
}
