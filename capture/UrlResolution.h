// Turning the references found in a page into the addresses they are fetched under.
//
// These rules are the engine's own and deliberately not those of RFC 3986: a
// reference such as "?x=1" replaces the base's last segment, "//c/x.js" stays on the
// base's host, and dot-segment folding stops at the host. Pages captured before keep
// resolving to the same addresses, and the HTTP client uses combineUrl for relative
// redirect targets so that both sides agree.
#pragma once
#include <string>
#include <string_view>

class StringBuffer;
class LogBase;

// The pieces of an address that combineUrl takes from its base.
struct UrlPieces {
    std::string_view scheme;  // text before "://" (empty when there is none)
    std::string hostLower;    // host, lower-cased, no login/password/port/brackets
    int port = 80;            // explicit port, else 443 for https://, else 80
    bool hasExplicitPort = false;
    std::string path;         // from the first '/' after the host up to '?' or '#'; "/" when none
};
// Splits an address into host, port and path. Never fails: an address it cannot read
// yields whatever pieces it found (possibly an empty host).
void crackUrlPieces(std::string_view url, UrlPieces& out);

// Combines base and ref into an absolute http or https address. out is replaced.
// Always true. Writes nothing to the log.
bool combineUrl(const StringBuffer& base, const StringBuffer& ref, StringBuffer& out, LogBase& log);

// out := dir with its last segment replaced by rel (leading '/' of rel dropped).
// rel may be null: out is then dir. False only when appending fails.
bool joinUrlPath(const char* dir, const char* rel, StringBuffer& out);

// Folds "/./" and "/../" segments in place; folding never climbs past the host.
void foldDotSegments(StringBuffer& url);

// True for references that are not addresses of a resource and are kept exactly as
// written: "cid:", '#', and the data:, about:, blob: and javascript: schemes.
bool isVerbatimReference(std::string_view ref);

// The resolution of one reference against a document's base and root address (the
// engine's resolveUrl over its top page context). A null ref leaves out unchanged.
// out is expected empty on entry; the result is appended.
void resolveUrlAgainst(const char* ref, const StringBuffer& baseUrl, const StringBuffer& rootUrl,
                       StringBuffer& out, LogBase& log);

// True when the address begins with "http:" or "https:" (ASCII case ignored).
bool isHttpUrl(std::string_view url);

// "%" with two hex digits becomes that byte and '+' a blank; everything else,
// including a '%' without two hex digits after it, stays as it is.
std::string decodeUrlForm(std::string_view s);
