// The resources a resource loop is about to fetch, asked for ahead of time so that
// their requests run side by side while the loop takes them in its own order. The
// filters are the loop's own, in its order: a resource asked for here and never
// taken would be a request the capture does not make.
#include <string>

#include "capture/CaptureOptions.h"
#include "capture/DocumentState.h"
#include "capture/MhtmlContext.h"
#include "capture/MhtmlFetcher.h"
#include "capture/PartBuilder.h"
#include "html/UrlResolution.h"
#include "log/LogBase.h"
#include "base/StringPair.h"

void PartBuilder::prefetchResources(
    const MhtmlContext& ctx, const std::function<bool(const std::string&, const std::string&)>& notReferenced,
    const LogBase& log) {
    LogNull quiet;
    const size_t numPairs = ctx.numPairs();
    for (size_t i = 0; i < numPairs; ++i) {
        const StringPair* pair = ctx.pairAt(i);
        if (!pair) continue;
        const std::string url = pair->getKeyBuf().str();
        const std::string cid = pair->getValueBuf().str();
        if (url.empty() || m_fetchedIndex.count(url)) continue;
        if (notReferenced(url, cid)) continue;
        if (m_options.matchesExcludePattern(url.c_str())) continue;
        if (m_doc.isOnDocumentChain(url)) continue;
        if (m_doc.keepsLocalReference(url.c_str(), quiet)) continue;
        if (!isHttpUrl(url)) continue;
        m_fetcher.prefetchResource(url.c_str(), log);
    }
}
