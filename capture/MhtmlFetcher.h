// The capture's requests: the page itself and every resource it names (images,
// sheets, scripts, frame documents), over http(s) through one connection pool and
// the HTTP settings, or read from a local file. Bodies are capped at
// capturelimits::kMaxPageBytes (the page) and kMaxResourceBytes (each resource).
//
// The methods open log contexts of their own names (getImage, getWebImage1,
// quickRequest, getWebPageUtf8): the log shows them, so they stay.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>

#include "capture/CaptureLimits.h"

class DataBuffer;
class DiskCacheHooks;
class DocumentState;
class HttpConnPool;
class HttpControl;
class HttpResult;
class LogBase;
class StringBuffer;
class XString;

class MhtmlFetcher {
public:
    // doc: the document under conversion, which decides whether a local file may be
    // read and which takes the page's new address after a redirect.
    explicit MhtmlFetcher(DocumentState& doc);
    ~MhtmlFetcher();
    MhtmlFetcher(const MhtmlFetcher&) = delete;
    MhtmlFetcher& operator=(const MhtmlFetcher&) = delete;

    // The request headers, read time-out, address length and in-memory cookies every
    // capture request goes out with (the HTTP client's own tests use them too).
    static void applyRequestDefaults(HttpControl& control);

    // The HTTP settings (request headers, time-outs, logins, proxy, disk cache hooks).
    HttpControl& httpControl() { return *m_httpControl; }
    const HttpControl& httpControl() const { return *m_httpControl; }
    HttpConnPool& connPool() { return *m_connPool; }
    // The disk cache installed into the HTTP settings (its settings and cache object);
    // null while a page fetch has taken the cache hooks out.
    DiskCacheHooks* getDiskCache();
    void closeAllHttpConnections(LogBase& log);

    // Fetches any resource (image, sheet, script, frame document) into body: a web
    // address through getWebImage1, else a local file (relative to baseDir), whose
    // folder goes to dirOut. False when refused or unreadable; the log names the
    // address or file and why. responseCharset, when given, receives the charset
    // parameter of the response's Content-Type (empty for a local file or none).
    bool getImage(const char* url, DataBuffer& body, XString& baseDir, XString& dirOut, LogBase& log,
                  StringBuffer* responseCharset = nullptr);
    // GET of a web resource (address tidied first) into body; false on a network
    // failure or a status outside 200-299, whose code is logged as HttpResponseCode.
    // responseCharset as for getImage.
    // Its name is the log context it opens: one web resource fetched.
    bool getWebImage1(const char* url, DataBuffer& body, LogBase& log, StringBuffer* responseCharset = nullptr);
    // Asks for a resource ahead of time: a web address that getImage would fetch
    // starts its GET now, in the background, and the getImage of the same address
    // takes the result (its log lines go into the log then). Other addresses are
    // passed over. The caller asks only for what it is about to fetch.
    // ended, when given, is called once the GET has ended: with the body if
    // getWebImage1 will accept it (a status in 200-299 or the disk cache), else with
    // null. It is never called for an address passed over or already asked for.
    void prefetchResource(const char* url, const LogBase& like,
                          std::function<void(const DataBuffer* body)> ended = {});
    // Drops the GETs asked for ahead of time and not taken.
    void cancelPrefetches();
    // The address getWebImage1 requests for url.
    static void webResourceAddress(const char* url, StringBuffer& out);
    // One GET through the connection pool (and disk cache) with the given settings;
    // result holds status, headers and redirects. False when the address does not
    // parse or the request fails (logged).
    bool quickRequest(const XString& url, HttpControl& control, DataBuffer& body, HttpResult& result,
                      LogBase& log);
    // GET of the page itself (one retry after a 401 when a login is set); sets the
    // response's charset and, after a redirect, the root and base addresses. False,
    // with the status or failure logged, when no page body in 200-299 came back.
    bool getWebPageUtf8(const char* url, DataBuffer& body, StringBuffer& responseCharset, LogBase& log);

    // ---- What the capture keeps ----------------------------------------------------
    // Counts n bytes of a fetched resource the capture keeps (a part, a sheet taken
    // into the page) against capturelimits::kMaxTotalPartBytes. Past the limit nothing
    // is counted, the log says the resource is left out, and the answer is false.
    bool admitPartBytes(size_t n, LogBase& log);
    // A capture starts: nothing kept yet.
    void resetPartBytes() { m_partBytes = 0; }
    // Another limit than capturelimits::kMaxTotalPartBytes (tests use a small one).
    void setMaxTotalPartBytes(size_t limit) { m_maxTotalPartBytes = limit; }

private:
    DocumentState& m_doc;
    std::unique_ptr<HttpControl> m_httpControl;
    std::unique_ptr<HttpConnPool> m_connPool;
    size_t m_partBytes = 0;
    size_t m_maxTotalPartBytes = capturelimits::kMaxTotalPartBytes;
};
