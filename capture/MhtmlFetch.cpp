// Reading the bytes of a resource: one GET over http(s), or a local file.
#include "capture/Mhtml.h"

#include <string>

#include "capture/CaptureLimits.h"
#include "capture/UrlResolution.h"
#include "log/LogBase.h"
#include "platform/AsciiCase.h"
#include "platform/DataBuffer.h"
#include "platform/FileSys.h"
#include "platform/XString.h"
#include "platform/http/HttpConnPool.h"
#include "platform/http/HttpControl.h"
#include "platform/http/HttpResult.h"
#include "platform/http/UrlObject.h"

namespace {

void replaceAllIn(std::string& s, std::string_view from, std::string_view to) {
    StringBuffer sb(std::move(s));
    sb.replaceAll(from, to);
    s = std::move(sb.str());
}

}  // namespace

bool Mhtml::getImage(const char* url, DataBuffer& body, XString& baseDir, XString& dirOut, LogBase& log) {
    LogContextExitor ctx(log, "getImage");
    dirOut.clear();
    if (!url) return false;
    if (isHttpUrl(url)) return getWebImage1(url, body, log);

    // A page that came over the network never makes the tool read a local file.
    if (refusesLocalReference(url, log)) return false;

    std::string path;
    std::string_view u(url);
    // A query or fragment is no part of a file's name ("a.gif?v=1" reads a.gif).
    u = u.substr(0, u.find_first_of("?#"));
    if (ascii::startsWithNoCase(u, "file:")) {
        if (!fileUrlToPath(u, path)) {
            log.logError("Not a local file address.");
            log.logDataUrl("url", url);
            return false;
        }
    } else {
        path.assign(u);
    }
    path = decodeUrlForm(path);
    replaceAllIn(path, "&amp;", "&");

    if (!baseDir.isEmpty() && !isAbsolutePath(path)) {
        log.logData("filePath", path.c_str());
        std::string full = combineDirAndPath(baseDir.utf8(), path);
        log.logData("loadingFile1", full.c_str());
        if (!body.loadFileAnsi(full.c_str(), &log)) return false;
        size_t slash = full.rfind('/');
        dirOut.setFromUtf8(slash == std::string::npos ? std::string_view() : std::string_view(full).substr(0, slash + 1));
    } else {
        log.logData("loadingFile2", path.c_str());
        if (!body.loadFileAnsi(path.c_str(), &log)) return false;
    }
    return true;
}

bool Mhtml::getWebImage1(const char* url, DataBuffer& body, LogBase& log) {
    LogContextExitor ctx(log, "getWebImage1");
    StringBuffer copy(url ? url : "");

    // A path that climbs above the root is requested from the root.
    for (;;) {
        LogNull quiet;
        UrlObject parsed;
        if (!parsed.loadUrl(copy.getString(), quiet) || !parsed.m_path.beginsWith("/../")) break;
        if (!copy.replaceFirst("/../", "/")) break;
    }
    copy.replaceAll(" ", "%20");
    copy.replaceAll("&amp;", "&");

    XString xurl;
    xurl.setFromAnsi(copy.getString());
    HttpResult result;
    httpControl->m_maxBodyBytes = capturelimits::kMaxResourceBytes;
    bool ok = quickRequest(xurl, *httpControl, body, result, log);
    if (!result.m_bodyFromCache) {
        if (result.m_statusCode != 0) log.logDataLong("HttpResponseCode", result.m_statusCode);
        if (result.m_statusCode < 200 || result.m_statusCode >= 300) ok = false;
    }
    return ok;
}

bool Mhtml::quickRequest(const XString& url, HttpControl& control, DataBuffer& body, HttpResult& result,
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
    return connPool->quickGet(url.getUtf8(), control, body, result, log);
}
