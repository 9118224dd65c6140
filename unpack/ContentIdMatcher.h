// The Content-IDs of an archive's parts, and the id a cid: URL in a text names.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace unpackrefs {

// Content-IDs of the parts. A cid: URL names the longest id that stands after it and
// ends where a URL word ends (isUrlWordByte). Matching takes time in proportion to the
// text, however many ids of however many lengths there are: an id made of URL word
// bytes can only end where the word does, so it is looked up once there; ids holding
// other bytes are tried at each of their lengths, of which a bounded number is kept
// (unpacklimits::kMaxContentIdOtherLengths). Substrings are compared by a rolling
// hash, confirmed byte for byte.
class ContentIds {
public:
    ContentIds();
    void add(std::string_view id, int part);
    bool empty() const { return m_parts.empty(); }

    // One pass over a text, positions asked in increasing order.
    class Matcher {
    public:
        Matcher(const ContentIds& ids, std::string_view text) : m_ids(ids), m_text(text) {}
        // The longest id at text[pos..] that ends where a URL word ends; its length
        // and part. False when there is none.
        bool at(size_t pos, size_t& length, int& part);

    private:
        uint64_t hashOf(size_t start, size_t end);
        bool lookUp(size_t start, size_t end, int& part);
        const ContentIds& m_ids;
        std::string_view m_text;
        // Prefix hashes of the text from m_base: m_prefix[k] covers [m_base, m_base + k).
        size_t m_base = 0;
        std::vector<uint64_t> m_prefix;
        size_t m_wordEndFrom = 0, m_wordEnd = 0;  // the last word end found, and from where
        size_t m_idEndFrom = 0, m_idEnd = 0;      // the same for the bytes ids are made of
        bool m_haveWordEnd = false, m_haveIdEnd = false;
    };
    // The same, for one position of a text.
    bool matchAt(std::string_view text, size_t pos, size_t& length, int& part) const {
        return Matcher(*this, text).at(pos, length, part);
    }

private:
    uint64_t hashBytes(std::string_view s) const;
    std::unordered_map<std::string, int> m_parts;
    std::unordered_multimap<uint64_t, const std::pair<const std::string, int>*> m_byHash;
    std::vector<size_t> m_otherLengths;  // lengths of ids holding other bytes, longest first
    bool m_idByte[256] = {};             // bytes an id may hold: URL word bytes and those of the ids
    size_t m_maxLength = 0;
    uint64_t m_base;
};

}  // namespace unpackrefs
