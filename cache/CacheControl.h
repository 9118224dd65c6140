// The switches and freshness numbers of the disk cache. The HTTP layer reads the two
// switches around every GET; the store reads the rest.
#pragma once
#include <cstdint>

class CacheControl {
public:
    CacheControl() = default;
    virtual ~CacheControl() = default;

    // Store responses after a GET.
    bool cacheUpdate = true;
    // Look a GET up in the cache before sending it.
    bool cacheFetch = true;
    // Store every 200 response that reaches the store, whatever its Cache-Control,
    // Pragma and Expires fields say.
    bool ignoreCacheDirectives = false;
    // Freshness when the response names none, in minutes (one week); never shorter
    // than 600 seconds.
    int32_t defaultLifetimeMinutes = 10080;
    // 1: a response with only a Last-Modified date stays fresh for a share of its age.
    int32_t lastModifiedRule = 1;
    // That share, in percent.
    int32_t lastModifiedPercent = 25;
};
