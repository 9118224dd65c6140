// Response header parsing, the URL parser wrapper, request header settings and
// the default redirect resolver.
#include <gtest/gtest.h>

#include <string>

#include "http_test_support.h"
#include "http/UrlObject.h"

using namespace httptest;

namespace {

TEST(HttpResultParse, StatusLineFieldsAndContinuations) {
    HttpResult r;
    r.setResponseHeader(StringBuffer(
        "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; Charset=\"ISO-8859-1\"\r\n"
        "X-Long: one\r\n  two\r\nCache-Control: public, max-age=600\r\nbad line\r\n: empty\r\n\r\nBody: no\r\n"));
    EXPECT_EQ(r.m_statusCode, 404);
    EXPECT_EQ(r.m_statusText.str(), "Not Found");
    StringBuffer v;
    EXPECT_TRUE(r.getHeaderField("x-long", v));
    EXPECT_EQ(v.str(), "one two");
    StringBuffer cs;
    r.getCharset(cs);
    EXPECT_EQ(cs.str(), "ISO-8859-1");
    StringBuffer ma;
    EXPECT_FALSE(r.getHeaderFieldAttr("Cache-Control", "max-age", ma));  // after a ',', not a ';'
    StringBuffer missing;
    EXPECT_FALSE(r.getHeaderField("Body", missing));
    StringBuffer text;
    r.getHeaderText(text);
    EXPECT_EQ(text.str(),
              "Content-Type: text/html; Charset=\"ISO-8859-1\"\r\nX-Long: one two\r\n"
              "Cache-Control: public, max-age=600");
}

TEST(HttpResultParse, HeaderWithoutStatusLine) {
    HttpResult r;
    r.setResponseHeader(StringBuffer("Content-Type: image/gif\r\nETag: \"x\""));
    EXPECT_EQ(r.m_statusCode, 0);
    EXPECT_EQ(r.numHeaderFields(), 2u);
    StringBuffer v;
    EXPECT_TRUE(r.getHeaderField("etag", v));
    EXPECT_EQ(v.str(), "\"x\"");
}

TEST(UrlObjectParse, Parts) {
    LogNull log;
    UrlObject u;
    ASSERT_TRUE(u.loadUrl("HTTP://Bob:p%40ss@Example.COM:8080/a/../b c.htm?x=1#frag", log));
    EXPECT_EQ(u.m_scheme.str(), "http");
    EXPECT_EQ(u.m_host.str(), "example.com");
    EXPECT_EQ(u.m_port, 8080);
    EXPECT_TRUE(u.m_portGiven);
    EXPECT_EQ(u.m_login.str(), "Bob");
    EXPECT_EQ(u.m_password.str(), "p@ss");
    EXPECT_EQ(u.m_path.str(), "/a/../b%20c.htm");
    EXPECT_EQ(u.m_query.str(), "x=1");
    EXPECT_EQ(u.m_fragment.str(), "frag");
    EXPECT_EQ(u.m_urlNoLogin.str().find("Bob"), std::string::npos);
    StringBuffer o;
    u.getOrigin(o);
    EXPECT_EQ(o.str(), "http://example.com:8080");

    ASSERT_TRUE(u.loadUrl("https://h", log));
    EXPECT_EQ(u.m_port, 443);
    EXPECT_FALSE(u.m_portGiven);
    EXPECT_EQ(u.m_path.str(), "/");

    RecordingLog bad;
    EXPECT_FALSE(u.loadUrl("not a url", bad));
    EXPECT_TRUE(bad.contains("error:"));
    EXPECT_FALSE(u.loadUrl("", bad));
}

TEST(HttpControlSettings, RequestHeadersKeepTheirOrder) {
    HttpControl c;
    c.setRequestHeader("Accept", "*/*");
    c.setRequestHeader("Connection", "Keep-Alive");
    c.setRequestHeader("User-Agent", "a");
    c.setRequestHeader("user-agent", "b");
    ASSERT_EQ(c.requestHeaders().size(), 3u);
    EXPECT_EQ(c.requestHeaders()[2].first, "User-Agent");
    EXPECT_EQ(c.requestHeaders()[2].second, "b");
    c.removeRequestHeader("CONNECTION");
    ASSERT_EQ(c.requestHeaders().size(), 2u);
    StringBuffer v;
    EXPECT_TRUE(c.getRequestHeader("accept", v));
    EXPECT_EQ(v.str(), "*/*");
}

TEST(HttpControlSettings, DefaultRedirectResolver) {
    struct Case {
        const char* base;
        const char* loc;
        const char* want;
    };
    const Case cases[] = {
        {"http://h/a/b.html", "?p=2", "http://h/a/?p=2"},
        {"http://h/a/b.html?q=1#x", "next/page.htm", "http://h/a/next/page.htm"},
        {"http://h:81", "c.htm", "http://h:81/c.htm"},
        {"http://h/", "c.htm", "http://h/c.htm"},
    };
    for (const Case& c : cases) EXPECT_EQ(HttpControl::defaultRedirectResolver(c.base, c.loc), c.want) << c.loc;
}

TEST(HttpConnPoolLifetime, RemoveAllConnectionsLogsTheCount) {
    HttpConnPool pool;
    RecordingLog log;
    pool.removeAllHttpConnections(log);
    EXPECT_EQ(log.text(), "numExistingConnections=0\n");
}

} // namespace
