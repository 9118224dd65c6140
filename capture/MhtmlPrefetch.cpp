// Resources asked for ahead of time: the capture names what it is about to fetch,
// the connection pool fetches it side by side, and getImage takes each result when
// its turn comes.
#include <string_view>

#include "capture/CaptureLimits.h"
#include "capture/MhtmlFetcher.h"
#include "html/UrlResolution.h"
#include "log/LogBase.h"
#include "base/StringBuffer.h"
#include "base/XString.h"
#include "http/HttpConnPool.h"
#include "http/HttpControl.h"
#include "http/HttpResult.h"
#include "http/UrlObject.h"

void MhtmlFetcher::webResourceAddress(const char* url, StringBuffer& out) {
    out.setString(url ? url : "");
    // A path that climbs above the root is requested from the root.
    for (;;) {
        LogNull quiet;
        UrlObject parsed;
        if (!parsed.loadUrl(out.getString(), quiet) || !parsed.m_path.beginsWith("/../")) break;
        if (!out.replaceFirst("/../", "/")) break;
    }
    out.replaceAll(" ", "%20");
    out.replaceAll("&amp;", "&");
}

void MhtmlFetcher::prefetchResource(const char* url, const LogBase& like,
                                    std::function<void(const DataBuffer* body)> ended) {
    // getImage sends only web addresses to the network; quickRequest refuses an
    // address that does not parse before any request, so that one is left to it.
    if (!url || !isHttpUrl(url)) return;
    StringBuffer address;
    webResourceAddress(url, address);
    XString xurl;
    xurl.setFromAnsi(address.getString());
    UrlObject parsed;
    LogNull quiet;
    if (!parsed.loadUrl(xurl.getUtf8(), quiet)) return;
    m_httpControl->m_maxBodyBytes = capturelimits::kMaxResourceBytes;
    HttpConnPool::PrefetchDone done;
    if (ended) {
        done = [ended = std::move(ended)](bool ok, const DataBuffer& body, const HttpResult& result) {
            // What getWebImage1 accepts.
            const bool accepted =
                ok && (result.m_bodyFromCache || (result.m_statusCode >= 200 && result.m_statusCode < 300));
            ended(accepted ? &body : nullptr);
        };
    }
    m_connPool->prefetch(xurl.getUtf8(), *m_httpControl, like, std::move(done));
}

void MhtmlFetcher::cancelPrefetches() { m_connPool->cancelPrefetches(); }
