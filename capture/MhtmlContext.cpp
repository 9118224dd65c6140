/*
 * Both lookups fold the address and go through the hash index to a position in the pair list;
 * addPair fills the two in step.
 */
#include "capture/MhtmlContext.h"

#include <memory>

#include "html/UrlResolution.h"

std::string MhtmlContext::foldKey(std::string_view url) { return urlIndexKey(url); }

// The pair is writable, but a changed key would leave the index under the old address.
StringPair* MhtmlContext::findPair(std::string_view url) {
    auto it = m_index.find(foldKey(url));
    if (it == m_index.end()) return nullptr;
    return urlCidPairs.elementAt(it->second);
}

const StringBuffer* MhtmlContext::findCid(std::string_view url) const {
    auto it = m_index.find(foldKey(url));
    if (it == m_index.end()) return nullptr;
    const StringPair* p = urlCidPairs.elementAt(it->second);
    return p ? &p->getValueBuf() : nullptr;
}

bool MhtmlContext::addPair(std::string_view url, std::string_view cid) {
    // The size before the append is the new pair's position: with three pairs recorded, the index
    // stores 3. A repeated address keeps its first Content-ID.
    auto r = m_index.emplace(foldKey(url), urlCidPairs.getSize());
    if (!r.second) return false;
    urlCidPairs.appendPtr(std::make_unique<StringPair>(url, cid));
    return true;
}
