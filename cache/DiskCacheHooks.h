// The disk cache as the HTTP client sees it: installed into the HTTP settings, it
// owns the cache settings and the cache object for as long as those settings live.
#pragma once
#include "cache/CacheControl.h"
#include "cache/ClsCache.h"
#include "http/HttpCacheHooks.h"

class DiskCacheHooks : public HttpCacheHooks {
public:
    DiskCacheHooks() = default;
    ~DiskCacheHooks() override = default;

    CacheControl& settings() { return m_settings; }
    ClsCache& cache() { return m_cache; }

    bool cacheFetchOn() const override { return m_settings.cacheFetch; }
    bool cacheUpdateOn() const override { return m_settings.cacheUpdate; }

    // For an expired hit without ETag, ifModifiedSince receives the stored expiry in
    // the RFC 822 form (local offset); it stays empty when the entry has no expiry.
    bool checkHttpCache(const char* url, HttpControl& control, StringBuffer& headerText, DataBuffer& body,
                        bool& expired, StringBuffer& etag, StringBuffer& ifModifiedSince, LogBase& log) override;
    void updateCache(HttpControl& control, HttpResult& result, DataBuffer& body, const char* url,
                     LogBase& log) override;
    // A new expiry from the 304 answer in result (its own fields, else the default
    // period), written into the entry in place.
    void renewExpiration(HttpControl& control, HttpResult& result, const char* url, LogBase& log) override;

private:
    CacheControl m_settings;
    ClsCache m_cache;
};
