// The one-pass reference rewriter of the unpacker.
#include <gtest/gtest.h>

#include "unpack/BaseHrefs.h"
#include "unpack/ReferenceRewriter.h"

#include <string>
#include <unordered_map>
#include <vector>

using namespace unpackrefs;

TEST(ReferenceRewriter, EncodesTheWholeReference) {
    struct {
        const char* path;
        const char* ref;
    } cases[] = {
        {"parts/a.png", "parts/a.png"},
        {"my #parts/a.png", "my%20%23parts/a.png"},
        {"p?x/x&copy.png", "p%3Fx/x%26copy.png"},
        {"parts/gr\xc3\xbc\xc3\x9f.png", "parts/gr%C3%BC%C3%9F.png"},
        {"parts/100%.png", "parts/100%25.png"},
        {"q\"'<>/a", "q%22%27%3C%3E/a"},
    };
    for (auto& c : cases) EXPECT_EQ(encodeReference(c.path), c.ref) << c.path;
}

TEST(ReferenceRewriter, AddressesMatchAsWrittenOrDecodedInAnyCase) {
    RecordedAddresses a;
    a.add("http://h/x y.gif", 0);
    a.add("http://h/a%20b.gif", 1);  // recorded after decoding, it held "%2520"
    a.add("http://h/x y.gif", 2);    // the first part keeps an address
    EXPECT_EQ(a.find("http://h/x y.gif"), 0);
    EXPECT_EQ(a.find("HTTP://H/x%20y.gif"), 0);
    EXPECT_EQ(a.find("http://h/x+y.gif"), 0);
    EXPECT_EQ(a.find("http://h/a%20b.gif"), 1);
    EXPECT_EQ(a.find("http://h/a%2520b.gif"), 1);
    EXPECT_EQ(a.find("http://h/other.gif"), -1);
    EXPECT_EQ(a.find(""), -1);
}

// Scheme and host match in any case; path and query as written, as the capture
// records them: a.gif and A.gif are two parts.
TEST(ReferenceRewriter, PathAndQueryKeepTheirCase) {
    RecordedAddresses a;
    a.add("http://h/a.gif", 0);
    a.add("http://h/A.gif", 1);
    a.add("/a.gif", 0);
    a.add("/A.gif", 1);
    a.add("http://h/x?Q=1", 2);
    a.addLocation("http://h/dir/Sub.png", 3);
    EXPECT_EQ(a.find("http://h/a.gif"), 0);
    EXPECT_EQ(a.find("http://h/A.gif"), 1);
    EXPECT_EQ(a.find("HTTP://H/A.gif"), 1);
    EXPECT_EQ(a.find("/A.gif"), 1);
    EXPECT_EQ(a.find("/a.GIF"), -1);
    EXPECT_EQ(a.find("http://h/x?Q=1"), 2);
    EXPECT_EQ(a.find("http://h/x?q=1"), -1);
    EXPECT_EQ(a.find("Sub.png", "HTTP://H/dir/"), 3);
    EXPECT_EQ(a.find("sub.png", "http://h/dir/"), -1);
}

// A reference written inside url(...) cannot end it early.
TEST(ReferenceRewriter, ParenthesesEncodedInsideUrlFunction) {
    RecordedAddresses a;
    ContentIds c;
    a.add("http://h/x.png", 0);
    std::vector<std::string> refs = {"p/x)%22(.png"};
    std::vector<int> counts(1, 0);
    std::string out = rewriteReferences("<style>i{background:url(http://h/x.png)}</style><img src=\"http://h/x.png\">",
                                        "", c, a, refs, counts);
    EXPECT_EQ(out, "<style>i{background:url(p/x%29%22%28.png)}</style><img src=\"p/x)%22(.png\">");
}

TEST(ReferenceRewriter, OnePassOverAllReferenceForms) {
    RecordedAddresses a;
    ContentIds c;
    a.add("http://h/a.gif", 0);
    a.add("/a.gif", 0);
    c.add("id1", 1);
    c.add("id1.x", 2);
    a.add("http://h/s.png", 3);
    std::vector<std::string> refs = {"p/a.gif", "p/one", "p/two", "p/s.png"};
    std::vector<int> counts(4, 0);
    std::string html =
        "<img SRC=\"http://h/a.gif\"><a href=\"/a.gif\"><td background=\"HTTP://H/a.gif\">"
        "<img src='http://h/a.gif'>"
        "<img src=\"cid:id1\"><img src=\"cid:id1.x\">cid:id1z CID:id1)"
        "<style>body{background:url( \"http://h/s.png\" )} i{background:url(http://h/s.png)}</style>"
        "<div style=\"background:url(&quot;http://h/s.png&quot;)\"></div>"
        "<div style='background:url(http://h/s.png)'></div>"
        "<p>url(http://h/s.png)</p>";
    std::string out = rewriteReferences(html, "", c, a, refs, counts);
    EXPECT_EQ(out,
              "<img src=\"p/a.gif\"><a href=\"p/a.gif\"><td background=\"p/a.gif\">"
              "<img src='p/a.gif'>"
              "<img src=\"p/one\"><img src=\"p/two\">cid:id1z p/one)"
              "<style>body{background:url( \"p/s.png\" )} i{background:url(p/s.png)}</style>"
              "<div style=\"background:url(&quot;p/s.png&quot;)\"></div>"
              "<div style='background:url(p/s.png)'></div>"
              "<p>url(http://h/s.png)</p>");
    EXPECT_EQ(counts, (std::vector<int>{4, 2, 1, 4}));
}

TEST(ReferenceRewriter, NamesReachOnlyWholeSrcValues) {
    std::unordered_map<std::string, int> names = {{"n.gif", 0}};
    std::vector<std::string> refs = {"p/n.gif"};
    std::vector<int> counts(1, 0);
    EXPECT_EQ(rewriteNameReferences("<img src=\"N.GIF\"><img src=\"xn.gif\"><a href=\"n.gif\">", names, refs, counts),
              "<img src=\"p/n.gif\"><img src=\"xn.gif\"><a href=\"n.gif\">");
    EXPECT_EQ(counts[0], 1);
    // The tag pointed at the part file loses crossorigin and integrity; one left alone keeps them.
    EXPECT_EQ(rewriteNameReferences("<img crossorigin integrity=\"sha256-x\" src=\"n.gif\"><img crossorigin src=\"xn.gif\">",
                                    names, refs, counts),
              "<img src=\"p/n.gif\"><img crossorigin src=\"xn.gif\">");
}

TEST(ReferenceRewriter, LocationsAnywhereLongestFirst) {
    std::vector<std::string> locs = {"http://h/x.gif", "http://h/x.gif?v=2", "", "http://h/x.gif"};
    std::vector<std::string> refs = {"p/x.gif", "p/x_1.gif", "p/never", "p/dup"};
    std::vector<int> counts(4, 0);
    EXPECT_EQ(replaceLocations("<img src=\"http://h/x.gif?v=2\">http://h/x.gif and http://h/x.gi", locs, refs, counts),
              "<img src=\"p/x_1.gif\">p/x.gif and http://h/x.gi");
    EXPECT_EQ(counts, (std::vector<int>{1, 1, 0, 0}));
    // A tag whose reference attribute now names a part file loses crossorigin and
    // integrity, wherever they stand in it; a location elsewhere in a tag leaves them.
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"<img crossorigin src=\"http://h/x.gif\" integrity=x>", "<img src=\"p/x.gif\">"},
        {"<img crossorigin title=\"http://h/x.gif\" src=http://h/x.gif?v=2>", "<img title=\"p/x.gif\" src=p/x_1.gif>"},
        {"<a crossorigin title=\"http://h/x.gif\" href=\"http://other/\">http://h/x.gif</a>",
         "<a crossorigin title=\"p/x.gif\" href=\"http://other/\">p/x.gif</a>"},
    };
    for (auto& t : cases) {
        EXPECT_EQ(replaceLocations(t.in, locs, refs, counts), t.out) << t.in;
    }
}

TEST(ReferenceRewriter, ManyPartsInOnePass) {
    // 20000 parts and references: quadratic work would take minutes here.
    RecordedAddresses a;
    ContentIds c;
    std::vector<std::string> refs;
    std::string html;
    for (int i = 0; i < 20000; ++i) {
        std::string n = std::to_string(i);
        a.add("http://site.test/img/" + n + ".png", i);
        c.add("CID-" + n, i);
        refs.push_back("parts/" + n + ".png");
        html += "<img crossorigin src=\"http://site.test/img/" + n + ".png\"><img src=\"cid:CID-" + n + "\">\n";
    }
    std::vector<std::string> locations;
    std::unordered_map<std::string, int> names;
    std::string media, ie, named;
    for (int i = 0; i < 20000; ++i) {
        std::string n = std::to_string(i);
        locations.push_back("http://site.test/img/" + n + ".png");
        names[n + ".png"] = i;
        media += "<video crossorigin><track src=\"cid:CID-" + n + "\"><source src=\"cid:CID-" + n + "\">";
        ie += "<img crossorigin title=\"" + locations.back() + "\" src=\"" + locations.back() + "\">";
        named += "<img crossorigin src=\"" + n + ".png\">";
    }
    // Tags that never close, each reference pointed at a part file.
    for (int i = 0; i < 20000; ++i) html += "<link crossorigin href=\"cid:CID-" + std::to_string(i) + "\" ";
    std::vector<int> counts(refs.size(), 0);
    std::string out = rewriteReferences(html, "", c, a, refs, counts);
    for (int k : counts) ASSERT_EQ(k, 3);
    EXPECT_EQ(out.find("http://"), std::string::npos);
    EXPECT_EQ(out.find("crossorigin"), std::string::npos);

    for (const std::string& rewritten :
         {rewriteReferences(media, "", c, a, refs, counts), replaceLocations(ie, locations, refs, counts),
          rewriteNameReferences(named, names, refs, counts)}) {
        EXPECT_EQ(rewritten.find("crossorigin"), std::string::npos);
        EXPECT_EQ(rewritten.find("src=\"http"), std::string::npos);
    }
    for (int k : counts) ASSERT_EQ(k, 3 + 2 + 2 + 1);
}

// A tag whose reference now names a part file loses the attributes that would have a
// browser refuse a file: crossorigin (a cross-origin request, which a page opened
// from a file may not make) and integrity (a file's response cannot be checked, and a
// rewritten sheet no longer has the bytes hashed). A tag left at its web address
// keeps both.
TEST(ReferenceRewriter, TagsPointedAtPartFilesLoseCrossoriginAndIntegrity) {
    RecordedAddresses a;
    ContentIds c;
    a.add("http://h/a.css", 0);
    c.add("css-1@mhtml.blink", 1);
    std::vector<std::string> refs = {"p/a.css", "p/b.css"};
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"<link crossorigin=\"anonymous\" rel=\"stylesheet\" href=\"http://h/a.css\">",
         "<link rel=\"stylesheet\" href=\"p/a.css\">"},
        {"<link crossorigin=\"\" rel=\"stylesheet\" href=\"http://h/a.css\">",
         "<link rel=\"stylesheet\" href=\"p/a.css\">"},
        {"<link rel=stylesheet href=http://h/a.css CROSSORIGIN>", "<link rel=stylesheet href=p/a.css>"},
        {"<link href='http://h/a.css' crossorigin='use-credentials'\nintegrity='sha384-x'/>", "<link href='p/a.css'/>"},
        {"<link Integrity = \"sha256-x\" CrossOrigin = anonymous href=\"cid:css-1@mhtml.blink\">",
         "<link href=\"p/b.css\">"},
        {"<script crossorigin=anonymous integrity=\"sha256-x\" src=\"http://h/a.css\"></script>",
         "<script src=\"p/a.css\"></script>"},
        {"<img title=\"a>b\" crossorigin src=\"http://h/a.css\" background=\"http://h/a.css\">",
         "<img title=\"a>b\" src=\"p/a.css\" background=\"p/a.css\">"},
        // Left at its web address: nothing changes.
        {"<link crossorigin=\"anonymous\" integrity=\"sha256-x\" href=\"http://other/x.css\">",
         "<link crossorigin=\"anonymous\" integrity=\"sha256-x\" href=\"http://other/x.css\">"},
        // A style attribute's url() is no request of the tag's own.
        {"<img crossorigin style=\"background:url(http://h/a.css)\" src=\"http://other/x.png\">",
         "<img crossorigin style=\"background:url(p/a.css)\" src=\"http://other/x.png\">"},
        // Only attributes of the tag count: not values, longer names or text after it.
        {"<img alt=\"crossorigin\" data-crossorigin=\"1\" src=\"http://h/a.css\"> crossorigin integrity=x",
         "<img alt=\"crossorigin\" data-crossorigin=\"1\" src=\"p/a.css\"> crossorigin integrity=x"},
        {"<link crossorigin href=\"http://h/a.css\"><link crossorigin href=\"http://other/x.css\">",
         "<link href=\"p/a.css\"><link crossorigin href=\"http://other/x.css\">"},
        // A reference written earlier in the tag does not keep those before it.
        {"<img crossorigin style=\"background:url(http://h/a.css)\" src=\"http://h/a.css\" integrity=x>",
         "<img style=\"background:url(p/a.css)\" src=\"p/a.css\">"},
        // A media element fed by a <source> child holds them.
        {"<video crossorigin width=9><source src=\"http://h/a.css\"></video>",
         "<video width=9><source src=\"p/a.css\"></video>"},
        {"<AUDIO crossorigin=\"anonymous\"><track src=\"http://h/a.css\"><source src=\"cid:css-1@mhtml.blink\"></AUDIO>",
         "<AUDIO><track src=\"p/a.css\"><source src=\"p/b.css\"></AUDIO>"},
        {"<picture crossorigin><source src=\"http://h/a.css\"><img src=\"http://other/x.png\"></picture>",
         "<picture><source src=\"p/a.css\"><img src=\"http://other/x.png\"></picture>"},
        {"<video crossorigin><source src=\"http://other/x.mp4\"></video><source src=\"http://h/a.css\">",
         "<video crossorigin><source src=\"http://other/x.mp4\"></video><source src=\"p/a.css\">"},
    };
    for (auto& t : cases) {
        std::vector<int> counts(2, 0);
        EXPECT_EQ(rewriteReferences(t.in, "", c, a, refs, counts), t.out) << t.in;
    }
}

// Overlapping locations: the one starting first wins, of those the longest, also
// where one location ends inside another and where locations are suffixes of others.
TEST(ReferenceRewriter, OverlappingLocations) {
    std::vector<std::string> locs = {"abcd", "bc", "cde", "e", "xyz", "yz"};
    std::vector<std::string> refs = {"[1]", "[2]", "[3]", "[4]", "[5]", "[6]"};
    std::vector<int> counts(6, 0);
    EXPECT_EQ(replaceLocations("abcde abce bcde xyz yz xy", locs, refs, counts), "[1][4] a[2][4] [2]d[4] [5] [6] xy");
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 0, 3, 1, 1}));
}

// Content-IDs: the longest id that ends where the URL word ends, ids holding bytes
// that end a word included; many ids of many lengths.
TEST(ReferenceRewriter, ContentIdsOfEveryForm) {
    ContentIds c;
    c.add("a", 0);
    c.add("a+b", 1);
    c.add("a b c", 2);
    c.add("long.id@x", 3);
    for (int len = 1; len <= 300; ++len) c.add(std::string(size_t(len), 'y'), 4);
    RecordedAddresses a;
    std::vector<std::string> refs = {"A", "AB", "ABC", "L", "Y"};
    std::vector<int> counts(5, 0);
    std::string out = rewriteReferences(
        "cid:a cid:a+b) cid:a+bc cid:a b c\" cid:a b cd cid:long.id@x cid:long.id@xx cid:yyyyy cid:cid:a cid:a+b+c",
        "", c, a, refs, counts);
    EXPECT_EQ(out, "A AB) A+bc ABC\" A b cd L cid:long.id@xx Y cid:cid:a AB+c");
}

// A reference far longer than what it replaces cannot grow the text without bound.
TEST(ReferenceRewriter, RewritingGrowsTheTextBoundedly) {
    std::vector<std::string> locs = {"a"};
    std::vector<std::string> refs = {"parts/" + std::string(240, 'n') + ".gif"};
    std::vector<int> counts(1, 0);
    const std::string html(size_t(4) << 20, 'a');
    bool bounded = false;
    std::string out = replaceLocations(html, locs, refs, counts, &bounded);
    EXPECT_TRUE(bounded);
    EXPECT_LE(out.size(), 2 * html.size() + (size_t(1) << 20));
    EXPECT_GT(counts[0], 0);

    bounded = false;
    counts[0] = 0;
    EXPECT_EQ(replaceLocations("x a y", locs, refs, counts, &bounded), "x " + refs[0] + " y");
    EXPECT_FALSE(bounded);
}

// References resolved against a document's base as a browser resolves them, matched
// with the parts' locations.
TEST(ReferenceRewriter, ResolvedReferencesMatchLocations) {
    RecordedAddresses a;
    a.addLocation("http://h/img/a.png", 0);
    a.addLocation("http://h/css/m.css?v35.6.18", 1);
    a.addLocation("cid:css-1@mhtml.blink", 2);
    std::string fragment;
    struct {
        const char* value;
        const char* base;
        int part;
        const char* fragment;
    } cases[] = {
        {"http://H/img/a.png", "http://h/shop/p.html", 0, ""},
        {"/img/a.png", "http://h/shop/p.html", 0, ""},
        {"../img/a.png", "http://h/shop/p.html", 0, ""},
        {"  img/./a.png#top ", "http://h/x", 0, "#top"},
        {"/css/m.css?v35.6.18", "http://h/shop/p.html", 1, ""},
        {"/css/m.css", "http://h/shop/p.html", -1, ""},
        {"m.css?v35.6.18", "http://h/css/", 1, ""},
        {"img/a.png", "http://other/", -1, ""},
        {"img/a.png", "cid:css-1@mhtml.blink", -1, ""},  // no folder to resolve against
        {"cid:css-1@mhtml.blink", "http://h/", -1, ""},  // names no address to resolve
        {"#top", "http://h/img/a.png", -1, ""},
    };
    for (auto& c : cases) {
        EXPECT_EQ(a.findResolved(c.value, c.base, fragment), c.part) << c.value << " against " << c.base;
        EXPECT_EQ(fragment, c.fragment) << c.value;
    }
    // A base of megabytes is not resolved against.
    std::string longBase = "http://h/" + std::string(10000, 'd') + "/";
    EXPECT_EQ(a.findResolved("/img/a.png", longBase, fragment), -1);
}

TEST(ReferenceRewriter, BaseHrefsThatSendReferencesAway) {
    for (const char* away : {"http://localhost/", "sub/", "../", "/", "//h/"})
        EXPECT_TRUE(baseSendsReferencesAway(away)) << away;
    for (const char* home : {"", "./", ".", "page.html", "?q", "#f", " ./ "})
        EXPECT_FALSE(baseSendsReferencesAway(home)) << home;
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"<head><base href=\"http://localhost/\"></head>", "<head></head>"},
        {"<base href='http://x/' target=\"_top\">", "<base target=\"_top\">"},
        {"<BASE target=_top HREF = http://x/ >", "<BASE target=_top >"},
        {"<base href=\"./\"><base href=\"http://x/\">", "<base href=\"./\">"},
        {"<basefont href=\"http://x/\">", "<basefont href=\"http://x/\">"},
        {"<base href=\"http://x/", "<base href=\"http://x/"},
    };
    for (auto& c : cases) EXPECT_EQ(withoutBaseHrefsSendingAway(c.in), c.out) << c.in;
}
