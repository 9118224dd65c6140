#include "http/HttpRequestOptions.h"

#include "base/AsciiCase.h"
#include "base/StringBuffer.h"
#include "base/XString.h"

namespace httprequest {

namespace {

constexpr long kAuthMethods = CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM | CURLAUTH_NEGOTIATE;

// Proxies come from the settings only; the empty texts keep the proxy
// environment variables out. (The library copies every text option.)
void setProxyOptions(CURL* h, const HttpControl& control) {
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
}

// Which login this request may answer a challenge with: one written in
// its own address serves this request only; the site login serves the
// site's own scheme, host and port only.
void chooseLogin(const HttpControl& control, const UrlObject& u, StringBuffer& login, StringBuffer& password) {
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
}

// Login: offered only after the server asks (more than one method set
// means the library waits for the server's challenge before sending any).
void setLoginOptions(CURL* h, const HttpControl& control, const UrlObject& url) {
    StringBuffer login, password;
    chooseLogin(control, url, login, password);
    if (login.isEmpty()) return;
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, kAuthMethods);
    curl_easy_setopt(h, CURLOPT_USERNAME, login.getString());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.getString());
}

}  // namespace

bool HeaderList::add(const std::string& line) {
    curl_slist* n = curl_slist_append(list, line.c_str());
    if (!n) return false;
    list = n;
    return true;
}

// Nothing of the library's own but Host (and, when the server asks for them,
// the login and cookie fields).
void addRequestHeaders(const HttpControl& control, const std::string& conditionalHeader, HeaderList& headers) {
    bool haveAccept = false, haveEncoding = false;
    for (const auto& fld : control.requestHeaders()) {
        if (ascii::equalsNoCase(fld.first, "Accept")) haveAccept = true;
        if (ascii::equalsNoCase(fld.first, "Accept-Encoding")) haveEncoding = true;
        // "Name;" is how an empty value is sent; "Name:" would drop the field.
        headers.add(fld.second.empty() ? fld.first + ";" : fld.first + ": " + fld.second);
    }
    if (!haveAccept) headers.add("Accept:");
    if (!haveEncoding) headers.add("Accept-Encoding: gzip, deflate");
    headers.add("Expect:");
    if (!conditionalHeader.empty()) headers.add(conditionalHeader);
}

void setRequestOptions(CURL* h, HttpControl& control, const UrlObject& url, const HeaderList& headers) {
    curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_URL, url.m_urlNoLogin.getString());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    // HTTP/2 where a TLS server offers it, so that the transfers to one host share
    // one connection; HTTP/1.1 otherwise. Over TLS a new transfer waits for a
    // connection being set up to the same host rather than opening another, in
    // case that one multiplexes. Plain HTTP never multiplexes here, and a
    // transfer waiting so would wait behind one the pool holds back.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(h, CURLOPT_PIPEWAIT, url.m_scheme.equals("https") ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    // Bodies come as sent: the transfer's callbacks decode them (gzip and deflate,
    // which the request asks for, and br and zstd, which a server may send unasked).
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);

    // The read time-out is the transfer's own (it runs on the pool's clock).
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(control.m_connectTimeoutMs));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 0L);

    // TLS: peer certificate and host name verified.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!control.m_caFile.isEmpty()) curl_easy_setopt(h, CURLOPT_CAINFO, control.m_caFile.getString());

    setProxyOptions(h, control);
    setLoginOptions(h, control, url);

    // Cookies: the owner's in-memory store, never a file, shared by every
    // transfer, so that each request carries the cookies received so far.
    void* share = control.cookiesEnabled() ? control.cookieShareHandle() : nullptr;
    if (share) {
        curl_easy_setopt(h, CURLOPT_SHARE, static_cast<CURLSH*>(share));
        curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    }
}

}  // namespace httprequest
