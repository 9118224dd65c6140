// GETs asked for ahead of time (HttpConnPool::prefetch) against a real server on
// 127.0.0.1: taken one after another, they answer and log exactly what the same
// GETs made one after another do, whatever order they end in; each is sent once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http_test_support.h"
#include "http/HttpCacheHooks.h"

using namespace httptest;

namespace {

using HttpPrefetchTest = ServerTest;

struct Outcome {
    bool ok = false;
    std::string body;
    int status = 0;
    std::string finalUrl;
    int redirects = 0;
    bool fromCache = false;
};

bool operator==(const Outcome& a, const Outcome& b) {
    return a.ok == b.ok && a.body == b.body && a.status == b.status && a.finalUrl == b.finalUrl &&
           a.redirects == b.redirects && a.fromCache == b.fromCache;
}

// The paths of the table: a slow body, redirects (one relative), a redirect loop
// past the limit, a login challenge, a stalled body past the read time-out, a body
// past the size limit, an address that does not parse, and plain ones. The stalled
// body's header brings the floor rate's worth for one time-out, so that only the
// idle time-out can end it, whenever it is looked at.
std::vector<std::string> kPaths(const std::string& base, uint32_t readTimeoutMs) {
    return {
        base + "/trickle?n=4&ms=80",
        base + "/redirect?code=302&loc=/after-redirect",
        base + "/plain-a",
        base + "/loop/0",
        base + "/basic",
        base + "/stall?pad=" + std::to_string(httplimits::kMinBytesPerSecond * readTimeoutMs / 1000),
        base + "/headers",
        "http://[not an address/",
        base + "/redirect?code=301&loc=" + base + "/trickle%3Fn%3D2%26ms%3D50",
        base + "/plain-b",
    };
}

std::vector<Outcome> takeAll(HttpConnPool& pool, HttpControl& control, const std::vector<std::string>& urls,
                             RecordingLog& log) {
    std::vector<Outcome> out;
    for (const std::string& u : urls) {
        HttpResult r;
        Outcome o;
        o.ok = get(pool, control, u, o.body, r, log);
        o.status = r.m_statusCode;
        o.finalUrl = r.m_finalUrl.str();
        o.redirects = r.m_numRedirects;
        o.fromCache = r.m_bodyFromCache;
        out.push_back(o);
    }
    return out;
}

TEST_F(HttpPrefetchTest, TakenInOrderTheyAnswerAndLogAsGetsMadeOneAfterAnother) {
    // Short enough to time out /stall soon, long enough for a loaded server's trickles.
    control.m_readTimeoutMs = static_cast<uint32_t>(testDeadline(2000).count());
    control.m_maxBodyBytes = 100;  // /headers answers more than this
    const std::vector<std::string> urls = kPaths(base, control.m_readTimeoutMs);

    RecordingLog oneByOne;
    std::vector<Outcome> expected = takeAll(pool, control, urls, oneByOne);
    const std::vector<std::string> requestsOneByOne = serverRequests();

    // A second server, so that the request logs compare.
    ChildProcess second;
    ASSERT_TRUE(startTestServer(second));
    const std::string base2 = baseUrl(second.port());
    std::vector<std::string> urls2 = kPaths(base2, control.m_readTimeoutMs);
    HttpConnPool pool2;
    RecordingLog ahead;
    for (const std::string& u : urls2) pool2.prefetch(u.c_str(), control, ahead);
    EXPECT_EQ(ahead.lines.size(), 0u);  // nothing logged until taken
    std::vector<Outcome> got = takeAll(pool2, control, urls2, ahead);
    EXPECT_EQ(pool2.numPrefetched(), 0u);

    std::string oneByOneText = oneByOne.text(), aheadText = ahead.text();
    for (size_t at; (at = oneByOneText.find(base)) != std::string::npos;) oneByOneText.replace(at, base.size(), "BASE");
    for (size_t at; (at = aheadText.find(base2)) != std::string::npos;) aheadText.replace(at, base2.size(), "BASE");
    EXPECT_EQ(aheadText, oneByOneText);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        got[i].finalUrl = got[i].finalUrl.empty() ? "" : got[i].finalUrl.substr(base2.size());
        expected[i].finalUrl = expected[i].finalUrl.empty() ? "" : expected[i].finalUrl.substr(base.size());
        if (urls[i].find("/headers") == std::string::npos && urls[i].find("/trickle") == std::string::npos &&
            urls[i].find("redirect") == std::string::npos)
            got[i].body = expected[i].body;  // the test server names its own port in some bodies
        EXPECT_TRUE(got[i] == expected[i]) << urls[i];
    }
    // The same requests, each sent once (the order they reach the server may differ).
    std::vector<std::string> a = requestsOneByOne, b = serverRequestsAt(base2);
    for (std::string& l : a)
        for (size_t at; (at = l.find(base)) != std::string::npos;) l.replace(at, base.size(), "BASE");
    for (std::string& l : b)
        for (size_t at; (at = l.find(base2)) != std::string::npos;) l.replace(at, base2.size(), "BASE");
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(b, a);
}

TEST_F(HttpPrefetchTest, AnAddressIsTakenOnceAndAskedForOnceWhileWaiting) {
    const std::string url = base + "/once";
    pool.prefetch(url.c_str(), control, log);
    pool.prefetch(url.c_str(), control, log);  // already waiting: not asked for again
    EXPECT_EQ(pool.numPrefetched(), 1u);
    ASSERT_TRUE(get(pool, control, url, body, result, log));
    EXPECT_EQ(body, "path=/once");
    EXPECT_EQ(serverRequests().size(), 1u);
    // Taken: a second GET is a request of its own.
    ASSERT_TRUE(get(pool, control, url, body, result, log));
    EXPECT_EQ(serverRequests().size(), 2u);
}

TEST_F(HttpPrefetchTest, ArrivalHookSeesTheBodyBeforeItIsTaken) {
    std::vector<std::string> seen;
    const std::string first = base + "/hook-first";
    const std::string second = base + "/hook-second";
    pool.prefetch(first.c_str(), control, log, [&](bool ok, const DataBuffer& b, const HttpResult& r) {
        seen.push_back(std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()));
        EXPECT_TRUE(ok);
        EXPECT_EQ(r.m_statusCode, 200);
        // What the body names is asked for at once.
        pool.prefetch(second.c_str(), control, log);
    });
    ASSERT_TRUE(get(pool, control, first, body, result, log));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "path=/hook-first");
    EXPECT_EQ(pool.numPrefetched(), 1u);
    ASSERT_TRUE(get(pool, control, second, body, result, log));
    EXPECT_EQ(body, "path=/hook-second");
    EXPECT_EQ(serverRequests().size(), 2u);
}

TEST_F(HttpPrefetchTest, CancelledGetsAreNotTaken) {
    const std::string url = base + "/cancelled";
    pool.prefetch(url.c_str(), control, log);
    pool.cancelPrefetches();
    EXPECT_EQ(pool.numPrefetched(), 0u);
    RecordingLog later;
    ASSERT_TRUE(get(pool, control, url, body, result, later));
    EXPECT_EQ(body, "path=/cancelled");
}

// The body the test server's /bytes route sends for size and seed.
std::string patternBody(size_t size, const std::string& seed) {
    std::string out;
    char num[16];
    for (int i = 0; out.size() < size; ++i) {
        std::snprintf(num, sizeof num, "-%07d\n", i);
        out += seed + num;
    }
    out.resize(size);
    return out;
}

// Bodies fetched ahead are held back at the cap while the owner is busy, however
// large they are and whether or not they come compressed, and still come out whole
// and in order; a transfer held back longer than the read time-out is not timed out
// for it.
TEST_F(HttpPrefetchTest, BodiesHeldAheadStayWithinTheCapAndComeOutWhole) {
    constexpr size_t kCap = 256 * 1024;
    constexpr size_t kBody = 1024 * 1024;
    constexpr size_t kBlock = 1024 * 1024;  // what one transfer may receive past the cap
    // Long enough for a loaded server to start five such bodies at once.
    const int readMs = static_cast<int>(testDeadline(3000).count());
    control.m_readTimeoutMs = readMs;
    pool.setMaxUnusedBodyBytes(kCap);

    // The first is slow (longer in all than the time-out, never idle for it), so
    // the others are held back meanwhile; then the owner takes its time over each.
    const int pieces = readMs / 200 + 3;
    std::vector<std::string> urls = {base + "/trickle?n=" + std::to_string(pieces) + "&ms=200&size=100"};
    std::vector<std::string> expected = {std::string(size_t(pieces) * 100, 'x')};
    for (int i = 0; i < 5; ++i) {
        // Every other body gzip-encoded: held back in the middle of its decoding.
        const std::string seed = "b" + std::to_string(i);
        urls.push_back(base + "/bytes?size=" + std::to_string(kBody) + "&seed=" + seed + (i % 2 ? "&gzip=1" : ""));
        expected.push_back(patternBody(kBody, seed));
    }
    for (const std::string& u : urls) pool.prefetch(u.c_str(), control, log);
    for (size_t i = 0; i < urls.size(); ++i) {
        ASSERT_TRUE(get(pool, control, urls[i], body, result, log)) << urls[i] << "\n" << log.text();
        EXPECT_EQ(result.m_statusCode, 200);
        EXPECT_TRUE(body == expected[i]) << urls[i] << ": " << body.size() << " bytes";
        EXPECT_LE(pool.peakUnusedBodyBytes(), kCap + kBlock) << "after " << urls[i];
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(log.text().find("Timed out"), std::string::npos) << log.text();
    EXPECT_EQ(pool.numPrefetched(), 0u);
    std::vector<std::string> requests = serverRequests();
    EXPECT_EQ(requests.size(), urls.size());
}

// The time the owner spends away from the pool, on what it took, is a pause of
// every transfer under way: none is read meanwhile, so none is timed out for it.
// A server that answers later than the time-out, but within it of the owner's
// return, has not kept the owner waiting for that long.
TEST_F(HttpPrefetchTest, TimeAwayFromThePoolDoesNotCountTowardTheReadTimeOut) {
    const int readMs = static_cast<int>(testDeadline(3000).count());
    control.m_readTimeoutMs = readMs;
    const std::string late = base + "/late?ms=" + std::to_string(readMs * 3 / 2);
    const std::string first = base + "/first";
    pool.prefetch(late.c_str(), control, log);
    // Its request goes out while the owner waits for this one.
    ASSERT_TRUE(get(pool, control, first, body, result, log)) << log.text();
    std::this_thread::sleep_for(std::chrono::milliseconds(readMs * 5 / 4));
    ASSERT_TRUE(get(pool, control, late, body, result, log)) << log.text();
    EXPECT_EQ(body, "late");
    EXPECT_EQ(serverRequests().size(), 2u);
}

// A disk cache that never answers a lookup (every GET goes to the server) and
// records what each GET stores.
class StoreRecorder : public HttpCacheHooks {
public:
    std::vector<std::pair<std::string, std::string>> stored;  // address, body

    bool cacheFetchOn() const override { return true; }
    bool cacheUpdateOn() const override { return true; }
    bool checkHttpCache(const char*, HttpControl&, StringBuffer&, DataBuffer&, bool&, StringBuffer&, StringBuffer&,
                        LogBase&) override {
        return false;
    }
    void updateCache(HttpControl&, HttpResult&, DataBuffer& body, const char* url, LogBase&) override {
        stored.emplace_back(url, body.toString());
    }
    void renewExpiration(HttpControl&, HttpResult&, const char*, LogBase&) override {}
};

// A server drops a connection whose client has taken nothing for a while (a send
// time-out). A transfer held back that its server dropped is made again, once, when
// it is taken (through a redirect, only the hop that failed): every body comes out
// whole, each GET logs what the same GET made one after another logs, the hook
// runs once, with the body of the attempt that succeeded, and the disk cache gets
// only whole bodies. A body with no declared length, ended where the server closes
// the connection, looks whole when dropped: held back, it is made again all the same.
TEST_F(HttpPrefetchTest, TransfersDroppedWhileHeldBackAreMadeAgainWhenTaken) {
    struct Case {
        const char* name;
        const char* query;  // added to each /impatient address
        bool cache;
    };
    const Case cases[] = {
        {"declared length", "", false},
        {"ended by the close, cache on", "&close=1", true},
    };
    constexpr size_t kBody = 1024 * 1024;
    // Long enough that a loaded machine reads a transfer not held back well within it.
    const int patienceMs = static_cast<int>(testDeadline(1000).count());
    const std::string ms = std::to_string(patienceMs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A server of its own: its count of dropped connections starts at none.
        ChildProcess server;
        ASSERT_TRUE(startTestServer(server));
        const std::string base = baseUrl(server.port());
        HttpControl control;
        setUpLikeEngine(control);
        StoreRecorder* cache = nullptr;
        if (c.cache) {
            auto hooks = std::make_unique<StoreRecorder>();
            cache = hooks.get();
            control.setCacheHooks(std::move(hooks));
        }
        control.m_readTimeoutMs = static_cast<uint32_t>(testDeadline(30000).count());
        HttpConnPool pool;
        pool.setMaxUnusedBodyBytes(64 * 1024);
        // The first answers once the server has given up on three of those held back
        // (five are under way), or after a bound for a wait that should not come to it.
        std::vector<std::string> urls = {base + "/late?drops=3&ms=" + std::to_string(testDeadline(10000).count())};
        std::vector<std::string> expected = {"late"};
        for (int i = 0; i < 4; ++i) {
            const std::string seed = "d" + std::to_string(i);
            urls.push_back(base + "/impatient?size=" + std::to_string(kBody) + "&seed=" + seed + "&ms=" + ms +
                           c.query);
            expected.push_back(patternBody(kBody, seed));
        }
        std::string query = c.query;
        for (size_t at; (at = query.find_first_of("&=")) != std::string::npos;)
            query.replace(at, 1, query[at] == '&' ? "%26" : "%3D");
        urls.push_back(base + "/redirect?loc=/impatient%3Fsize%3D" + std::to_string(kBody) + "%26seed%3Dr%26ms%3D" +
                       ms + query);
        expected.push_back(patternBody(kBody, "r"));

        std::vector<int> hookRuns(urls.size(), 0);
        std::vector<size_t> hookBodies(urls.size(), 0);
        RecordingLog log;
        for (size_t i = 0; i < urls.size(); ++i)
            pool.prefetch(urls[i].c_str(), control, log, [&, i](bool ok, const DataBuffer& b, const HttpResult&) {
                ++hookRuns[i];
                hookBodies[i] = ok ? b.getSize() : 0;
            });
        std::vector<std::string> aheadLogs, finalUrls;
        std::string body;
        HttpResult result;
        for (size_t i = 0; i < urls.size(); ++i) {
            RecordingLog one;
            ASSERT_TRUE(get(pool, control, urls[i], body, result, one)) << urls[i] << "\n" << one.text();
            EXPECT_TRUE(body == expected[i]) << urls[i] << ": " << body.size() << " bytes";
            EXPECT_EQ(hookRuns[i], 1) << urls[i];
            EXPECT_EQ(hookBodies[i], expected[i].size()) << urls[i];
            aheadLogs.push_back(one.text());
            finalUrls.push_back(result.m_finalUrl.str());
        }
        EXPECT_EQ(pool.numPrefetched(), 0u);
        // The server dropped some (they were asked for twice); none was asked for more.
        std::vector<std::string> requests = serverRequestsAt(base);
        EXPECT_GT(requests.size(), urls.size() + 1) << "no connection was dropped";
        for (const std::string& line : requests)
            EXPECT_LE(std::count(requests.begin(), requests.end(), line), 2) << line;
        // Each body stored once, whole.
        if (cache) {
            EXPECT_EQ(cache->stored.size(), urls.size());
            for (const auto& [address, stored] : cache->stored) {
                auto at = std::find(finalUrls.begin(), finalUrls.end(), address);
                ASSERT_NE(at, finalUrls.end()) << address;
                EXPECT_TRUE(stored == expected[size_t(at - finalUrls.begin())])
                    << address << ": " << stored.size() << " bytes stored";
            }
        }

        // The same GETs one after another (the late one aside: nothing was held back
        // while it was made). Never held back, each is asked for once, its close
        // taken as its body's end.
        HttpConnPool oneByOne;
        for (size_t i = 1; i < urls.size(); ++i) {
            RecordingLog one;
            ASSERT_TRUE(get(oneByOne, control, urls[i], body, result, one)) << urls[i] << "\n" << one.text();
            EXPECT_TRUE(body == expected[i]) << urls[i] << ": " << body.size() << " bytes";
            EXPECT_EQ(aheadLogs[i], one.text()) << urls[i];
        }
        EXPECT_EQ(serverRequestsAt(base).size(), requests.size() + urls.size());  // with the redirect's hop
    }
}

// Transfers held back keep their connections; the GET the owner waits for still
// finds one, whichever it takes first, even when every other transfer to its host
// is held back.
TEST_F(HttpPrefetchTest, TheGetWaitedForProgressesWhileTheOthersAreHeldBack) {
    constexpr size_t kBody = 1024 * 1024;
    // Only a bound on a wait that should not happen: a loaded server may take
    // seconds to start nine such bodies at once.
    control.m_readTimeoutMs = static_cast<uint32_t>(testDeadline(10000).count());
    pool.setMaxUnusedBodyBytes(64 * 1024);
    std::vector<std::string> urls, expected;
    for (int i = 0; i < 9; ++i) {
        const std::string seed = "r" + std::to_string(i);
        urls.push_back(base + "/bytes?size=" + std::to_string(kBody) + "&seed=" + seed);
        expected.push_back(patternBody(kBody, seed));
    }
    for (const std::string& u : urls) pool.prefetch(u.c_str(), control, log);
    for (size_t i = urls.size(); i-- > 0;) {
        ASSERT_TRUE(get(pool, control, urls[i], body, result, log)) << urls[i] << "\n" << log.text();
        EXPECT_TRUE(body == expected[i]) << urls[i] << ": " << body.size() << " bytes";
    }
    EXPECT_EQ(pool.numPrefetched(), 0u);
    EXPECT_EQ(serverRequests().size(), urls.size());
}

}  // namespace
