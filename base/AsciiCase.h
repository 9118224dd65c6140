// ASCII-only character classes and case folding. The C library's versions
// follow the process locale; these never do.
#pragma once
#include <cstddef>
#include <cstring>
#include <string_view>

namespace ascii {

inline constexpr char toLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c; }
inline constexpr char toUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - ('a' - 'A')) : c; }
inline constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline constexpr bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline constexpr bool isAlnum(char c) { return isDigit(c) || isAlpha(c); }
inline constexpr bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Blank, TAB, CR, LF, VT, FF.
inline constexpr bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
inline int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (toLower(a[i]) != toLower(b[i])) return false;
    return true;
}
inline bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}
inline bool endsWithNoCase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && equalsNoCase(s.substr(s.size() - suffix.size()), suffix);
}
// Negative, zero or positive like strcmp, comparing ASCII letters without case.
inline int compareNoCase(std::string_view a, std::string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca = (unsigned char)toLower(a[i]), cb = (unsigned char)toLower(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}
// How common a lower-case letter is in text (English letter frequency; 0 the most
// common). The search below jumps on the needle's least common letter.
inline int letterRank(char lower) {
    constexpr std::string_view kByFrequency = "etaoinshrdlcumwfgypbvkjxqz";
    const size_t at = kByFrequency.find(lower);
    return at == std::string_view::npos ? 0 : int(at);
}

// Position of needle in hay at or after from, ignoring ASCII case; npos when absent.
//
// Pages run to many megabytes and are searched once per tag kind, so this jumps with
// memchr instead of folding every byte: on a byte of the needle that has one case (the
// first that is no letter and no blank: most needles are "<tag" or "url("), else on
// whichever of the two cases of its least common letter comes next. Only at those
// places is the needle compared.
inline size_t findNoCase(std::string_view hay, std::string_view needle, size_t from = 0) {
    constexpr size_t npos = std::string_view::npos;
    if (needle.empty()) return from <= hay.size() ? from : npos;
    if (hay.size() < needle.size() || from > hay.size() - needle.size()) return npos;
    const size_t m = needle.size();
    const size_t last = hay.size() - m;  // the last position the needle can start at
    const char* const h = hay.data();
    auto matchesAt = [&](size_t i) {
        for (size_t k = 0; k < m; ++k)
            if (toLower(h[i + k]) != toLower(needle[k])) return false;
        return true;
    };
    size_t pivot = npos;
    for (size_t k = 0; k < m && pivot == npos; ++k)
        if (!isAlpha(needle[k]) && needle[k] != ' ') pivot = k;
    if (pivot == npos && !isAlpha(needle[0])) pivot = 0;
    if (pivot != npos) {
        const char c = needle[pivot];
        size_t at = from + pivot;
        const size_t end = last + pivot + 1;  // the pivot byte lies before this
        while (at < end) {
            const void* q = std::memchr(h + at, c, end - at);
            if (!q) return npos;
            const size_t i = size_t(static_cast<const char*>(q) - h) - pivot;
            if (matchesAt(i)) return i;
            at = i + pivot + 1;
        }
        return npos;
    }
    // Letters (and blanks) only: follow the next place of each case of the least
    // common letter.
    size_t k0 = 0;
    for (size_t k = 1; k < m; ++k)
        if (isAlpha(needle[k]) && letterRank(toLower(needle[k])) > letterRank(toLower(needle[k0]))) k0 = k;
    const char lo = toLower(needle[k0]), up = toUpper(needle[k0]);
    const size_t end = last + k0 + 1;  // the pivot letter lies before this
    auto next = [&](char c, size_t at) -> size_t {
        if (at >= end) return npos;
        const void* q = std::memchr(h + at, c, end - at);
        return q ? size_t(static_cast<const char*>(q) - h) : npos;
    };
    size_t nextLo = next(lo, from + k0), nextUp = next(up, from + k0);
    while (nextLo != npos || nextUp != npos) {
        const size_t p = nextLo < nextUp ? nextLo : nextUp;
        if (matchesAt(p - k0)) return p - k0;
        if (p == nextLo) nextLo = next(lo, p + 1);
        else nextUp = next(up, p + 1);
    }
    return npos;
}

} // namespace ascii
