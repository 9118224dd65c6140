/*
 * Forwards the public calls to a ClsMht. Numbers and flags pass straight through, while takeText
 * first turns each `const char*` into an XString under the Utf8 flag in force at that moment, so
 * put_Utf8 has to come before the text setters it should govern. The inherited m_base points at
 * the same ClsMht, which is how lastErrorText reads the log that the operations write.
 */
#include "component/ZkMht.h"

#include "component/ClsMht.h"
#include "component/ZkBaseCb.h"
#include "component/ZkString.h"
#include "base/XString.h"

ZkMht::ZkMht() : m_impl(ClsMht::create()) {
    m_base = m_impl.get();
}

// Defined here because unique_ptr needs the complete ClsMht to delete it, and the header only
// declares that class.
ZkMht::~ZkMht() {
    // m_base does not own the object, so it is cleared before the reset that would leave it
    // dangling.
    m_base = nullptr;
    m_impl.reset();
    m_callback = nullptr;
}

// Without an implementation object (it could not be made) setters do nothing and
// operations fail; lastErrorText() then says so.

void ZkMht::put_EmbedImages(bool b) {
    if (m_impl) m_impl->put_EmbedImages(b);
}
void ZkMht::put_FetchFromCache(bool b) {
    if (m_impl) m_impl->put_FetchFromCache(b);
}
void ZkMht::put_UpdateCache(bool b) {
    if (m_impl) m_impl->put_UpdateCache(b);
}
void ZkMht::put_CacheLevels(int levels) {
    if (m_impl) m_impl->put_CacheLevels(levels);
}
void ZkMht::AddCacheRoot(const char* dirPath) {
    if (!m_impl) return;
    XString x;
    takeText(dirPath, x);
    // The cache may rewrite x to its normalised form; the caller's text stays untouched. The first
    // root added also serves as the staging folder for writing the archive.
    m_impl->AddCacheRoot(x);
}
void ZkMht::put_UseCids(bool b) {
    if (m_impl) m_impl->put_UseCids(b);
}
void ZkMht::put_UnpackHtmlPath(const char* path) {
    if (!m_impl) return;
    XString x;
    takeText(path, x);
    m_impl->put_UnpackHtmlPath(x);
}

void ZkMht::put_Proxy(const char* hostPort) {
    if (!m_impl) return;
    XString x;
    takeText(hostPort, x);
    m_impl->put_Proxy(x);
}
void ZkMht::put_ProxyLogin(const char* login) {
    if (!m_impl) return;
    XString x;
    takeText(login, x);
    // applySettings hands the login to the engine only when the password is not empty either.
    m_impl->put_ProxyLogin(x);
}
void ZkMht::put_ProxyPassword(const char* password) {
    if (!m_impl) return;
    XString x;
    takeText(password, x);
    m_impl->put_ProxyPassword(x);
}
void ZkMht::put_ReadTimeout(int seconds) {
    // Negative values become 0 and large ones are clamped; 60 is stored as 60000 ms.
    if (m_impl) m_impl->put_ReadTimeout(seconds);
}
void ZkMht::put_SocksVersion(int version) {
    if (m_impl) m_impl->put_SocksVersion(version);
}
void ZkMht::put_SocksHostname(const char* host) {
    if (!m_impl) return;
    XString x;
    takeText(host, x);
    m_impl->put_SocksHostname(x);
}
void ZkMht::put_SocksPort(int port) {
    // A port outside 1 to 65535, such as 0 or 70000, leaves the current one in place.
    if (m_impl) m_impl->put_SocksPort(port);
}
void ZkMht::put_SocksUsername(const char* user) {
    if (!m_impl) return;
    XString x;
    takeText(user, x);
    m_impl->put_SocksUsername(x);
}
void ZkMht::put_SocksPassword(const char* password) {
    if (!m_impl) return;
    XString x;
    takeText(password, x);
    m_impl->put_SocksPassword(x);
}
void ZkMht::put_WebSiteLogin(const char* login) {
    if (!m_impl) return;
    XString x;
    takeText(login, x);
    m_impl->put_WebSiteLogin(x);
}
void ZkMht::put_WebSitePassword(const char* password) {
    if (!m_impl) return;
    XString x;
    takeText(password, x);
    m_impl->put_WebSitePassword(x);
}
void ZkMht::put_WebSiteLoginDomain(const char* domain) {
    if (!m_impl) return;
    XString x;
    takeText(domain, x);
    m_impl->put_WebSiteLoginDomain(x);
}

bool ZkMht::GetAndSaveMHT(const char* url, const char* mhtPath) {
    if (!m_impl) return false;
    ZkBaseCb router(m_callback);
    XString xUrl, xPath;
    takeText(url, xUrl);
    takeText(mhtPath, xPath);
    // The router lives on the stack, so the pointer is good only until this call returns.
    return m_impl->GetAndSaveMHT(xUrl, xPath, m_callback ? &router : nullptr);
}

bool ZkMht::UnpackMHT(const char* mhtPath, const char* unpackDir, const char* htmlFilename,
                      const char* partsDir) {
    if (!m_impl) return false;
    XString xMht, xUnpack, xHtml, xParts;
    // A null text becomes "", so a null mhtPath or htmlFilename is refused with a log line, while
    // a null partsDir selects the default folder.
    takeText(mhtPath, xMht);
    takeText(unpackDir, xUnpack);
    takeText(htmlFilename, xHtml);
    takeText(partsDir, xParts);
    return m_impl->UnpackMHT(xMht, xUnpack, xHtml, xParts);
}
