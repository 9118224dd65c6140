#include "unpack/ContentIdMatcher.h"

#include "unpack/UnpackLimits.h"
#include "unpack/UrlWords.h"

#include <algorithm>
#include <random>

namespace unpackrefs {

namespace {

// Arithmetic modulo the prime 2^61 - 1, for the rolling hash.
constexpr uint64_t kHashPrime = (uint64_t(1) << 61) - 1;

uint64_t mulMod(uint64_t a, uint64_t b) {
    unsigned __int128 p = (unsigned __int128)a * b;
    uint64_t lo = uint64_t(p & kHashPrime), hi = uint64_t(p >> 61);
    uint64_t r = lo + hi;
    return r >= kHashPrime ? r - kHashPrime : r;
}

uint64_t addMod(uint64_t a, uint64_t b) {
    uint64_t r = a + b;
    return r >= kHashPrime ? r - kHashPrime : r;
}

uint64_t powMod(uint64_t b, size_t e) {
    uint64_t r = 1;
    while (e) {
        if (e & 1) r = mulMod(r, b);
        b = mulMod(b, b);
        e >>= 1;
    }
    return r;
}

}  // namespace

ContentIds::ContentIds() {
    // A base chosen afresh for each run, so that no archive can be made to collide.
    std::random_device rd;
    m_base = ((uint64_t(rd()) << 32) ^ rd()) % (kHashPrime - 256) + 256;
    for (int c = 0; c < 256; ++c) m_idByte[c] = isUrlWordByte(static_cast<unsigned char>(c));
}

uint64_t ContentIds::hashBytes(std::string_view s) const {
    uint64_t h = 0;
    for (char c : s) h = addMod(mulMod(h, m_base), uint64_t(static_cast<unsigned char>(c)) + 1);
    return h;
}

void ContentIds::add(std::string_view id, int part) {
    if (id.empty()) return;
    bool wordOnly = true;
    for (char c : id) wordOnly = wordOnly && isUrlWordByte(static_cast<unsigned char>(c));
    if (!wordOnly && std::find(m_otherLengths.begin(), m_otherLengths.end(), id.size()) == m_otherLengths.end()) {
        // Ids that hold other bytes are tried at each of their lengths: past the bound,
        // an id of yet another length is not matched (its part may still be reached by
        // its location or name).
        if (m_otherLengths.size() >= unpacklimits::kMaxContentIdOtherLengths) return;
        m_otherLengths.push_back(id.size());
        std::sort(m_otherLengths.begin(), m_otherLengths.end(), [](size_t a, size_t b) { return a > b; });
    }
    auto inserted = m_parts.emplace(std::string(id), part);
    if (!inserted.second) return;
    if (!wordOnly)
        for (char c : id) m_idByte[static_cast<unsigned char>(c)] = true;
    m_maxLength = std::max(m_maxLength, id.size());
    m_byHash.emplace(hashBytes(id), &*inserted.first);
}

uint64_t ContentIds::Matcher::hashOf(size_t start, size_t end) {
    // The prefix hashes cover at most about twice the longest id: they start again
    // from start when it has moved on further than that.
    if (m_prefix.empty() || start < m_base || start - m_base > m_ids.m_maxLength) {
        m_base = start;
        m_prefix.assign(1, 0);
    }
    while (m_base + m_prefix.size() - 1 < end) {
        unsigned char c = static_cast<unsigned char>(m_text[m_base + m_prefix.size() - 1]);
        m_prefix.push_back(addMod(mulMod(m_prefix.back(), m_ids.m_base), uint64_t(c) + 1));
    }
    uint64_t shifted = mulMod(m_prefix[start - m_base], powMod(m_ids.m_base, end - start));
    return addMod(m_prefix[end - m_base], kHashPrime - shifted);
}

bool ContentIds::Matcher::lookUp(size_t start, size_t end, int& part) {
    std::string_view candidate = m_text.substr(start, end - start);
    auto range = m_ids.m_byHash.equal_range(hashOf(start, end));
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second->first == candidate) {
            part = it->second->second;
            return true;
        }
    }
    return false;
}

bool ContentIds::Matcher::at(size_t pos, size_t& length, int& part) {
    const size_t n = m_text.size();
    if (m_ids.m_parts.empty() || pos >= n) return false;
    // Where the URL word from pos ends, and where the bytes that ids are made of end;
    // both remembered, as positions only grow.
    if (!m_haveWordEnd || pos < m_wordEndFrom || pos > m_wordEnd) {
        size_t e = pos;
        while (e < n && isUrlWordByte(static_cast<unsigned char>(m_text[e]))) ++e;
        m_wordEndFrom = pos;
        m_wordEnd = e;
        m_haveWordEnd = true;
    }
    const size_t wordEnd = m_wordEnd;
    size_t idEnd = wordEnd;
    if (!m_ids.m_otherLengths.empty()) {
        if (!m_haveIdEnd || pos < m_idEndFrom || pos > m_idEnd) {
            size_t e = pos;
            while (e < n && m_ids.m_idByte[static_cast<unsigned char>(m_text[e])]) ++e;
            m_idEndFrom = pos;
            m_idEnd = e;
            m_haveIdEnd = true;
        }
        idEnd = m_idEnd;
    }
    // The longest candidate first: ids with other bytes at each of their lengths that
    // reach past the word and end on a word boundary, then the id that ends with the word.
    for (size_t len : m_ids.m_otherLengths) {
        if (len <= wordEnd - pos) break;
        size_t end = pos + len;
        if (end > idEnd) continue;
        if (end < n && isUrlWordByte(static_cast<unsigned char>(m_text[end]))) continue;
        if (lookUp(pos, end, part)) {
            length = len;
            return true;
        }
    }
    // An id ending inside the word never counts: the byte after it is a word byte.
    if (wordEnd > pos && wordEnd - pos <= m_ids.m_maxLength && lookUp(pos, wordEnd, part)) {
        length = wordEnd - pos;
        return true;
    }
    return false;
}

}  // namespace unpackrefs
