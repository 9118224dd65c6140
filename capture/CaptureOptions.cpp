/*
 * Decides whether an address is excluded from a capture, testing it against each pattern until one
 * fits, first as a wildcard, then as plain text.
 */
#include "capture/CaptureOptions.h"

#include <string_view>

#include "base/AsciiCase.h"

namespace {

// '*' matches any run of characters; everything else one character, ASCII case ignored.
bool wildcardMatchNoCase(std::string_view text, std::string_view pattern) {
    size_t t = 0, p = 0;
    size_t starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && ascii::toLower(pattern[p]) == ascii::toLower(text[t])) {
            ++p;
            ++t;
        } else if (starP != std::string_view::npos) {
            // On a mismatch the latest '*' takes one more character and matching resumes behind
            // it: for "abcbd" and "a*bd" it ends up holding "bc".
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

bool CaptureOptions::matchesExcludePattern(const char* url) const {
    if (!url) return false;
    std::string_view u(url);
    for (const auto& pat : excludePatterns) {
        if (wildcardMatchNoCase(u, pat)) return true;
        // Here the pattern may lie anywhere in the address, but case counts and '*' is an ordinary
        // character.
        if (u.find(pat) != std::string_view::npos) return true;
    }
    return false;
}
