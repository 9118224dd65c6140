// The two cache call points around each GET: lookup before (fresh hits served
// without a request, expired ones revalidated), store after a 200.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "http_test_support.h"
#include "http/HttpCacheHooks.h"

using namespace httptest;

namespace {

// An in-memory stand-in for the disk cache, recording every call.
class MemoryCache : public HttpCacheHooks {
public:
    struct Entry {
        std::string header, body, etag, ims;
        bool expired = false;
    };
    bool fetch = true, update = true;
    std::map<std::string, Entry> entries;
    std::vector<std::string> calls;

    bool cacheFetchOn() const override { return fetch; }
    bool cacheUpdateOn() const override { return update; }
    bool checkHttpCache(const char* url, HttpControl&, StringBuffer& headerText, DataBuffer& body, bool& expired,
                        StringBuffer& etag, StringBuffer& ims, LogBase&) override {
        calls.push_back(std::string("check ") + url);
        auto it = entries.find(url);
        if (it == entries.end()) return false;
        headerText.setString(it->second.header);
        body.clear();
        body.append(it->second.body);
        expired = it->second.expired;
        if (expired) {
            etag.setString(it->second.etag);
            ims.setString(it->second.ims);
        }
        return true;
    }
    void updateCache(HttpControl&, HttpResult& result, DataBuffer& body, const char* url, LogBase&) override {
        calls.push_back("update " + std::to_string(result.m_statusCode) + " " + url);
        Entry e;
        StringBuffer h;
        result.getHeaderText(h);
        e.header = h.str();
        e.body = body.toString();
        entries[url] = e;
    }
    void renewExpiration(HttpControl&, HttpResult& result, const char* url, LogBase&) override {
        StringBuffer etag;
        result.getHeaderField("ETag", etag);
        calls.push_back(std::string("renew ") + url + " " + etag.str());
    }
};

class HttpCacheHooksTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        auto c = std::make_unique<MemoryCache>();
        cache = c.get();
        control.setCacheHooks(std::move(c));
    }
    MemoryCache* cache = nullptr;
};

TEST_F(HttpCacheHooksTest, MissIsFetchedAndStored) {
    const std::string url = base + "/etag";
    ASSERT_TRUE(get(pool, control, url, body, result, log)) << log.text();
    EXPECT_EQ(body, "fresh body");
    EXPECT_FALSE(result.m_bodyFromCache);
    EXPECT_EQ(cache->calls, (std::vector<std::string>{"check " + url, "update 200 " + url}));
    EXPECT_NE(cache->entries[url].header.find("ETag: \"v1\""), std::string::npos);
    EXPECT_EQ(cache->entries[url].body, "fresh body");
}

TEST_F(HttpCacheHooksTest, FreshHitSendsNoRequest) {
    const std::string url = base + "/never-asked.htm";
    cache->entries[url] = {"Content-Type: text/plain", "from cache", "", "", false};
    ASSERT_TRUE(get(pool, control, url, body, result, log));
    EXPECT_EQ(body, "from cache");
    EXPECT_TRUE(result.m_bodyFromCache);
    StringBuffer ct;
    EXPECT_TRUE(result.getHeaderField("Content-Type", ct));
    for (const std::string& l : serverRequests()) EXPECT_NE(l.rfind("/never-asked.htm", 0), 0u);
}

TEST_F(HttpCacheHooksTest, ExpiredHitIsRevalidated) {
    struct Case {
        std::string etag, ims, expectSent;
    };
    const Case cases[] = {
        {"\"v1\"", "Sat, 01 Jan 2000 00:00:00 +0000", "If-None-Match: \"v1\""},
        {"", "Sat, 01 Jan 2000 00:00:00 +0000", "If-Modified-Since: Sat, 01 Jan 2000 00:00:00 +0000"},
    };
    for (const Case& c : cases) {
        const std::string url = base + "/etag";
        cache->entries[url] = {"ETag: \"v1\"", "old body", c.etag, c.ims, true};
        cache->calls.clear();
        ASSERT_TRUE(get(pool, control, url, body, result, log)) << log.text();
        EXPECT_EQ(body, "old body");
        EXPECT_TRUE(result.m_bodyFromCache);
        EXPECT_EQ(result.m_statusCode, 304);
        EXPECT_EQ(cache->calls, (std::vector<std::string>{"check " + url, "renew " + url + " \"v1\""}));
        EXPECT_TRUE(log.contains("info:Updating cache entry with new expiration."));
    }
    // What the server was sent, checked through the header echo.
    const std::string echo = base + "/headers";
    cache->entries[echo] = {"", "", "\"abc\"", "", true};
    ASSERT_TRUE(get(pool, control, echo, body, result, log));
    EXPECT_NE(body.find("\nIf-None-Match: \"abc\"\n"), std::string::npos) << body;
    cache->entries[echo] = {"", "", "", "Sat, 01 Jan 2000 00:00:00 +0000", true};
    ASSERT_TRUE(get(pool, control, echo, body, result, log));
    EXPECT_NE(body.find("\nIf-Modified-Since: Sat, 01 Jan 2000 00:00:00 +0000\n"), std::string::npos) << body;
}

TEST_F(HttpCacheHooksTest, SwitchesAndStatusDecideTheCalls) {
    cache->fetch = false;
    cache->update = false;
    ASSERT_TRUE(get(pool, control, base + "/etag", body, result, log));
    EXPECT_TRUE(cache->calls.empty());

    cache->fetch = true;
    cache->update = true;
    ASSERT_TRUE(get(pool, control, base + "/basic", body, result, log));  // 401
    EXPECT_EQ(cache->calls, (std::vector<std::string>{"check " + base + "/basic"}));
}

TEST_F(HttpCacheHooksTest, EachRedirectHopIsLookedUpByItsOwnAddress) {
    const std::string first = base + "/dir/redirect?loc=/etag";
    ASSERT_TRUE(get(pool, control, first, body, result, log));
    EXPECT_EQ(cache->calls, (std::vector<std::string>{"check " + first, "check " + base + "/etag",
                                                      "update 200 " + base + "/etag"}));
}

TEST_F(HttpCacheHooksTest, ResponsesThatSetCookiesFollowTheSetting) {
    const std::string url = base + "/setcookie";
    control.m_cacheCookieResponses = false;
    ASSERT_TRUE(get(pool, control, url, body, result, log));
    EXPECT_EQ(cache->calls, (std::vector<std::string>{"check " + url}));
    control.m_cacheCookieResponses = true;
    cache->calls.clear();
    ASSERT_TRUE(get(pool, control, url, body, result, log));
    EXPECT_EQ(cache->calls, (std::vector<std::string>{"check " + url, "update 200 " + url}));
}

} // namespace
