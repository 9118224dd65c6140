#include "component/ClsMht.h"

#include <new>

#include "platform/AsciiCase.h"

// Settings bound for the capture engine, kept here until the engine is linked in.
struct ClsMht::EngineLink {
    bool useCids = false;
    bool useInline = true;
    bool useFilename = true;
    uint32_t readTimeoutMs = 60000;
    int socksVersion = 0;
    int socksPort = 1080;
    XString socksHost, socksUser, socksPassword;
    int cacheLevels = 0;
    bool cacheFetch = false, cacheUpdate = false;
};

ClsMht* ClsMht::create() { return new (std::nothrow) ClsMht(); }

ClsMht::ClsMht() : m_engine(new EngineLink) {
    componentKind = 12;
    m_engine->useCids = false;
}

ClsMht::~ClsMht() {
    m_extraStyleSheets.removeAllObjects();
    m_excludePatterns.removeAllObjects();
}

void ClsMht::clearListsAndConnections() {
    m_extraStyleSheets.removeAllObjects();
    m_excludePatterns.removeAllObjects();
}

void ClsMht::put_ReadTimeout(int seconds) {
    // The engine counts milliseconds in 32 bits: a value past that range is clamped
    // rather than left to wrap around to a short time-out.
    if (seconds < 0) seconds = 0;
    if (seconds > kMaxReadTimeoutSeconds) seconds = kMaxReadTimeoutSeconds;
    m_engine->readTimeoutMs = uint32_t(seconds) * 1000u;
}

void ClsMht::put_UseCids(bool b) { m_engine->useCids = b; }
bool ClsMht::get_UseCids() const { return m_engine->useCids; }
void ClsMht::put_UpdateCache(bool b) { m_engine->cacheUpdate = b; }
void ClsMht::put_FetchFromCache(bool b) { m_engine->cacheFetch = b; }
void ClsMht::put_CacheLevels(int levels) { m_engine->cacheLevels = levels < 0 ? 0 : (levels > 2 ? 2 : levels); }
void ClsMht::AddCacheRoot(XString&) {}
void ClsMht::put_SocksUsername(const XString& v) { m_engine->socksUser = v; }
void ClsMht::put_SocksPassword(const XString& v) { m_engine->socksPassword = v; }
void ClsMht::put_SocksHostname(const XString& v) { m_engine->socksHost = v; }
void ClsMht::put_SocksVersion(int version) { m_engine->socksVersion = (version == 4 || version == 5) ? version : 0; }
void ClsMht::put_SocksPort(int port) {
    if (port >= 1 && port <= 65535) m_engine->socksPort = port;
}
uint32_t ClsMht::get_ReadTimeoutMs() const { return m_engine->readTimeoutMs; }
int ClsMht::get_SocksVersion() const { return m_engine->socksVersion; }
int ClsMht::get_SocksPort() const { return m_engine->socksPort; }

void ClsMht::stripFileUrlPrefix(StringBuffer& url) {
    // Only these two spellings are recognised. The third '/' stays: it is the root of
    // the absolute path that the address names.
    if (url.beginsWith("file:///") || url.beginsWith("FILE:///")) url.removeRange(0, 7);
}

void ClsMht::applySettings() {}

void ClsMht::propSettings(LogBase& log) {
    LogContextExitor ctx(log, "propSettings");
    log.logDataLong("EmbedLocalOnly", m_embedLocalOnly ? 1 : 0);
    log.logDataLong("EmbedImages", m_embedImages ? 1 : 0);
    log.logDataLong("UseCids", m_engine->useCids ? 1 : 0);
    log.logDataLong("UseFilename", m_engine->useFilename ? 1 : 0);
    log.logDataLong("UseInline", m_engine->useInline ? 1 : 0);
    log.logDataLong("NoScripts", m_noScripts ? 1 : 0);
    log.logDataUrl("BaseUrl", m_baseUrl.getUtf8());
    if (!m_webSiteLogin.isEmpty()) log.logDataX("WebSiteLogin", m_webSiteLogin);
}

bool ClsMht::GetAndSaveMHT(const XString& url, const XString& mhtPath, ProgressEvent* sink) {
    (void)sink;
    LogBase& log = componentLog;
    enterMethodContext("GetAndSaveMHT");
    propSettings(log);
    log.logDataUrl("url", url.getUtf8());
    log.logDataX("filename", mhtPath);

    if (mhtPath.containsSubstringUtf8("?")) {
        log.logError("Windows does not allow filenames containing a question mark.");
        log.leaveContext();
        return false;
    }

    StringBuffer pageUrl(url.getUtf8());
    stripFileUrlPrefix(pageUrl);
    StringBuffer outPath(mhtPath.getUtf8());

    applySettings();
    pageUrl.trimWhitespace();

    bool ok = false;
    const bool web = ascii::startsWithNoCase(pageUrl.view(), "http:") || ascii::startsWithNoCase(pageUrl.view(), "https:");
    {
        LogContextExitor ctx(log, web ? "convertHttpGet" : "convertFile");
        log.logError("The capture engine is not available in this build.");
    }
    logResult(ok);
    log.leaveContext();
    return ok;
}

bool ClsMht::UnpackMHT(const XString& mhtPath, const XString& unpackDir, const XString& htmlFilename,
                       const XString& partsDir) {
    LogBase& log = componentLog;
    enterMethodContext("UnpackMHT");
    log.logDataLong("UnpackUseRelPaths", m_unpackUseRelPaths ? 1 : 0);
    log.logDataX("MhtFilename", mhtPath);
    log.logDataX("UnpackDir", unpackDir);
    log.logDataX("HtmlFilename", htmlFilename);
    log.logDataX("PartsDir", partsDir);

    if (mhtPath.isEmpty()) {
        log.logError("MHT filename parameter is empty.");
        log.leaveContext();
        return false;
    }
    if (htmlFilename.isEmpty()) {
        log.logError("HTML filename parameter is empty.");
        log.leaveContext();
        return false;
    }
    StringBuffer parts(partsDir.getUtf8());
    if (parts.isEmpty()) parts.setString("html_parts");
    StringBuffer dir(unpackDir.getUtf8());
    if (dir.isEmpty()) dir.setString(".");

    log.logError("The unpacker is not available in this build.");
    const bool ok = false;
    if (!ok) log.logError("Unpack failed.");
    log.leaveContext();
    return ok;
}
