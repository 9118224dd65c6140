#include "component/ClsMht.h"

#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "cache/DiskCacheHooks.h"
#include "capture/MhtOutput.h"
#include "base/AsciiCase.h"
#include "base/ByteSink.h"
#include "files/FileIdentity.h"
#include "files/AtomicWrite.h"
#include "files/Folders.h"
#include "files/Paths.h"
#include "http/HttpControl.h"
#include "unpack/MhtUnpack.h"

namespace {

constexpr int kComponentKindMht = 12;

}  // namespace

ClsMht* ClsMht::create() { return new (std::nothrow) ClsMht(); }

ClsMht::ClsMht() {
    componentKind = kComponentKindMht;
    m_engine.setUseCids(false);
}

ClsMht::~ClsMht() {
    m_extraStyleSheets.removeAllObjects();
    m_excludePatterns.removeAllObjects();
}

void ClsMht::clearListsAndConnections() {
    m_extraStyleSheets.removeAllObjects();
    m_excludePatterns.removeAllObjects();
    LogNull quiet;
    m_engine.closeAllHttpConnections(quiet);
}

// ---- Settings written straight into the engine ---------------------------------------

void ClsMht::put_ReadTimeout(int seconds) {
    // The engine counts milliseconds in 32 bits: a value past that range is clamped
    // rather than left to wrap around to a short time-out.
    if (seconds < 0) seconds = 0;
    if (seconds > kMaxReadTimeoutSeconds) seconds = kMaxReadTimeoutSeconds;
    m_engine.getHttpControl().m_readTimeoutMs = uint32_t(seconds) * 1000u;
}

uint32_t ClsMht::get_ReadTimeoutMs() const {
    return m_engine.getHttpControl().m_readTimeoutMs;
}

void ClsMht::put_UseCids(bool b) { m_engine.setUseCids(b); }

void ClsMht::put_SocksUsername(const XString& v) { m_engine.getHttpControl().put_SocksUsername(v); }
void ClsMht::put_SocksPassword(const XString& v) { m_engine.getHttpControl().put_SocksPassword(v); }
void ClsMht::put_SocksHostname(const XString& v) { m_engine.getHttpControl().put_SocksHostname(v); }
void ClsMht::put_SocksVersion(int version) { m_engine.getHttpControl().put_SocksVersion(version); }
void ClsMht::put_SocksPort(int port) {
    // Only a usable TCP port replaces the current one (1080 by default).
    if (port >= 1 && port <= 65535) m_engine.getHttpControl().put_SocksPort(port);
}
int ClsMht::get_SocksVersion() const { return m_engine.getHttpControl().get_SocksVersion(); }
int ClsMht::get_SocksPort() const { return m_engine.getHttpControl().get_SocksPort(); }

// ---- Disk cache ----------------------------------------------------------------------

void ClsMht::put_UpdateCache(bool b) {
    m_cacheUpdate = b;
    if (DiskCacheHooks* c = m_engine.getDiskCache()) c->settings().cacheUpdate = b;
}
void ClsMht::put_FetchFromCache(bool b) {
    m_cacheFetch = b;
    if (DiskCacheHooks* c = m_engine.getDiskCache()) c->settings().cacheFetch = b;
}
void ClsMht::put_CacheLevels(int levels) {
    m_cacheLevels = levels < 0 ? 0 : (levels > 2 ? 2 : levels);
    if (DiskCacheHooks* c = m_engine.getDiskCache()) c->cache().put_Level(levels);
}
void ClsMht::AddCacheRoot(XString& dirPath) {
    // The cache hands the root back in its normalised form.
    if (DiskCacheHooks* c = m_engine.getDiskCache()) c->cache().AddRoot(dirPath);
    m_cacheRoots.push_back(dirPath.utf8());
}

// ---- Settings handed over at each capture ----------------------------------------------

void ClsMht::applySettings() {
    m_engine.setProxy(m_proxy);
    m_engine.setSiteAuth(m_webSiteLoginDomain, m_webSiteLogin, m_webSitePassword);
    // The proxy login is handed over only as a pair.
    if (!m_proxyLogin.isEmpty() && !m_proxyPassword.isEmpty()) {
        HttpControl& hc = m_engine.getHttpControl();
        hc.m_proxyLogin = m_proxyLogin;
        hc.m_proxyPassword = m_proxyPassword;
    }
    for (const auto& sheet : m_extraStyleSheets) m_engine.addExtraStyleSheet(sheet->getString());
    for (const auto& pattern : m_excludePatterns) m_engine.addExcludePattern(pattern->getString());
}

void ClsMht::propSettings(LogBase& log) {
    LogContextExitor ctx(log, "propSettings");
    log.logDataLong("EmbedLocalOnly", m_embedLocalOnly ? 1 : 0);
    log.logDataLong("EmbedImages", m_embedImages ? 1 : 0);
    log.logDataLong("UseCids", m_engine.getUseCids() ? 1 : 0);
    log.logDataLong("UseFilename", m_engine.getUseFilename() ? 1 : 0);
    log.logDataLong("UseInline", m_engine.getUseInline() ? 1 : 0);
    log.logDataLong("NoScripts", m_noScripts ? 1 : 0);
    log.logDataUrl("BaseUrl", m_baseUrl.getUtf8());
    if (!m_webSiteLogin.isEmpty()) log.logDataX("WebSiteLogin", m_webSiteLogin);
}

void ClsMht::stripFileUrlPrefix(StringBuffer& url) {
    // Only these two spellings are recognised. The third '/' stays: it is the root of
    // the absolute path that the address names.
    if (!url.beginsWith("file:///") && !url.beginsWith("FILE:///")) return;
    url.removeRange(0, 7);
    // An address writes its path percent-encoded ("a%20b" for a folder "a b"); a
    // '%' without two hex digits after it is a '%' of the name.
    std::string path;
    const std::string_view s = url.view();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && ascii::isHexDigit(s[i + 1]) && ascii::isHexDigit(s[i + 2])) {
            path.push_back(char(ascii::hexValue(s[i + 1]) * 16 + ascii::hexValue(s[i + 2])));
            i += 2;
        } else {
            path.push_back(s[i]);
        }
    }
    url.setString(path);
}

// ---- Operations ------------------------------------------------------------------------

bool ClsMht::GetAndSaveMHT(const XString& url, const XString& mhtPath, ProgressEvent* sink) {
    // The engine reports no progress events; the sink is accepted for callers of the
    // public interface and left unused.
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
    const StringBuffer outPath(mhtPath.getUtf8());

    bool ok = runGuarded([&] { return captureAndWrite(pageUrl, outPath, log); });

    logResult(ok);
    log.leaveContext();
    return ok;
}

bool ClsMht::runGuarded(const std::function<bool()>& work) {
    // The contexts opened below the method's own have been closed by unwinding.
    auto logCaught = [this](const char* failure, const char* what) {
        componentLog.logError(failure);
        XString text;
        text.setFromUtf8(what ? what : "");
        logException(text);
        return false;
    };
    try {
        return work();
    } catch (const std::bad_alloc& e) {
        return logCaught("Out of memory.", e.what());
    } catch (const std::exception& e) {
        return logCaught("Unexpected failure.", e.what());
    }
}

bool ClsMht::captureAndWrite(StringBuffer& pageUrl, const StringBuffer& outPath, LogBase& log) {
    m_engine.setKeepActiveContent(true);
    m_engine.setKeepScriptsWithNoscript(true);
    m_engine.setNoScripts(m_noScripts);
    m_engine.setEmbedImages(m_embedImages, m_embedLocalOnly);
    applySettings();

    pageUrl.trimWhitespace();
    const bool webPage = pageUrl.beginsWithNoCase("http:") || pageUrl.beginsWithNoCase("https:");

    // What the output path already tells is told before the first request or read.
    if (!checkOutputFolder(outPath.getString(), log)) return false;
    if (!m_unpackHtmlPath.empty() && samePlaceForFile(outPath.view(), m_unpackHtmlPath)) {
        log.logError("The output file is the HTML file the unpack writes; nothing is captured.");
        log.logData("htmlFile", getFullPath(legalOpenPath(m_unpackHtmlPath)).c_str());
        return false;
    }
    // The file the archive is written to (a device name gets its legal form).
    const std::string target = legalOpenPath(outPath.view());
    FileIdentity outFile;
    if (!webPage && fileIdentityOf(target.c_str(), outFile)) {
        FileIdentity page;
        if (fileIdentityOf(pageUrl.getString(), page) && page == outFile) {
            log.logError("The output file is the page being captured; nothing is written.");
            return false;
        }
    }

    MhtOutput archive;
    bool ok;
    if (webPage) {
        LogContextExitor ctx(log, "convertHttpGet");
        ok = m_engine.convertHttpGetUtf8(pageUrl.getString(), archive, log);
    } else {
        LogContextExitor ctx(log, "convertFile");
        ok = m_engine.convertFileUtf8(pageUrl.getString(), m_baseUrl.getUtf8(), archive, log);
    }
    // Nor does the archive replace any other local file the capture read (an image, a
    // frame, a style sheet, an include): the output path is looked at again just
    // before the write.
    if (ok && fileIdentityOf(target.c_str(), outFile)) {
        if (const std::string* read = m_engine.document().localFileRead(outFile)) {
            log.logError("The output file is a local file the capture read; nothing is written.");
            log.logData("localFile", read->c_str());
            return false;
        }
    }
    // A failed capture writes nothing, so an existing file of that name stays. The
    // MHT text is made while it is written: it never stands whole in memory. A write
    // in place makes it whole first in the cache root (the resources folder), which
    // takes new files whatever the output's folder does.
    const std::string staging = m_cacheRoots.empty() ? std::string() : m_cacheRoots.front();
    if (ok)
        ok = writeEntireFileStreamed(outPath.getString(), [&](ByteSink& sink) { return archive.write(sink, log); },
                                     log, staging);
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
    bool ok = runGuarded([&] { return unpack(mhtPath, unpackDir, htmlFilename, partsDir, log); });
    if (!ok) log.logError("Unpack failed.");
    log.leaveContext();
    return ok;
}

bool ClsMht::unpack(const XString& mhtPath, const XString& unpackDir, const XString& htmlFilename,
                    const XString& partsDir, LogBase& log) {
    StringBuffer parts(partsDir.getUtf8());
    if (parts.isEmpty()) parts.setString("html_parts");
    StringBuffer dir(unpackDir.getUtf8());
    if (dir.isEmpty()) dir.setString(".");

    return unpackMhtFile(mhtPath.getUtf8(), dir.getString(), htmlFilename.getUtf8(), parts.getString(),
                         verboseFlag, log);
}
