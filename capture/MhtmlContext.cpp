#include "capture/MhtmlContext.h"

#include <memory>

#include "platform/AsciiCase.h"

std::string MhtmlContext::foldKey(std::string_view url) {
    std::string k;
    k.reserve(url.size());
    for (char c : url) k.push_back(ascii::toLower(c));
    return k;
}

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
    auto r = m_index.emplace(foldKey(url), urlCidPairs.getSize());
    if (!r.second) return false;
    urlCidPairs.appendPtr(std::make_unique<StringPair>(url, cid));
    return true;
}
