/*
 * Serves GET responses from entry files and stores new ones, deciding how long each stays fresh. A
 * lookup reads the entry, splits its data into header text and body, and reports an expired entry
 * as a hit together with its validators. A store passes through the status and directive tests,
 * then the expiry rules, and finally goes to the cache object as pieces in a fixed order. Expiry
 * arithmetic runs on OLE dates, which count days, against the local clock; a SysTime with year 0
 * stands for no expiry.
 */
#include "cache/HttpCache.h"

#include <string>
#include <string_view>

#include "cache/CacheControl.h"
#include "cache/CacheEntry.h"
#include "cache/CacheLimits.h"
#include "cache/ClsCache.h"
#include "log/LogBase.h"
#include "base/AsciiCase.h"
#include "base/DataBuffer.h"
#include "base/DateParser.h"
#include "base/StringBuffer.h"
#include "base/SysTime.h"
#include "base/XString.h"
#include "http/HttpResult.h"

namespace {

constexpr double kSecondsPerDay = 86400.0;

// Works in whole-day units scaled to seconds and back: date 2.0 plus 43200 seconds is (172800 +
// 43200) / 86400 = 2.5.
double addSeconds(double date, double seconds) { return (date * kSecondsPerDay + seconds) / kSecondsPerDay; }

// The field's value trimmed of blanks, tabs, CR and LF; empty when absent.
void fieldValue(const HttpResult& result, const char* name, StringBuffer& out) {
    out.clear();
    result.getHeaderField(name, out);
    out.trimRight(" \t\r\n");
    out.trimLeft(" \t\r\n");
}

bool setFromOle(double value, SysTime& expiry) { return DateParser::variantTimeToSysTime(value, expiry); }

// True when a Cache-Control directive forbids keeping the response: no-store,
// no-cache, or a max-age / s-maxage of 0, wherever it stands in the value.
bool cacheControlForbidsStore(std::string_view value) {
    size_t pos = 0;
    // The last token has no comma after it, so comma becomes the size and pos ends one past it,
    // which stops the loop; an empty value passes once with an empty token.
    while (pos <= value.size()) {
        size_t comma = value.find(',', pos);
        if (comma == std::string_view::npos) comma = value.size();
        std::string token;
        // Dropping blanks inside the token as well lets "max-age = 0" match. The whole token is
        // compared, so "max-age=05" does not count as zero.
        for (char c : value.substr(pos, comma - pos))
            if (c != ' ' && c != '\t') token.push_back(c);
        if (ascii::equalsNoCase(token, "no-cache") || ascii::equalsNoCase(token, "no-store") ||
            ascii::equalsNoCase(token, "max-age=0") || ascii::equalsNoCase(token, "s-maxage=0"))
            return true;
        pos = comma + 1;
    }
    return false;
}

// The header text without the fields that set cookies: an entry file keeps no session.
std::string withoutCookieFields(std::string_view text) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find("\r\n", pos);
        size_t end = eol == std::string_view::npos ? text.size() : eol;
        std::string_view line = text.substr(pos, end - pos);
        pos = eol == std::string_view::npos ? text.size() : eol + 2;
        if (ascii::startsWithNoCase(line, "set-cookie:") || ascii::startsWithNoCase(line, "set-cookie2:")) continue;
        // The line break goes between kept lines, so a dropped field leaves no gap: "A: 1",
        // "Set-Cookie: x", "B: 2", each ended by CRLF, become "A: 1", CRLF, "B: 2" with no final
        // CRLF.
        if (!out.empty()) out += "\r\n";
        out.append(line.data(), line.size());
    }
    return out;
}

double nowAsOle() {
    SysTime now = SysTime::getCurrentLocal();
    double v = 0.0;
    DateParser::sysTimeToVariantTime(now, v);
    return v;
}

}  // namespace

bool readHttpDate(const char* text, SysTime& out, LogBase& log) {
    if (DateParser::parseRfc822Date(text, out)) return true;
    log.logError("Failed to parse RFC 822 date.");
    log.logData("dateString", text ? text : "");
    return false;
}

bool checkHttpCache(const char* url, ClsCache& cache, StringBuffer& headerText, DataBuffer& body, bool& expired,
                    StringBuffer& etag, SysTime& expiry, LogBase& log) {
    LogContextExitor ctx(log, "checkHttpCache");
    // Reset before the read, so that a missing entry leaves the caller nothing from an earlier
    // lookup.
    expired = false;
    headerText.clear();
    body.clear();

    DataBuffer data;
    if (!cache.readCacheEntry(url, data, log)) return false;
    if (!cacheentry::splitEntryData(data.view(), headerText, body, log)) return false;

    // This test and the two getters below answer from the record that readCacheEntry has just
    // filled, so no other read on this cache may come in between.
    if (cache.isLastEntryExpired()) {
        log.logInfo("cache entry expired.");
        expired = true;
        cache.getLastEtag(etag);
        cache.getLastExpiry(expiry);
        log.logDataSb("expiredEtag", etag);
        if (expiry.year != 0)
            log.logDataDate("expiredDateTime", expiry);
        else
            log.logData("expiredDateTime", "");
    }
    log.logInfo("cache hit.");
    return true;
}

void computeExpireTime(const CacheControl& settings, const HttpResult& result, SysTime& expiry, LogBase& log) {
    computeExpireTimeAt(settings, result, nowAsOle(), expiry, log);
}

void computeRenewedExpireTimeAt(const CacheControl& settings, const HttpResult& notModified, double nowOle,
                                SysTime& expiry, LogBase& log) {
    computeExpireTimeAt(settings, notModified, nowOle, expiry, log);
    SysTime copy = expiry;
    double value = 0.0;
    // The time must be strictly later than now: a 304 repeating an Expires date already past would
    // otherwise leave the entry expired at once.
    if (expiry.year != 0 && DateParser::sysTimeToVariantTime(copy, value) && value > nowOle) return;
    // The server has just said the stored copy is good: it is kept for the default
    // period rather than asked for again on every run.
    HttpResult none;
    // An empty result has no field for the first three rules to use, so the default period
    // decides.
    computeExpireTimeAt(settings, none, nowOle, expiry, log);
}

void computeRenewedExpireTime(const CacheControl& settings, const HttpResult& notModified, SysTime& expiry,
                              LogBase& log) {
    // The clock is read once, so the expiry and the test whether it is later than now use the same
    // moment.
    computeRenewedExpireTimeAt(settings, notModified, nowAsOle(), expiry, log);
}

void computeExpireTimeAt(const CacheControl& settings, const HttpResult& result, double nowOle, SysTime& expiry,
                         LogBase& log) {
    StringBuffer value;

    // 1. Expires.
    fieldValue(result, "Expires", value);
    if (!value.isEmpty()) {
        SysTime t;
        // A readable date ends the search even when it lies in the past, and the entry is then
        // stored already expired. Text that is no date is logged, and max-age gets its turn.
        if (readHttpDate(value.getString(), t, log)) {
            expiry = t;
            return;
        }
    }

    // 2. max-age.
    value.clear();
    if (result.getHeaderFieldAttr("Cache-Control", "max-age", value)) {
        value.trimWhitespace();
        if (!value.isEmpty()) {
            int n = value.parseInt();
            // Zero, or a sum that is no valid date, falls through to the next rule. With nowOle
            // 100.5, a max-age of 21600 gives 100.75.
            if (n != 0 && setFromOle(addSeconds(nowOle, double(n)), expiry)) return;
        }
    }

    // 3. A share of the time since Last-Modified.
    if (settings.lastModifiedRule == 1) {
        fieldValue(result, "Last-Modified", value);
        if (!value.isEmpty()) {
            SysTime t;
            double modified = 0.0;
            // A modification time at or after now would make the share zero or negative, so such a
            // response falls to the default period.
            if (readHttpDate(value.getString(), t, log) &&
                DateParser::sysTimeToVariantTime(t, modified) && nowOle > modified) {
                // Both dates count days, and so does the grant: modified 10 days ago at 20 percent
                // gives 2 more days.
                double grant = (nowOle - modified) * double(settings.lastModifiedPercent) / 100.0;
                if (setFromOle(nowOle + grant, expiry)) return;
            }
        }
    }

    // 4. The default period, never shorter than ten minutes.
    uint32_t seconds = uint32_t(settings.defaultLifetimeMinutes) * 60u;
    if (seconds < cachelimits::kMinDefaultLifetimeSeconds) seconds = cachelimits::kMinDefaultLifetimeSeconds;
    if (!setFromOle(addSeconds(nowOle, double(seconds)), expiry)) {
        // Only a clock outside the calendar gets here: the entry is then stored
        // without an expiry.
        expiry = SysTime();
    }
}

void updateCache(const CacheControl& settings, ClsCache& cache, HttpResult& result, DataBuffer& body,
                 const char* url, LogBase& log) {
    if (!settings.cacheUpdate) return;
    LogContextExitor ctx(log, "updateCache");

    // Any other status returns before the cache is touched, so an entry already stored for the
    // address stays as it is.
    if (result.m_statusCode != 200) {
        log.logDataLong("statusCode", result.m_statusCode);
        log.logInfo("Not updating cache because status code != 200");
        return;
    }

    // Ignoring directives skips these three tests alone; Expires and max-age still shape the
    // expiry computed below.
    if (!settings.ignoreCacheDirectives) {
        StringBuffer value;
        result.getHeaderField("Cache-Control", value);
        if (!value.isEmpty() && cacheControlForbidsStore(value.view())) {
            log.logInfo("Not updating cache because of cache-control directive");
            return;
        }
        value.clear();
        result.getHeaderField("Pragma", value);
        value.removeChar(' ');
        value.removeChar('\t');
        if (value.equalsNoCase("no-cache")) {
            log.logInfo("Not updating cache because of no-cache pragma");
            return;
        }
        value.clear();
        result.getHeaderField("Expires", value);
        // Just the literal "0" refuses the store; other values, past dates included, are left to
        // the expiry rules.
        if (value.equals("0")) {
            log.logInfo("Not updating cache because of Expires=0 header");
            return;
        }
    }

    log.logDataUrl("UrlToCache", url ? url : "");

    StringBuffer etagText;
    result.getHeaderField("ETag", etagText);

    SysTime expiry;
    computeExpireTime(settings, result, expiry, log);
    log.logDataDate("NewExpireTime", expiry);

    XString key(url ? url : "");
    XString etag;
    etag.setFromAnsi(etagText.getString());
    log.logDataX("Etag", etag);

    StringBuffer headerText;
    result.getHeaderText(headerText);
    // The entry data (body offset, header text, body) goes to the file in pieces, the
    // body from where it lies.
    std::string stored = cacheentry::checkedHeaderText(withoutCookieFields(headerText.view()), body.view());
    // The prefix must be built from the size of the text actually stored, not of the header text
    // received: leaving out cookie fields changes the length, and with it where the body starts.
    unsigned char prefix[4];
    cacheentry::buildEntryDataPrefix(stored.size(), prefix);
    // The order here is the layout in the file. The views own nothing, so prefix, stored and body
    // must stay unchanged until saveToCache returns; the prefix gets an explicit size because its
    // bytes may include zeros.
    const std::string_view pieces[] = {std::string_view(reinterpret_cast<const char*>(prefix), sizeof prefix), stored,
                                       body.view()};

    // A failed store is just logged, since the caller already has its response.
    if (cache.saveToCache(key, expiry, etag, pieces, sizeof pieces / sizeof pieces[0], log))
        log.logInfo("Cache updated.");
    else
        log.logError("Cache not updated.");
}
