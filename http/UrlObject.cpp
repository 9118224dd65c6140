/*
 * Splits a URL into its parts with libcurl's URL parser, then has the same parser rebuild the
 * address without login and fragment. Each load starts by clearing the object, so nothing of an
 * earlier URL survives, but a load that fails midway can leave the parts read before the failure.
 * Callers therefore go by the result of loadUrl before using the fields or getOrigin.
 */
#include "http/UrlObject.h"

#include <curl/curl.h>

#include "log/LogBase.h"
#include "base/AsciiCase.h"

namespace {

// Owns the parser handle and frees it on each way out of loadUrl. It must not be copied, as both
// copies would free the same handle.
struct UrlHandle {
    CURLU* h = curl_url();
    ~UrlHandle() { if (h) curl_url_cleanup(h); }
};

// Copies one part into out; false when the URL has no such part.
bool getPart(CURLU* h, CURLUPart part, unsigned flags, StringBuffer& out) {
    out.clear();
    char* s = nullptr;
    CURLUcode rc = curl_url_get(h, part, &s, flags);
    if (rc != CURLUE_OK || !s) return false;
    out.setString(s);
    curl_free(s);
    return true;
}

} // namespace

void UrlObject::clear() {
    m_scheme.clear();
    m_host.clear();
    m_port = 0;
    m_portGiven = false;
    m_login.clear();
    m_password.clear();
    m_hasLogin = false;
    m_hasPassword = false;
    m_path.clear();
    m_query.clear();
    m_fragment.clear();
    m_urlNoLogin.clear();
}

bool UrlObject::loadUrl(const char* url, LogBase& log) {
    clear();
    StringBuffer copy(url ? url : "");
    copy.trimWhitespace();
    copy.replaceAll(" ", "%20");
    UrlHandle u;
    if (!u.h) {
        log.logError("Failed to create a URL parser.");
        return false;
    }
    // No scheme is guessed, so "example.com/x" is refused. Schemes libcurl does not support are
    // accepted, which leaves it to the caller to ask isHttp.
    CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, copy.getString(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
    if (rc != CURLUE_OK) {
        log.logError("Failed to parse URL.");
        log.logDataUrl("url", copy.getString());
        log.logData("reason", curl_url_strerror(rc));
        return false;
    }
    getPart(u.h, CURLUPART_SCHEME, 0, m_scheme);
    m_scheme.toLowerCase();
    if (!getPart(u.h, CURLUPART_HOST, 0, m_host) || m_host.isEmpty()) {
        log.logError("URL has no host.");
        log.logDataUrl("url", copy.getString());
        return false;
    }
    m_host.toLowerCase();
    StringBuffer port;
    if (getPart(u.h, CURLUPART_PORT, 0, port)) {
        m_portGiven = true;
        m_port = port.parseInt();
    } else if (getPart(u.h, CURLUPART_PORT, CURLU_DEFAULT_PORT, port)) {
        m_port = port.parseInt();
    }
    m_hasLogin = getPart(u.h, CURLUPART_USER, CURLU_URLDECODE, m_login);
    m_hasPassword = getPart(u.h, CURLUPART_PASSWORD, CURLU_URLDECODE, m_password);
    if (!getPart(u.h, CURLUPART_PATH, 0, m_path) || m_path.isEmpty()) m_path.setString("/");
    getPart(u.h, CURLUPART_QUERY, 0, m_query);
    getPart(u.h, CURLUPART_FRAGMENT, 0, m_fragment);

    curl_url_set(u.h, CURLUPART_USER, nullptr, 0);
    curl_url_set(u.h, CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(u.h, CURLUPART_OPTIONS, nullptr, 0);
    curl_url_set(u.h, CURLUPART_FRAGMENT, nullptr, 0);
    if (!getPart(u.h, CURLUPART_URL, 0, m_urlNoLogin)) {
        log.logError("Failed to parse URL.");
        return false;
    }
    return true;
}

void UrlObject::getOrigin(StringBuffer& out) const {
    out.clear();
    out.append(m_scheme);
    out.append("://");
    out.append(m_host);
    out.appendChar(':');
    out.appendInt(m_port);
}
