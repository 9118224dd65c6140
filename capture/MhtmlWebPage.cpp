// Capturing a page given by an http: or https: address.
#include "capture/Mhtml.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "capture/CaptureLimits.h"
#include "html/CharsetDeclarations.h"
#include "capture/MhtOutput.h"
#include "html/UrlResolution.h"
#include "log/LogBase.h"
#include "base/AsciiCase.h"
#include "text/Charset.h"
#include "base/DataBuffer.h"
#include "base/XString.h"
#include "http/HttpCacheHooks.h"
#include "http/HttpControl.h"
#include "http/HttpResult.h"
#include "http/UrlObject.h"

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
    explicit NetworkCaptureFlag(DocumentState& doc) : m_doc(doc) { m_doc.setNetworkCapture(true); }
    ~NetworkCaptureFlag() { m_doc.setNetworkCapture(false); }
    NetworkCaptureFlag(const NetworkCaptureFlag&) = delete;
    NetworkCaptureFlag& operator=(const NetworkCaptureFlag&) = delete;

private:
    DocumentState& m_doc;
};

}  // namespace

bool Mhtml::convertHttpGetUtf8(const char* url, StringBuffer& out, LogBase& log) {
    MhtOutput archive;
    const bool ok = convertHttpGetUtf8(url, archive, log);
    archive.appendTo(out, log);
    return ok;
}

bool Mhtml::convertHttpGetUtf8(const char* url, MhtOutput& out, LogBase& log) {
    LogContextExitor ctx(log, "convertHttpGetUtf8");
    m_doc.setPageUrl("");
    m_doc.resetContextStack();
    m_doc.clearLocalFilesRead();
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
        m_fetcher.httpControl().m_addressLogin.clear();
        m_fetcher.httpControl().m_addressPassword.clear();
        if (parsed.loadUrl(address.getString(), quiet) && parsed.m_hasLogin && !parsed.m_login.isEmpty()) {
            m_fetcher.httpControl().m_addressLogin.setString(parsed.m_login);
            m_fetcher.httpControl().m_addressPassword.setString(parsed.m_password);
            address.setString(withoutUserinfo(address.view()));
        }
    }

    NetworkCaptureFlag network(m_doc);
    m_doc.setLocalPage(false);
    m_doc.setPageUrl(address.view());
    m_doc.pageCharset().clear();
    // The site login goes only to the scheme, host and port of this page.
    m_fetcher.httpControl().setSiteAuthOrigin(address.getString());
    m_doc.setRootAndBaseUrl(address.getString(), &log);

    DataBuffer body;
    StringBuffer responseCharset;
    {
        CacheSuspender noCache(m_fetcher.httpControl());
        if (!m_fetcher.getWebPageUtf8(address.getString(), body, responseCharset, log)) return false;
    }

    if (body.findBytes(kMetaRefresh, sizeof(kMetaRefresh) - 1) != DataBuffer::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        body.clear();
        CacheSuspender noCache(m_fetcher.httpControl());
        log.logInfo("Getting web page from META refresh...");
        if (!m_fetcher.getWebPageUtf8(address.getString(), body, responseCharset, log)) return false;
    }

    if (body.isEmpty()) {
        log.logError("The web page is empty: the server sent no body.");
        return false;
    }

    StringBuffer html;
    const int wide = wideCodePageOfBody(body.view(), responseCharset.view());
    if (wide) {
        // A UTF-16 or UTF-32 page goes through the passes as UTF-8 text, as a local
        // one does.
        widePageToUtf8(body.view(), wide, html, log);
        body.releaseMemory();
        m_doc.pageCharset().setByCodePage(CodePage::Utf8);
        XString noBaseDir;
        return convertHtml1(html, out, noBaseDir, log);
    }

    if (!responseCharset.isEmpty()) m_doc.pageCharset().setByName(responseCharset.view());
    // A UTF-16 or UTF-32 charset over bytes that are neither says nothing about them.
    if (CodePage::isWide(m_doc.pageCharset().getCodePage())) m_doc.pageCharset().clear();

    static const unsigned char bom[3] = {0xEF, 0xBB, 0xBF};
    if (body.getSize() > 3 && body.beginsWith(bom, 3)) body.removeChunk(0, 3);

    // The page's bytes become its text as they are: a large page is not held twice.
    {
        size_t size = body.getSize();
        while (size > 0 && body.getData()[size - 1] == '\0') --size;
        body.resize(size);
        body.giveString(html.str());
    }

    if (!responseCharset.isEmpty()) {
        StringBuffer metaCharset;
        metaCharsetOfBuffer(html, metaCharset);
        // A page served as UTF-8 that is UTF-8 stays so, whatever its meta tag says:
        // that tag goes when the page is converted.
        const bool keptAsUtf8 =
            m_doc.pageCharset().isUtf8() && EncodingConvert::isValidUtf8(html.getString(), html.getSize());
        if (!keptAsUtf8 && !metaCharset.isEmpty() && m_doc.pageCharset().hasCodePage() &&
            !metaCharset.equals(m_doc.pageCharset().getName())) {
            _zkCharset metaCs;
            metaCs.setByName(metaCharset.view());
            if (metaCs.hasCodePage()) {
                log.logInfo("Charset in HTML does not match charset in HTTP response.");
                log.logDataLong("ConvertFromCodePage", m_doc.pageCharset().getCodePage());
                log.logDataLong("ConvertToCodePage", metaCs.getCodePage());
                EncodingConvert conv;
                DataBuffer converted;
                if (conv.EncConvert(m_doc.pageCharset().getCodePage(), metaCs.getCodePage(), html.getString(),
                                    html.getSize(), converted, log)) {
                    std::string_view v = converted.view();
                    while (!v.empty() && v.back() == '\0') v.remove_suffix(1);
                    html.setString(v);
                    m_doc.pageCharset().setByCodePage(metaCs.getCodePage());
                }
            }
        }
    }

    XString noBaseDir;
    return convertHtml1(html, out, noBaseDir, log);
}
