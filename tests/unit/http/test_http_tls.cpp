// https against a test CA made here with the openssl command: verified with
// the CA given in the settings, refused against the system store and for a
// host name the certificate does not carry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "http_test_support.h"

using namespace httptest;

namespace {

class HttpTlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/webkeep_tls_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = new std::string(tmpl);
        const std::string d = *dir;
        std::ofstream(d + "/ext.cnf") << "subjectAltName=IP:127.0.0.1\n";
        const std::string q = " >/dev/null 2>&1";
        const std::string cmds[] = {
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=webkeep-test-ca -keyout " + d +
                "/ca.key -out " + d + "/ca.pem" + q,
            "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + d + "/srv.key -out " + d +
                "/srv.csr" + q,
            "openssl x509 -req -days 2 -in " + d + "/srv.csr -CA " + d + "/ca.pem -CAkey " + d +
                "/ca.key -CAcreateserial -extfile " + d + "/ext.cnf -out " + d + "/srv.pem" + q,
        };
        for (const std::string& c : cmds) ASSERT_EQ(std::system(c.c_str()), 0) << c;
        server = new ChildProcess;
        proxy = new ChildProcess;
        ASSERT_TRUE(startTestServer(*server, {"--cert", d + "/srv.pem", "--key", d + "/srv.key"}));
        ASSERT_TRUE(startProxyServer(*proxy, {"--user", "pxuser", "--password", "pxpw"}));
    }
    static void TearDownTestSuite() {
        delete server;
        delete proxy;
        if (dir) std::system(("rm -rf " + *dir).c_str());
        delete dir;
    }
    void SetUp() override {
        setUpLikeEngine(control);
        control.m_caFile.setString(*dir + "/ca.pem");
        url = baseUrl(server->port(), "https") + "/headers";
    }
    static std::string* dir;
    static ChildProcess* server;
    static ChildProcess* proxy;
    std::string url;
    HttpControl control;
    HttpConnPool pool;
    HttpResult result;
    RecordingLog log;
    std::string body;
};
std::string* HttpTlsTest::dir = nullptr;
ChildProcess* HttpTlsTest::server = nullptr;
ChildProcess* HttpTlsTest::proxy = nullptr;

TEST_F(HttpTlsTest, VerifiedAgainstTheGivenCa) {
    ASSERT_TRUE(get(pool, control, url, body, result, log)) << log.text();
    EXPECT_EQ(result.m_statusCode, 200);
    std::vector<std::string> l = lines(body);
    ASSERT_EQ(l.size(), 7u) << body;
    EXPECT_EQ(l[1], "Accept: */*");
    EXPECT_EQ(l[2], "Connection: Keep-Alive");
    EXPECT_EQ(l[3], std::string("User-Agent: ") + kUserAgent);
}

TEST_F(HttpTlsTest, UnknownCaIsRefused) {
    control.m_caFile.clear();  // the system store does not know the test CA
    EXPECT_FALSE(get(pool, control, url, body, result, log));
    EXPECT_TRUE(log.contains("error:HTTP request failed.")) << log.text();
    EXPECT_TRUE(log.contains("certificate")) << log.text();
    EXPECT_TRUE(body.empty());
}

TEST_F(HttpTlsTest, HostNameNotInTheCertificateIsRefused) {
    EXPECT_FALSE(get(pool, control, baseUrl(server->port(), "https").replace(8, 9, "localhost") + "/headers", body,
                     result, log));
    EXPECT_TRUE(log.contains("error:HTTP request failed.")) << log.text();
    EXPECT_TRUE(log.contains("localhost")) << log.text();
}

TEST_F(HttpTlsTest, ThroughAnHttpProxyTunnel) {
    control.m_proxy.setFromUtf8("127.0.0.1:" + std::to_string(proxy->port()));
    control.m_proxyLogin.setFromUtf8("pxuser");
    control.m_proxyPassword.setFromUtf8("pxpw");
    ASSERT_TRUE(get(pool, control, url, body, result, log)) << log.text();
    EXPECT_EQ(result.m_statusCode, 200);
    EXPECT_EQ(result.m_responseHeader.str().find("Connection established"), std::string::npos);
    EXPECT_EQ(lines(body).size(), 7u) << body;
}

// Over TLS too (where a transfer may wait for a connection that might multiplex),
// the GET waited for progresses while every other one to its host is held back.
TEST_F(HttpTlsTest, TheGetWaitedForProgressesWhileTheOthersAreHeldBack) {
    pool.setMaxUnusedBodyBytes(64 * 1024);
    const std::string base = baseUrl(server->port(), "https");
    std::vector<std::string> urls;
    for (int i = 0; i < 9; ++i) urls.push_back(base + "/bytes?size=1048576&seed=t" + std::to_string(i));
    for (const std::string& u : urls) pool.prefetch(u.c_str(), control, log);
    for (size_t i = urls.size(); i-- > 0;) {
        ASSERT_TRUE(get(pool, control, urls[i], body, result, log)) << urls[i] << "\n" << log.text();
        EXPECT_EQ(body.size(), 1048576u) << urls[i];
        EXPECT_EQ(body.compare(0, 11, "t" + std::to_string(i) + "-0000000\n"), 0) << urls[i];
    }
    EXPECT_EQ(pool.numPrefetched(), 0u);
}

} // namespace
