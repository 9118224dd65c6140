/*
 * Keeps the request header list, the origin a site login may go to, and a libcurl share that holds
 * the cookies. Header names match regardless of case and a set replaces the match, so a name is
 * listed at most once. The share is made when first asked for; clearing cookies destroys it, and
 * the next request for it makes an empty one.
 */
#include "http/HttpControl.h"

#include <curl/curl.h>

#include "log/LogBase.h"
#include "base/AsciiCase.h"
#include "http/HttpGlobalInit.h"
#include "http/UrlObject.h"

HttpControl::HttpControl() = default;

HttpControl::~HttpControl() {
    if (m_cookieShare) curl_share_cleanup(static_cast<CURLSH*>(m_cookieShare));
    m_cookieShare = nullptr;
}

void HttpControl::setRequestHeader(const char* name, const char* value) {
    if (!name || !*name) return;
    for (auto& f : m_requestHeaders) {
        if (ascii::equalsNoCase(f.first, name)) {
            // A null value is kept as empty text, which addRequestHeaders sends as "Name;" rather
            // than dropping the field.
            f.second = value ? value : "";
            return;
        }
    }
    m_requestHeaders.emplace_back(name, value ? value : "");
}

void HttpControl::removeRequestHeader(const char* name) {
    if (!name) return;
    for (auto it = m_requestHeaders.begin(); it != m_requestHeaders.end(); ++it) {
        if (ascii::equalsNoCase(it->first, name)) {
            m_requestHeaders.erase(it);
            return;
        }
    }
}

bool HttpControl::getRequestHeader(const char* name, StringBuffer& out) const {
    if (!name) return false;
    for (const auto& f : m_requestHeaders) {
        if (ascii::equalsNoCase(f.first, name)) {
            out.setString(f.second);
            return true;
        }
    }
    return false;
}

bool HttpControl::setSiteAuthOrigin(const char* pageUrl) {
    // Cleared before parsing, so a rejected address cannot leave the previous page's origin
    // matching in chooseLogin.
    m_siteAuthOrigin.clear();
    LogNull quiet;
    UrlObject u;
    if (!u.loadUrl(pageUrl, quiet) || !u.isHttp()) return false;
    u.getOrigin(m_siteAuthOrigin);
    return true;
}

bool HttpControl::cookiesEnabled() const {
    return m_cookieDir.equalsNoCase("memory") && (m_sendCookies || m_saveCookies);
}

void HttpControl::clearCookies() {
    if (!m_cookieShare) return;
    curl_share_cleanup(static_cast<CURLSH*>(m_cookieShare));
    m_cookieShare = nullptr;
}

void* HttpControl::cookieShareHandle() {
    if (m_cookieShare) return m_cookieShare;
    httpGlobalInit();
    CURLSH* sh = curl_share_init();
    // On null, setRequestOptions attaches no share and the request goes out without cookies.
    if (!sh) return nullptr;
    // No lock callbacks are set, so transfers using this share must stay on one thread at a time.
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    m_cookieShare = sh;
    return m_cookieShare;
}

std::string HttpControl::defaultRedirectResolver(const std::string& requestUrl, const std::string& location) {
    // "//host:port/x" names another host under the request's scheme.
    if (location.size() >= 2 && location[0] == '/' && location[1] == '/') {
        size_t colon = requestUrl.find(':');
        return (colon == std::string::npos ? std::string("http:") : requestUrl.substr(0, colon + 1)) + location;
    }
    // Work on the request address without query and fragment.
    size_t cut = requestUrl.find_first_of("?#");
    std::string base = requestUrl.substr(0, cut);
    size_t schemeEnd = base.find("://");
    size_t pathStart = (schemeEnd == std::string::npos) ? std::string::npos : base.find('/', schemeEnd + 3);
    if (pathStart == std::string::npos) {
        base.push_back('/');
    } else {
        size_t lastSlash = base.rfind('/');
        base.resize(lastSlash + 1);
    }
    return base + location;
}
