#include "capture/Mhtml.h"

#include <string>

#include "cache/DiskCacheHooks.h"
#include "capture/UrlResolution.h"
#include "log/LogBase.h"
#include "platform/AsciiCase.h"
#include "platform/XString.h"
#include "platform/http/HttpConnPool.h"
#include "platform/http/HttpControl.h"

namespace {

const char kUserAgent[] =
    "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1; Trident/4.0; .NET CLR 1.1.4322; .NET CLR 1.0.3705; "
    ".NET CLR 2.0.50727; .NET CLR 3.0.04506.648; .NET CLR 3.5.21022; .NET CLR 3.0.4506.2152; "
    ".NET CLR 3.5.30729; .NET4.0C; .NET4.0E)";

// '*' matches any run of characters; everything else one character, ASCII case ignored.
bool wildcardMatchNoCase(std::string_view text, std::string_view pattern) {
    size_t t = 0, p = 0;
    size_t starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && ascii::toLower(pattern[p]) == ascii::toLower(text[t])) {
            ++p;
            ++t;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

Mhtml::Mhtml() : httpControl(std::make_unique<HttpControl>()), connPool(std::make_unique<HttpConnPool>()) {
    HttpControl& hc = *httpControl;
    hc.setRequestHeader("Accept", "*/*");
    hc.setRequestHeader("Connection", "Keep-Alive");
    hc.setRequestHeader("User-Agent", kUserAgent);
    hc.setRequestHeader("Accept-Charset", "ISO-8859-1,utf-8;q=0.7,*;q=0.7");
    hc.setRequestHeader("Accept-Language", "en-us,en;q=0.5");
    hc.m_readTimeoutMs = 60000;
    hc.m_maxUrlLen = 1024;
    hc.m_cookieDir.setString("memory");
    hc.m_sendCookies = true;
    hc.m_saveCookies = true;
    hc.m_cacheCookieResponses = true;
    hc.m_authMethod.clear();
    // The disk cache: present from the start, but used by nothing until the
    // component switches lookup and update on.
    {
        auto cache = std::make_unique<DiskCacheHooks>();
        cache->settings().cacheUpdate = false;
        cache->settings().cacheFetch = false;
        hc.setCacheHooks(std::move(cache));
    }
    // A relative redirect target is joined the way page references are.
    hc.m_redirectResolver = [](const std::string& requestUrl, const std::string& location) {
        LogNull quiet;
        StringBuffer base(requestUrl), ref(location), out;
        combineUrl(base, ref, out, quiet);
        return out.str();
    };
}

Mhtml::~Mhtml() {
    contextStack.removeAllObjects();
    extraStyleSheets.removeAllObjects();
    excludePatterns.removeAllObjects();
    externalContent.removeAllObjects();
}

DiskCacheHooks* Mhtml::getDiskCache() { return dynamic_cast<DiskCacheHooks*>(httpControl->cacheHooks()); }

void Mhtml::addExtraStyleSheet(const char* url) {
    if (url) extraStyleSheets.appendPtr(std::make_unique<StringBuffer>(url));
}

void Mhtml::addExcludePattern(const char* pattern) {
    if (pattern) excludePatterns.appendPtr(std::make_unique<StringBuffer>(pattern));
}

bool Mhtml::matchesExcludePattern(const char* url) const {
    if (!url) return false;
    std::string_view u(url);
    for (const auto& pat : excludePatterns) {
        if (wildcardMatchNoCase(u, pat->view())) return true;
        if (u.find(pat->view()) != std::string_view::npos) return true;
    }
    return false;
}

void Mhtml::setSiteAuth(const XString& domain, const XString& login, const XString& password) {
    httpControl->m_loginDomain = domain;
    httpControl->m_login = login;
    httpControl->m_password = password;
    httpControl->m_authMethod.clear();
}

void Mhtml::setProxy(const XString& hostPort) {
    // "host:port" of an HTTP proxy; empty means none. A SOCKS proxy, when set, wins.
    httpControl->m_proxy = hostPort;
}

void Mhtml::closeAllHttpConnections(LogBase& log) {
    connPool->removeAllHttpConnections(log);
}
