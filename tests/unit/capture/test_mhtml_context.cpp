/*
 * Checks the state a page capture carries while it runs: the stack of contexts pairing resource
 * addresses with Content-IDs, the root and base addresses that relative references resolve
 * against, the rule on local references, and the request settings. Most tests reach that state
 * through a new Mhtml; others build a DocumentState or MhtmlContext directly, so no test inherits
 * contexts or patterns from another. No server is needed, because the fetches tried here are
 * expected to fail. Results are judged by returned values, stack depth and the order of log lines.
 */
#include "capture/Mhtml.h"
#include "capture/MhtmlContext.h"
#include "log/LogBase.h"
#include "log/Logger.h"
#include "http/HttpResult.h"
#include "base/DataBuffer.h"
#include "base/XString.h"
#include "http/HttpControl.h"

#include <gtest/gtest.h>

TEST(MhtmlContextStack, ReadingBaseOfEmptyStackCreatesOneContext) {
    Mhtml m;
    // The order of these checks matters: reading the base address is what takes the depth from 0
    // to 1, so the first depth check has to come before it.
    EXPECT_EQ(m.document().contextDepth(), 0u);
    EXPECT_TRUE(m.document().getBaseUrl().isEmpty());
    EXPECT_EQ(m.document().contextDepth(), 1u);
}

TEST(MhtmlContextStack, PushPopRestoresLocalPage) {
    Mhtml m;
    m.document().resetContextStack();
    m.document().setLocalPage(false);
    m.document().pushContext();
    // From here on the values belong to the pushed context. The pop must bring back the false set
    // before the push and the outer context's empty base, while the depth goes from 2 to 1.
    m.document().setLocalPage(true);
    m.document().getBaseUrl().setString("frame-base");
    EXPECT_EQ(m.document().contextDepth(), 2u);
    m.document().popContext();
    EXPECT_FALSE(m.document().isLocalPage());
    EXPECT_EQ(m.document().contextDepth(), 1u);
    EXPECT_TRUE(m.document().getBaseUrl().isEmpty());
}

TEST(MhtmlContextStack, PoppingTheOnlyContextKeepsLocalPage) {
    Mhtml m;
    m.document().setLocalPage(false);
    m.document().resetContextStack();
    // The flag changes after the reset, so a pop that brought back an earlier value would give
    // false. With no outer context to return to, the pop takes the depth from 1 to 0 and must
    // leave the flag true.
    m.document().setLocalPage(true);
    m.document().popContext();
    EXPECT_EQ(m.document().contextDepth(), 0u);
    EXPECT_TRUE(m.document().isLocalPage());
}

TEST(MhtmlContextStack, ResetDropsPairs) {
    Mhtml m;
    // No reset comes first, so topContext has to supply a context on a stack that is still empty.
    m.document().topContext().addPair("http://h/a.gif", "CID-1");
    m.document().resetContextStack();
    EXPECT_EQ(m.document().topContext().numPairs(), 0u);
}

TEST(MhtmlContextStack, OneAddressHasOneContentIdInACapture) {
    // The page and its frames (contexts pushed on top of the page's, one after the
    // other) find a resource they share under one Content-ID, so that the one part
    // it is stored in serves each of them.
    DocumentState doc;
    doc.resetContextStack();
    StringBuffer a, b, again, other;
    doc.getCidForUrl("a.png", a);
    doc.pushContext();
    doc.getCidForUrl("A.png", other);  // another file: the path's case counts
    doc.getCidForUrl("a.png", again);
    EXPECT_EQ(again.str(), a.str());
    EXPECT_NE(other.str(), a.str());
    EXPECT_EQ(doc.topContext().numPairs(), 2u);  // recorded for the frame's own parts
    // This address is first met inside a frame. The next frame asks for it after that context is
    // popped, and with another case in scheme and host, so the ID has to outlive the context that
    // recorded it.
    doc.getCidForUrl("HTTP://H/b.gif", b);
    doc.popContext();
    doc.pushContext();
    doc.getCidForUrl("http://h/b.gif", again);
    EXPECT_EQ(again.str(), b.str());
    doc.popContext();
    // A new capture starts with no Content-IDs.
    doc.resetContextStack();
    // The buffer still holds the ID found for b.gif, so the exact size checked below also shows
    // that the output is replaced and not appended to.
    doc.getCidForUrl("a.png", again);
    EXPECT_NE(again.str(), a.str());
    EXPECT_EQ(again.getSize(), 40u);
}

TEST(MhtmlContext, PairsKeepOrderAndMatchSchemeAndHostIgnoringCase) {
    MhtmlContext c;
    EXPECT_TRUE(c.addPair("http://h/B.gif", "CID-b"));
    EXPECT_TRUE(c.addPair("http://h/a.gif", "CID-a"));
    // Scheme and host match the first key once case is ignored, so the add is refused and the
    // first pair stays: the count ends at 3 and the lookup below still gives CID-b.
    EXPECT_FALSE(c.addPair("HTTP://H/B.gif", "CID-x"));
    // The path is compared with its case: two files on the server.
    EXPECT_TRUE(c.addPair("http://h/b.gif", "CID-c"));
    ASSERT_EQ(c.numPairs(), 3u);
    EXPECT_STREQ(c.pairAt(0)->getKey(), "http://h/B.gif");
    EXPECT_STREQ(c.pairAt(1)->getKey(), "http://h/a.gif");
    // An unknown address gives a null pointer, so the pointer is asserted before the next line
    // follows it.
    ASSERT_NE(c.findCid("Http://H/B.gif"), nullptr);
    EXPECT_EQ(c.findCid("Http://H/B.gif")->str(), "CID-b");
    EXPECT_EQ(c.findCid("http://h/b.gif")->str(), "CID-c");
    EXPECT_EQ(c.findCid("http://h/c.gif"), nullptr);
}

TEST(MhtmlContext, ManyPairsStayIndexed) {
    MhtmlContext c;
    // Each add must rule out a duplicate. Scanning the list for that would take about 200 million
    // comparisons here (20000 * 19999 / 2), which is why lookups need an index beside the ordered
    // list.
    for (int i = 0; i < 20000; ++i) c.addPair("http://h/img" + std::to_string(i) + ".gif", "CID-" + std::to_string(i));
    EXPECT_EQ(c.numPairs(), 20000u);
    EXPECT_EQ(c.findCid("http://H/img19999.gif")->str(), "CID-19999");
    EXPECT_STREQ(c.pairAt(12345)->getValue(), "CID-12345");
}

TEST(MhtmlRootAndBase, Table) {
    // The root is scheme, host and port with no trailing slash; the base keeps path and query but
    // loses the fragment. The first row shows both: "#top" goes, "?x=1" stays in the base, and the
    // root ends after "host".
    struct Case { const char* url; const char* root; const char* base; };
    const Case cases[] = {
        {"http://host/dir/page.htm?x=1#top", "http://host", "http://host/dir/page.htm?x=1"},
        {"http://host/dir", "http://host", "http://host/dir"},
        {"http://host/dir/", "http://host", "http://host/dir/"},
        {"http://host.example.com", "http://host.example.com", "http://host.example.com"},
        {"http://localhost", "http://localhost", "http://localhost"},
        {"http://localhost:8080", "http://localhost:8080", "http://localhost:8080"},
        {"http://localhost:8080/", "http://localhost:8080", "http://localhost:8080/"},
        {"http://127.0.0.1:8080/a/b/c.html", "http://127.0.0.1:8080", "http://127.0.0.1:8080/a/b/c.html"},
        {"https://h/a.b/c", "https://h", "https://h/a.b/c"},
        {"http://[::1]:8080/a/p.html", "http://[::1]:8080", "http://[::1]:8080/a/p.html"},
        // A login is used, never written.
        {"http://user:pw@h/a/p.html", "http://h", "http://h/a/p.html"},
    };
    for (const auto& c : cases) {
        // A new Mhtml per row keeps the root and base of one address from being taken for the
        // result of the next.
        Mhtml m;
        LogNull log;
        m.document().setRootAndBaseUrl(c.url, &log);
        EXPECT_EQ(m.document().getRootUrl().str(), c.root) << c.url;
        EXPECT_EQ(m.document().getBaseUrl().str(), c.base) << c.url;
    }
}

TEST(MhtmlResolve, AgainstRootAndBaseOfPage) {
    Mhtml m;
    m.document().setRootAndBaseUrl("http://localhost:8080/", nullptr);
    StringBuffer out;
    LogNull log;
    m.document().resolveUrl("img/a.gif", out, log);
    EXPECT_EQ(out.str(), "http://localhost:8080/img/a.gif");
    // Cleared before reuse so that the comparison does not depend on whether resolveUrl replaces
    // or appends.
    out.clear();
    m.document().resolveUrl("/x.css", out, log);
    EXPECT_EQ(out.str(), "http://localhost:8080/x.css");

    m.document().setRootAndBaseUrl("http://[::1]:8080/d/p.html", nullptr);
    // A query alone keeps the file name p.html, a bare name replaces it, and a reference starting
    // with two slashes takes just the scheme from the base.
    const char* const refs[][2] = {
        {"?page=2", "http://[::1]:8080/d/p.html?page=2"},
        {"a.gif", "http://[::1]:8080/d/a.gif"},
        {"//c/x.js", "http://c/x.js"},
    };
    for (const auto& r : refs) {
        out.clear();
        m.document().resolveUrl(r[0], out, log);
        EXPECT_EQ(out.str(), r[1]) << r[0];
    }
}

TEST(MhtmlNetworkRule, LocalReferencesRefusedOnlyForNetworkCaptures) {
    Mhtml m;
    LogNull log;
    // The same path is asked about before and after the flag is set, so the kind of capture is
    // what decides the answer, not the reference alone.
    EXPECT_FALSE(m.document().refusesLocalReference("/etc/passwd", log));
    m.document().setNetworkCapture(true);
    EXPECT_TRUE(m.document().refusesLocalReference("/etc/passwd", log));
    EXPECT_TRUE(m.document().refusesLocalReference("file:///etc/passwd", log));
    // A drive letter with its colon has the shape of a URL scheme, so it needs its own check
    // beside the bare path and the file: form.
    EXPECT_TRUE(m.document().refusesLocalReference("C:\\x.gif", log));
    EXPECT_FALSE(m.document().refusesLocalReference("http://h/x.gif", log));
    EXPECT_FALSE(m.document().refusesLocalReference("HTTPS://h/x.gif", log));
}

TEST(MhtmlFetch, NetworkCaptureNeverReadsLocalFile) {
    Mhtml m;
    m.document().setNetworkCapture(true);
    LogNull log;
    DataBuffer body;
    XString baseDir, dirOut;
    // Both spellings of a local file must fail, and neither may leave bytes in the body.
    EXPECT_FALSE(m.fetcher().getImage("file:///etc/hostname", body, baseDir, dirOut, log));
    EXPECT_FALSE(m.fetcher().getImage("/etc/hostname", body, baseDir, dirOut, log));
    EXPECT_TRUE(body.isEmpty());
}

TEST(MhtmlSettings, RequestHeadersInOrder) {
    Mhtml m;
    const auto& h = m.getHttpControl().requestHeaders();
    // The size is asserted first because the indexing below would run past the end of a shorter
    // list.
    ASSERT_EQ(h.size(), 5u);
    EXPECT_EQ(h[0].first, "Accept");
    EXPECT_EQ(h[0].second, "*/*");
    EXPECT_EQ(h[1].first, "Connection");
    EXPECT_EQ(h[1].second, "Keep-Alive");
    EXPECT_EQ(h[2].first, "User-Agent");
    EXPECT_EQ(h[2].second,
              "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1; Trident/4.0; .NET CLR 1.1.4322; .NET CLR "
              "1.0.3705; .NET CLR 2.0.50727; .NET CLR 3.0.04506.648; .NET CLR 3.5.21022; .NET CLR 3.0.4506.2152; "
              ".NET CLR 3.5.30729; .NET4.0C; .NET4.0E)");
    EXPECT_EQ(h[3].first, "Accept-Charset");
    EXPECT_EQ(h[3].second, "ISO-8859-1,utf-8;q=0.7,*;q=0.7");
    EXPECT_EQ(h[4].first, "Accept-Language");
    EXPECT_EQ(h[4].second, "en-us,en;q=0.5");
    EXPECT_EQ(m.getHttpControl().m_readTimeoutMs, 60000u);
    EXPECT_EQ(m.getHttpControl().m_maxUrlLen, 1024u);
}

TEST(MhtmlSettings, RedirectResolverUsesCombineUrl) {
    Mhtml m;
    auto& r = m.getHttpControl().m_redirectResolver;
    ASSERT_TRUE(bool(r));
    // The second argument is resolved against the first: "next/page.htm" replaces b.html after
    // "/a/", while "//c/x.htm" keeps only the scheme, here https.
    EXPECT_EQ(r("http://h/a/b.html", "?p=2"), "http://h/a/b.html?p=2");
    EXPECT_EQ(r("http://h/a/b.html", "next/page.htm"), "http://h/a/next/page.htm");
    EXPECT_EQ(r("https://h/a/b.html", "//c/x.htm"), "https://c/x.htm");
    EXPECT_EQ(r("http://[::1]:81/a/b.html", "c.htm"), "http://[::1]:81/a/c.htm");
}

TEST(MhtmlSettings, ExcludePatterns) {
    Mhtml m;
    EXPECT_FALSE(m.matchesExcludePattern("http://h/a.gif"));
    // The two pattern forms treat case differently: "*.GIF" matches a.gif, but plain "ads" is
    // found only in its own case, so "/ADS/" does not match.
    m.addExcludePattern("*.GIF");
    m.addExcludePattern("ads");
    EXPECT_TRUE(m.matchesExcludePattern("http://h/a.gif"));
    EXPECT_TRUE(m.matchesExcludePattern("http://h/ads/x.png"));
    EXPECT_FALSE(m.matchesExcludePattern("http://h/ADS/x.png"));
    EXPECT_FALSE(m.matchesExcludePattern("http://h/a.png"));
}

TEST(MhtmlFetch, UnreadableAddressFailsInTheRequestContext) {
    // The parser's own lines stay in the connection lookup; the failure line follows
    // it, in the request's context.
    Mhtml m;
    Logger log;
    DataBuffer body;
    HttpResult result;
    // With no host after the scheme there is nothing to connect to, so the request fails before
    // any answer.
    XString url("http://");
    EXPECT_FALSE(m.fetcher().quickRequest(url, m.getHttpControl(), body, result, log));
    StringBuffer text;
    log.getLogText(text);
    const std::string& t = text.str();
    // A context closes with two dashes and its name. The failure line must come after the lookup's
    // closing line and before the request's, which places it in the outer context.
    size_t inner = t.find("--getHttpConnectionByUrl\r\n");
    size_t err = t.find("Failed to get HttpConnection object.");
    size_t outer = t.find("--quickRequest\r\n");
    // A missing text gives npos, the largest size_t, which would make the order checks below
    // meaningless.
    ASSERT_NE(inner, std::string::npos) << t;
    ASSERT_NE(err, std::string::npos) << t;
    ASSERT_NE(outer, std::string::npos) << t;
    EXPECT_LT(inner, err) << t;
    EXPECT_LT(err, outer) << t;
}
