#include "platform/http/HttpConnPool.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "log/LogBase.h"
#include "platform/AsciiCase.h"
#include "platform/http/UrlObject.h"

void httpGlobalInit();  // HttpControl.cpp

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kAuthMethods = CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM | CURLAUTH_NEGOTIATE;

using httplimits::kMaxHeaderBytes;
using httplimits::kMinBytesPerSecond;

// A body as it arrives, in blocks of a fixed size: it never has to be copied to a
// larger buffer while it grows (which would hold it twice for a moment), so memory
// stays near the body's size however large the limit lets it become.
class BodyBlocks {
public:
    static constexpr size_t kBlockBytes = 1024 * 1024;

    size_t size() const { return m_size; }
    void clear() {
        m_blocks.clear();
        m_size = 0;
    }
    void append(const char* p, size_t n) {
        while (n > 0) {
            if (m_blocks.empty() || m_blocks.back().size() == kBlockBytes) {
                m_blocks.emplace_back();
                m_blocks.back().reserve(kBlockBytes);
            }
            std::string& b = m_blocks.back();
            size_t take = std::min(n, kBlockBytes - b.size());
            b.append(p, take);
            p += take;
            n -= take;
            m_size += take;
        }
    }
    // The whole body into out, each block given back as soon as it is copied.
    void moveInto(DataBuffer& out) {
        out.clear();
        out.bytes().reserve(m_size);
        for (std::string& b : m_blocks) {
            out.append(b.data(), b.size());
            std::string().swap(b);
        }
        clear();
    }

private:
    std::vector<std::string> m_blocks;
    size_t m_size = 0;
};

// State of one transfer, shared with libcurl's callbacks. The callbacks never let
// an exception out into libcurl: a failure is recorded here and the transfer
// stopped by answering short.
struct Transfer {
    BodyBlocks body;
    std::string headerText;
    size_t maxBodyBytes = 0;  // 0: no limit
    bool bodyTooLarge = false;
    bool headerTooLarge = false;
    bool outOfMemory = false;
    bool setCookie = false;
    bool requestStarted = false;
    bool idleTimedOut = false;
    bool tooSlow = false;
    uint32_t readTimeoutMs = 0;
    Clock::time_point lastActivity = Clock::now();
    curl_off_t lastDown = 0;
    curl_off_t lastUp = 0;
    // The stretch of the transfer being measured against the floor rate: when it
    // began, and the bytes (header lines, body as sent, request) moved since.
    Clock::time_point windowStart = Clock::now();
    uint64_t windowBytes = 0;
};

// Receives the body after libcurl has undone its content coding, so the limit
// counts decoded bytes.
size_t onBody(char* p, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    size_t len = size * n;
    t->lastActivity = Clock::now();
    if (t->maxBodyBytes != 0 && len > t->maxBodyBytes - std::min(t->maxBodyBytes, t->body.size())) {
        t->bodyTooLarge = true;
        return 0;
    }
    try {
        t->body.append(p, len);
    } catch (...) {
        t->outOfMemory = true;
        return 0;
    }
    return len;
}

size_t onHeader(char* p, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    size_t len = size * n;
    std::string_view line(p, len);
    t->lastActivity = Clock::now();
    t->windowBytes += len;
    if (line.size() >= 5 && line.compare(0, 5, "HTTP/") == 0) {
        // A new response begins (after an interim or an authentication round).
        t->headerText.clear();
        t->body.clear();
        t->setCookie = false;
    }
    if (t->headerText.size() + len > kMaxHeaderBytes) {
        t->headerTooLarge = true;
        return 0;
    }
    if (ascii::startsWithNoCase(line, "Set-Cookie:")) t->setCookie = true;
    try {
        t->headerText.append(line.data(), line.size());
    } catch (...) {
        t->outOfMemory = true;
        return 0;
    }
    return len;
}

int onRequestStart(void* ud, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(ud);
    t->requestStarted = true;
    t->lastActivity = Clock::now();
    t->windowStart = t->lastActivity;
    t->windowBytes = 0;
    return CURL_PREREQFUNC_OK;
}

// Bytes a progress counter moved since it was last seen (a counter that starts
// again, for a further request of the same transfer, counts from zero).
uint64_t counterStep(curl_off_t now, curl_off_t before) {
    if (now >= before) return static_cast<uint64_t>(now - before);
    return now > 0 ? static_cast<uint64_t>(now) : 0;
}

// The read time-out, once the connection is up (the connect time-out covers the time
// before), ends a transfer two ways: idle, when nothing at all was sent or received
// for that long; too slow, when a stretch of that length brought fewer bytes than
// the floor rate asks for. The stretches follow one another from the request on, so
// a slow transfer ends within twice the time-out.
int onProgress(void* ud, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* t = static_cast<Transfer*>(ud);
    Clock::time_point now = Clock::now();
    if (down != t->lastDown || up != t->lastUp) {
        t->windowBytes += counterStep(down, t->lastDown) + counterStep(up, t->lastUp);
        t->lastDown = down;
        t->lastUp = up;
        t->lastActivity = now;
    }
    if (!t->requestStarted || t->readTimeoutMs == 0) return 0;
    auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - t->lastActivity).count();
    if (idle >= static_cast<long long>(t->readTimeoutMs)) {
        t->idleTimedOut = true;
        return 1;
    }
    auto stretch = std::chrono::duration_cast<std::chrono::milliseconds>(now - t->windowStart).count();
    if (stretch >= static_cast<long long>(t->readTimeoutMs)) {
        if (t->windowBytes * 1000 < uint64_t(kMinBytesPerSecond) * uint64_t(stretch)) {
            t->tooSlow = true;
            return 1;
        }
        t->windowStart = now;
        t->windowBytes = 0;
    }
    return 0;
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

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && ascii::isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && ascii::isSpace(s.back())) s.remove_suffix(1);
    return s;
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    bool add(const std::string& line) {
        curl_slist* n = curl_slist_append(list, line.c_str());
        if (!n) return false;
        list = n;
        return true;
    }
};

} // namespace

struct HttpConnPool::Impl {
    CURL* easy = nullptr;
    int connectionsOpened = 0;
    // The cookie engine is switched on once per handle: it stays on across resets.
    // The library keeps the "file" list that switches it on until the handle goes,
    // and a reset forgets that list without freeing it, so the list is released
    // right after the request that switched the engine on.
    bool cookieEngineOn = false;

    ~Impl() {
        if (easy) curl_easy_cleanup(easy);
    }
    bool ensureHandle(LogBase& log) {
        if (easy) return true;
        httpGlobalInit();
        easy = curl_easy_init();
        cookieEngineOn = false;
        if (!easy) log.logError("Failed to create the HTTP transfer handle.");
        return easy != nullptr;
    }

    // One request of one address (no redirects followed). True when a
    // response arrived; t then holds its header text and body.
    bool performOne(const UrlObject& url, HttpControl& control, const StringBuffer& login,
                    const StringBuffer& password, const std::string& conditionalHeader, Transfer& t,
                    LogBase& log);
};

HttpConnPool::HttpConnPool() : m_impl(new Impl) {}
HttpConnPool::~HttpConnPool() = default;

void HttpConnPool::removeAllHttpConnections(LogBase& log) {
    int n = m_impl->easy ? m_impl->connectionsOpened : 0;
    if (n > kMaxConnections) n = kMaxConnections;
    log.logDataLong("numExistingConnections", n);
    if (m_impl->easy) curl_easy_cleanup(m_impl->easy);
    m_impl->easy = nullptr;
    m_impl->connectionsOpened = 0;
    m_impl->cookieEngineOn = false;
}

bool HttpConnPool::Impl::performOne(const UrlObject& url, HttpControl& control, const StringBuffer& login,
                                    const StringBuffer& password, const std::string& conditionalHeader,
                                    Transfer& t, LogBase& log) {
    CURL* h = easy;
    curl_easy_reset(h);  // keeps the live connections

    // Request header fields: the owner's, in its order, and nothing of the
    // library's own but Host (and, when the server asks for them, the login
    // and cookie fields).
    HeaderList headers;
    bool haveAccept = false, haveEncoding = false;
    for (const auto& f : control.requestHeaders()) {
        if (ascii::equalsNoCase(f.first, "Accept")) haveAccept = true;
        if (ascii::equalsNoCase(f.first, "Accept-Encoding")) haveEncoding = true;
        // "Name;" is how an empty value is sent; "Name:" would drop the field.
        headers.add(f.second.empty() ? f.first + ";" : f.first + ": " + f.second);
    }
    if (!haveAccept) headers.add("Accept:");
    if (!haveEncoding) headers.add("Accept-Encoding: gzip, deflate");
    headers.add("Expect:");
    if (!conditionalHeader.empty()) headers.add(conditionalHeader);

    char errbuf[CURL_ERROR_SIZE];
    errbuf[0] = '\0';

    curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_URL, url.m_urlNoLogin.getString());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, static_cast<long>(kMaxConnections));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    // Decoding of gzip and deflate bodies; the field that asks for them is in the list above.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 1L);

    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(control.m_connectTimeoutMs));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 0L);
    t.readTimeoutMs = control.m_readTimeoutMs;
    t.maxBodyBytes = control.m_maxBodyBytes;

    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onRequestStart);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

    // TLS: peer certificate and host name verified.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!control.m_caFile.isEmpty()) curl_easy_setopt(h, CURLOPT_CAINFO, control.m_caFile.getString());

    // Proxies come from the settings only; the empty texts keep the proxy
    // environment variables out.
    std::string proxyUser, proxyPass;
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (control.socksEnabled()) {
        XString host, user, pw;
        control.get_SocksHostname(host);
        control.get_SocksUsername(user);
        control.get_SocksPassword(pw);
        curl_easy_setopt(h, CURLOPT_PROXY, host.getUtf8());
        curl_easy_setopt(h, CURLOPT_PROXYPORT, static_cast<long>(control.get_SocksPort()));
        curl_easy_setopt(h, CURLOPT_PROXYTYPE,
                         static_cast<long>(control.get_SocksVersion() == 4 ? CURLPROXY_SOCKS4 : CURLPROXY_SOCKS5_HOSTNAME));
        proxyUser = user.utf8();
        if (control.get_SocksVersion() == 5) proxyPass = pw.utf8();
        if (!proxyUser.empty()) curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
        if (!proxyPass.empty()) curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxyPass.c_str());
    } else if (!control.m_proxy.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_PROXY, control.m_proxy.getUtf8());
        curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        proxyUser = control.m_proxyLogin.utf8();
        proxyPass = control.m_proxyPassword.utf8();
        if (!proxyUser.empty()) {
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
            curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxyPass.c_str());
            curl_easy_setopt(h, CURLOPT_PROXYAUTH, kAuthMethods);
        }
    } else {
        curl_easy_setopt(h, CURLOPT_PROXY, "");
    }

    // Login: offered only after the server asks (more than one method set
    // means the library waits for the server's challenge before sending any).
    if (!login.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, kAuthMethods);
        curl_easy_setopt(h, CURLOPT_USERNAME, login.getString());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.getString());
    }

    // Cookies: the owner's in-memory store, never a file.
    void* share = control.cookiesEnabled() ? control.cookieShareHandle() : nullptr;
    if (share) {
        curl_easy_setopt(h, CURLOPT_SHARE, static_cast<CURLSH*>(share));
        if (!cookieEngineOn) {
            curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
            cookieEngineOn = true;
        }
    }

    CURLcode rc = curl_easy_perform(h);

    long newConns = 0;
    if (curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &newConns) == CURLE_OK && newConns > 0)
        connectionsOpened += static_cast<int>(newConns);
    // Detach everything that points into this call's locals or the owner's store.
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, static_cast<char*>(nullptr));
    curl_easy_setopt(h, CURLOPT_SHARE, static_cast<CURLSH*>(nullptr));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));

    if (rc == CURLE_OK) return true;

    if (t.bodyTooLarge) {
        log.logError("Response body is larger than the limit.");
        log.logDataUrl("url", url.m_urlNoLogin.getString());
        log.logDataInt64("maxBodyBytes", static_cast<int64_t>(t.maxBodyBytes));
        return false;
    }
    if (t.headerTooLarge) {
        log.logError("Response header is larger than the limit.");
        log.logDataUrl("url", url.m_urlNoLogin.getString());
        log.logDataInt64("maxHeaderBytes", static_cast<int64_t>(kMaxHeaderBytes));
        return false;
    }
    if (t.outOfMemory) {
        log.logError("Out of memory while receiving the response.");
        log.logDataUrl("url", url.m_urlNoLogin.getString());
        return false;
    }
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
    return false;
}

bool HttpConnPool::quickGet(const char* url, HttpControl& control, DataBuffer& body, HttpResult& result,
                            LogBase& log) {
    LogContextExitor ctx(log, "quickHttpRequest");
    result.clear();
    body.clear();
    if (!m_impl->ensureHandle(log)) return false;

    HttpCacheHooks* cache = control.cacheHooks();
    std::string current = url ? url : "";

    for (int hop = 0;; ++hop) {
        if (control.m_maxUrlLen != 0 && current.size() > control.m_maxUrlLen) {
            log.logError("URL is longer than the maximum allowed length.");
            log.logDataLong("maxUrlLen", static_cast<int32_t>(control.m_maxUrlLen));
            return false;
        }
        UrlObject u;
        if (!u.loadUrl(current.c_str(), log)) return false;
        if (!u.isHttp()) {
            log.logError("Only http and https addresses are fetched.");
            log.logDataUrl("url", current.c_str());
            return false;
        }
        result.m_finalUrl.setString(current);

        // Disk cache lookup.
        StringBuffer cachedHeader, etag, ifModifiedSince;
        DataBuffer cachedBody;
        bool expired = false;
        bool cacheHit = false;
        if (cache && cache->cacheFetchOn()) {
            cacheHit = cache->checkHttpCache(current.c_str(), control, cachedHeader, cachedBody, expired, etag,
                                             ifModifiedSince, log);
            if (cacheHit && !expired) {
                result.setResponseHeader(cachedHeader);
                result.m_bodyFromCache = true;
                body.takeData(cachedBody);
                return true;
            }
        }
        std::string conditional;
        if (cacheHit && expired) {
            if (!etag.isEmpty())
                conditional = "If-None-Match: " + etag.str();
            else if (!ifModifiedSince.isEmpty())
                conditional = "If-Modified-Since: " + ifModifiedSince.str();
        }

        // Which login this request may answer a challenge with: one written in
        // its own address serves this request only; the site login serves the
        // site's own scheme, host and port only.
        StringBuffer login, password;
        StringBuffer origin;
        u.getOrigin(origin);
        const bool siteOrigin = !control.m_siteAuthOrigin.isEmpty() && origin.equals(control.m_siteAuthOrigin.view());
        if (u.m_hasLogin && !u.m_login.isEmpty()) {
            login.setString(u.m_login);
            password.setString(u.m_password);
        } else if (siteOrigin && !control.m_addressLogin.isEmpty()) {
            login.setString(control.m_addressLogin);
            password.setString(control.m_addressPassword);
        } else if (siteOrigin && !control.m_login.isEmpty()) {
            if (!control.m_loginDomain.isEmpty()) {
                login.setString(control.m_loginDomain.utf8());
                login.appendChar('\\');
            }
            login.append(control.m_login.utf8());
            password.setString(control.m_password.utf8());
        }

        Transfer t;
        if (!m_impl->performOne(u, control, login, password, conditional, t, log)) return false;

        long status = 0;
        curl_easy_getinfo(m_impl->easy, CURLINFO_RESPONSE_CODE, &status);
        while (!t.headerText.empty() && (t.headerText.back() == '\n' || t.headerText.back() == '\r'))
            t.headerText.pop_back();
        result.setResponseHeader(StringBuffer(t.headerText));
        result.m_statusCode = static_cast<int>(status);
        result.m_setCookie = t.setCookie;

        if (cacheHit && expired && status == 304) {
            LogContextExitor cctx(log, "bodyFromCache");
            log.logInfo("Updating cache entry with new expiration.");
            // The new expiry comes from the 304 itself, not from the stored header
            // whose expiry has just run out.
            cache->renewExpiration(control, result, current.c_str(), log);
            result.setResponseHeader(cachedHeader);
            result.m_statusCode = 304;
            body.takeData(cachedBody);
            result.m_bodyFromCache = true;
            return true;
        }

        StringBuffer location;
        if (isRedirectStatus(status) && result.getHeaderField("Location", location)) {
            std::string loc(trimmed(location.view()));
            if (!loc.empty()) {
                if (hop >= kMaxRedirects) {
                    log.logError("Too many redirects.");
                    log.logDataLong("maxRedirects", kMaxRedirects);
                    log.logDataUrl("url", current.c_str());
                    return false;
                }
                std::string next;
                if (hasUrlScheme(loc)) {
                    next = loc;
                } else if (loc[0] == '/' && (loc.size() < 2 || loc[1] != '/')) {
                    next = u.m_scheme.str() + "://" + u.m_host.str();
                    if (u.m_portGiven) next += ":" + std::to_string(u.m_port);
                    next += loc;
                } else {
                    // Relative to the request address; "//host/x" keeps its scheme.
                    const std::string base = u.m_urlNoLogin.str();
                    next = control.m_redirectResolver ? control.m_redirectResolver(base, loc)
                                                      : HttpControl::defaultRedirectResolver(base, loc);
                }
                log.logDataUrl("redirectUrl", next.c_str());
                result.m_wasRedirected = true;
                ++result.m_numRedirects;
                current = next;
                continue;
            }
        }

        t.body.moveInto(body);
        if ((status == 200 || status == 204) && cache && cache->cacheUpdateOn() &&
            (!(result.m_setCookie && control.cookiesEnabled()) || control.m_cacheCookieResponses)) {
            cache->updateCache(control, result, body, current.c_str(), log);
        }
        return true;
    }
}

bool HttpConnPool::quickGetSb(const char* url, HttpControl& control, StringBuffer& body, HttpResult& result,
                              LogBase& log) {
    DataBuffer data;
    bool ok = quickGet(url, control, data, result, log);
    body.clear();
    body.appendBytes(data.getData(), data.getSize());
    return ok;
}
