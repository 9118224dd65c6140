// Disk cache entry files and the response headers the cache decides on, on arbitrary
// bytes: the entry reader and the entry data split (with its check line) must never
// read outside the input, entry data built for any body must split back into that
// body, and the HTTP dates, the expiry rules and the store's directive tests must
// take any header text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cache/CacheControl.h"
#include "cache/CacheEntry.h"
#include "cache/ClsCache.h"
#include "cache/HttpCache.h"
#include "log/LogBase.h"
#include "base/DataBuffer.h"
#include "base/DateParser.h"
#include "base/StringBuffer.h"
#include "base/SysTime.h"
#include "http/HttpResult.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    LogNull log;

    // The bytes as a whole entry file.
    double expiry = 0.0;
    std::string etag;
    DataBuffer entry;
    if (cacheentry::parseEntryFile(bytes, "fuzz.dat", expiry, etag, entry, log)) {
        StringBuffer headerText;
        DataBuffer body;
        cacheentry::splitEntryData(entry.view(), headerText, body, log);
        SysTime t;
        if (DateParser::variantTimeToSysTime(expiry, t)) {
            StringBuffer text;
            DateParser::sysTimeToRfc822(t, text);
        }
    }
    // The bytes as entry data on their own.
    {
        StringBuffer headerText;
        DataBuffer body;
        cacheentry::splitEntryData(bytes, headerText, body, log);
    }
    // The bytes as a body: its entry data checks out and gives it back whole.
    {
        DataBuffer built;
        cacheentry::buildEntryData("Content-Type: image/png", bytes, built);
        StringBuffer headerText;
        DataBuffer body;
        if (size >= 4 && (!cacheentry::splitEntryData(built.view(), headerText, body, log) || body.view() != bytes))
            std::abort();
    }

    // The bytes as an HTTP date and as a response header the cache decides on.
    std::string text(bytes);
    SysTime parsed;
    if (readHttpDate(text.c_str(), parsed, log)) {
        double v = 0.0;
        DateParser::sysTimeToVariantTime(parsed, v);
    }
    HttpResult result;
    result.setResponseHeader(StringBuffer("HTTP/1.1 200 OK\r\n" + text));
    CacheControl settings;
    SysTime exp;
    computeExpireTimeAt(settings, result, 45000.5, exp, log);
    // A cache without roots: every decision is made, nothing reaches the disk.
    ClsCache cache;
    DataBuffer body(data, size);
    updateCache(settings, cache, result, body, "http://127.0.0.1/fuzz", log);
    return 0;
}
