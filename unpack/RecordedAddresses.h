// The addresses the parts of an archive recorded (their locations and paths), and the
// part a reference value found in a document stands for.
#pragma once
#include <string>
#include <string_view>
#include <unordered_map>

namespace unpackrefs {

// The addresses that parts recorded, each standing for the first part that recorded it.
class RecordedAddresses {
public:
    // Records address (a part's location or its path) for part (ignored when empty
    // or already recorded).
    void add(std::string_view address, int part);
    // Records a part's location as the base of references relative to a document's
    // folder: a value v found in a document whose folder is pageDir stands for the
    // part when pageDir + v is this location. Its rank among the addresses is that
    // of the add() calls around it.
    void addLocation(std::string_view location, int part);
    // The part that a reference value found in the HTML of a document whose folder is
    // pageDir stands for, or -1. The value matches an address as it stands,
    // percent-decoded, or with its character references decoded; the scheme and host
    // match in any case, the path and query as written. Of several matching addresses
    // the one recorded first counts.
    int find(std::string_view value, std::string_view pageDir = {}) const;
    // The part whose location a reference value names once resolved against a
    // document's base address as a browser resolves it (RFC 3986): absolute,
    // root-relative, relative, with a query; or -1. A value that names no address of a
    // resource (cid:, data:, "#...") is not resolved. The value's fragment, when it has
    // one, is not part of the address and comes back in fragment ("#" and the rest),
    // for the reference written to keep it. A base that is no folder address
    // (isResolvableBase) or longer than unpacklimits::kMaxResolvedBaseBytes resolves
    // nothing.
    int findResolved(std::string_view value, std::string_view base, std::string& fragment) const;
    bool empty() const { return m_parts.empty(); }

private:
    struct Entry {
        int part;
        int rank;  // order of recording
    };
    std::unordered_map<std::string, Entry> m_parts;      // key: the address, scheme and host in lower case
    std::unordered_map<std::string, Entry> m_locations;  // key: the location, the same way
    int m_next = 0;
};

}  // namespace unpackrefs
