// Capturing a page given by an http: or https: address.
#include "capture/Mhtml.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "capture/CaptureLimits.h"
#include "capture/HtmlHelpers.h"
#include "capture/UrlResolution.h"
#include "log/LogBase.h"
#include "platform/AsciiCase.h"
#include "platform/Charset.h"
#include "platform/DataBuffer.h"
#include "platform/XString.h"
#include "platform/http/HttpCacheHooks.h"
#include "platform/http/HttpControl.h"
#include "platform/http/HttpResult.h"
#include "platform/http/UrlObject.h"

namespace {

// The page itself is never answered from the disk cache nor stored in it: the cache
// hooks are taken out of the HTTP settings for the duration of one page fetch.
class CacheSuspender {
public:
    explicit CacheSuspender(HttpControl& hc) : m_hc(hc), m_hooks(hc.releaseCacheHooks()) {}
    ~CacheSuspender() {
        if (m_hooks) m_hc.setCacheHooks(std::move(m_hooks));
    }
    CacheSuspender(const CacheSuspender&) = delete;
    CacheSuspender& operator=(const CacheSuspender&) = delete;

private:
    HttpControl& m_hc;
    std::unique_ptr<HttpCacheHooks> m_hooks;
};

// The one meta refresh that makes the page be fetched a second time, byte for byte.
const char kMetaRefresh[] = "<META HTTP-EQUIV=\"Refresh\" CONTENT=\"0.1\">";

using capturelimits::kMaxPageUrlLen;

class NetworkCaptureFlag {
public:
    explicit NetworkCaptureFlag(bool& flag) : m_flag(flag) { m_flag = true; }
    ~NetworkCaptureFlag() { m_flag = false; }
    NetworkCaptureFlag(const NetworkCaptureFlag&) = delete;
    NetworkCaptureFlag& operator=(const NetworkCaptureFlag&) = delete;

private:
    bool& m_flag;
};

}  // namespace

bool Mhtml::convertHttpGetUtf8(const char* url, StringBuffer& out, LogBase& log) {
    LogContextExitor ctx(log, "convertHttpGetUtf8");
    pageUrl.clear();
    resetContextStack();
    if (!url) url = "";
    log.logDataUrl("mht_get_url", url);

    // The fragment is never sent: only the address that is fetched must fit.
    StringBuffer address(url);
    size_t hash = address.findChar('#');
    if (hash != StringBuffer::npos) address.truncateAt(hash);
    if (address.getSize() > kMaxPageUrlLen) {
        log.logError("URL is longer than the maximum allowed length.");
        log.logDataLong("maxUrlLen", int32_t(kMaxPageUrlLen));
        return false;
    }

    // A login written in the page's address serves the page's scheme, host and port,
    // like the site login; the address is written nowhere with it.
    {
        LogNull quiet;
        UrlObject parsed;
        httpControl->m_addressLogin.clear();
        httpControl->m_addressPassword.clear();
        if (parsed.loadUrl(address.getString(), quiet) && parsed.m_hasLogin && !parsed.m_login.isEmpty()) {
            httpControl->m_addressLogin.setString(parsed.m_login);
            httpControl->m_addressPassword.setString(parsed.m_password);
            address.setString(withoutUserinfo(address.view()));
        }
    }

    NetworkCaptureFlag network(networkCapture);
    localPage = false;
    pageUrl.setString(address);
    pageCharset.clear();
    // The site login goes only to the scheme, host and port of this page.
    httpControl->setSiteAuthOrigin(address.getString());
    setRootAndBaseUrl(address.getString(), &log);

    DataBuffer body;
    StringBuffer responseCharset;
    {
        CacheSuspender noCache(*httpControl);
        if (!getWebPageUtf8(address.getString(), body, responseCharset, log)) return false;
    }

    if (body.findBytes(kMetaRefresh, sizeof(kMetaRefresh) - 1) != DataBuffer::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        body.clear();
        CacheSuspender noCache(*httpControl);
        log.logInfo("Getting web page from META refresh...");
        if (!getWebPageUtf8(address.getString(), body, responseCharset, log)) return false;
    }

    if (body.isEmpty()) {
        log.logError("The web page is empty: the server sent no body.");
        return false;
    }

    StringBuffer html;
    const int utf16 = utf16CodePageOfBody(body, responseCharset.view());
    if (utf16) {
        // A UTF-16 page goes through the passes as UTF-8 text, as a local one does.
        utf16PageToUtf8(body, utf16, html, log);
        pageCharset.setByCodePage(CodePage::Utf8);
        XString noBaseDir;
        return convertHtml1(html, out, noBaseDir, log);
    }

    if (!responseCharset.isEmpty()) pageCharset.setByName(responseCharset.view());
    // A UTF-16 charset over bytes that are not UTF-16 says nothing about them.
    if (pageCharset.getCodePage() == CodePage::Utf16LE || pageCharset.getCodePage() == CodePage::Utf16BE)
        pageCharset.clear();

    static const unsigned char bom[3] = {0xEF, 0xBB, 0xBF};
    if (body.getSize() > 3 && body.beginsWith(bom, 3)) body.removeChunk(0, 3);

    {
        std::string_view v = body.view();
        while (!v.empty() && v.back() == '\0') v.remove_suffix(1);
        html.setString(v);
    }

    if (!responseCharset.isEmpty()) {
        StringBuffer metaCharset;
        metaCharsetOfBuffer(html, metaCharset);
        // A page served as UTF-8 that is UTF-8 stays so, whatever its meta tag says:
        // that tag goes when the page is converted.
        const bool keptAsUtf8 = pageCharset.isUtf8() && EncodingConvert::isValidUtf8(body.getData(), body.getSize());
        if (!keptAsUtf8 && !metaCharset.isEmpty() && pageCharset.hasCodePage() &&
            !metaCharset.equals(pageCharset.getName())) {
            _zkCharset metaCs;
            metaCs.setByName(metaCharset.view());
            if (metaCs.hasCodePage()) {
                log.logInfo("Charset in HTML does not match charset in HTTP response.");
                log.logDataLong("ConvertFromCodePage", pageCharset.getCodePage());
                log.logDataLong("ConvertToCodePage", metaCs.getCodePage());
                EncodingConvert conv;
                DataBuffer converted;
                if (conv.EncConvert(pageCharset.getCodePage(), metaCs.getCodePage(), body.getData(), body.getSize(),
                                    converted, log)) {
                    std::string_view v = converted.view();
                    while (!v.empty() && v.back() == '\0') v.remove_suffix(1);
                    html.setString(v);
                    pageCharset.setByCodePage(metaCs.getCodePage());
                }
            }
        }
    }

    XString noBaseDir;
    return convertHtml1(html, out, noBaseDir, log);
}

bool Mhtml::getWebPageUtf8(const char* url, DataBuffer& body, StringBuffer& responseCharset, LogBase& log) {
    LogContextExitor ctx(log, "getWebPageUtf8");
    responseCharset.clear();
    XString xurl(url);
    HttpResult result;
    httpControl->m_maxBodyBytes = capturelimits::kMaxPageBytes;
    bool ok = quickRequest(xurl, *httpControl, body, result, log);

    if (result.m_statusCode == 401 && !httpControl->m_login.isEmpty()) {
        log.logInfo("Retrying after 401 response because application indicates authentication may be needed.");
        log.logDataSb("authMethod", httpControl->m_authMethod);
        log.logDataX("loginName", httpControl->m_login);
        log.logInfo(
            "Must retry because some HTTP servers won't authenticate on 1st try when the Authorization header is "
            "pre-set.");
        body.clear();
        result.clear();
        ok = quickRequest(xurl, *httpControl, body, result, log);
    }

    result.getCharset(responseCharset);
    if (result.m_statusCode != 0) log.logDataLong("HttpResponseCode", result.m_statusCode);

    if (result.m_statusCode < 200 || result.m_statusCode >= 300) {
        if (ok) log.logError("The web page was not fetched: the server answered with a status outside 200-299.");
        ok = false;
    } else if (ok && result.m_wasRedirected) {
        log.logInfo("Resetting root and base URLs because of redirection.");
        // The site login keeps going only to the address that was asked for.
        setRootAndBaseUrl(result.m_finalUrl.getString(), &log);
    }

    // Junk NULs before the markup go; the first byte of a UTF-16 page stays.
    if (!body.isEmpty() && body.getData()[0] == 0 && !utf16CodePageOfBody(body, responseCharset.view())) {
        static const char lt = '<';
        size_t p = body.findBytes(&lt, 1, 1);
        if (p == DataBuffer::npos) body.clear();
        else body.removeChunk(0, p);
    }
    return ok;
}
