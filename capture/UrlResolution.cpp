/*
 * Turns a reference from a page into the address it is fetched under, with plain string work and
 * no state kept between calls. References kept verbatim leave at once, and absolute ones are taken
 * over as text. A reference under a local base is glued to that folder, while one under a web base
 * goes through combineUrl, which splits the base, joins the paths and only then folds dot segments
 * over the finished address. Image queries are cut last, after whichever of the non-verbatim
 * routes was taken. Form decoding stands apart from this path.
 */
#include "capture/UrlResolution.h"

#include "log/LogBase.h"
#include "platform/AsciiCase.h"
#include "platform/StringBuffer.h"

#include <string>

namespace {

bool isTrimChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result is a view into the caller's text and lives no longer than that text; input of nothing
// but blanks gives an empty view.
std::string_view trimmed(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isTrimChar(s[b])) ++b;
    while (e > b && isTrimChar(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Non-overlapping replacement of every occurrence, left to right.
void replaceAllIn(std::string& s, std::string_view from, std::string_view to) {
    size_t pos = s.find(from.data(), 0, from.size());
    if (pos == std::string::npos) return;
    std::string out;
    out.reserve(s.size());
    size_t last = 0;
    while (pos != std::string::npos) {
        out.append(s, last, pos - last);
        out.append(to.data(), to.size());
        last = pos + from.size();
        // The search resumes behind the text just replaced, so what was written to out is not
        // searched again in this pass.
        pos = s.find(from.data(), last, from.size());
    }
    out.append(s, last, std::string::npos);
    s.swap(out);
}

}  // namespace

bool isHttpUrl(std::string_view url) {
    return ascii::startsWithNoCase(url, "http:") || ascii::startsWithNoCase(url, "https:");
}

// out.scheme is a view into url, unlike the host and path, which are copies: the text behind url
// must outlive any use of the scheme.
void crackUrlPieces(std::string_view url, UrlPieces& out) {
    out = UrlPieces();
    size_t authStart = 0;
    size_t sep = url.find("://");
    if (sep != std::string_view::npos) {
        // Only a run of scheme characters before "://" counts as a scheme.
        bool schemeOk = sep > 0;
        for (size_t i = 0; i < sep && schemeOk; ++i) {
            char c = url[i];
            schemeOk = ascii::isAlnum(c) || c == '+' || c == '-' || c == '.';
        }
        if (schemeOk) {
            out.scheme = url.substr(0, sep);
            authStart = sep + 3;
        }
    }
    size_t authEnd = authStart;
    while (authEnd < url.size() && url[authEnd] != '/' && url[authEnd] != '?' && url[authEnd] != '#')
        ++authEnd;
    std::string_view auth = url.substr(authStart, authEnd - authStart);
    // The last '@' ends the login, so a password may contain one: "user:p@ss@host" leaves "host".
    size_t at = auth.rfind('@');
    if (at != std::string_view::npos) auth = auth.substr(at + 1);

    std::string_view host;
    std::string_view portText;
    // A bracketed IPv6 host contains colons itself, so its port is looked for only after the ']':
    // "[::1]:8080" gives host "::1" and port 8080.
    if (!auth.empty() && auth[0] == '[') {
        size_t close = auth.find(']');
        if (close == std::string_view::npos) {
            host = auth.substr(1);
        } else {
            host = auth.substr(1, close - 1);
            if (close + 1 < auth.size() && auth[close + 1] == ':') portText = auth.substr(close + 2);
        }
    } else {
        size_t colon = auth.find(':');
        host = auth.substr(0, colon);
        if (colon != std::string_view::npos) portText = auth.substr(colon + 1);
    }
    out.hostLower.reserve(host.size());
    for (char c : host) out.hostLower.push_back(ascii::toLower(c));

    // The port is the leading decimal number after ':' (bounded so it cannot overflow).
    long port = 0;
    size_t digits = 0;
    // Nine digits reach 999999999 at most, which fits even a 32-bit long and int.
    while (digits < portText.size() && digits < 9 && ascii::isDigit(portText[digits])) {
        port = port * 10 + (portText[digits] - '0');
        ++digits;
    }
    // A bare "host:" has no digits and falls back to the scheme's default port, with
    // hasExplicitPort left false.
    if (digits > 0) {
        out.port = int(port);
        out.hasExplicitPort = true;
    } else {
        out.port = ascii::startsWithNoCase(url, "https://") ? 443 : 80;
    }

    if (authEnd < url.size() && url[authEnd] == '/') {
        size_t pathEnd = authEnd;
        while (pathEnd < url.size() && url[pathEnd] != '?' && url[pathEnd] != '#') ++pathEnd;
        // The query is left out, so a '/' inside it cannot be mistaken by joinUrlPath for the end
        // of the last folder.
        out.path.assign(url.substr(authEnd, pathEnd - authEnd));
    } else {
        out.path = "/";
    }
}

bool joinUrlPath(const char* dir, const char* rel, StringBuffer& out) {
    out.setString(dir);
    if (!rel) return true;
    // Cutting at the last '/' and putting one back drops the file name: "/a/b.html" with "c.png"
    // gives "/a/c.png". A dir that ends in '/' keeps its whole path.
    size_t slash = out.findLastChar('/');
    if (slash != StringBuffer::npos) out.truncateAt(slash);
    if (out.lastChar() != '/') out.appendChar('/');
    while (*rel == '/') ++rel;
    return out.append(rel);
}

void foldDotSegments(StringBuffer& url) {
    std::string& s = url.str();
    replaceAllIn(s, "/./", "/");

    for (int folds = 0; folds < 100; ++folds) {
        size_t p = s.find("/../");
        if (p == std::string::npos || p == 0) return;  // nothing (more) to fold: done
        // Nearest '/' before the "/../", never looking at the first character.
        size_t q = std::string::npos;
        // The scan stops at index 1, so the look at s[q - 1] below stays inside the string.
        for (size_t i = p; i-- > 1;) {
            if (s[i] == '/') { q = i; break; }
        }
        if (q != std::string::npos && s[q - 1] == '/') break;  // the segment is the host
        std::string folded = (q == std::string::npos) ? std::string() : s.substr(0, q);
        folded.append(s, p + 3, std::string::npos);
        s.swap(folded);
    }
    replaceAllIn(s, "/../", "/");
}

bool combineUrl(const StringBuffer& base, const StringBuffer& ref, StringBuffer& out, LogBase& /*log*/) {
    // ref is copied before out is cleared, but base is read afterwards, so out must not be the
    // same object as base.
    std::string r(trimmed(ref.view()));
    out.clear();
    if (base.isEmpty()) { out.setString(r); return true; }
    if (r.empty()) { out.setString(base); return true; }
    if (ascii::startsWithNoCase(r, "http:") || ascii::startsWithNoCase(r, "https:")) {
        out.setString(r);
        return true;
    }

    UrlPieces pieces;
    crackUrlPieces(base.view(), pieces);

    StringBuffer path;
    // A rooted reference replaces the whole base path; any other replaces only what follows its
    // last '/'.
    if (r[0] == '/') path.setString(r);
    else joinUrlPath(pieces.path.c_str(), r.c_str(), path);

    bool https = base.beginsWithNoCase("https:");
    out.append(https ? "https://" : "http://");
    out.append(pieces.hostLower);
    if (pieces.port != (https ? 443 : 80)) {
        out.appendChar(':');
        out.appendInt(pieces.port);
    }
    out.append(path);
    foldDotSegments(out);
    return true;
}

bool isVerbatimReference(std::string_view ref) {
    if (!ref.empty() && ref[0] == '#') return true;
    static const char* const schemes[] = {"cid:", "data:", "about:", "blob:", "javascript:"};
    for (const char* s : schemes)
        if (ascii::startsWithNoCase(ref, s)) return true;
    return false;
}

void resolveUrlAgainst(const char* ref, const StringBuffer& baseUrl, const StringBuffer& rootUrl,
                       StringBuffer& out, LogBase& log) {
    if (!ref) return;
    std::string_view r(ref);
    if (isVerbatimReference(r)) {
        out.setString(r);
        return;
    }

    // The root address serves only references that start with '/', and only when one is set;
    // otherwise the base address applies to them too.
    const StringBuffer& base = (!r.empty() && r[0] == '/' && !rootUrl.isEmpty()) ? rootUrl : baseUrl;

    // This test comes before the base is looked at, so a drive path such as "c:/x.gif" or
    // "c:\x.gif" is not joined to a folder.
    if (ascii::startsWithNoCase(r, "http:") || ascii::startsWithNoCase(r, "https:") ||
        ascii::startsWithNoCase(r, "file:") || r.find(":/") != std::string_view::npos ||
        r.find(":\\") != std::string_view::npos) {
        out.append(r);
    } else if (r.size() >= 2 && r[0] == '/' && r[1] == '/') {
        out.append("http:");
        out.append(r);
    } else if (!base.beginsWithNoCase("http")) {
        // A local page: the base is a directory, joined without any folding.
        out.append(base);
        if (!base.isEmpty()) {
            if (base.lastChar() != '/') out.appendChar('/');
            // The separator is already in place, so one leading '/' is dropped: "C:/site" with
            // "/img/a.gif" gives "C:/site/img/a.gif".
            if (!r.empty() && r[0] == '/') r.remove_prefix(1);
        }
        out.append(r);
    } else {
        StringBuffer dir(base);
        if (dir.lastChar() != '/') dir.appendChar('/');
        StringBuffer refSb(r);
        StringBuffer combined;
        combineUrl(dir, refSb, combined, log);
        out.append(combined);
    }

    // Image addresses lose their query string: the same picture under another query
    // is stored once.
    static const char* const exts[] = {".gif?", ".jpg?", ".png?"};
    for (const char* e : exts) {
        size_t p = out.findNoCase(e);
        // The four characters kept are the dot and the extension: "a.png?v=2" ends as "a.png".
        if (p != StringBuffer::npos) out.truncateAt(p + 4);
    }
}

std::string decodeUrlForm(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // Both digits must lie inside the text, so a trailing "%4" is copied as it is. Decoding is
        // a single pass: "%2541" yields "%41". "%00" puts a zero byte into the result, so its
        // length must come from the string, not from a terminator.
        if (c == '%' && i + 2 < s.size() && ascii::isHexDigit(s[i + 1]) && ascii::isHexDigit(s[i + 2])) {
            out.push_back(char(ascii::hexValue(s[i + 1]) * 16 + ascii::hexValue(s[i + 2])));
            i += 2;
        } else if (c == '+') {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}
