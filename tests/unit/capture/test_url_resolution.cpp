/*
 * Pins the exact strings that the URL helpers return, from the low-level steps (splitting an
 * address, joining paths, folding dot segments) up to the two resolvers, combineUrl and
 * resolveUrlAgainst. The two follow different rules: combineUrl replaces the last segment of the
 * base, while resolveUrlAgainst treats the base as a folder and takes a separate root for
 * references that begin with a slash. Small wrappers give each table row fresh buffers, so rows
 * don't depend on their order.
 */
#include "capture/UrlResolution.h"
#include "log/LogBase.h"
#include "platform/StringBuffer.h"

#include <gtest/gtest.h>

namespace {
// The output starts as "junk", so a row passes only if combineUrl replaces old content instead of
// appending to it or leaving it.
std::string combine(const char* base, const char* ref) {
    LogNull log;
    StringBuffer b(base), r(ref), out("junk");
    EXPECT_TRUE(combineUrl(b, r, out, log));
    return out.str();
}
std::string resolve(const char* base, const char* root, const char* ref) {
    LogNull log;
    StringBuffer b(base), rt(root), out;
    resolveUrlAgainst(ref, b, rt, out, log);
    return out.str();
}
// Folding works in place: the same buffer is input and result.
std::string fold(const char* s) {
    StringBuffer sb(s);
    foldDotSegments(sb);
    return sb.str();
}
}  // namespace

TEST(CombineUrl, ReferencesAgainstOnePageAddress) {
    struct Case { const char* ref; const char* out; };
    const Case cases[] = {
        {"c.gif", "http://h/a/c.gif"},
        {"/c.gif", "http://h/c.gif"},
        {"?x=1", "http://h/a/?x=1"},
        {"#top", "http://h/a/#top"},
        {"//c/x.js", "http://h//c/x.js"},
        {"../../x", "http://h/x"},
        {"../../../x", "http://h/../x"},
        {"./c.gif", "http://h/a/c.gif"},
        {"  \tc.gif \r\n", "http://h/a/c.gif"},
        {"", "http://h/a/b.html"},
        {"https://other/x", "https://other/x"},
        {"HTTP://other/x", "HTTP://other/x"},
    };
    // The brackets make leading and trailing white space in a reference visible in a failure
    // message.
    for (const auto& c : cases) EXPECT_EQ(combine("http://h/a/b.html", c.ref), c.out) << "[" << c.ref << "]";
}

// Credentials and the base's query are dropped, and scheme and host are lowered. A port goes only
// when it is the scheme's default: 443 vanishes under https but stays under http.
TEST(CombineUrl, BasesOfEveryShape) {
    struct Case { const char* base; const char* out; };
    const Case cases[] = {
        {"http://user:pw@h/a/", "http://h/a/c"},
        {"http://h/a/?q=1", "http://h/a/c"},
        {"HTTPS://H:443/a/", "https://h/a/c"},
        {"http://h:8080/a/", "http://h:8080/a/c"},
        {"https://h:8443/", "https://h:8443/c"},
        {"http://h:443/", "http://h:443/c"},
        {"http://h", "http://h/c"},
        {"http://[::1]:8080/a/", "http://::1:8080/a/c"},
        {"http://localhost:8080/", "http://localhost:8080/c"},
    };
    for (const auto& c : cases) EXPECT_EQ(combine(c.base, "c"), c.out) << c.base;
    EXPECT_EQ(combine("", "x/y"), "x/y");
}

TEST(FoldDotSegments, Table) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"/../a", "/../a"},
        {"http://h/a/./b", "http://h/a/b"},
        {"http://h/a/././b", "http://h/a/./b"},
        {"http://h/a/b/../c", "http://h/a/c"},
        {"http://h/a/b/../../c", "http://h/c"},
        {"http://h/../x", "http://h/x"},
        {"http://h/../../x", "http://h/../x"},
        {"a/../b", "/b"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(fold(c.in), c.out) << c.in;
}

// All calls share one buffer, so each must replace the former result. Leading slashes of the
// second argument collapse into the one separator, and null leaves just the folder.
TEST(JoinUrlPath, ReplacesLastSegment) {
    StringBuffer out;
    joinUrlPath("/a/b.html", "c", out);
    EXPECT_EQ(out.str(), "/a/c");
    joinUrlPath("/a/b.html", "//c", out);
    EXPECT_EQ(out.str(), "/a/c");
    joinUrlPath("", "c", out);
    EXPECT_EQ(out.str(), "/c");
    joinUrlPath("/a/", nullptr, out);
    EXPECT_EQ(out.str(), "/a/");
}

// The query is cut after .gif and .png but kept after .jpeg. With an empty root, "/x/y.css" goes
// to the host of an http base, while "/img/a.gif" goes below the local folder C:/site/.
TEST(ResolveUrl, AgainstTheTopContext) {
    struct Case { const char* base; const char* root; const char* ref; const char* out; };
    const Case cases[] = {
        {"http://h/a/", "http://h", "cid:CID-1", "cid:CID-1"},
        {"http://h/a/", "http://h", "#section", "#section"},
        {"http://h/a/", "http://h", "#x.gif?v=1", "#x.gif?v=1"},
        {"https://h/a/", "https://h", "//c/x.gif?v=3", "http://c/x.gif"},
        {"http://h/a/", "http://h", "C:\\pics\\a.gif", "C:\\pics\\a.gif"},
        {"http://h/a/", "http://h", "ftp://h/x", "ftp://h/x"},
        {"http://h/a/", "http://h", "i.GIF?v=2", "http://h/a/i.GIF"},
        {"http://h/a/", "http://h", "i.jpeg?v=2", "http://h/a/i.jpeg?v=2"},
        {"http://h/a/", "http://h", "p.png?x=1&y=2", "http://h/a/p.png"},
        {"http://h/a", "http://h", "", "http://h/a/"},
        {"C:/site/", "", "img/a.gif", "C:/site/img/a.gif"},
        {"C:/site/", "", "/img/a.gif", "C:/site/img/a.gif"},
        {"", "", "img/a.gif", "img/a.gif"},
        {"http://h/a", "http://h", "/x/y.css", "http://h/x/y.css"},
        {"http://h/a", "", "/x/y.css", "http://h/x/y.css"},
        {"http://localhost:8080", "http://localhost:8080", "img/a.gif", "http://localhost:8080/img/a.gif"},
        {"http://localhost:8080", "http://localhost:8080", "/img/a.gif", "http://localhost:8080/img/a.gif"},
        // Not addresses of a resource: kept exactly as written.
        {"http://h/a/", "http://h", "data:image/gif;base64,R0lGOD?x", "data:image/gif;base64,R0lGOD?x"},
        {"http://h/a/", "http://h", "DATA:text/plain,a.gif?b", "DATA:text/plain,a.gif?b"},
        {"http://h/a/", "http://h", "about:blank", "about:blank"},
        {"http://h/a/", "http://h", "blob:http://h/1234", "blob:http://h/1234"},
        {"http://h/a/", "http://h", "javascript:void(0)", "javascript:void(0)"},
        // A mailto address has no ":/" and is resolved like a relative path.
        {"http://h/a/", "http://h", "mailto:x@y", "http://h/a/mailto:x@y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve(c.base, c.root, c.ref), c.out) << c.base << " + " << c.ref;
}

// Null differs from an empty reference, which resolves to the base folder: here the output keeps
// its earlier content.
TEST(ResolveUrl, NullReferenceLeavesOutput) {
    LogNull log;
    StringBuffer b("http://h/"), r("http://h"), out("keep");
    resolveUrlAgainst(nullptr, b, r, out, log);
    EXPECT_EQ(out.str(), "keep");
}

TEST(CrackUrl, PiecesOfAnAddress) {
    UrlPieces p;
    crackUrlPieces("https://U:P@Example.COM:8443/a/b?c#d", p);
    EXPECT_EQ(p.hostLower, "example.com");
    EXPECT_EQ(p.port, 8443);
    EXPECT_EQ(p.path, "/a/b");
    // The same struct is reused, so the 8443 and "/a/b" from before must be overwritten by the
    // https default and "/".
    crackUrlPieces("https://h", p);
    EXPECT_EQ(p.port, 443);
    EXPECT_EQ(p.path, "/");
    // A colon with no digits after it counts as no port, giving the http default.
    crackUrlPieces("http://h:/x", p);
    EXPECT_EQ(p.port, 80);
    // The fragment ends the host, so the slash inside it starts no path.
    crackUrlPieces("http://h#frag/x", p);
    EXPECT_EQ(p.path, "/");
}
