// The hops of one GET of the pool: each hop looks in the disk cache, then sends one
// transfer; when it ends, its response decides between the next hop (a redirect),
// one more attempt (a transfer the pool held back that failed on the way) and the
// GET's end.
#include <string_view>

#include "base/AsciiCase.h"
#include "http/HttpCacheHooks.h"
#include "http/HttpConnPoolImpl.h"

using httptransfer::drainDecoder;
using httptransfer::failedAfterHeldBack;
using httptransfer::possiblyCutAfterHeldBack;
using httptransfer::restartClocks;
using httptransfer::Transfer;
using httptransfer::uncount;
using httplimits::kMaxHeaderBytes;
using httplimits::kMinBytesPerSecond;

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && ascii::isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && ascii::isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// True when the text begins with a scheme ("http:", "ftp:", ...): a letter, then
// letters, digits, '+', '-' or '.', then ':'.
bool hasUrlScheme(std::string_view s) {
    if (s.empty() || !ascii::isAlpha(s[0])) return false;
    for (size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == ':') return true;
        if (!ascii::isAlnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

bool isRedirectStatus(long code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// The address a redirect from url to loc (a Location value, trimmed, not empty)
// leads to.
std::string redirectTarget(const UrlObject& url, const std::string& loc, const HttpControl& control) {
    std::string next;
    if (hasUrlScheme(loc)) {
        next = loc;
    } else if (loc[0] == '/' && (loc.size() < 2 || loc[1] != '/')) {
        next = url.m_scheme.str() + "://" + url.m_host.str();
        if (url.m_portGiven) next += ":" + std::to_string(url.m_port);
        next += loc;
    } else {
        // Relative to the request address; "//host/x" keeps its scheme.
        const std::string base = url.m_urlNoLogin.str();
        next = control.m_redirectResolver ? control.m_redirectResolver(base, loc)
                                          : HttpControl::defaultRedirectResolver(base, loc);
    }
    return next;
}

// Logs why the transfer of url failed: what the transfer recorded, else the
// time-out that ended it, else libcurl's reason (errbuf, or rc's text).
void logTransferFailure(const Transfer& t, CURLcode rc, const char* errbuf, const UrlObject& url,
                        const HttpControl& control, LogBase& log) {
    if (t.bodyTooLarge) {
        log.logError("Response body is larger than the limit.");
        log.logDataUrl("url", url.m_urlNoLogin.getString());
        log.logDataInt64("maxBodyBytes", static_cast<int64_t>(t.maxBodyBytes));
    } else if (t.headerTooLarge) {
        log.logError("Response header is larger than the limit.");
        log.logDataUrl("url", url.m_urlNoLogin.getString());
        log.logDataInt64("maxHeaderBytes", static_cast<int64_t>(kMaxHeaderBytes));
    } else if (t.outOfMemory) {
        log.logError("Out of memory while receiving the response.");
        log.logDataUrl("url", url.m_urlNoLogin.getString());
    } else if (t.decodeFailed) {
        log.logError("Failed to decode the response body.");
        log.logData("contentEncoding", t.contentEncoding.c_str());
        log.logData("reason", t.decodeError.c_str());
        log.logDataUrl("url", url.m_urlNoLogin.getString());
    } else {
        if (t.idleTimedOut) {
            log.logError("Timed out waiting for data from the server.");
            log.logDataLong("readTimeoutMs", static_cast<int32_t>(control.m_readTimeoutMs));
        } else if (t.tooSlow) {
            log.logError("Timed out: the server sends more slowly than the lowest rate taken.");
            log.logDataLong("minBytesPerSecond", static_cast<int32_t>(kMinBytesPerSecond));
            log.logDataLong("readTimeoutMs", static_cast<int32_t>(control.m_readTimeoutMs));
        } else {
            log.logError("HTTP request failed.");
            log.logData("curlError", errbuf[0] ? errbuf : curl_easy_strerror(rc));
        }
        log.logDataUrl("url", url.m_urlNoLogin.getString());
    }
}

}  // namespace

bool HttpConnPool::Impl::configure(Fetch& f, const std::string& conditionalHeader) {
    CURL* h = curl_easy_init();
    if (!h) {
        f.log.logError("Failed to create the HTTP transfer handle.");
        return false;
    }
    f.easy = h;
    track(f);
    Transfer& t = f.t;
    uncount(t);
    t = Transfer();
    t.clock = &clock;
    restartClocks(t);
    t.pausedIndex = &paused;
    t.seq = f.seq;
    t.owner = &f;
    t.budget = f.prefetched && !f.waited ? &ahead : nullptr;
    t.waited = f.waited;
    t.readTimeoutMs = f.control->m_readTimeoutMs;
    t.maxBodyBytes = f.maxBodyBytes;

    f.headers = std::make_unique<httprequest::HeaderList>();
    httprequest::addRequestHeaders(*f.control, conditionalHeader, *f.headers);
    f.errbuf[0] = '\0';
    curl_easy_setopt(h, CURLOPT_PRIVATE, static_cast<void*>(&f));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, f.errbuf);
    httprequest::setRequestOptions(h, *f.control, f.url, *f.headers);
    httptransfer::attachCallbacks(h, t);
    return true;
}

void HttpConnPool::Impl::start(Fetch& f) {
    f.started = true;
    f.log.enterContext("quickHttpRequest");
    f.result.clear();
    f.body.clear();
    f.current = f.requested;
    f.hop = 0;
    startHop(f);
}

void HttpConnPool::Impl::startHop(Fetch& f) {
    HttpControl& control = *f.control;
    LogBase& log = f.log;
    HttpCacheHooks* cache = control.cacheHooks();
    const std::string& current = f.current;
    HttpResult& result = f.result;
    f.hopLogMark = f.log.mark();

    // An address another GET is fetching right now is not asked for twice: this
    // hop waits for that transfer, then looks in the cache as it would have had
    // the two GETs run one after the other.
    f.blocked = cache && cache->cacheFetchOn() && transferOf(current, &f);
    if (f.blocked) return addTo(blockedOn, current, f);

    if (control.m_maxUrlLen != 0 && current.size() > control.m_maxUrlLen) {
        log.logError("URL is longer than the maximum allowed length.");
        log.logDataLong("maxUrlLen", static_cast<int32_t>(control.m_maxUrlLen));
        return finish(f, false);
    }
    UrlObject& u = f.url;
    u = UrlObject();
    if (!u.loadUrl(current.c_str(), log)) return finish(f, false);
    if (!u.isHttp()) {
        log.logError("Only http and https addresses are fetched.");
        log.logDataUrl("url", current.c_str());
        return finish(f, false);
    }
    result.m_finalUrl.setString(current);

    // Disk cache lookup.
    StringBuffer etag, ifModifiedSince;
    f.cachedHeader.clear();
    f.cachedBody.clear();
    f.expired = false;
    f.cacheHit = false;
    if (cache && cache->cacheFetchOn()) {
        f.cacheHit = cache->checkHttpCache(current.c_str(), control, f.cachedHeader, f.cachedBody, f.expired, etag,
                                           ifModifiedSince, log);
        if (f.cacheHit && !f.expired) {
            result.setResponseHeader(f.cachedHeader);
            result.m_bodyFromCache = true;
            f.body.takeData(f.cachedBody);
            return finish(f, true);
        }
    }
    std::string conditional;
    if (f.cacheHit && f.expired) {
        if (!etag.isEmpty())
            conditional = "If-None-Match: " + etag.str();
        else if (!ifModifiedSince.isEmpty())
            conditional = "If-Modified-Since: " + ifModifiedSince.str();
    }

    if (!configure(f, conditional)) return finish(f, false);
    f.host = hostKey(u);
    // A hop of a GET not waited for waits for room, configured (startQueued adds it).
    if (f.waited || roomAhead(f.host))
        addToMulti(f);
    else
        enqueue(f);
}

void HttpConnPool::Impl::finish(Fetch& f, bool ok) {
    f.log.leaveContext();  // quickHttpRequest
    f.ok = ok;
    f.done = true;
    uncount(f.t);
    if (f.prefetched && !f.waited) {
        f.heldBody = f.body.getSize();
        ahead.add(f.heldBody);
    }
    if (f.onDone) {
        // The hook may ask for more: it runs on a copy, and this GET stays in place.
        PrefetchDone hook = std::move(f.onDone);
        f.onDone = nullptr;
        hook(f.ok, f.body, f.result);
    }
}

// The hop whose held-back transfer failed, or may have been cut short, is made
// again, once, as the GET made when it is taken would make it: its first attempt
// leaves no line in the log, nothing in the disk cache and no part of its body.
// Hops of other GETs that waited for that transfer go on meanwhile, as after any
// transfer of their address ended. The GET's hook runs when the new attempt ends.
void HttpConnPool::Impl::askAgain(Fetch& f) {
    f.askedAgain = true;
    f.t.body.clear();
    uncount(f.t);
    f.log.dropFrom(f.hopLogMark);
    if (f.waited)
        startHop(f);
    else
        f.againWhenTaken = true;
}

void HttpConnPool::Impl::transferEnded(Fetch& f, CURLcode rc) {
    LogBase& log = f.log;
    HttpControl& control = *f.control;
    Transfer& t = f.t;
    const UrlObject& url = f.url;
    HttpResult& result = f.result;
    HttpCacheHooks* cache = control.cacheHooks();

    long newConns = 0;
    if (curl_easy_getinfo(f.easy, CURLINFO_NUM_CONNECTS, &newConns) == CURLE_OK && newConns > 0)
        connectionsOpened += static_cast<int>(newConns);
    long status = 0;
    curl_easy_getinfo(f.easy, CURLINFO_RESPONSE_CODE, &status);
    releaseEasy(f);

    // A body nobody keeps is not read past the limit: what came is the response.
    if (rc == CURLE_WRITE_ERROR && t.dropStopped) rc = CURLE_OK;
    // Before the decoder's end: a coded body cut short fails there.
    if (rc == CURLE_OK && !f.askedAgain && possiblyCutAfterHeldBack(t)) return askAgain(f);
    if (rc == CURLE_OK && !drainDecoder(t)) rc = CURLE_WRITE_ERROR;
    if (rc != CURLE_OK && !f.askedAgain && failedAfterHeldBack(t)) return askAgain(f);
    if (rc != CURLE_OK) {
        logTransferFailure(t, rc, f.errbuf, url, control, log);
        t.body.clear();
        return finish(f, false);
    }

    if (t.codingKeptAsIs) log.logData("contentEncodingKeptAsIs", t.contentEncoding.c_str());
    while (!t.headerText.empty() && (t.headerText.back() == '\n' || t.headerText.back() == '\r'))
        t.headerText.pop_back();
    result.setResponseHeader(StringBuffer(t.headerText));
    result.m_statusCode = static_cast<int>(status);
    result.m_setCookie = t.setCookie;

    if (f.cacheHit && f.expired && status == 304) {
        {
            LogContextExitor cctx(log, "bodyFromCache");
            log.logInfo("Updating cache entry with new expiration.");
            // The new expiry comes from the 304 itself, not from the stored header
            // whose expiry has just run out.
            cache->renewExpiration(control, result, f.current.c_str(), log);
        }
        result.setResponseHeader(f.cachedHeader);
        result.m_statusCode = 304;
        f.body.takeData(f.cachedBody);
        result.m_bodyFromCache = true;
        return finish(f, true);
    }
    f.cachedBody.clear();

    StringBuffer location;
    if (isRedirectStatus(status) && result.getHeaderField("Location", location)) {
        std::string loc(trimmed(location.view()));
        if (!loc.empty()) {
            if (f.hop >= kMaxRedirects) {
                log.logError("Too many redirects.");
                log.logDataLong("maxRedirects", kMaxRedirects);
                log.logDataUrl("url", f.current.c_str());
                return finish(f, false);
            }
            const std::string next = redirectTarget(url, loc, control);
            log.logDataUrl("redirectUrl", next.c_str());
            result.m_wasRedirected = true;
            ++result.m_numRedirects;
            f.current = next;
            ++f.hop;
            t.body.clear();
            return startHop(f);
        }
    }

    t.body.moveInto(f.body);
    if ((status == 200 || status == 204) && cache && cache->cacheUpdateOn() &&
        (!(result.m_setCookie && control.cookiesEnabled()) || control.m_cacheCookieResponses)) {
        cache->updateCache(control, result, f.body, f.current.c_str(), log);
    }
    finish(f, true);
}
