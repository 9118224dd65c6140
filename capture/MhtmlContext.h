// One document being converted (the page, or a frame of it): the resources its
// passes recorded, and the base and root addresses its references resolve against.
// The engine keeps these on a stack whose top is the document being converted.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/ExtPtrArray.h"
#include "base/StringBuffer.h"
#include "base/StringPair.h"

class MhtmlContext {
public:
    MhtmlContext() = default;
    virtual ~MhtmlContext() = default;
    MhtmlContext(const MhtmlContext&) = delete;
    MhtmlContext& operator=(const MhtmlContext&) = delete;

    // url/Content-ID pairs in recording order. Keys never repeat; two addresses are
    // the same when they differ only in the case of their scheme and host.
    const ExtPtrArray<StringPair>& pairs() const { return urlCidPairs; }
    size_t numPairs() const { return urlCidPairs.getSize(); }
    const StringPair* pairAt(size_t i) const { return urlCidPairs.elementAt(i); }

    // The Content-ID recorded for url (compared as above); nullptr when none.
    const StringBuffer* findCid(std::string_view url) const;
    // Records url -> cid at the end of the list unless url (compared as above) is already
    // there. True when added.
    bool addPair(std::string_view url, std::string_view cid);

    StringPair* findPair(std::string_view url);

    StringBuffer baseUrl;
    StringBuffer rootUrl;
    // The folder a local document's relative references are read from (empty for a
    // web document).
    std::string documentFolder;
    bool savedLocalPage = false;

private:
    static std::string foldKey(std::string_view url);
    // Recording order; only addPair appends, so the index below stays exact.
    ExtPtrArray<StringPair> urlCidPairs;
    // Comparison form of the URL -> index into urlCidPairs: lookups stay constant-time however
    // many resources a page names, while the list keeps the recording order.
    std::unordered_map<std::string, size_t> m_index;
};
