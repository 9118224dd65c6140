/*
 * Table-driven checks of how page references become addresses: references merged with a base
 * address, dot segments removed, addresses split into components, and local files written as file:
 * addresses. The rows go through small helpers that wrap the string buffers and return plain text,
 * so one loop can compare each table. Two layers are covered: combineUrl merges by the RFC 3986
 * rules, while resolveUrlAgainst also takes a root and leaves some references exactly as written,
 * so the same reference can give different results in the two. The tests share no state and can
 * run in any order.
 */
#include "html/UrlResolution.h"
#include "log/LogBase.h"
#include "base/StringBuffer.h"

#include <gtest/gtest.h>

namespace {
// The output buffer starts as "junk", so a row passes only if combineUrl replaces the old content
// instead of appending to it. The success check is non-fatal, so the text is still returned and
// compared after a failure.
std::string combine(const char* base, const char* ref) {
    LogNull log;
    StringBuffer b(base), r(ref), out("junk");
    EXPECT_TRUE(combineUrl(b, r, out, log));
    return out.str();
}
// The reference is passed on as a raw pointer, which is why the null case can be tested apart from
// the empty string.
std::string resolve(const char* base, const char* root, const char* ref) {
    LogNull log;
    StringBuffer b(base), rt(root), out;
    resolveUrlAgainst(ref, b, rt, out, log);
    return out.str();
}
// First the input, then the expected text. In the dot segment table the input is a bare path, not
// a reference.
struct Row { const char* ref; const char* out; };
}  // namespace

// RFC 3986, section 5.4.1.
TEST(CombineUrl, Rfc3986NormalExamples) {
    // For "../../g" the base path /b/c/d;p first loses its last segment, giving /b/c/, then each
    // ".." removes one folder, giving /g. The base query q survives only for "" and "#s"; "?y"
    // keeps the path but replaces the query.
    const Row rows[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
    };
    // The brackets keep an empty reference visible in a failure message.
    for (const Row& r : rows) EXPECT_EQ(combine("http://a/b/c/d;p?q", r.ref), r.out) << "[" << r.ref << "]";
}

// RFC 3986, section 5.4.2.
TEST(CombineUrl, Rfc3986AbnormalExamples) {
    // A ".." that would climb above the root is dropped, and dots count only as whole path
    // segments, so "g.." is a plain name. Text after '?' or '#' is never reduced. "http:g" has a
    // scheme of its own and stays as it is, although the base has the same scheme.
    const Row rows[] = {
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (const Row& r : rows) EXPECT_EQ(combine("http://a/b/c/d;p?q", r.ref), r.out) << "[" << r.ref << "]";
}

TEST(CombineUrl, ReferencesAgainstOnePageAddress) {
    // Surrounding blanks, tabs and line ends are trimmed before the merge. Scheme and host become
    // lower case while the path keeps its case, as servers may tell Logo.gif from logo.gif. A
    // "://" or "/../" inside a query must not make the reference absolute or be reduced.
    const Row rows[] = {
        {"c.gif", "http://h/a/c.gif"},
        {"/c.gif", "http://h/c.gif"},
        {"?x=1", "http://h/a/b.html?x=1"},
        {"#top", "http://h/a/b.html#top"},
        {"//c/x.js", "http://c/x.js"},
        {"../../x", "http://h/x"},
        {"../../../x", "http://h/x"},
        {"./c.gif", "http://h/a/c.gif"},
        {"  \tc.gif \r\n", "http://h/a/c.gif"},
        {"", "http://h/a/b.html"},
        {"https://other/x", "https://other/x"},
        {"HTTP://Other/x", "http://other/x"},
        {"pic.php?p=/a/../b", "http://h/a/pic.php?p=/a/../b"},
        {"img.php?u=http://cdn/x.gif", "http://h/a/img.php?u=http://cdn/x.gif"},
        {"x.png?id=5", "http://h/a/x.png?id=5"},
        {"Logo.gif", "http://h/a/Logo.gif"},
    };
    for (const Row& r : rows) EXPECT_EQ(combine("http://h/a/b.html", r.ref), r.out) << "[" << r.ref << "]";
}

TEST(CombineUrl, BasesOfEveryShape) {
    struct Case { const char* base; const char* out; };
    // User name and password are left out of the result, and a port is dropped only when it is the
    // default of that scheme: 443 goes for https but stays for http. A base without a path counts
    // as "/". The colons inside an IPv6 bracket must not be taken for the start of a port.
    const Case cases[] = {
        {"http://user:pw@h/a/", "http://h/a/c"},
        {"http://h/a/?q=1", "http://h/a/c"},
        {"HTTPS://H:443/a/", "https://h/a/c"},
        {"http://h:8080/a/", "http://h:8080/a/c"},
        {"https://h:8443/", "https://h:8443/c"},
        {"http://h:443/", "http://h:443/c"},
        {"http://h", "http://h/c"},
        {"http://[::1]:8080/a/", "http://[::1]:8080/a/c"},
        {"http://[::1]/a/b.html", "http://[::1]/a/c"},
        {"http://[FE80::1]:80/", "http://[fe80::1]/c"},
        {"http://localhost:8080/", "http://localhost:8080/c"},
        {"https://h/a/b.html#frag", "https://h/a/c"},
    };
    for (const auto& c : cases) EXPECT_EQ(combine(c.base, "c"), c.out) << c.base;
    // With no base the reference comes back unchanged, and the call still reports success, which
    // combine() checks.
    EXPECT_EQ(combine("", "x/y"), "x/y");
    EXPECT_EQ(combine("https://h/a/b.html", "//c/x.js"), "https://c/x.js");
    // Replacing only the path or only the query must keep the bracketed host together with its
    // port.
    EXPECT_EQ(combine("http://[::1]:81/a/b.html", "/x.gif"), "http://[::1]:81/x.gif");
    EXPECT_EQ(combine("http://[::1]:81/a/b.html", "?p=2"), "http://[::1]:81/a/b.html?p=2");
}

TEST(RemoveDotSegments, Table) {
    // In "/a/b/c/./../../g" the "." vanishes and the two ".." remove c and b, leaving /a/g. A
    // trailing ".." leaves the closing slash, so "/a/b/.." is still a folder, and a relative path
    // does not gain a leading slash.
    const Row rows[] = {
        {"/a/b/c/./../../g", "/a/g"},
        {"mid/content=5/../6", "mid/6"},
        {"/../a", "/a"},
        {"/a/./b", "/a/b"},
        {"/a/b/..", "/a/"},
        {"..", ""},
        {"", ""},
    };
    for (const Row& r : rows) EXPECT_EQ(removeDotSegments(r.ref), r.out) << r.ref;
}

TEST(ResolveUrl, AgainstTheTopContext) {
    struct Case { const char* base; const char* root; const char* ref; const char* out; };
    // Unlike combineUrl, a lone fragment stays as written instead of getting the base in front. A
    // single letter before ':' is a drive, not a scheme. With a drive folder as base and no root,
    // "/img/a.gif" lands below that folder, whereas an http base without a root still uses its
    // host. "//h/x.gif" without any base gets http.
    const Case cases[] = {
        {"http://h/a/", "http://h", "cid:CID-1", "cid:CID-1"},
        {"http://h/a/", "http://h", "#section", "#section"},
        {"http://h/a/", "http://h", "#x.gif?v=1", "#x.gif?v=1"},
        {"https://h/a/", "https://h", "//c/x.gif?v=3", "https://c/x.gif?v=3"},
        {"http://h/a/", "http://h", "C:\\pics\\a.gif", "C:\\pics\\a.gif"},
        {"http://h/a/", "http://h", "ftp://h/x", "ftp://h/x"},
        {"http://h/a/", "http://h", "i.GIF?v=2", "http://h/a/i.GIF?v=2"},
        {"http://h/a/", "http://h", "i.jpeg?v=2", "http://h/a/i.jpeg?v=2"},
        {"http://h/a/", "http://h", "p.png?x=1&y=2", "http://h/a/p.png?x=1&y=2"},
        {"http://h/a", "http://h", "", "http://h/a"},
        {"http://h/d/p.html", "http://h", "?page=2", "http://h/d/p.html?page=2"},
        {"http://h/d/p.html", "http://h", "img.php?u=http://cdn/x.gif", "http://h/d/img.php?u=http://cdn/x.gif"},
        {"C:/site/", "", "img/a.gif", "C:/site/img/a.gif"},
        {"C:/site/", "", "/img/a.gif", "C:/site/img/a.gif"},
        {"", "", "img/a.gif", "img/a.gif"},
        {"", "", "//h/x.gif", "http://h/x.gif"},
        {"file:///site", "file:///", "a.gif?v=1", "file:///site/a.gif?v=1"},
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
        {"http://h/a/", "http://h", "mailto:x@y", "mailto:x@y"},
        {"http://h/a/", "http://h", "tel:+15551234", "tel:+15551234"},
        {"http://h/a/", "http://h", "sms:+15551234?body=hi", "sms:+15551234?body=hi"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve(c.base, c.root, c.ref), c.out) << c.base << " + " << c.ref;
}

TEST(ResolveUrl, NullReferenceLeavesOutput) {
    LogNull log;
    StringBuffer b("http://h/"), r("http://h"), out("keep");
    // Null leaves the buffer alone, in contrast to an empty reference, which yields the base
    // address.
    resolveUrlAgainst(nullptr, b, r, out, log);
    EXPECT_EQ(out.str(), "keep");
}

TEST(SplitUrlReference, Components) {
    UrlReference p;
    // Splitting changes no letter case and keeps login and port within the authority. The same
    // object is reused for the later calls, so each split has to clear what the one before it set,
    // such as hasScheme.
    splitUrlReference("https://U:P@Example.COM:8443/a/b?c#d", p);
    EXPECT_EQ(p.scheme, "https");
    EXPECT_EQ(p.authority, "U:P@Example.COM:8443");
    EXPECT_EQ(p.path, "/a/b");
    EXPECT_EQ(p.query, "c");
    EXPECT_EQ(p.fragment, "d");
    // A colon after the first '/' or '?' belongs to the path or query and does not end a scheme.
    splitUrlReference("a/b:c?x", p);
    EXPECT_FALSE(p.hasScheme);
    EXPECT_EQ(p.path, "a/b:c");
    splitUrlReference("img.php?u=http://cdn/x", p);
    EXPECT_FALSE(p.hasScheme);
    EXPECT_EQ(p.path, "img.php");
    // The flag tells an empty query from an absent one, a difference that the text alone cannot
    // show.
    splitUrlReference("?", p);
    EXPECT_TRUE(p.hasQuery);
    EXPECT_TRUE(p.query.empty());
}

TEST(UrlHelpers, IndexKeyPathExtensionLoginAndHeaderForm) {
    // Only scheme and host are lowered in the key, so files whose names differ just in case get
    // separate keys.
    EXPECT_EQ(urlIndexKey("HTTP://Host.COM:81/Logo.GIF?A=B"), "http://host.com:81/Logo.GIF?A=B");
    EXPECT_NE(urlIndexKey("http://h/Logo.gif"), urlIndexKey("http://h/logo.gif"));
    EXPECT_EQ(urlIndexKey("img/Logo.gif"), "img/Logo.gif");
    // The extension is taken from the path alone; searching the whole address would find ".2"
    // here. Its case is kept, as ".TIF" shows, so a comparison has to allow for that.
    EXPECT_EQ(urlExtensionOf("http://h/app.js?ver=6.4.2"), ".js");
    EXPECT_EQ(urlExtensionOf("http://h/view.php?f=a.css#x.html"), ".php");
    EXPECT_EQ(urlExtensionOf("http://h.com/dir/"), "");
    EXPECT_EQ(urlExtensionOf("a.gif?v=1"), ".gif");
    EXPECT_EQ(urlExtensionOf("C:\\site\\a.TIF"), ".TIF");
    EXPECT_EQ(urlPathOf("http://h/a/b.gif?x"), "/a/b.gif");
    EXPECT_EQ(withoutUserinfo("http://user:pw@h:81/p.html"), "http://h:81/p.html");
    // An '@' after the host's closing slash is part of the path, not the end of a login.
    EXPECT_EQ(withoutUserinfo("http://h/p@x.html"), "http://h/p@x.html");
    EXPECT_EQ(percentEncodedAddress("http://h/caf\xC3\xA9 x.gif"), "http://h/caf%C3%A9%20x.gif");
    EXPECT_TRUE(isVerbatimReference("tel:123"));
    EXPECT_FALSE(isVerbatimReference("C:/x.gif"));
    EXPECT_FALSE(isVerbatimReference("FILE:///x.gif"));
    EXPECT_FALSE(isVerbatimReference("http://h/x"));
}

TEST(LocalFileAddresses, AsABrowserWritesThem) {
    // (address as the document names it, the document's folder, the address written)
    const struct {
        const char* address;
        // A plain path, not an escaped one: "/my site" is written as /my%20site. A closing slash
        // is optional.
        const char* folder;
        const char* written;
    } rows[] = {
        {"a.png", "/site/doc", "file:///site/doc/a.png"},
        {"img/a.png", "/site/doc/", "file:///site/doc/img/a.png"},
        {"../images/up.gif", "/site/doc", "file:///site/images/up.gif"},
        {"./x/../a.png", "/site/doc", "file:///site/doc/a.png"},
        {"/abs/a.png", "/site/doc", "file:///abs/a.png"},
        {"sub\\a.png", "/site/doc", "file:///site/doc/sub/a.png"},
        // Blanks, '%' escapes and characters of the name a browser escapes.
        {"a b.png", "/my site", "file:///my%20site/a%20b.png"},
        {"a%20b.png", "/my site", "file:///my%20site/a%20b.png"},
        {"100%25.png", "/s", "file:///s/100%25.png"},
        {"caf\xC3\xA9{1}`.png", "/s", "file:///s/caf%C3%A9%7B1%7D%60.png"},
        {"a+b;c=d&amp;e.png", "/s", "file:///s/a+b;c=d&amp;e.png"},
        {"back%5Csl.png", "/s", "file:///s/back%5Csl.png"},
        {"back%5Csl%5C..%5Cx.png", "/s", "file:///s/back%5Csl%5C..%5Cx.png"},
        // Query, fragment and a folder's closing '/' are kept.
        {"next.html#part", "/s", "file:///s/next.html#part"},
        {"find.html?q=a b", "/s", "file:///s/find.html?q=a%20b"},
        {"sub/", "/s", "file:///s/sub/"},
        {"./", "/s", "file:///s/"},
        // file: addresses, decoded and written again.
        {"file:///my%20site/a.png", "/s", "file:///my%20site/a.png"},
        {"file://localhost/a/b.png", "/s", "file:///a/b.png"},
        {"file:///x/../y.png", "/s", "file:///y.png"},
        // Nothing local: as it is.
        {"http://h/a b.png", "/s", "http://h/a b.png"},
        {"file://host/a.png", "/s", "file://host/a.png"},
        {"#top", "/s", "#top"},
        {"mailto:a@b", "/s", "mailto:a@b"},
        {"cid:CID-1", "/s", "cid:CID-1"},
    };
    // Escapes in the address are decoded and written again, so "a%20b.png" does not become
    // a%2520b.png. A raw backslash separates folders, but %5C is a character of the name, so the
    // ".." in "back%5Csl%5C..%5Cx.png" is not reduced. HTML entities such as &amp; are not
    // decoded.
    for (const auto& r : rows) EXPECT_EQ(absoluteFileAddress(r.address, r.folder), r.written) << r.address;

    EXPECT_EQ(localPathOfAddress("a%20b.png?v=1", "/s"), "/s/a b.png");
    EXPECT_EQ(localPathOfAddress("file:///a/b.png#x", ""), "/a/b.png");
    // An empty result means that the address names no local file.
    EXPECT_EQ(localPathOfAddress("https://h/a.png", "/s"), "");
    // Raw backslashes turn into '/' while the one decoded from %5C stays, so separators have to be
    // settled before decoding. '+' is not read as a blank.
    EXPECT_EQ(localPathOfAddress("a+b%5Cc\\d.png", "/s"), "/s/a+b\\c/d.png");
    // The input is a path, so '#' and '?' are characters of the file name and get escaped, whereas
    // in absoluteFileAddress they begin a fragment or query.
    EXPECT_EQ(fileAddressOfPath("/t/a\"<b>#?.png"), "file:///t/a%22%3Cb%3E%23%3F.png");
}
