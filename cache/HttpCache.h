// The disk cache around HTTP GET requests: the lookup before a request, the expiry
// of a response and the store after it. They work on the cache settings and the cache
// object that the HTTP settings' cache hooks own (cache/DiskCacheHooks.h).
#pragma once

class CacheControl;
class ClsCache;
class DataBuffer;
class HttpResult;
class LogBase;
class StringBuffer;
struct SysTime;

// Looks url (UTF-8, the cache key) up. True for a hit, expired or not: headerText
// receives the stored response header text and body the stored body. expired is set
// only for a hit whose entry has expired; etag and expiry then receive the stored
// ETag (possibly empty) and expiry (a local date; cleared when the entry has none),
// and are left untouched otherwise. Every unusable entry is a miss.
bool checkHttpCache(const char* url, ClsCache& cache, StringBuffer& headerText, DataBuffer& body, bool& expired,
                    StringBuffer& etag, SysTime& expiry, LogBase& log);

// An HTTP date as a header field gives it (base/DateParser.h reads its three forms).
// False, with "Failed to parse RFC 822 date." and the text in the log, when it is
// no such date; out is then untouched.
bool readHttpDate(const char* text, SysTime& out, LogBase& log);

// When the response stops being fresh: its Expires date, else now + its max-age, else
// (with the Last-Modified rule on) now + a share of the time since Last-Modified,
// else now + the default period. expiry is always set.
void computeExpireTime(const CacheControl& settings, const HttpResult& result, SysTime& expiry, LogBase& log);
// The same with "now" given as an OLE date of the local clock.
void computeExpireTimeAt(const CacheControl& settings, const HttpResult& result, double nowOle, SysTime& expiry,
                         LogBase& log);

// The new expiry of an entry that a 304 answer has just confirmed: from the 304's own
// Expires, max-age or Last-Modified fields when they give a time later than now,
// else now + the default period, so that the renewed entry is fresh.
void computeRenewedExpireTime(const CacheControl& settings, const HttpResult& notModified, SysTime& expiry,
                              LogBase& log);
void computeRenewedExpireTimeAt(const CacheControl& settings, const HttpResult& notModified, double nowOle,
                                SysTime& expiry, LogBase& log);

// Stores a 200 response to a GET of url (its header text and body), unless the
// settings say not to update or the response's directives forbid storing it. The
// entry keeps no Set-Cookie or Set-Cookie2 field.
void updateCache(const CacheControl& settings, ClsCache& cache, HttpResult& result, DataBuffer& body,
                 const char* url, LogBase& log);
