// Implementation behind the public ZkMht: the component's properties, its log (via
// ClsBase), and the two operations, capture-and-save and unpack.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/Mhtml.h"
#include "component/ComponentLimits.h"
#include "log/ClsBase.h"
#include "base/ExtPtrArray.h"
#include "base/StringBuffer.h"
#include "base/XString.h"
#include "base/ZidavevCritSec.h"

class ProgressEvent;

class ClsMht : public ClsBase, public ZidavevCritSec {
public:
    // Largest read time-out in seconds whose millisecond count fits 32 bits
    // (component/ComponentLimits.h).
    static constexpr int kMaxReadTimeoutSeconds = componentlimits::kMaxReadTimeoutSeconds;

    // A new component; null when it cannot be allocated.
    static ClsMht* create();

    ClsMht();
    ~ClsMht() override;

    // Empties the lists and closes the engine's pooled connections, logging nothing.
    void clearListsAndConnections() override;

    void put_ReadTimeout(int seconds);
    void put_Proxy(const XString& v) { m_proxy = v; }
    void put_ProxyLogin(const XString& v) { m_proxyLogin = v; }
    void put_ProxyPassword(const XString& v) { m_proxyPassword = v; }
    void put_WebSiteLogin(const XString& v) { m_webSiteLogin = v; }
    void put_WebSiteLoginDomain(const XString& v) { m_webSiteLoginDomain = v; }
    void put_WebSitePassword(const XString& v) { m_webSitePassword = v; }
    void put_UseCids(bool b);
    void put_UnpackHtmlPath(const XString& v) { m_unpackHtmlPath = v.utf8(); }
    void put_EmbedImages(bool b) { m_embedImages = b; }
    void put_UpdateCache(bool b);
    void put_FetchFromCache(bool b);
    void put_CacheLevels(int levels);
    void AddCacheRoot(XString& dirPath);
    void put_SocksUsername(const XString& v);
    void put_SocksPassword(const XString& v);
    void put_SocksHostname(const XString& v);
    void put_SocksVersion(int version);
    void put_SocksPort(int port);

    bool GetAndSaveMHT(const XString& url, const XString& mhtPath, ProgressEvent* sink);
    bool UnpackMHT(const XString& mhtPath, const XString& unpackDir, const XString& htmlFilename,
                   const XString& partsDir);

    // Hands the kept properties to the engine; called at the start of each capture.
    void applySettings();
    // Writes the capture options into the log.
    void propSettings(LogBase& log);

    // Drops the scheme and host part of an address that begins with "file:///" or
    // "FILE:///", keeping the path's leading '/', and decodes its '%' escapes; other
    // texts stay as they are.
    static void stripFileUrlPrefix(StringBuffer& url);

    // Read-back of the settings, for callers that want to see what a setter did.
    bool get_EmbedImages() const { return m_embedImages; }
    bool get_UseCids() const { return m_engine.getUseCids(); }
    uint32_t get_ReadTimeoutMs() const;
    int get_SocksVersion() const;
    int get_SocksPort() const;
    const XString& get_Proxy() const { return m_proxy; }
    const XString& get_ProxyLogin() const { return m_proxyLogin; }
    const XString& get_ProxyPassword() const { return m_proxyPassword; }
    const XString& get_WebSiteLogin() const { return m_webSiteLogin; }
    const XString& get_WebSiteLoginDomain() const { return m_webSiteLoginDomain; }
    const XString& get_WebSitePassword() const { return m_webSitePassword; }
    bool get_FetchFromCache() const { return m_cacheFetch; }
    bool get_UpdateCache() const { return m_cacheUpdate; }
    int get_CacheLevels() const { return m_cacheLevels; }

    // The capture engine this component owns.
    Mhtml& engine() { return m_engine; }

private:
    // The capture or unpack after the method header, inside the guard that turns an
    // exception (memory exhausted among them) into log lines and a failure.
    bool captureAndWrite(StringBuffer& pageUrl, const StringBuffer& outPath, LogBase& log);
    bool unpack(const XString& mhtPath, const XString& unpackDir, const XString& htmlFilename,
                const XString& partsDir, LogBase& log);
    // Runs work and returns its result; an exception it throws becomes log lines and false.
    bool runGuarded(const std::function<bool()>& work);

    Mhtml m_engine;

    XString m_proxy;
    bool m_noScripts = false;
    ExtPtrArray<StringBuffer> m_extraStyleSheets;
    ExtPtrArray<StringBuffer> m_excludePatterns;
    bool m_unpackUseRelPaths = true;
    XString m_baseUrl;
    XString m_proxyLogin;
    XString m_proxyPassword;
    XString m_webSiteLoginDomain;
    XString m_webSiteLogin;
    XString m_webSitePassword;
    bool m_embedLocalOnly = false;
    bool m_embedImages = true;

    // Disk cache settings, handed to the engine's HTTP settings.
    int m_cacheLevels = 0;
    bool m_cacheFetch = false;
    bool m_cacheUpdate = false;
    std::vector<std::string> m_cacheRoots;
    // The HTML file of the unpack that follows a capture (UTF-8; empty: none).
    std::string m_unpackHtmlPath;
};
