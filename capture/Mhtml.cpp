#include "capture/Mhtml.h"

#include <string>

#include "log/LogBase.h"
#include "platform/AsciiCase.h"
#include "platform/XString.h"
#include "platform/http/HttpControl.h"

namespace {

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

Mhtml::Mhtml() : m_fetcher(m_doc) {}

Mhtml::~Mhtml() {
    extraStyleSheets.removeAllObjects();
    excludePatterns.removeAllObjects();
    externalContent.removeAllObjects();
}

DiskCacheHooks* Mhtml::getDiskCache() { return m_fetcher.getDiskCache(); }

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
    m_fetcher.httpControl().m_loginDomain = domain;
    m_fetcher.httpControl().m_login = login;
    m_fetcher.httpControl().m_password = password;
    m_fetcher.httpControl().m_authMethod.clear();
}

void Mhtml::setProxy(const XString& hostPort) {
    // "host:port" of an HTTP proxy; empty means none. A SOCKS proxy, when set, wins.
    m_fetcher.httpControl().m_proxy = hostPort;
}

void Mhtml::closeAllHttpConnections(LogBase& log) {
    m_fetcher.closeAllHttpConnections(log);
}
