/*
 * Connects the HTTP client's cache calls to the free cache functions, handing them the one
 * settings object and cache object held here. A lookup yields the stored response and, once
 * expired, the values to revalidate it with; a full answer is then stored, while a confirmed one
 * gets a new expiry.
 */
#include "cache/DiskCacheHooks.h"

#include "cache/HttpCache.h"
#include "log/LogBase.h"
#include "base/DateParser.h"
#include "base/StringBuffer.h"
#include "base/SysTime.h"

bool DiskCacheHooks::checkHttpCache(const char* url, HttpControl& /*control*/, StringBuffer& headerText,
                                    DataBuffer& body, bool& expired, StringBuffer& etag,
                                    StringBuffer& ifModifiedSince, LogBase& log) {
    SysTime expiry;
    bool hit = ::checkHttpCache(url, m_cache, headerText, body, expired, etag, expiry, log);
    // A stored ETag takes precedence as validator, so the date is filled in just without one; year
    // 0 marks an entry stored without an expiry.
    if (hit && expired && etag.isEmpty() && expiry.year != 0) {
        ifModifiedSince.clear();
        DateParser::sysTimeToRfc822(expiry, ifModifiedSince);
    }
    return hit;
}

void DiskCacheHooks::updateCache(HttpControl& /*control*/, HttpResult& result, DataBuffer& body, const char* url,
                                 LogBase& log) {
    ::updateCache(m_settings, m_cache, result, body, url, log);
}

void DiskCacheHooks::renewExpiration(HttpControl& /*control*/, HttpResult& result, const char* url, LogBase& log) {
    SysTime expiry;
    computeRenewedExpireTime(m_settings, result, expiry, log);
    m_cache.updateExpiration(url, expiry, log);
    if (expiry.year != 0)
        log.logDataDate("newExpiration", expiry);
    else
        log.logData("newExpiration", "");
}
