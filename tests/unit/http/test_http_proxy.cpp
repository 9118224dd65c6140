// Proxies from the settings only: SOCKS5 with a login (microsocks), an HTTP
// proxy with a login, and no proxy at all when none is set, whatever the
// environment says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "http_test_support.h"

using namespace httptest;

namespace {

// Sends GET requests through HttpControl's proxy settings and checks which way each one went. The
// suite starts five child processes once and shares them: a target server, a SOCKS5 and a SOCKS4
// server, and two HTTP proxies, one of them without a login. Each test gets its own control, pool,
// result and log, sets the proxy fields, then calls get() on the target's /headers page, which
// echoes the request it received. The echoed body and the X-Test-Proxy response field then show
// the route taken.
class HttpProxyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // All five objects exist before the first assertion, because a failed ASSERT leaves this
        // function at once and the teardown deletes all five.
        target = new ChildProcess;
        proxy = new ChildProcess;
        openProxy = new ChildProcess;
        socks = new ChildProcess;
        socks4 = new ChildProcess;
        ASSERT_TRUE(startTestServer(*target));
        ASSERT_TRUE(socks4->start({pythonExe(), "-u", supportScript("http_socks4_server.py"), "--user", "s4user"}, true));
        ASSERT_TRUE(startProxyServer(*proxy, {"--user", "pxuser", "--password", "pxpw"}));
        ASSERT_TRUE(startProxyServer(*openProxy));
        int port = freePort();
        // microsocks takes its port on the command line, so a free one is picked first and stored
        // with setPort for later port() calls. The wait keeps the first test from connecting too
        // early.
        ASSERT_TRUE(socks->start({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "sockuser",
                                  "-P", "sockpw"},
                                 false));
        socks->setPort(port);
        ASSERT_TRUE(socks->waitUntilListening());
    }
    static void TearDownTestSuite() {
        delete target;
        delete proxy;
        delete openProxy;
        delete socks;
        delete socks4;
    }
    void SetUp() override {
        setUpLikeEngine(control);
        url = baseUrl(target->port()) + "/headers";
    }
    void useSocks(const char* user, const char* pw) {
        control.put_SocksVersion(5);
        control.put_SocksHostname(XString("127.0.0.1"));
        control.put_SocksPort(socks->port());
        control.put_SocksUsername(XString(user));
        control.put_SocksPassword(XString(pw));
    }
    // A missing field and a value other than "yes" both count as not proxied.
    bool viaTestProxy() {
        StringBuffer v;
        return result.getHeaderField("X-Test-Proxy", v) && v.equals("yes");
    }
    static ChildProcess* target;
    static ChildProcess* proxy;
    static ChildProcess* openProxy;
    static ChildProcess* socks;
    static ChildProcess* socks4;
    std::string url;
    HttpControl control;
    HttpConnPool pool;
    HttpResult result;
    RecordingLog log;
    std::string body;
};
ChildProcess* HttpProxyTest::target = nullptr;
ChildProcess* HttpProxyTest::proxy = nullptr;
ChildProcess* HttpProxyTest::openProxy = nullptr;
ChildProcess* HttpProxyTest::socks = nullptr;
ChildProcess* HttpProxyTest::socks4 = nullptr;

TEST_F(HttpProxyTest, SocksVersionSetting) {
    HttpControl c;
    EXPECT_EQ(c.get_SocksVersion(), 0);
    EXPECT_EQ(c.get_SocksPort(), 1080);
    for (int v : {4, 5}) {
        c.put_SocksVersion(v);
        EXPECT_EQ(c.get_SocksVersion(), v);
    }
    // Anything but 4 or 5 reads back as 0, the same value as a new control has.
    for (int v : {0, 6, -1, 3}) {
        c.put_SocksVersion(v);
        EXPECT_EQ(c.get_SocksVersion(), 0);
    }
}

TEST_F(HttpProxyTest, Socks5WithLogin) {
    useSocks("sockuser", "sockpw");
    ASSERT_TRUE(get(pool, control, url, body, result, log)) << log.text();
    EXPECT_EQ(result.m_statusCode, 200);
    // SOCKS only carries the bytes, so Host must name the target's port and not the SOCKS port.
    EXPECT_EQ(body.find("Host: 127.0.0.1:" + std::to_string(target->port())), 0u) << body;
}

// A refused SOCKS login gives no HTTP response at all, so get() itself fails, unlike the 407 of an
// HTTP proxy.
TEST_F(HttpProxyTest, Socks5WrongPasswordFails) {
    useSocks("sockuser", "nope");
    EXPECT_FALSE(get(pool, control, url, body, result, log));
    EXPECT_TRUE(log.contains("error:HTTP request failed.")) << log.text();
    EXPECT_EQ(log.text().find("nope"), std::string::npos) << "a password reached the log";
}

TEST_F(HttpProxyTest, Socks4WithUserId) {
    control.put_SocksVersion(4);
    control.put_SocksHostname(XString("127.0.0.1"));
    control.put_SocksPort(socks4->port());
    control.put_SocksUsername(XString("s4user"));
    // SOCKS4 has a user id but no password field, so a password left in the settings must do no
    // harm.
    control.put_SocksPassword(XString("ignored"));
    ASSERT_TRUE(get(pool, control, url, body, result, log)) << log.text();
    EXPECT_EQ(result.m_statusCode, 200);

    control.put_SocksUsername(XString("someone"));
    RecordingLog refused;
    // The pool is the one that just served s4user. The refusal can only come if a connection
    // opened for that user is not reused for "someone".
    EXPECT_FALSE(get(pool, control, url, body, result, refused));
    EXPECT_TRUE(refused.contains("error:HTTP request failed.")) << refused.text();
}

TEST_F(HttpProxyTest, HttpProxyWithLogin) {
    control.m_proxy.setFromUtf8("127.0.0.1:" + std::to_string(proxy->port()));
    control.m_proxyLogin.setFromUtf8("pxuser");
    control.m_proxyPassword.setFromUtf8("pxpw");
    ASSERT_TRUE(get(pool, control, url, body, result, log)) << log.text();
    EXPECT_EQ(result.m_statusCode, 200);
    EXPECT_TRUE(viaTestProxy()) << result.m_responseHeader.str();
    // The proxy passes the request's own fields on in their order (less
    // Connection, which a proxy consumes).
    size_t a = body.find("\nAccept: */*\n"), ua = body.find(std::string("\nUser-Agent: ") + kUserAgent + "\n");
    size_t cs = body.find("\nAccept-Charset: "), al = body.find("\nAccept-Language: ");
    // npos is the largest size_t, so this chain also proves that all four fields were found:
    // without Accept-Charset, cs is npos and cs < al fails.
    EXPECT_TRUE(a < ua && ua < cs && cs < al && al != std::string::npos) << body;
    // The body shows what reached the target, and the proxy's password must stop at the proxy.
    EXPECT_EQ(body.find("pxpw"), std::string::npos);

    control.m_proxyPassword.setFromUtf8("bad");
    // A 407 is a complete response, so get() succeeds and the refusal shows only in the status.
    ASSERT_TRUE(get(pool, control, url, body, result, log));
    EXPECT_EQ(result.m_statusCode, 407);
}

TEST_F(HttpProxyTest, SocksTakesPrecedenceOverHttpProxy) {
    // This proxy asks for no login, so a request sent to it by mistake would succeed and be given
    // away by its mark.
    control.m_proxy.setFromUtf8("127.0.0.1:" + std::to_string(openProxy->port()));
    useSocks("sockuser", "sockpw");
    ASSERT_TRUE(get(pool, control, url, body, result, log)) << log.text();
    EXPECT_EQ(result.m_statusCode, 200);
    EXPECT_FALSE(viaTestProxy());
}

TEST_F(HttpProxyTest, EnvironmentIsNeverRead) {
    std::string proxyUrl = "http://127.0.0.1:" + std::to_string(openProxy->port());
    const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* n : names) setenv(n, proxyUrl.c_str(), 1);
    ASSERT_TRUE(get(pool, control, url, body, result, log)) << log.text();
    EXPECT_FALSE(viaTestProxy()) << "a proxy variable of the environment was used";

    // Nor does no_proxy keep a configured proxy out.
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
    control.m_proxy.setFromUtf8("127.0.0.1:" + std::to_string(openProxy->port()));
    ASSERT_TRUE(get(pool, control, url, body, result, log)) << log.text();
    EXPECT_TRUE(viaTestProxy());
    // The environment belongs to the whole process, so the variables are removed before later
    // tests run.
    for (const char* n : names) unsetenv(n);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
}

} // namespace
