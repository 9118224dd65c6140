// The lookup before a GET: fresh, expired and missing entries, unusable entry data,
// and the cache hooks the HTTP client calls (conditional request values, the expiry
// renewed after a 304).
#include <gtest/gtest.h>

#include <string>

#include "cache/CacheControl.h"
#include "cache/CacheEntry.h"
#include "cache/ClsCache.h"
#include "cache/DiskCacheHooks.h"
#include "cache/HttpCache.h"
#include "cache_test_support.h"
#include "base/DataBuffer.h"
#include "base/DateParser.h"
#include "base/SysTime.h"
#include "base/XString.h"
#include "http/HttpControl.h"
#include "http/HttpResult.h"

using namespace cachetest;

namespace {

// A variant time is a double counted in days, so adding a whole number moves the date without
// month or year arithmetic: -2 gives the same clock time two days ago. The count starts from local
// time, and a margin of at least one day keeps a test's outcome independent of the moment it runs.
SysTime daysFromNow(int days) {
    SysTime now = SysTime::getCurrentLocal();
    double v = 0;
    DateParser::sysTimeToVariantTime(now, v);
    SysTime t;
    DateParser::variantTimeToSysTime(v + days, t);
    return t;
}

// Expected expiries are put into the text form that the lookup logs and the hooks hand back, so
// two times compare equal when they agree to the second.
std::string rfc822(const SysTime& t) {
    StringBuffer sb;
    DateParser::sysTimeToRfc822(t, sb);
    return sb.str();
}

// Gives each test its own folder and a cache rooted in it, so no entry is seen by another test.
// Tests store through put or putRaw and then call checkHttpCache on the same cache.
class Lookup : public ::testing::Test {
protected:
    void SetUp() override {
        // The root has to be registered before a test saves or looks up, since entry files are
        // placed under it.
        XString root(dir.path.c_str());
        cache.AddRoot(root);
    }
    // Stores a well-formed entry: buildEntryData joins header text and body into entry data, and
    // putRaw saves the result.
    void put(const char* url, SysTime expiry, const char* etag, const std::string& headerText,
             const std::string& body) {
        DataBuffer data;
        cacheentry::buildEntryData(headerText, body, data);
        putRaw(url, expiry, etag, data.toString());
    }
    // Saves the bytes exactly as given, so a test can store entry data that buildEntryData would
    // not produce. The data travels as a std::string with its size, which keeps the NUL bytes of a
    // binary offset.
    void putRaw(const char* url, SysTime expiry, const char* etag, const std::string& data) {
        XString k(url), e(etag);
        DataBuffer d(data.data(), data.size());
        RecordingLog log;
        // ASSERT_TRUE returns from the enclosing function, so this helper must return void; a
        // failed save ends the helper and marks the test failed, but the test body still goes on.
        ASSERT_TRUE(cache.saveToCache(k, expiry, e, d, log));
    }
    // Declared ahead of the cache so that it is constructed first and destroyed last; the folder
    // outlives the cache that uses it.
    TempDir dir;
    ClsCache cache;
};

}  // namespace

// The outputs start with marker values. Header, body and the expired flag must be overwritten,
// while etag and expiry must still hold "keep" and 1999, because they are filled for an expired
// entry alone.
TEST_F(Lookup, FreshHitLeavesTheRevalidationValuesAlone) {
    put("http://h/a", daysFromNow(1), "\"e1\"", "Content-Type: text/plain", "fresh body");
    StringBuffer header("x"), etag("keep");
    DataBuffer body;
    bool expired = true;
    SysTime exp;
    exp.year = 1999;
    RecordingLog log;
    ASSERT_TRUE(checkHttpCache("http://h/a", cache, header, body, expired, etag, exp, log));
    EXPECT_FALSE(expired);
    EXPECT_EQ(header.str(), "Content-Type: text/plain");
    EXPECT_EQ(body.toString(), "fresh body");
    EXPECT_EQ(etag.str(), "keep");
    EXPECT_EQ(exp.year, 1999);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"enter:checkHttpCache", "info:cache hit.", "leave"}));
}

// A default SysTime stands for an entry stored without an expiry. The flag starts as true, so the
// lookup has to clear it itself.
TEST_F(Lookup, EntryWithoutExpiryIsAlwaysFresh) {
    put("http://h/a", SysTime(), "", "H: v", "old but fresh");
    StringBuffer header, etag;
    DataBuffer body;
    bool expired = true;
    SysTime exp;
    RecordingLog log;
    ASSERT_TRUE(checkHttpCache("http://h/a", cache, header, body, expired, etag, exp, log));
    EXPECT_FALSE(expired);
}

// An expired entry still counts as a hit: the lookup returns true with header and body, and adds
// the etag and expiry the caller needs to ask the server whether the copy is still good.
TEST_F(Lookup, ExpiredHitHandsBackEtagAndExpiry) {
    SysTime stored = daysFromNow(-2);
    put("http://h/a", stored, "\"e1\"", "Content-Type: text/plain", "stale body");
    StringBuffer header, etag;
    DataBuffer body;
    bool expired = false;
    SysTime exp;
    RecordingLog log;
    ASSERT_TRUE(checkHttpCache("http://h/a", cache, header, body, expired, etag, exp, log));
    EXPECT_TRUE(expired);
    EXPECT_EQ(etag.str(), "\"e1\"");
    // Compared as text, because the stored time and the one read back need to agree only to the
    // second.
    EXPECT_EQ(rfc822(exp), rfc822(stored));
    EXPECT_TRUE(exp.isLocal);
    EXPECT_EQ(body.toString(), "stale body");
    EXPECT_EQ(log.lines, (std::vector<std::string>{"enter:checkHttpCache", "info:cache entry expired.",
                                                   "expiredEtag=\"e1\"", "expiredDateTime=" + rfc822(stored),
                                                   "info:cache hit.", "leave"}));
}

// Header, body and flag are filled beforehand to show that a miss clears them, so a caller reusing
// its buffers does not see old content. A missing entry is an ordinary event and logs no message.
TEST_F(Lookup, MissingEntryIsASilentMiss) {
    StringBuffer header("x"), etag;
    DataBuffer body;
    body.append("x");
    bool expired = true;
    SysTime exp;
    RecordingLog log;
    EXPECT_FALSE(checkHttpCache("http://h/none", cache, header, body, expired, etag, exp, log));
    EXPECT_FALSE(expired);
    EXPECT_TRUE(header.isEmpty());
    EXPECT_TRUE(body.isEmpty());
    EXPECT_EQ(log.lines, (std::vector<std::string>{"enter:checkHttpCache", "leave"}));
}

TEST_F(Lookup, UnusableEntryDataIsAMiss) {
    // 20 bytes of data: nothing logged.
    std::string twenty = std::string("\x08\x00\x00\x00", 4) + std::string(16, 'x');
    // The offset of 8 would fit into 20 bytes, so the silence shows that such small data is turned
    // away before the checks that log an error.
    putRaw("http://h/20", SysTime(), "", twenty);
    // A body of 3 bytes puts the offset past size - 4.
    put("http://h/short", SysTime(), "", "Content-Type: text/plain", "abc");
    // Entry data as written before entries carried a check line.
    const std::string text = "Content-Type: text/plain";
    // The first four bytes are the body's offset, low byte first: 0x1c is 28, which is 4 for the
    // offset itself plus 24 characters of header text. The offset is valid, so the entry fails
    // only for lack of the check line.
    putRaw("http://h/old", SysTime(), "", std::string("\x1c\x00\x00\x00", 4) + text + "old body bytes");
    // A whole entry whose file then lost its last 3 bytes.
    put("http://h/cut", SysTime(), "", text, "the whole body");
    XString p;
    RecordingLog l;
    ASSERT_TRUE(cache.getCacheFilePath("http://h/cut", p, l));
    std::string whole = readFile(p.utf8());
    // The entry data ends the file, so the cut shortens the body alone. The offset still fits, and
    // the recorded length of 14 no longer matches the 11 bytes left.
    writeFile(p.utf8(), whole.substr(0, whole.size() - 3));
    struct Case { const char* url; std::vector<std::string> lines; };
    // Log lines are compared whole, which pins each entry to the check that refuses it. For the
    // 3-byte body the offset is 92 in 95 bytes, and 92 is past 95 - 4 = 91.
    const Case cases[] = {
        {"http://h/20", {"enter:checkHttpCache", "leave"}},
        {"http://h/old",
         {"enter:checkHttpCache", "error:Cache entry carries no length or digest of its body; fetching again.",
          "leave"}},
        {"http://h/cut",
         {"enter:checkHttpCache", "error:Cache entry is damaged; fetching again.", "entryBodySize=14",
          "bodySize=11", "leave"}},
        {"http://h/short",
         {"enter:checkHttpCache", "error:Bad offset in cache file", "cacheEntryOffset=92", "cacheEntrySize=95", "leave"}},
    };
    // Whatever the reason for refusal, the caller sees the same as for a missing entry: false, no
    // header or body, and expired cleared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        StringBuffer header, etag;
        DataBuffer body;
        bool expired = true;
        SysTime exp;
        RecordingLog log;
        EXPECT_FALSE(checkHttpCache(c.url, cache, header, body, expired, etag, exp, log));
        EXPECT_FALSE(expired);
        EXPECT_TRUE(header.isEmpty());
        EXPECT_TRUE(body.isEmpty());
        EXPECT_EQ(log.lines, c.lines);
    }
}

// The smallest body that passes the offset check: one byte more than the refused 3-byte case gives
// 96 bytes, and the offset 92 equals 96 - 4.
TEST_F(Lookup, FourByteBodyIsServed) {
    put("http://h/four", SysTime(), "", "Content-Type: text/plain", "abcd");
    StringBuffer header, etag;
    DataBuffer body;
    bool expired;
    SysTime exp;
    RecordingLog log;
    ASSERT_TRUE(checkHttpCache("http://h/four", cache, header, body, expired, etag, exp, log));
    EXPECT_EQ(body.toString(), "abcd");
}

TEST_F(Lookup, TruncatedEntryFileIsAMiss) {
    put("http://h/t", SysTime(), "\"etag\"", "Content-Type: text/plain", "the whole body");
    XString p;
    RecordingLog l;
    ASSERT_TRUE(cache.getCacheFilePath("http://h/t", p, l));
    std::string whole = readFile(p.utf8());
    // Each length is cut from the complete file read above, not from the previous cut, and ends
    // before the body begins. Length 0 covers an empty file.
    for (size_t n : {size_t(0), size_t(3), size_t(10), size_t(26), size_t(30), size_t(40)}) {
        writeFile(p.utf8(), whole.substr(0, n));
        StringBuffer header, etag;
        DataBuffer body;
        bool expired;
        SysTime exp;
        RecordingLog log;
        EXPECT_FALSE(checkHttpCache("http://h/t", cache, header, body, expired, etag, exp, log)) << n;
        EXPECT_TRUE(body.isEmpty());
    }
}

// The same set-up one layer up: the cache is the one owned by the hooks, and lookups go through
// the interface the HTTP client uses, which hands back the expiry as text instead of a SysTime.
class Hooks : public ::testing::Test {
protected:
    void SetUp() override {
        XString root(dir.path.c_str());
        hooks.cache().AddRoot(root);
    }
    void put(const char* url, SysTime expiry, const char* etag) {
        DataBuffer data;
        cacheentry::buildEntryData("Cache-Control: max-age=3600", "cached body", data);
        XString k(url), e(etag);
        RecordingLog log;
        ASSERT_TRUE(hooks.cache().saveToCache(k, expiry, e, data, log));
    }
    TempDir dir;
    DiskCacheHooks hooks;
    HttpControl control;
};

TEST_F(Hooks, SwitchesComeFromTheSettings) {
    EXPECT_TRUE(hooks.cacheFetchOn());
    EXPECT_TRUE(hooks.cacheUpdateOn());
    hooks.settings().cacheFetch = false;
    EXPECT_FALSE(hooks.cacheFetchOn());
    hooks.settings().cacheUpdate = false;
    EXPECT_FALSE(hooks.cacheUpdateOn());
}

// An expired entry yields one conditional value: its etag if it has one, otherwise its expiry as a
// date. A fresh entry yields neither, as no request is needed.
TEST_F(Hooks, ConditionalValues) {
    SysTime stored = daysFromNow(-1);
    put("http://h/etag", stored, "\"v9\"");
    put("http://h/date", stored, "");
    put("http://h/fresh", daysFromNow(1), "");
    struct Case { const char* url; bool expired; const char* etag; std::string ims; };
    const Case cases[] = {
        {"http://h/etag", true, "\"v9\"", ""},
        {"http://h/date", true, "", rfc822(stored)},
        {"http://h/fresh", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        StringBuffer header, etag, ims;
        DataBuffer body;
        bool expired = false;
        RecordingLog log;
        ASSERT_TRUE(hooks.checkHttpCache(c.url, control, header, body, expired, etag, ims, log));
        EXPECT_EQ(expired, c.expired);
        EXPECT_EQ(etag.str(), c.etag);
        EXPECT_EQ(ims.str(), c.ims);
        EXPECT_EQ(body.toString(), "cached body");
    }
}

// Without a usable body a 304 answer would leave the client with nothing to serve, so a damaged
// entry must give no etag and no date, even though its etag was stored intact.
TEST_F(Hooks, DamagedExpiredEntryIsNotRevalidated) {
    put("http://h/d", daysFromNow(-1), "\"v\"");
    XString p;
    RecordingLog l;
    ASSERT_TRUE(hooks.cache().getCacheFilePath("http://h/d", p, l));
    std::string file = readFile(p.utf8());
    // Flipping one bit turns the final "y" of the body into "Y". The length stays right, so only
    // the digest can show the damage.
    file.back() = char(file.back() ^ 0x20);
    writeFile(p.utf8(), file);
    StringBuffer header, etag, ims;
    DataBuffer body;
    bool expired = true;
    RecordingLog log;
    EXPECT_FALSE(hooks.checkHttpCache("http://h/d", control, header, body, expired, etag, ims, log));
    EXPECT_FALSE(expired);
    EXPECT_TRUE(etag.isEmpty());
    EXPECT_TRUE(ims.isEmpty());
    EXPECT_TRUE(body.isEmpty());
}

// The new expiry is worked out from the header in the result: max-age=3600 moves an entry that ran
// out a day ago to an hour ahead, and the next lookup finds it fresh.
TEST_F(Hooks, RenewedExpiryMakesTheEntryFreshAgain) {
    put("http://h/r", daysFromNow(-1), "\"v\"");
    HttpResult result;
    // The HTTP client hands over the cached header text as the result's header.
    result.setResponseHeader(StringBuffer("Cache-Control: max-age=3600"));
    RecordingLog log;
    hooks.renewExpiration(control, result, "http://h/r", log);
    ASSERT_EQ(log.messages().size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the time that follows varies from run to run.
    EXPECT_EQ(log.messages()[0].rfind("newExpiration=", 0), 0u);

    StringBuffer header, etag, ims;
    DataBuffer body;
    bool expired = true;
    RecordingLog log2;
    ASSERT_TRUE(hooks.checkHttpCache("http://h/r", control, header, body, expired, etag, ims, log2));
    EXPECT_FALSE(expired);
}

// With cacheUpdate off, updateCache must write nothing, which the first lookup shows by missing.
// The same call with the switch on stores the body, and the header comes back without its status
// line.
TEST_F(Hooks, StoreGoesThroughTheSettings) {
    HttpResult result;
    result.setResponseHeader(StringBuffer("HTTP/1.1 200 OK\r\nContent-Type: text/plain"));
    DataBuffer body("stored body text", 16);
    RecordingLog log;
    hooks.settings().cacheUpdate = false;
    hooks.updateCache(control, result, body, "http://h/s", log);
    StringBuffer header, etag, ims;
    DataBuffer got;
    bool expired;
    EXPECT_FALSE(hooks.checkHttpCache("http://h/s", control, header, got, expired, etag, ims, log));
    hooks.settings().cacheUpdate = true;
    hooks.updateCache(control, result, body, "http://h/s", log);
    ASSERT_TRUE(hooks.checkHttpCache("http://h/s", control, header, got, expired, etag, ims, log));
    EXPECT_EQ(got.toString(), "stored body text");
    EXPECT_EQ(header.str(), "Content-Type: text/plain");
}
