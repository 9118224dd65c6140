/*
 * Wires the capture engine's collaborators together and passes the component's settings on to the
 * options they share or to the fetcher's HTTP settings.
 */
#include "capture/Mhtml.h"

#include <string>

#include "log/LogBase.h"
#include "base/AsciiCase.h"
#include "base/XString.h"
#include "http/HttpControl.h"

// The collaborators keep references to one another, so this relies on the header declaring
// options, document and fetcher before the styles and parts built on them; reordering those
// members would hand out references to unconstructed objects.
Mhtml::Mhtml()
    : m_fetcher(m_doc),
      m_styles(m_doc, m_fetcher, m_options),
      m_parts(m_doc, m_fetcher, m_options,
              [this](StringBuffer& html, StringBuffer& out, MimeMessage2& root, XString& baseDir, LogBase& log) {
                  // Converting a frame re-enters the page's own passes; true marks it as a frame,
                  // so its rewritten HTML lands in out.
                  convertHtml2(html, out, true, root, baseDir, log);
              }) {
    // Set here rather than in the initializer list because m_parts is constructed after m_styles.
    m_styles.setImageRecorder(
        [this](std::string_view cidKey, std::string_view address) { m_parts.recordImageAddress(cidKey, address); });
}

Mhtml::~Mhtml() = default;

DiskCacheHooks* Mhtml::getDiskCache() { return m_fetcher.getDiskCache(); }

void Mhtml::addExtraStyleSheet(const char* url) {
    if (url) m_options.extraStyleSheets.emplace_back(url);
}

void Mhtml::addExcludePattern(const char* pattern) {
    if (pattern) m_options.excludePatterns.emplace_back(pattern);
}

bool Mhtml::matchesExcludePattern(const char* url) const { return m_options.matchesExcludePattern(url); }

// Clears the authentication method too, so one set earlier does not carry over to the new login.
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
