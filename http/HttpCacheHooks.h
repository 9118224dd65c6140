// The two places where the HTTP client consults the disk cache around a GET:
// a lookup before the request and a store after it. The cache subsystem
// implements this interface; an HttpControl without hooks fetches everything
// from the network and stores nothing.
#pragma once

class DataBuffer;
class HttpControl;
class HttpResult;
class LogBase;
class StringBuffer;

class HttpCacheHooks {
public:
    virtual ~HttpCacheHooks() = default;

    // The switches that say whether the hooks below are called at all.
    virtual bool cacheFetchOn() const = 0;
    virtual bool cacheUpdateOn() const = 0;

    // Before a GET of url (the address of the request at hand, UTF-8; every
    // redirect hop is looked up by its own address). True for a hit, expired or
    // not: headerText and body receive the stored response. For an expired hit
    // expired is set and etag / ifModifiedSince receive the values for a
    // conditional request ("If-None-Match" is sent when etag is not empty,
    // otherwise "If-Modified-Since" when ifModifiedSince is not empty).
    virtual bool checkHttpCache(const char* url, HttpControl& control, StringBuffer& headerText,
                                DataBuffer& body, bool& expired, StringBuffer& etag,
                                StringBuffer& ifModifiedSince, LogBase& log) = 0;

    // After a GET answered 200 or 204 (only while cacheUpdateOn()): result holds
    // the parsed response header and status code, body the decoded body.
    virtual void updateCache(HttpControl& control, HttpResult& result, DataBuffer& body,
                             const char* url, LogBase& log) = 0;

    // After an expired hit was answered 304: result holds the 304 answer; the
    // entry's expiry is to be renewed from it.
    virtual void renewExpiration(HttpControl& control, HttpResult& result, const char* url,
                                 LogBase& log) = 0;
};
