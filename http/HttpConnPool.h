// The HTTP client's connection pool: one multi handle whose keep-alive connections
// (at most kMaxConnections, kMaxHostConnections to one host) serve every request of
// its owner. GET requests go through quickGet / quickGetSb; prefetch starts a GET
// ahead of time, so that many run side by side while the owner takes their results
// one after another, in its own order.
#pragma once
#include <functional>
#include <memory>

#include "base/DataBuffer.h"
#include "base/StringBuffer.h"
#include "http/HttpControl.h"
#include "http/HttpLimits.h"
#include "http/HttpResult.h"

class LogBase;

class HttpConnPool {
public:
    static constexpr int kMaxConnections = httplimits::kMaxConnections;
    static constexpr int kMaxRedirects = httplimits::kMaxRedirects;

    HttpConnPool();
    ~HttpConnPool();
    HttpConnPool(const HttpConnPool&) = delete;
    HttpConnPool& operator=(const HttpConnPool&) = delete;

    // GET of url (UTF-8, http or https) with the settings of control. Follows
    // redirects itself (at most kMaxRedirects), consults the disk cache hooks
    // of control around each hop. body receives the body of the final response
    // when its status is 2xx, its content codings undone (gzip, deflate, br, zstd;
    // in a coding not known it comes as sent, and the log's data line
    // "contentEncodingKeptAsIs" names the codings); the body of any other response,
    // a redirect's too, is dropped unread by anyone and never decoded (body empty).
    // result: its status, header, final address and flags. True when a response
    // (of any status) or a cached body was obtained; false, with the reason in the
    // log, otherwise.
    bool quickGet(const char* url, HttpControl& control, DataBuffer& body, HttpResult& result, LogBase& log);
    // Starts a GET of url (as quickGet would be given it) in the background, with
    // the settings of control as they stand (its body limit included), so that a
    // later quickGet of the same address and control takes its result instead of
    // making the request then. Nothing is logged now: the GET's log lines go into
    // the log of the quickGet that takes it, at that moment, so the log reads as
    // if the request had been made then. like: the log whose verbosity applies.
    // An address already waiting to be taken is not asked for twice. The
    // transfers run whenever a quickGet waits, in the caller's thread; at most
    // kMaxTransfersInFlight at once. Their read time-outs count only the time the
    // owner spends waiting in the pool: nothing is read while it is away. The body bytes received for GETs asked for
    // ahead and not yet taken (finished or still arriving) stay near
    // kMaxUnusedBodyBytes: past it no transfer is started and those under way stop
    // receiving until the owner takes some. The GET a quickGet waits for is never
    // held back, and a connection is always left for it, so the owner always
    // progresses. A transfer held back that then fails on the way (its server
    // closed or reset the connection, or it timed out) is made again, once, when
    // the GET is taken: a server may drop a client that reads nothing for a while,
    // which the GET made at that moment would not have met. So is one held back
    // whose body ends only where the server closes the connection (HTTP/1.x with no
    // Content-Length, not chunked), however it ended: dropped, it looks whole. The
    // first attempt leaves nothing in the log, the result or the disk cache. A GET or redirect
    // hop to an address whose transfer is under way for another GET waits for that
    // transfer to end and then looks in the disk cache, as it would have had the
    // two run one after the other, so that an address is not asked for twice where
    // the cache can answer.
    // done, when given, is called as soon as the GET has ended (before it is taken),
    // with its outcome, so that the caller can ask for what the body names in turn;
    // for a GET to be made again when taken, once that attempt has ended.
    using PrefetchDone = std::function<void(bool ok, const DataBuffer& body, const HttpResult& result)>;
    void prefetch(const char* url, HttpControl& control, const LogBase& like, PrefetchDone done = {});
    // Drops every GET asked for ahead of time and not taken, stopping those under way.
    void cancelPrefetches();
    // GETs asked for ahead of time and not yet taken.
    size_t numPrefetched() const;
    // For tests: a cap other than kMaxUnusedBodyBytes on the bytes held ahead, and
    // the most bytes held ahead at once so far.
    void setMaxUnusedBodyBytes(size_t cap);
    size_t peakUnusedBodyBytes() const;

    // The same with the body as text.
    bool quickGetSb(const char* url, HttpControl& control, StringBuffer& body, HttpResult& result, LogBase& log);

    // Logs "numExistingConnections", drops every prefetched GET and closes every
    // pooled connection.
    void removeAllHttpConnections(LogBase& log);

private:
    struct Fetch;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
