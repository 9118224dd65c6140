/*
 * Cuts the scheme, and an empty or localhost host, off a file: address as plain text; percent
 * escapes stay undecoded, and path is written on success alone.
 */
#include "files/FileUrl.h"

#include "base/AsciiCase.h"

bool fileUrlToPath(std::string_view url, std::string& path) {
    if (!ascii::startsWithNoCase(url, "file:")) return false;
    std::string_view rest = url.substr(5);
    if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
        rest.remove_prefix(2);
        size_t slash = rest.find('/');
        std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !ascii::equalsNoCase(host, "localhost")) return false;
        if (slash == std::string_view::npos) return false;
        rest.remove_prefix(slash);
    }
    if (rest.empty()) return false;
    path.assign(rest.data(), rest.size());
    return true;
}
