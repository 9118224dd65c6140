// HTTP settings shared by every request of one owner (the capture engine):
// request header fields, time-outs, web-site login, SOCKS and HTTP proxy,
// the in-memory cookie store of the run, TLS trust and the disk cache hooks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/StringBuffer.h"
#include "base/XString.h"
#include "http/HttpCacheHooks.h"
#include "http/HttpLimits.h"

// SOCKS proxy settings. Version 4 or 5 switches SOCKS on; any other value is 0 (off).
class ClsSocksClient {
public:
    static constexpr int kDefaultSocksPort = 1080;

    int get_SocksVersion() const { return m_socksVersion; }
    void put_SocksVersion(int v) { m_socksVersion = (v == 4 || v == 5) ? v : 0; }
    void get_SocksHostname(XString& out) const { out = m_socksHostname; }
    void put_SocksHostname(const XString& s) { m_socksHostname = s; }
    int get_SocksPort() const { return m_socksPort; }
    void put_SocksPort(int port) { m_socksPort = port; }
    void get_SocksUsername(XString& out) const { out = m_socksUsername; }
    void put_SocksUsername(const XString& s) { m_socksUsername = s; }
    void get_SocksPassword(XString& out) const { out = m_socksPassword; }
    void put_SocksPassword(const XString& s) { m_socksPassword = s; }

    // SOCKS is used when the version is 4 or 5 and a host is set.
    bool socksEnabled() const { return m_socksVersion != 0 && !m_socksHostname.isEmpty(); }

protected:
    int m_socksVersion = 0;
    XString m_socksHostname;
    int m_socksPort = kDefaultSocksPort;
    XString m_socksUsername;
    XString m_socksPassword;
};

class HttpControl : public ClsSocksClient {
public:
    // Turns the Location of a redirect that is not an absolute http(s) address
    // into the next request address. Arguments: the address of the
    // request that was redirected, the Location value (trimmed).
    using RedirectResolver = std::function<std::string(const std::string& requestUrl, const std::string& location)>;

    HttpControl();
    ~HttpControl();
    HttpControl(const HttpControl&) = delete;
    HttpControl& operator=(const HttpControl&) = delete;

    // ---- Request header fields, sent in this order with every request ----
    // Replaces the value of an existing field of that name in place (the field
    // keeps its position); otherwise appends the field.
    void setRequestHeader(const char* name, const char* value);
    void removeRequestHeader(const char* name);
    void clearRequestHeaders() { m_requestHeaders.clear(); }
    bool getRequestHeader(const char* name, StringBuffer& out) const;
    const std::vector<std::pair<std::string, std::string>>& requestHeaders() const { return m_requestHeaders; }

    // ---- Time-outs (milliseconds) ----
    // Longest time to establish a connection (TCP, proxy and TLS handshakes).
    uint32_t m_connectTimeoutMs = 30000;
    // Longest time without any data arriving once the request is on its way; also
    // the stretch over which a transfer must bring at least
    // httplimits::kMinBytesPerSecond per second, else it ends as timed out. 0: no limit.
    uint32_t m_readTimeoutMs = 60000;

    // Addresses (each redirect hop too) longer than this are refused. 0: no limit.
    size_t m_maxUrlLen = 1024;

    // ---- Response size ----
    // Largest body taken from one response, counted after gzip or deflate decoding;
    // past it the request fails (http/HttpLimits.h says why). 0: no limit.
    static constexpr size_t kDefaultMaxBodyBytes = httplimits::kDefaultMaxBodyBytes;
    size_t m_maxBodyBytes = kDefaultMaxBodyBytes;

    // ---- Web-site login (Basic, Digest, NTLM, Negotiate) ----
    // Sent only when a server asks for it, and only to m_siteAuthOrigin.
    XString m_login;
    XString m_password;
    XString m_loginDomain;  // sent as DOMAIN\login when not empty
    StringBuffer m_authMethod;  // informational; the method is negotiated with the server
    // A login written in the address of the page being captured: sent, like the
    // site login, only to m_siteAuthOrigin, and preferred to it there.
    StringBuffer m_addressLogin;
    StringBuffer m_addressPassword;
    // "scheme://host:port" (lower case, explicit port) of the page being
    // captured; empty: the site login is sent nowhere.
    StringBuffer m_siteAuthOrigin;
    // Sets m_siteAuthOrigin from the address of the page being captured; false
    // (and the origin emptied) when the address is not a usable http/https URL.
    bool setSiteAuthOrigin(const char* pageUrl);

    // ---- HTTP proxy (used when no SOCKS proxy is set) ----
    XString m_proxy;  // "host:port"; empty: no HTTP proxy
    XString m_proxyLogin;
    XString m_proxyPassword;

    // ---- Cookies ----
    // "memory": cookies set by sites live in memory for the life of this object;
    // anything else: no cookies are kept. Never read from or written to a file.
    StringBuffer m_cookieDir;
    bool m_sendCookies = false;
    bool m_saveCookies = false;
    // Whether a response that set cookies may be stored in the disk cache.
    bool m_cacheCookieResponses = false;
    bool cookiesEnabled() const;
    // Forgets every cookie received so far.
    void clearCookies();

    // ---- TLS ----
    // CA bundle file to verify servers against; empty: the system's CA store.
    StringBuffer m_caFile;

    // ---- Redirects ----
    // When set, every Location that is not an http or https address goes through it.
    RedirectResolver m_redirectResolver;
    // Joins location to the folder of requestUrl's path (the part through its
    // last '/', query and fragment dropped); a location "//host/x" takes the
    // scheme of requestUrl only. Used when no resolver is set.
    static std::string defaultRedirectResolver(const std::string& requestUrl, const std::string& location);

    // ---- Disk cache ----
    void setCacheHooks(std::unique_ptr<HttpCacheHooks> hooks) { m_cacheHooks = std::move(hooks); }
    HttpCacheHooks* cacheHooks() const { return m_cacheHooks.get(); }
    // Hands the hooks to the caller (this object then has none), so that a request
    // can bypass the cache and the hooks be put back afterwards with setCacheHooks.
    std::unique_ptr<HttpCacheHooks> releaseCacheHooks() { return std::move(m_cacheHooks); }

    // The in-memory cookie store for the client (created on first use; null
    // when it cannot be made). Owned by this object.
    void* cookieShareHandle();

private:
    std::vector<std::pair<std::string, std::string>> m_requestHeaders;
    std::unique_ptr<HttpCacheHooks> m_cacheHooks;
    void* m_cookieShare = nullptr;
};
