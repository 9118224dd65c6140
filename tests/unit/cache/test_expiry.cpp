// HTTP dates, OLE dates, the expiry of a response and the decision to store it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "cache/CacheControl.h"
#include "cache/CacheEntry.h"
#include "cache/ClsCache.h"
#include "cache/HttpCache.h"
#include "cache_test_support.h"
#include "base/DataBuffer.h"
#include "base/DateParser.h"
#include "base/SysTime.h"
#include "base/XString.h"
#include "http/HttpResult.h"

using namespace cachetest;

namespace {

// Runs a test under a fixed local zone; the previous zone comes back afterwards.
class ZoneGuard {
public:
    // TZ belongs to the whole process, so a guard affects each thread that uses local time while
    // it lives. tzset makes the C library take up the new value.
    explicit ZoneGuard(const char* tz) {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        // Copied, because the setenv call below may invalidate the pointer that getenv returned.
        if (old) m_old = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ZoneGuard() {
        // A TZ that was not set is different from an empty one, so it is removed again instead of
        // being set to "".
        if (m_had) setenv("TZ", m_old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

// One line of text holds the whole record, so a failed comparison shows each field together. The w
// number is the weekday counted from Sunday = 0.
std::string fields(const SysTime& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u w%u %s", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.milliseconds, t.dayOfWeek, t.isLocal ? "local" : "utc");
    return buf;
}

// Takes a copy on purpose: the conversion turns a UTC record into local time in place, and the
// caller's record should stay as it was.
double ole(SysTime t) {
    // Starts at -1 because a failed conversion sets 0.0, which is also a valid date.
    double v = -1;
    EXPECT_TRUE(DateParser::sysTimeToVariantTime(t, v));
    return v;
}

SysTime fromOle(double v) {
    SysTime t;
    EXPECT_TRUE(DateParser::variantTimeToSysTime(v, t));
    return t;
}

HttpResult response(const std::string& fieldsText, int status = 200) {
    HttpResult r;
    // The status line is added here and the fields follow in the form a server sends them, lines
    // joined by CR LF without a closing break.
    r.setResponseHeader(StringBuffer("HTTP/1.1 " + std::to_string(status) + " X\r\n" + fieldsText));
    return r;
}

}  // namespace

TEST(HttpDate, ThreeFormsAndZones) {
    struct Case { const char* text; const char* utc; };
    // An offset is subtracted to reach UTC: 08:49 at +0130 is 07:19, and 23:49 at -0100 is 00:49
    // on the next day, so the weekday moves from 0 to 1. Two-digit years fall in both centuries,
    // 94 giving 1994 and 01 giving 2001. Second 60 is accepted and stored as 59.
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06 08:49:37.000 w0 utc"},
        {"Sunday, 06-Nov-94 08:49:37 GMT", "1994-11-06 08:49:37.000 w0 utc"},
        {"Sun Nov  6 08:49:37 1994", "1994-11-06 08:49:37.000 w0 utc"},
        {"  Sun, 06 Nov 1994 08:49:37 GMT \r\n", "1994-11-06 08:49:37.000 w0 utc"},
        {"06 Nov 1994 08:49:37 GMT", "1994-11-06 08:49:37.000 w0 utc"},
        {"Sun, 06 Nov 1994 08:49:37 +0130", "1994-11-06 07:19:37.000 w0 utc"},
        {"Sun, 06 Nov 1994 23:49:37 -0100", "1994-11-07 00:49:37.000 w1 utc"},
        {"Sat, 01 Jan 2000 00:00:00 EST", "2000-01-01 05:00:00.000 w6 utc"},
        {"Fri, 31 Dec 1999 23:59:59 PDT", "2000-01-01 06:59:59.000 w6 utc"},
        {"Thu, 01 Jan 1970 00:00:00 UTC", "1970-01-01 00:00:00.000 w4 utc"},
        {"Wed, 15 Mar 2023 12:00 GMT", "2023-03-15 12:00:00.000 w3 utc"},
        {"wed, 15 MAR 2023 12:00:00 gmt", "2023-03-15 12:00:00.000 w3 utc"},
        {"Monday, 01-Jan-01 00:00:00 GMT", "2001-01-01 00:00:00.000 w1 utc"},
        {"Tue, 29 Feb 2000 12:00:00 GMT", "2000-02-29 12:00:00.000 w2 utc"},
        {"Sun, 06 Nov 1994 08:49:60 GMT", "1994-11-06 08:49:59.000 w0 utc"},
    };
    for (const auto& c : cases) {
        SysTime t;
        RecordingLog log;
        ASSERT_TRUE(readHttpDate(c.text, t, log)) << c.text;
        EXPECT_EQ(fields(t), c.utc) << c.text;
        EXPECT_TRUE(log.lines.empty());
    }
}

TEST(HttpDate, NonDatesAreRefusedWithTheirLines) {
    // Some of these look close to valid: 1900 was no leap year, the form without a zone needs four
    // year digits, and 23:00 at -0200 on the last day of 9999 passes into the year 10000. Such
    // input is refused and not rounded to a nearby date.
    const char* cases[] = {"-1", "0", "", "   ", "Sun, 06 Nov 1994", "Sun, 32 Jan 1994 08:49:37 GMT",
                           "Sun, 29 Feb 1900 08:49:37 GMT", "Sun, 06 Foo 1994 08:49:37 GMT",
                           "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 06 Nov 1994 08:61:00 GMT",
                           "Sun, 06 Nov 19945 08:49:37 GMT", "Sun, 06 Nov 994 08:49:37 GMT",
                           "Sun, 06 Nov 1994 08:49:37 XYZ", "Sun, 06 Nov 1994 08:49:37 +01",
                           "Fri, 31 Dec 9999 23:00:00 -0200", "Sun Nov  6 08:49:37 94"};
    for (const char* c : cases) {
        SysTime t;
        t.year = 1234;
        RecordingLog log;
        EXPECT_FALSE(readHttpDate(c, t, log)) << c;
        // The record keeps its old content on failure, so a caller can hold a default in it. The
        // log repeats the text exactly as given, blanks included.
        EXPECT_EQ(t.year, 1234) << c;
        EXPECT_EQ(log.messages(),
                  (std::vector<std::string>{"error:Failed to parse RFC 822 date.", std::string("dateString=") + c}));
    }
}

TEST(OleDate, LocalDatesConvertBothWays) {
    // Local time is made equal to UTC, so the expected dates do not depend on the machine.
    ZoneGuard zone("UTC0");
    SysTime t;
    t.year = 2023; t.month = 3; t.day = 15; t.hour = 12; t.isLocal = true;
    EXPECT_EQ(ole(t), 45000.5);
    EXPECT_EQ(fields(fromOle(45000.5)), "2023-03-15 12:00:00.000 w3 local");
    EXPECT_EQ(fields(fromOle(0.0)), "1899-12-30 00:00:00.000 w6 local");
    // Below zero the whole part counts days back but the fraction still counts forward from
    // midnight: -1.25 is one day before 1899-12-30 and then a quarter of a day, 06:00. Plain
    // addition would give 18:00 on the 28th.
    EXPECT_EQ(fields(fromOle(-1.25)), "1899-12-29 06:00:00.000 w5 local");
    SysTime before;
    before.year = 1899; before.month = 12; before.day = 29; before.hour = 6; before.isLocal = true;
    EXPECT_EQ(ole(before), -1.25);
    // One and a half seconds as a fraction of a day; the milliseconds must survive the conversion.
    EXPECT_EQ(fields(fromOle(45000.5 + 1.5 / 86400.0)), "2023-03-15 12:00:01.500 w3 local");
    // Rounding to the millisecond carries into the next day.
    EXPECT_EQ(fields(fromOle(45000.99999999999)), "2023-03-16 00:00:00.000 w4 local");
}

TEST(OleDate, UtcRecordsBecomeLocalFirst) {
    // In a TZ value a positive number lies west of Greenwich, so this zone is UTC-5. Its summer
    // time starts on the second Sunday of March, the 12th in 2023, three days before the date
    // tested.
    ZoneGuard zone("EST5EDT,M3.2.0,M11.1.0");
    SysTime t;
    t.year = 2023; t.month = 3; t.day = 15; t.hour = 12; t.isLocal = false;
    double v = 0;
    ASSERT_TRUE(DateParser::sysTimeToVariantTime(t, v));
    EXPECT_DOUBLE_EQ(v, 45000.0 + 8.0 / 24.0);  // EDT is UTC-4
    // The record itself has been changed to local time and marked so; converting it again does not
    // subtract the four hours twice.
    EXPECT_EQ(fields(t), "2023-03-15 08:00:00.000 w3 local");
    SysTime winter;
    winter.year = 2023; winter.month = 1; winter.day = 2; winter.hour = 3; winter.isLocal = false;
    DateParser::toLocalTime(winter);
    // Five hours back from 03:00 crosses midnight, so day and weekday have to follow the hour.
    EXPECT_EQ(fields(winter), "2023-01-01 22:00:00.000 w0 local");
}

TEST(OleDate, ValuesOutsideTheCalendarAreRefused) {
    SysTime t;
    t.year = 77;
    // 2958466 is the first day after 9999-12-31 and -657435 the last before the year 100, so both
    // lie one day outside. The huge values and NaN must be caught before a conversion to an
    // integer, which would be undefined for them.
    for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), 1e300, -1e300, 2958466.0, -657435.0}) {
        EXPECT_FALSE(DateParser::variantTimeToSysTime(v, t)) << v;
        EXPECT_EQ(t.year, 77);
    }
    SysTime cleared;
    double v = 5;
    // A cleared record is no date and the call fails, yet it sets the value to 0.0. Code that
    // stores the number anyway thus writes the mark for no expiry.
    EXPECT_FALSE(DateParser::sysTimeToVariantTime(cleared, v));
    EXPECT_EQ(v, 0.0);
}

class Expiry : public ::testing::Test {
protected:
    // The zone is set before a test of this fixture runs and restored when the fixture goes, so
    // local noon and UTC noon are the same moment in the tables below.
    Expiry() : zone("UTC0") {}
    // 2023-03-15 12:00 local (= UTC here).
    static constexpr double kNow = 45000.5;
    double expiryOf(const std::string& fieldsText, RecordingLog& log) {
        HttpResult r = response(fieldsText);
        SysTime e;
        // The current time is passed in as an argument, which makes the expected values fixed
        // numbers and not ranges.
        computeExpireTimeAt(settings, r, kNow, e, log);
        EXPECT_NE(e.year, 0);
        return ole(e);
    }
    ZoneGuard zone;
    CacheControl settings;
};

TEST_F(Expiry, RulesInOrder) {
    const double week = 7.0, sec = 1.0 / 86400.0;
    struct Case { const char* name; std::string fields; double expected; bool parserLines; };
    // The order is Expires, then max-age, then Last-Modified, then the default of seven days. A
    // date in Expires wins even when it is past, and the order of the fields does not matter. An
    // Expires that cannot be read is logged and the next rule is tried. max-age=0 decides nothing,
    // while a negative one gives a time in the past. Last-Modified adds a quarter of the age, so
    // four days give one.
    const Case cases[] = {
        {"Expires", "Expires: Thu, 16 Mar 2023 00:00:00 GMT", 45001.0, false},
        {"Expires in the past", "Expires: Sun, 06 Nov 1994 08:49:37 GMT\r\nCache-Control: max-age=600",
         34644.0 + (8 * 3600 + 49 * 60 + 37) * sec, false},
        {"Expires before max-age", "Cache-Control: max-age=600\r\nExpires: Thu, 16 Mar 2023 00:00:00 GMT", 45001.0,
         false},
        {"Expires -1", "Expires: -1", kNow + week, true},
        {"Expires -1 then max-age", "Expires: -1\r\nCache-Control: max-age=60", kNow + 60 * sec, true},
        {"max-age", "Cache-Control: max-age=600", kNow + 600 * sec, false},
        {"max-age after a ;", "Cache-Control: private; max-age=30", kNow + 30 * sec, false},
        {"max-age after a , is not found", "Cache-Control: public, max-age=600", kNow + week, false},
        {"max-age 0 passes on", "Cache-Control: max-age=0, public", kNow + week, false},
        {"negative max-age", "Cache-Control: max-age=-60", kNow - 60 * sec, false},
        {"Last-Modified four days back", "Last-Modified: Sat, 11 Mar 2023 12:00:00 GMT", kNow + 1.0, false},
        {"Last-Modified in the future", "Last-Modified: Sat, 18 Mar 2023 12:00:00 GMT", kNow + week, false},
        {"Last-Modified now", "Last-Modified: Wed, 15 Mar 2023 12:00:00 GMT", kNow + week, false},
        {"nothing", "Content-Type: text/plain", kNow + week, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLog log;
        // 1e-7 days is about 9 ms, enough for rounding to milliseconds and far less than the one
        // second that separates neighbouring lifetimes.
        EXPECT_NEAR(expiryOf(c.fields, log), c.expected, 1e-7);
        // Looks at the first line, as the failed date is reported before the later rules are
        // tried.
        bool hasParserLines = !log.lines.empty() && log.lines[0] == "error:Failed to parse RFC 822 date.";
        EXPECT_EQ(hasParserLines, c.parserLines);
    }
}

TEST_F(Expiry, SettingsSteerTheLaterRules) {
    const double sec = 1.0 / 86400.0;
    RecordingLog log;
    // With rule 2 the field is passed over and the seven days apply, although the same field gave
    // one day in the table above.
    settings.lastModifiedRule = 2;
    EXPECT_NEAR(expiryOf("Last-Modified: Sat, 11 Mar 2023 12:00:00 GMT", log), kNow + 7.0, 1e-7);
    settings.lastModifiedRule = 1;
    // Half of the four days since the last change gives two days.
    settings.lastModifiedPercent = 50;
    EXPECT_NEAR(expiryOf("Last-Modified: Sat, 11 Mar 2023 12:00:00 GMT", log), kNow + 2.0, 1e-7);
    settings.defaultLifetimeMinutes = 5;
    // The setting asks for 5 minutes but the result is ten, so a short default is raised to 600
    // seconds. The 60 minutes below lie above that floor and are used as they are.
    EXPECT_NEAR(expiryOf("", log), kNow + 600 * sec, 1e-7);
    settings.defaultLifetimeMinutes = 60;
    EXPECT_NEAR(expiryOf("", log), kNow + 3600 * sec, 1e-7);
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(Expiry, NowIsTheCurrentClock) {
    HttpResult r = response("Cache-Control: max-age=3600");
    SysTime now = SysTime::getCurrentLocal();
    double before = ole(now);
    SysTime e;
    RecordingLog log;
    computeExpireTime(settings, r, e, log);
    double got = ole(e);
    // The clock was read before the call, so the result may be later than that by the time the
    // call took, but not earlier. The upper limit leaves 100 seconds for a slow machine.
    EXPECT_GE(got, before + 3600.0 / 86400.0 - 1e-7);
    EXPECT_LT(got, before + 3700.0 / 86400.0);
}

TEST_F(Expiry, RenewalAfterA304) {
    const double sec = 1.0 / 86400.0;
    struct Case { const char* name; std::string fields; double expected; };
    // The same rules as for a full response, except that a time already past is replaced by the
    // default period. Otherwise an entry just confirmed by the server would be expired again at
    // once and each use would ask anew.
    const Case cases[] = {
        {"max-age of the 304", "ETag: \"v1\"\r\nCache-Control: max-age=600", kNow + 600 * sec},
        {"Expires of the 304", "Expires: Thu, 16 Mar 2023 00:00:00 GMT", 45001.0},
        {"no fields: the default period", "ETag: \"v1\"", kNow + 7.0},
        {"a past Expires: the default period", "Expires: Wed, 01 Jan 2020 00:00:00 GMT", kNow + 7.0},
        {"max-age that is past: the default period", "Cache-Control: max-age=-60", kNow + 7.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResult r = response(c.fields);
        SysTime e;
        RecordingLog log;
        computeRenewedExpireTimeAt(settings, r, kNow, e, log);
        EXPECT_NEAR(ole(e), c.expected, 1e-7);
    }
}

class Store : public ::testing::Test {
protected:
    void SetUp() override {
        XString root(dir.path.c_str());
        cache.AddRoot(root);
    }
    // The key is the address as given, the same string updateCache receives, so both arrive at the
    // same file.
    std::string entryPath(const char* url) {
        XString p;
        RecordingLog log;
        cache.getCacheFilePath(url, p, log);
        return p.utf8();
    }
    TempDir dir;
    ClsCache cache;
    CacheControl settings;
};

TEST_F(Store, StoredResponseIsHeaderTextAndBody) {
    HttpResult r = response("Content-Type: image/png\r\nETag: \"v1\"\r\nCache-Control: max-age=600");
    DataBuffer body("PNGDATA", 7);
    RecordingLog log;
    updateCache(settings, cache, r, body, "http://127.0.0.1/a.png", log);
    auto m = log.messages();
    // messages() leaves out the "enter:" line, which is why the checks on log.lines below find the
    // address at index 1 and not 0.
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0], "UrlToCache=http://127.0.0.1/a.png");
    EXPECT_EQ(m[1].rfind("NewExpireTime=", 0), 0u);
    EXPECT_EQ(m[2], "Etag=\"v1\"");
    EXPECT_EQ(m[3], "info:Cache updated.");
    EXPECT_EQ(log.lines.front(), "enter:updateCache");
    EXPECT_EQ(log.lines[1], "UrlToCache=http://127.0.0.1/a.png");

    std::string file = readFile(entryPath("http://127.0.0.1/a.png"));
    // The response's header fields, then the check line: the body's length and MD5.
    std::string text =
        "Content-Type: image/png\r\nETag: \"v1\"\r\nCache-Control: max-age=600\r\n"
        "X-Webkeep-Body: length=7; md5=0B75926AB9A9F9FE7D6008245C09352E";
    // Header 21 + 4 for the quoted ETag, then the offset, the text and the 7 body bytes. The
    // quotes belong to the ETag and are stored with it.
    ASSERT_EQ(file.size(), 21u + 4u + 4u + text.size() + 7u);
    EXPECT_EQ(file.substr(20, 4), "\"v1\"");
    size_t l = 25;
    // The text has 127 bytes, so the offset is 131 and fits in its lowest byte. A longer text,
    // from 252 bytes on, would need the other bytes compared too.
    EXPECT_EQ(static_cast<unsigned char>(file[l]), 4 + text.size());
    EXPECT_EQ(file.substr(l + 4, text.size()), text);
    EXPECT_EQ(file.substr(l + 4 + text.size()), "PNGDATA");
}

TEST_F(Store, CookiesAreNotStored) {
    HttpResult r = response("Content-Type: image/png\r\nSet-Cookie: s=secret1\r\nset-cookie2: t=secret2\r\n"
                            "X-After: 1");
    DataBuffer body("PNGDATA", 7);
    RecordingLog log;
    updateCache(settings, cache, r, body, "http://127.0.0.1/c.png", log);
    // Searches the whole file and not just the header text, so a cookie left anywhere in it would
    // be found.
    std::string file = readFile(entryPath("http://127.0.0.1/c.png"));
    EXPECT_EQ(file.find("secret"), std::string::npos);
    // The fields before and after the cookies now follow each other directly, so each cookie line
    // went completely, line break included, and the next field was kept. The second name is in
    // lower case, so names match whatever their case.
    EXPECT_NE(file.find("Content-Type: image/png\r\nX-After: 1\r\nX-Webkeep-Body: length=7;"), std::string::npos);
}

TEST_F(Store, WithoutEtagTheHeaderIsTheShortest) {
    HttpResult r = response("Content-Type: text/css");
    DataBuffer body("body{}", 6);
    RecordingLog log;
    updateCache(settings, cache, r, body, "http://h/s.css", log);
    std::string file = readFile(entryPath("http://h/s.css"));
    ASSERT_GE(file.size(), 21u);
    // The first byte is the low end of L; 21 means that no ETag was stored and none was made up
    // from other fields.
    EXPECT_EQ(static_cast<unsigned char>(file[0]), 21);
}

TEST_F(Store, DirectivesThatForbidStoring) {
    struct Case { const char* name; std::string fields; const char* info; };
    const char* cc = "info:Not updating cache because of cache-control directive";
    // The directives match in either case, alone or inside a list, with or without blanks around
    // the comma and the equals sign. Each kind of field has its own message, so the log tells
    // which one prevented the storing.
    const Case cases[] = {
        {"no-store", "Cache-Control: no-store", cc},
        {"No-Store", "Cache-Control: No-Store", cc},
        {"no-cache", "Cache-Control: no-cache", cc},
        {"private, max-age=0", "Cache-Control: private, max-age=0", cc},
        {"private,max-age=0", "Cache-Control: private,max-age=0", cc},
        {"max-age=0", "Cache-Control: max-age=0", cc},
        {"s-maxage=0", "Cache-Control: s-maxage = 0", cc},
        {"no-cache with no-store", "Cache-Control: no-cache, no-store", cc},
        {"no-store among others", "Cache-Control: public, no-store, must-revalidate", cc},
        {"max-age=0 among others", "Cache-Control: max-age=0, public", cc},
        {"pragma", "Pragma: no-cache", "info:Not updating cache because of no-cache pragma"},
        {"pragma with blanks", "Pragma: No - Cache", "info:Not updating cache because of no-cache pragma"},
        {"Expires 0", "Expires: 0", "info:Not updating cache because of Expires=0 header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResult r = response(c.fields);
        DataBuffer body("some body", 9);
        RecordingLog log;
        // The name becomes part of the address, so each row has a file of its own and an entry
        // stored for one row cannot satisfy the check of another.
        std::string url = std::string("http://h/") + c.name;
        updateCache(settings, cache, r, body, url.c_str(), log);
        // The refusal is the only message: the address is logged only when the response is going
        // to be stored.
        EXPECT_EQ(log.messages(), std::vector<std::string>{c.info});
        EXPECT_FALSE(exists(entryPath(url.c_str())));
        // With the directives ignored, the same response is stored.
        settings.ignoreCacheDirectives = true;
        RecordingLog log2;
        updateCache(settings, cache, r, body, url.c_str(), log2);
        // The settings object is shared by the rows of the loop, so the switch must go back before
        // the next row tests a refusal.
        settings.ignoreCacheDirectives = false;
        EXPECT_EQ(log2.messages().back(), "info:Cache updated.");
        EXPECT_TRUE(exists(entryPath(url.c_str())));
    }
}

TEST_F(Store, ResponsesThatAreStored) {
    const char* cases[] = {"Cache-Control: public, max-age=600", "Cache-Control: private", "Expires: -1",
                           "Pragma: no-transform", "Cache-Control: max-age=60"};
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        HttpResult r = response(c);
        DataBuffer body("some body", 9);
        RecordingLog log;
        std::string url = std::string("http://h/") + c;
        updateCache(settings, cache, r, body, url.c_str(), log);
        // Only the last message is compared, since the unreadable Expires adds its own lines
        // before it.
        EXPECT_EQ(log.messages().back(), "info:Cache updated.");
        EXPECT_TRUE(exists(entryPath(url.c_str())));
    }
}

TEST_F(Store, OnlyStatus200IsStored) {
    HttpResult r = response("Content-Type: text/plain", 204);
    DataBuffer body;
    RecordingLog log;
    updateCache(settings, cache, r, body, "http://h/x", log);
    // The status is named in the log before the reason, and the fields are not considered: nothing
    // in this response forbids storing.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"statusCode=204",
                                                        "info:Not updating cache because status code != 200"}));
    EXPECT_FALSE(exists(entryPath("http://h/x")));
}

TEST_F(Store, UpdateSwitchOffStoresAndLogsNothing) {
    settings.cacheUpdate = false;
    HttpResult r = response("Content-Type: text/plain");
    DataBuffer body("hello there", 11);
    RecordingLog log;
    updateCache(settings, cache, r, body, "http://h/x", log);
    // The switch is looked at before anything is logged, so a cache that is not to be updated
    // leaves no trace in the caller's log.
    EXPECT_TRUE(log.lines.empty());
    EXPECT_FALSE(exists(entryPath("http://h/x")));
}

TEST_F(Store, FailedWriteIsReported) {
    // A folder where the entry file should be.
    mkdir(entryPath("http://h/x").c_str(), 0700);
    // A folder under the entry's name blocks the write even for a user who may write anywhere,
    // which a test based on file permissions would not do.
    HttpResult r = response("Content-Type: text/plain");
    DataBuffer body("hello there", 11);
    RecordingLog log;
    updateCache(settings, cache, r, body, "http://h/x", log);
    EXPECT_EQ(log.messages().back(), "error:Cache not updated.");
}

TEST_F(Store, PasswordInTheAddressIsMaskedInTheLog) {
    HttpResult r = response("Content-Type: text/plain");
    DataBuffer body("hello there", 11);
    RecordingLog log;
    updateCache(settings, cache, r, body, "http://user:secret@h/x", log);
    // Looks through the raw lines, the "enter:" lines included, so the password cannot slip
    // through one that messages() leaves out.
    for (const auto& l : log.lines) EXPECT_EQ(l.find("secret"), std::string::npos) << l;
    // Only the log text is masked. The key stays the full address, so the same address with other
    // credentials leads to a different entry.
    EXPECT_TRUE(exists(entryPath("http://user:secret@h/x")));
}
