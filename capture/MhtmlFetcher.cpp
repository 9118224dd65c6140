// Reading the bytes of the page and of its resources: one GET over http(s), or a
// local file.
#include "capture/MhtmlFetcher.h"

#include <string>

#include "cache/DiskCacheHooks.h"
#include "capture/CaptureLimits.h"
#include "capture/DocumentState.h"
#include "capture/Mhtml.h"
#include "html/UrlResolution.h"
#include "log/LogBase.h"
#include "base/AsciiCase.h"
#include "base/DataBuffer.h"
#include "files/BufferLoaders.h"
#include "files/Paths.h"
#include "base/XString.h"
#include "http/HttpConnPool.h"
#include "http/HttpControl.h"
#include "http/HttpResult.h"
#include "http/UrlObject.h"

namespace {

const char kUserAgent[] =
    "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1; Trident/4.0; .NET CLR 1.1.4322; .NET CLR 1.0.3705; "
    ".NET CLR 2.0.50727; .NET CLR 3.0.04506.648; .NET CLR 3.5.21022; .NET CLR 3.0.4506.2152; "
    ".NET CLR 3.5.30729; .NET4.0C; .NET4.0E)";

}  // namespace

MhtmlFetcher::MhtmlFetcher(DocumentState& doc)
    : m_doc(doc), m_httpControl(std::make_unique<HttpControl>()), m_connPool(std::make_unique<HttpConnPool>()) {
    HttpControl& hc = *m_httpControl;
    applyRequestDefaults(hc);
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

void MhtmlFetcher::applyRequestDefaults(HttpControl& hc) {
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
}

MhtmlFetcher::~MhtmlFetcher() = default;

DiskCacheHooks* MhtmlFetcher::getDiskCache() { return dynamic_cast<DiskCacheHooks*>(m_httpControl->cacheHooks()); }

void MhtmlFetcher::closeAllHttpConnections(LogBase& log) { m_connPool->removeAllHttpConnections(log); }

bool MhtmlFetcher::getImage(const char* url, DataBuffer& body, XString& baseDir, XString& dirOut, LogBase& log,
                            StringBuffer* responseCharset) {
    LogContextExitor ctx(log, "getImage");
    dirOut.clear();
    if (responseCharset) responseCharset->clear();
    if (!url) return false;
    if (isHttpUrl(url)) return getWebImage1(url, body, log, responseCharset);

    // A page that came over the network never makes the tool read a local file.
    if (m_doc.refusesLocalReference(url, log)) return false;

    // The file's name as a browser reads the reference: a query or fragment is no
    // part of it, '%' escapes are decoded once, and a '\' they give is part of it.
    std::string path;
    if (!localFileNameOfAddress(url, path)) {
        log.logError("Not a local file address.");
        log.logDataUrl("url", url);
        return false;
    }

    FileIdentity readFrom;
    if (!baseDir.isEmpty() && !isAbsolutePath(path)) {
        log.logData("filePath", path.c_str());
        std::string full = joinLocalFileName(baseDir.utf8(), path);
        log.logData("loadingFile1", full.c_str());
        if (!loadFileNamed(full.c_str(), body, &log, &readFrom)) return false;
        m_doc.noteLocalFileRead(readFrom, full);
        size_t slash = full.rfind('/');
        dirOut.setFromUtf8(slash == std::string::npos ? std::string_view() : std::string_view(full).substr(0, slash + 1));
    } else {
        log.logData("loadingFile2", path.c_str());
        if (!loadFileNamed(path.c_str(), body, &log, &readFrom)) return false;
        m_doc.noteLocalFileRead(readFrom, path);
    }
    return true;
}

bool MhtmlFetcher::getWebImage1(const char* url, DataBuffer& body, LogBase& log, StringBuffer* responseCharset) {
    LogContextExitor ctx(log, "getWebImage1");
    StringBuffer copy;
    webResourceAddress(url, copy);

    XString xurl;
    xurl.setFromAnsi(copy.getString());
    HttpResult result;
    m_httpControl->m_maxBodyBytes = capturelimits::kMaxResourceBytes;
    bool ok = quickRequest(xurl, *m_httpControl, body, result, log);
    if (responseCharset) result.getCharset(*responseCharset);
    if (!result.m_bodyFromCache) {
        if (result.m_statusCode != 0) log.logDataLong("HttpResponseCode", result.m_statusCode);
        if (result.m_statusCode < 200 || result.m_statusCode >= 300) ok = false;
    }
    return ok;
}

bool MhtmlFetcher::quickRequest(const XString& url, HttpControl& control, DataBuffer& body, HttpResult& result,
                         LogBase& log) {
    LogContextExitor ctx(log, "quickRequest");
    UrlObject parsed;
    bool parsedOk;
    {
        LogContextExitor ctx2(log, "getHttpConnectionByUrl");
        parsedOk = parsed.loadUrl(url.getUtf8(), log);
    }
    if (!parsedOk) {
        log.logError("Failed to get HttpConnection object.");
        return false;
    }
    // A login written in a resource's address serves that one request only (the HTTP
    // client takes it from the address); it never replaces the site login.
    return m_connPool->quickGet(url.getUtf8(), control, body, result, log);
}

bool MhtmlFetcher::getWebPageUtf8(const char* url, DataBuffer& body, StringBuffer& responseCharset, LogBase& log) {
    LogContextExitor ctx(log, "getWebPageUtf8");
    // Nothing a capture that ended early asked for ahead goes out with this one.
    m_connPool->cancelPrefetches();
    responseCharset.clear();
    XString xurl(url);
    HttpResult result;
    m_httpControl->m_maxBodyBytes = capturelimits::kMaxPageBytes;
    bool ok = quickRequest(xurl, *m_httpControl, body, result, log);

    if (result.m_statusCode == 401 && !m_httpControl->m_login.isEmpty()) {
        log.logInfo("Retrying after 401 response because application indicates authentication may be needed.");
        log.logDataSb("authMethod", m_httpControl->m_authMethod);
        log.logDataX("loginName", m_httpControl->m_login);
        log.logInfo(
            "Must retry because some HTTP servers won't authenticate on 1st try when the Authorization header is "
            "pre-set.");
        body.clear();
        result.clear();
        ok = quickRequest(xurl, *m_httpControl, body, result, log);
    }

    result.getCharset(responseCharset);
    if (result.m_statusCode != 0) log.logDataLong("HttpResponseCode", result.m_statusCode);

    if (result.m_statusCode < 200 || result.m_statusCode >= 300) {
        if (ok) log.logError("The web page was not fetched: the server answered with a status outside 200-299.");
        ok = false;
    } else if (ok && result.m_wasRedirected) {
        log.logInfo("Resetting root and base URLs because of redirection.");
        // The site login keeps going only to the address that was asked for.
        m_doc.setRootAndBaseUrl(result.m_finalUrl.getString(), &log);
    }

    // Junk NULs before the markup go; the first bytes of a UTF-16 or UTF-32 page stay.
    if (!body.isEmpty() && body.getData()[0] == 0 && !Mhtml::wideCodePageOfBody(body.view(), responseCharset.view())) {
        static const char lt = '<';
        size_t p = body.findBytes(&lt, 1, 1);
        if (p == DataBuffer::npos) body.clear();
        else body.removeChunk(0, p);
    }
    return ok;
}

bool MhtmlFetcher::admitPartBytes(size_t n, LogBase& log) {
    if (m_partBytes > m_maxTotalPartBytes || n > m_maxTotalPartBytes - m_partBytes) {
        log.logError("The capture's resources are too large altogether; this one is left out.");
        log.logDataInt64("maxTotalPartBytes", int64_t(m_maxTotalPartBytes));
        return false;
    }
    m_partBytes += n;
    return true;
}
