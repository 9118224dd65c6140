/*
 * Resolves the references of a page against its base and turns addresses into local file names and
 * back. Nearly all of it rests on one splitter, which cuts a reference into views of the caller's
 * text; the other functions test, rewrite or rejoin those parts. A web base goes through the full
 * combination with dot segments removed, while a local base is a folder joined as plain text.
 * One-letter schemes are taken for drive letters throughout the local branches. No state is kept
 * between calls.
 */
#include "html/UrlResolution.h"

#include "log/LogBase.h"
#include "base/AsciiCase.h"
#include "files/FileUrl.h"
#include "files/Paths.h"
#include "base/StringBuffer.h"

#include <string>

namespace {

bool isTrimChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isTrimChar(s[b])) ++b;
    while (e > b && isTrimChar(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool isSchemeChar(char c) { return ascii::isAlnum(c) || c == '+' || c == '-' || c == '.'; }

bool isWebScheme(std::string_view scheme) {
    return ascii::equalsNoCase(scheme, "http") || ascii::equalsNoCase(scheme, "https");
}

// Base path with its last segment replaced by the reference's path (RFC 3986, 5.2.3).
std::string mergePaths(const UrlReference& base, std::string_view refPath) {
    std::string merged;
    if (base.hasAuthority && base.path.empty()) {
        merged.push_back('/');
    } else {
        size_t slash = base.path.rfind('/');
        // Base path "/a/b.htm" keeps "/a/", so "c.png" becomes "/a/c.png"; a base path without '/'
        // contributes nothing.
        if (slash != std::string_view::npos) merged.assign(base.path.substr(0, slash + 1));
    }
    merged.append(refPath);
    return merged;
}

// The authority of a web address as it is written out: no login or password, the
// host in lower case (an IPv6 literal with its brackets), the port only when it is
// not the scheme's default.
std::string webAuthority(std::string_view authority, bool https) {
    // The last '@' ends the login, so an '@' inside a password does not leave part of it in the
    // host.
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    size_t colon = std::string_view::npos;
    // The colons inside the brackets belong to the address: in "[::1]:8080" the ']' is at 4 and
    // only the colon at 5 starts the port.
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close != std::string_view::npos && close + 1 < authority.size() && authority[close + 1] == ':')
            colon = close + 1;
    } else {
        colon = authority.find(':');
    }
    if (colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    std::string out;
    out.reserve(authority.size());
    for (char c : host) out.push_back(ascii::toLower(c));
    // The port is compared as text. "Host:443" under https becomes "host", and an empty port
    // ("host:") loses its colon as well.
    if (!port.empty() && port != (https ? "443" : "80")) {
        out.push_back(':');
        out.append(port);
    }
    return out;
}

}  // namespace

// The views put in out point into text, which must outlive them. No input is refused: what fits no
// other part ends up in the path. The flags tell an absent part from an empty one, so "a?" has a
// query, of no length.
void splitUrlReference(std::string_view text, UrlReference& out) {
    out = UrlReference();
    size_t pos = 0;
    const size_t end = text.size();

    // scheme ":"
    if (pos < end && ascii::isAlpha(text[pos])) {
        size_t i = pos + 1;
        while (i < end && isSchemeChar(text[i])) ++i;
        // Only a ':' directly after the run makes it a scheme: "a/b:c" stops at the '/' and stays
        // a path, while "C:/x" yields the scheme "C".
        if (i < end && text[i] == ':') {
            out.hasScheme = true;
            out.scheme = text.substr(pos, i - pos);
            pos = i + 1;
        }
    }
    // "//" authority
    if (end - pos >= 2 && text[pos] == '/' && text[pos + 1] == '/') {
        pos += 2;
        size_t i = pos;
        while (i < end && text[i] != '/' && text[i] != '?' && text[i] != '#') ++i;
        out.hasAuthority = true;
        out.authority = text.substr(pos, i - pos);
        pos = i;
    }
    // path
    {
        size_t i = pos;
        while (i < end && text[i] != '?' && text[i] != '#') ++i;
        out.path = text.substr(pos, i - pos);
        pos = i;
    }
    // "?" query
    if (pos < end && text[pos] == '?') {
        ++pos;
        size_t i = pos;
        while (i < end && text[i] != '#') ++i;
        out.hasQuery = true;
        out.query = text.substr(pos, i - pos);
        pos = i;
    }
    // "#" fragment
    if (pos < end && text[pos] == '#') {
        out.hasFragment = true;
        out.fragment = text.substr(pos + 1);
    }
}

// Eats the input from the front and moves whole segments to out, where ".." takes the last one
// back. For "/a/b/../c" out grows to "/a/b", shrinks to "/a" and ends as "/a/c".
std::string removeDotSegments(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    while (!in.empty()) {
        if (ascii::startsWithNoCase(in, "../")) {
            in.remove_prefix(3);
        } else if (ascii::startsWithNoCase(in, "./")) {
            in.remove_prefix(2);
        } else if (ascii::startsWithNoCase(in, "/./")) {
            in.remove_prefix(2);  // "/./" becomes "/"
        } else if (in == "/.") {
            in = "/";
        } else if (ascii::startsWithNoCase(in, "/../") || in == "/..") {
            // A closing "/.." leaves a '/' to be copied on the next pass, so "/a/.." gives "/" and
            // still names a folder.
            if (in.size() == 3) in = "/";
            else in.remove_prefix(3);  // "/../" becomes "/"
            size_t slash = out.rfind('/');
            // With nothing left to take back out just stays empty, so "/../x" gives "/x".
            out.resize(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..") {
            in = std::string_view();
        } else {
            // The first segment: an optional leading '/' and everything up to the
            // next '/'.
            size_t next = in.find('/', 1);
            if (next == std::string_view::npos) next = in.size();
            // The search for the next '/' began at 1, so a leading '/' goes along with its segment
            // and each pass consumes at least one byte.
            out.append(in.substr(0, next));
            in.remove_prefix(next);
        }
    }
    return out;
}

bool combineUrl(const StringBuffer& base, const StringBuffer& ref, StringBuffer& out, LogBase& /*log*/) {
    // Both texts are copied before out is cleared, so out may be the same buffer as base or ref.
    // The copies also carry the views in B and R, and must live until the result is built.
    std::string r(trimmed(ref.view()));
    std::string b(base.view());
    out.clear();
    // With no base the trimmed reference is the result, its dot segments and host case untouched.
    if (b.empty()) {
        out.setString(r);
        return true;
    }

    UrlReference B, R;
    splitUrlReference(b, B);
    splitUrlReference(r, R);

    std::string_view scheme, authority;
    bool hasAuthority = false, hasQuery = false;
    std::string path;
    std::string_view query;
    if (R.hasScheme) {
        scheme = R.scheme;
        hasAuthority = R.hasAuthority;
        authority = R.authority;
        path = removeDotSegments(R.path);
        hasQuery = R.hasQuery;
        query = R.query;
    } else {
        scheme = B.scheme;
        if (R.hasAuthority) {
            hasAuthority = true;
            authority = R.authority;
            path = removeDotSegments(R.path);
            hasQuery = R.hasQuery;
            query = R.query;
        } else {
            hasAuthority = B.hasAuthority;
            authority = B.authority;
            // An empty path means the base document itself: against "/a/b?x", "?q" gives "/a/b?q",
            // while "#f" keeps the base's query and gives "/a/b?x#f".
            if (R.path.empty()) {
                path.assign(B.path);
                hasQuery = R.hasQuery || B.hasQuery;
                query = R.hasQuery ? R.query : B.query;
            } else {
                path = removeDotSegments(R.path[0] == '/' ? std::string(R.path) : mergePaths(B, R.path));
                hasQuery = R.hasQuery;
                query = R.query;
            }
        }
    }

    // Only http and https addresses get their scheme and authority rewritten; for other schemes
    // these are copied as they stand.
    const bool web = (R.hasScheme || B.hasScheme) && isWebScheme(scheme);
    std::string result;
    result.reserve(b.size() + r.size());
    if (R.hasScheme || B.hasScheme) {
        if (web) {
            for (char c : scheme) result.push_back(ascii::toLower(c));
        } else {
            result.append(scheme);
        }
        result.push_back(':');
    }
    if (hasAuthority) {
        result.append("//");
        if (web) result.append(webAuthority(authority, ascii::equalsNoCase(scheme, "https")));
        else result.append(authority);
    }
    result.append(path);
    if (hasQuery) {
        result.push_back('?');
        result.append(query);
    }
    // The fragment comes from the reference alone; one in the base is dropped.
    if (R.hasFragment) {
        result.push_back('#');
        result.append(R.fragment);
    }
    out.setString(result);
    return true;
}

std::string_view urlSchemeOf(std::string_view ref) {
    UrlReference parts;
    splitUrlReference(ref, parts);
    return parts.hasScheme ? parts.scheme : std::string_view();
}

bool isHttpUrl(std::string_view url) {
    return ascii::startsWithNoCase(url, "http:") || ascii::startsWithNoCase(url, "https:");
}

// True for references that resolving must leave alone: "#top", "mailto:" or "data:" addresses and
// other schemes besides http, https and file. A reference without a scheme is not one of them.
bool isVerbatimReference(std::string_view ref) {
    if (!ref.empty() && ref[0] == '#') return true;
    std::string_view scheme = urlSchemeOf(ref);
    if (scheme.size() < 2) return false;  // none, or a drive letter
    return !isWebScheme(scheme) && !ascii::equalsNoCase(scheme, "file");
}

std::string withoutUserinfo(std::string_view url) {
    UrlReference parts;
    splitUrlReference(url, parts);
    if (!parts.hasAuthority) return std::string(url);
    size_t at = parts.authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    const size_t authStart = size_t(parts.authority.data() - url.data());
    std::string out(url.substr(0, authStart));
    out.append(url.substr(authStart + at + 1));
    return out;
}

std::string_view urlPathOf(std::string_view url) {
    UrlReference parts;
    splitUrlReference(url, parts);
    // The splitter reads "C:/a.htm" as scheme "C" and path "/a.htm"; returning that path would
    // lose the drive.
    if (parts.hasScheme && parts.scheme.size() == 1) {
        // A drive letter: the whole text up to its query is the path.
        size_t cut = url.find_first_of("?#");
        return url.substr(0, cut);
    }
    return parts.path;
}

std::string urlIndexKey(std::string_view url) {
    std::string key(url);
    UrlReference parts;
    splitUrlReference(url, parts);
    if (!parts.hasScheme) return key;
    for (size_t i = 0; i < parts.scheme.size(); ++i) key[i] = ascii::toLower(key[i]);
    if (parts.hasAuthority) {
        const size_t start = size_t(parts.authority.data() - url.data());
        size_t at = parts.authority.rfind('@');
        size_t hostStart = at == std::string_view::npos ? start : start + at + 1;
        for (size_t i = hostStart; i < start + parts.authority.size(); ++i) key[i] = ascii::toLower(key[i]);
    }
    return key;
}

std::string_view urlExtensionOf(std::string_view url) {
    std::string_view path = urlPathOf(url);
    size_t slash = path.find_last_of("/\\");
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = last.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : last.substr(dot);
}

void resolveUrlAgainst(const char* ref, const StringBuffer& baseUrl, const StringBuffer& rootUrl,
                       StringBuffer& out, LogBase& log) {
    // A null reference leaves out as it is. Otherwise out should come in empty, since a verbatim
    // reference replaces its text and the other cases append to it.
    if (!ref) return;
    std::string_view r(ref);
    if (isVerbatimReference(r)) {
        out.setString(r);
        return;
    }
    // A drive's scheme has one letter and so fails the length test below; the separator is
    // required, so "C:x" does not count as absolute here.
    const bool driveLetter = r.size() >= 3 && ascii::isAlpha(r[0]) && r[1] == ':' && (r[2] == '/' || r[2] == '\\');
    if (urlSchemeOf(r).size() >= 2 || driveLetter) {
        // Already absolute (http, https, file), or a local path with a drive letter.
        out.append(r);
        return;
    }

    // This must come before the "//" test, because a web base lends its own scheme to "//host/x".
    if (isHttpUrl(baseUrl.view())) {
        StringBuffer refSb(r);
        StringBuffer combined;
        combineUrl(baseUrl, refSb, combined, log);
        out.append(combined);
        return;
    }

    if (r.size() >= 2 && r[0] == '/' && r[1] == '/') {
        // A local document naming a host: a web address.
        out.append("http:");
        out.append(r);
        return;
    }

    // A local document: the base is a folder that the reference is joined to.
    const StringBuffer& base = (!r.empty() && r[0] == '/' && !rootUrl.isEmpty()) ? rootUrl : baseUrl;
    out.append(base);
    if (!base.isEmpty()) {
        // Exactly one '/' joins the two: "/site" and "/img/a.png" give "/site/img/a.png". An empty
        // base leaves the reference whole, its leading '/' included. Dot segments are not resolved
        // here.
        if (base.lastChar() != '/') out.appendChar('/');
        if (!r.empty() && r[0] == '/') r.remove_prefix(1);
    }
    out.append(r);
}

// Works on bytes, so a UTF-8 "é" becomes "%C3%A9". A '%' is kept unless alsoEscape names it, which
// spares escapes already present.
std::string percentEncode(std::string_view text, std::string_view alsoEscape) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        // char may be signed; without the cast a byte above 0x7F would fail the range test and
        // give a negative index into hex.
        unsigned char u = static_cast<unsigned char>(c);
        if (u > 0x7F || u <= 0x20 || u == 0x7F || alsoEscape.find(c) != std::string_view::npos) {
            out.push_back('%');
            out.push_back(hex[u >> 4]);
            out.push_back(hex[u & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string percentEncodedAddress(std::string_view url) {
    return percentEncode(url, {});
}

namespace {

// "%XX" escapes decoded; with plusIsBlank a '+' becomes a blank too (the form
// encoding), else it stays a plus (a path as a browser reads it).
std::string percentDecoded(std::string_view s, bool plusIsBlank) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // A '%' without two hex digits after it stays as written, as in "100%" or "%zz".
        if (c == '%' && i + 2 < s.size() && ascii::isHexDigit(s[i + 1]) && ascii::isHexDigit(s[i + 2])) {
            out.push_back(char(ascii::hexValue(s[i + 1]) * 16 + ascii::hexValue(s[i + 2])));
            // Decoded text is not read again: "%2541" gives "%41", not "A".
            i += 2;
        } else if (c == '+' && plusIsBlank) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::string decodeUrlForm(std::string_view s) { return percentDecoded(s, true); }

std::string percentDecode(std::string_view s) { return percentDecoded(s, false); }

std::string_view urlFragmentOf(std::string_view url) {
    const size_t hash = url.find('#');
    return hash == std::string_view::npos ? std::string_view() : url.substr(hash);
}

// False, with name empty, when the address is no local file. True does not promise a name: "?x"
// names no file and gives an empty one.
bool localFileNameOfAddress(std::string_view address, std::string& name) {
    name.clear();
    if (isHttpUrl(address) || isVerbatimReference(address)) return false;
    // A query or fragment is no part of a file's name.
    std::string_view u = address.substr(0, address.find_first_of("?#"));
    std::string path;
    if (ascii::startsWithNoCase(u, "file:")) {
        if (!fileUrlToPath(u, path)) return false;
    } else {
        path.assign(u);
    }
    // The separators are those the reference writes; what its escapes decode to
    // belongs to the name.
    name = percentDecode(toForwardSlashes(path));
    return true;
}

std::string joinLocalFileName(std::string_view folder, std::string_view name) {
    // An absolute name wins over the folder; an empty name, below, means the folder itself.
    if (folder.empty() || isAbsolutePath(name)) return std::string(name);
    std::string out(folder);
    if (name.empty()) return out;
    if (out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

// An empty result means that the address is not local, or that both address and folder were empty.
std::string localPathOfAddress(std::string_view address, std::string_view folder) {
    std::string name;
    if (!localFileNameOfAddress(address, name)) return std::string();
    return joinLocalFileName(folder, name);
}

std::string fileAddressOfPath(std::string_view path) {
    // The path is a plain name, not yet escaped, so '%' is escaped too: "100%#1.htm" ends in
    // "100%25%231.htm". A bare '#' or '?' would cut the name short for whoever reads the address.
    return "file://" + percentEncode(getFullPath(path, Backslash::InName), "\"#%<>?`{}\\");
}

std::string absoluteFileAddress(std::string_view address, std::string_view folder) {
    const std::string path = localPathOfAddress(address, folder);
    if (path.empty()) return std::string(address);
    std::string out = fileAddressOfPath(path);
    const size_t cut = address.find_first_of("?#");
    std::string_view name = address.substr(0, cut);
    // A folder address keeps its closing slash even when the full path comes back without one;
    // relative references inside that folder depend on it.
    if (!name.empty() && (name.back() == '/' || name.back() == '\\') && out.back() != '/') out.push_back('/');
    // The query and fragment were cut off before the path was made. They are added here with the
    // milder encoding, which leaves '?', '#' and existing escapes intact.
    if (cut != std::string_view::npos) out += percentEncodedAddress(address.substr(cut));
    return out;
}
