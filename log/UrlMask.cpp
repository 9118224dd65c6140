#include "log/UrlMask.h"

#include "base/AsciiCase.h"

namespace {

// Position just after the "//" that opens the authority, or npos when the text
// has none: "scheme://" (scheme = a letter, then letters, digits, '+', '-', '.')
// or a leading "//", either after optional leading white space.
size_t authorityStart(std::string_view url) {
    // A page address is logged as given, before its surrounding blanks are trimmed
    // away, so a password must be found behind leading blanks, TABs, CRs and LFs too.
    size_t i = 0;
    while (i < url.size() && (url[i] == ' ' || url[i] == '\t' || url[i] == '\r' || url[i] == '\n')) ++i;
    if (url.size() - i >= 2 && url[i] == '/' && url[i + 1] == '/') return i + 2;
    if (i == url.size() || !ascii::isAlpha(url[i])) return std::string_view::npos;
    while (i < url.size() && (ascii::isAlnum(url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.')) ++i;
    if (url.substr(i, 3) != "://") return std::string_view::npos;
    return i + 3;
}

}  // namespace

std::string maskUrlPassword(std::string_view url) {
    size_t start = authorityStart(url);
    if (start == std::string_view::npos) return std::string(url);
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = url.size();
    std::string_view authority = url.substr(start, end - start);
    // The host follows the last '@'; a password may itself hold an unescaped '@'.
    size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    size_t colon = authority.find(':');
    if (colon == std::string_view::npos || colon > at || colon + 1 == at) return std::string(url);
    std::string out;
    out.reserve(url.size());
    out.append(url.substr(0, start + colon + 1));
    out.append("****");
    out.append(url.substr(start + at));
    return out;
}
