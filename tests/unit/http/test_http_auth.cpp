// Web-site login: Basic and Digest answered only when the server asks, and only
// to the scheme, host and port of the page being captured.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http_test_support.h"

using namespace httptest;

namespace {

class HttpAuthTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        site = new ChildProcess;
        other = new ChildProcess;
        ASSERT_TRUE(startTestServer(*site));
        ASSERT_TRUE(startTestServer(*other));
    }
    static void TearDownTestSuite() {
        delete site;
        delete other;
        site = other = nullptr;
    }
    void SetUp() override {
        setUpLikeEngine(control);
        siteBase = baseUrl(site->port());
        otherBase = baseUrl(other->port());
        ASSERT_TRUE(control.setSiteAuthOrigin((siteBase + "/index.htm").c_str()));
        control.m_login.setFromUtf8("alice");
        control.m_password.setFromUtf8("secret");
        before = requestsOf(*site).size();
        beforeOther = requestsOf(*other).size();
    }
    static std::vector<std::string> requestsOf(ChildProcess& p) { return serverRequestsAt(baseUrl(p.port())); }
    // Requests that reached p since SetUp.
    std::vector<std::string> newRequests(ChildProcess& p, size_t from) {
        std::vector<std::string> all = requestsOf(p);
        return std::vector<std::string>(all.begin() + long(std::min(from, all.size())), all.end());
    }
    static ChildProcess* site;
    static ChildProcess* other;
    std::string siteBase, otherBase;
    size_t before = 0, beforeOther = 0;
    HttpControl control;
    HttpConnPool pool;
    HttpResult result;
    RecordingLog log;
    std::string body;
};
ChildProcess* HttpAuthTest::site = nullptr;
ChildProcess* HttpAuthTest::other = nullptr;

TEST_F(HttpAuthTest, SiteOrigin) {
    EXPECT_EQ(control.m_siteAuthOrigin.str(), "http://127.0.0.1:" + std::to_string(site->port()));
    HttpControl c;
    EXPECT_TRUE(c.setSiteAuthOrigin("HTTPS://Example.ORG/a/b?c"));
    EXPECT_EQ(c.m_siteAuthOrigin.str(), "https://example.org:443");
    EXPECT_FALSE(c.setSiteAuthOrigin("ftp://example.org/"));
    EXPECT_TRUE(c.m_siteAuthOrigin.isEmpty());
}

TEST_F(HttpAuthTest, RightAndWrongPasswords) {
    struct Case {
        const char* path;
        const char* password;
        int status;
    };
    const Case cases[] = {
        {"/basic", "secret", 200}, {"/basic", "wrong", 401},
        {"/digest", "secret", 200}, {"/digest", "wrong", 401},
    };
    for (const Case& c : cases) {
        control.m_password.setFromUtf8(c.password);
        ASSERT_TRUE(get(pool, control, siteBase + c.path, body, result, log)) << log.text();
        EXPECT_EQ(result.m_statusCode, c.status) << c.path << " " << c.password;
        if (c.status == 200) {
            EXPECT_EQ(body, std::string(c.path + 1) + " ok");
        }
    }
}

TEST_F(HttpAuthTest, LoginSentOnlyAfterTheServerAsks) {
    ASSERT_TRUE(get(pool, control, siteBase + "/basic", body, result, log));
    EXPECT_EQ(result.m_statusCode, 200);
    std::vector<std::string> req = newRequests(*site, before);
    ASSERT_EQ(req.size(), 2u);
    EXPECT_EQ(req[0], "/basic\t\t");  // first try carries no Authorization
    EXPECT_EQ(req[1], "/basic\tBasic YWxpY2U6c2VjcmV0\t");

    // A page that asks for nothing never sees the login.
    ASSERT_TRUE(get(pool, control, siteBase + "/plain.htm", body, result, log));
    req = newRequests(*site, before);
    EXPECT_EQ(req.back(), "/plain.htm\t\t");
}

TEST_F(HttpAuthTest, DomainIsSentBeforeTheLogin) {
    control.m_loginDomain.setFromUtf8("CORP");
    ASSERT_TRUE(get(pool, control, siteBase + "/basic", body, result, log));
    EXPECT_EQ(result.m_statusCode, 401);
    std::vector<std::string> req = newRequests(*site, before);
    ASSERT_EQ(req.size(), 2u);
    // base64 of "CORP\alice:secret"
    EXPECT_EQ(req[1], "/basic\tBasic Q09SUFxhbGljZTpzZWNyZXQ=\t");
}

TEST_F(HttpAuthTest, AnotherHostNeverReceivesTheLogin) {
    ASSERT_TRUE(get(pool, control, otherBase + "/basic", body, result, log));
    EXPECT_EQ(result.m_statusCode, 401);
    ASSERT_TRUE(get(pool, control, otherBase + "/digest", body, result, log));
    EXPECT_EQ(result.m_statusCode, 401);
    for (const std::string& l : newRequests(*other, beforeOther)) EXPECT_EQ(l.find("\t\t"), l.find('\t')) << l;
}

TEST_F(HttpAuthTest, NorAfterARedirectToAnotherHost) {
    std::string to = otherBase + "/basic";
    ASSERT_TRUE(get(pool, control, siteBase + "/dir/redirect?loc=" + to, body, result, log)) << log.text();
    EXPECT_TRUE(result.m_wasRedirected);
    EXPECT_EQ(result.m_finalUrl.str(), to);
    EXPECT_EQ(result.m_statusCode, 401);
    std::vector<std::string> req = newRequests(*other, beforeOther);
    ASSERT_FALSE(req.empty());
    for (const std::string& l : req) EXPECT_EQ(l, "/basic\t\t");

    // A redirect within the site keeps answering the site's challenge.
    ASSERT_TRUE(get(pool, control, siteBase + "/dir/redirect?loc=/digest", body, result, log));
    EXPECT_EQ(result.m_statusCode, 200);
    EXPECT_EQ(body, "digest ok");
}

TEST_F(HttpAuthTest, NoSiteOriginNoLogin) {
    control.m_siteAuthOrigin.clear();
    ASSERT_TRUE(get(pool, control, siteBase + "/basic", body, result, log));
    EXPECT_EQ(result.m_statusCode, 401);
    for (const std::string& l : newRequests(*site, before)) EXPECT_EQ(l, "/basic\t\t");
}

TEST_F(HttpAuthTest, LoginInTheAddressServesThatRequestOnly) {
    control.m_password.setFromUtf8("wrong");  // the site login would fail
    std::string withLogin = "http://alice:secret@127.0.0.1:" + std::to_string(site->port()) + "/basic";
    ASSERT_TRUE(get(pool, control, withLogin, body, result, log)) << log.text();
    EXPECT_EQ(result.m_statusCode, 200);
    EXPECT_EQ(control.m_login.utf8(), "alice");
    EXPECT_EQ(control.m_password.utf8(), "wrong");
    // The next request without one is back to the site login.
    ASSERT_TRUE(get(pool, control, siteBase + "/basic", body, result, log));
    EXPECT_EQ(result.m_statusCode, 401);
    // Nor is the password of the address written to the log.
    EXPECT_EQ(log.text().find("secret"), std::string::npos) << log.text();
}

} // namespace
