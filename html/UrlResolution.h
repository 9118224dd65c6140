// Turning the references found in a page into the addresses they are fetched under.
//
// References resolve the way a browser resolves them (RFC 3986, section 5): a query
// or an empty reference keeps the document's path, "//host/x" keeps the document's
// scheme, dot segments are removed from the path only, and a reference that names
// a scheme of its own (tel:, mailto:, data:, ...) is no address of a resource and is
// kept as written. The HTTP client uses combineUrl for relative redirect targets so
// that both sides agree.
#pragma once
#include <string>
#include <string_view>

class StringBuffer;
class LogBase;

// The five components of a URI reference (RFC 3986, appendix B). Views into the text
// that was split; a component that is absent has its flag false and is empty.
struct UrlReference {
    bool hasScheme = false;
    std::string_view scheme;     // without the ':'
    bool hasAuthority = false;
    std::string_view authority;  // between "//" and the path, userinfo and port included
    std::string_view path;
    bool hasQuery = false;
    std::string_view query;      // without the '?'
    bool hasFragment = false;
    std::string_view fragment;   // without the '#'
};
// Splits a reference into its components. Never fails: every text is a reference.
// A scheme is only taken when it is a letter followed by letters, digits, '+', '-'
// or '.', and ends in ':' before any '/', '?' or '#'.
void splitUrlReference(std::string_view text, UrlReference& out);

// The path with its "." and ".." segments removed (RFC 3986, 5.2.4).
std::string removeDotSegments(std::string_view path);

// Resolves ref against base (RFC 3986, 5.2). ref is trimmed of blanks, TABs, CRs
// and LFs first; an empty base gives ref, an empty ref the base without its
// fragment. An http or https result is written with its scheme and host in lower
// case, without a login or password and without the scheme's default port; an
// IPv6 literal keeps its brackets. out is replaced. Always true; writes nothing to
// the log.
bool combineUrl(const StringBuffer& base, const StringBuffer& ref, StringBuffer& out, LogBase& log);

// The scheme of a reference, when it has one (see splitUrlReference); empty else.
std::string_view urlSchemeOf(std::string_view ref);

// True for references that are not addresses of a resource and are kept exactly as
// written: "#..." and every reference with a scheme other than http, https and file
// (cid:, data:, about:, blob:, javascript:, mailto:, tel:, ...). A single letter
// before ':' is a drive letter, not a scheme.
bool isVerbatimReference(std::string_view ref);

// The resolution of one reference against a document's base and root address (the
// engine's resolveUrl over its top page context). A null ref leaves out unchanged.
// out is expected empty on entry; the result is appended. An http(s) base is the
// document's full address (or its base tag's); another base is a local folder that
// relative references are joined to.
void resolveUrlAgainst(const char* ref, const StringBuffer& baseUrl, const StringBuffer& rootUrl,
                       StringBuffer& out, LogBase& log);

// True when the address begins with "http:" or "https:" (ASCII case ignored).
bool isHttpUrl(std::string_view url);

// The address without its login and password ("http://u:p@h/x" gives "http://h/x").
// Only addresses with an authority change.
std::string withoutUserinfo(std::string_view url);

// The address's path alone: no scheme, authority, query or fragment. For a text
// without a scheme (a local path) the text up to its first '?' or '#'.
std::string_view urlPathOf(std::string_view url);

// The form under which addresses are compared: scheme and host in lower case, the
// rest (path, query, a login) exactly as written, since servers tell "Logo.gif"
// from "logo.gif".
std::string urlIndexKey(std::string_view url);

// The extension of the last segment of the address's path, its dot included
// (".js" for "http://h/app.js?ver=6"); empty when that segment holds no dot.
std::string_view urlExtensionOf(std::string_view url);

// text with every byte of 0x80 and above, every control byte and blank, and every
// byte of alsoEscape written as %XX (upper-case hexadecimal digits).
std::string percentEncode(std::string_view text, std::string_view alsoEscape);

// The address as written into a Content-Location field: bytes above 0x7F (the
// address's UTF-8 form), blanks and control characters percent-encoded, so that a
// reader matches it with the reference it resolves; everything else as it is.
std::string percentEncodedAddress(std::string_view url);

// "%" with two hex digits becomes that byte and '+' a blank; everything else,
// including a '%' without two hex digits after it, stays as it is.
std::string decodeUrlForm(std::string_view s);
// "%" with two hex digits becomes that byte; everything else ('+' too, and a '%'
// without two hex digits after it) stays as it is.
std::string percentDecode(std::string_view s);

// The fragment of an address, from its first '#' on ('#' included); empty when it
// has none. A fragment names a place inside a resource, never a resource: it is no
// part of what is fetched or of the address a part is found under.
std::string_view urlFragmentOf(std::string_view url);

// The name of the file that a local document's reference names, as a browser reads
// it (the reference's character references already decoded): a file: address or a
// path, its query and fragment dropped, each '\' written in it taken for a separator
// ('/'), then its "%XX" escapes decoded, once. So "%5C" gives a '\' that is part of a
// name, and a '+' is a plus. False when the address names no local file (a web
// address, a reference that names no resource, a file: address of another host).
bool localFileNameOfAddress(std::string_view address, std::string& name);
// A file name from localFileNameOfAddress read from folder: an absolute name by
// itself, a relative one after the folder and one '/'. Every '\' stays as it is.
std::string joinLocalFileName(std::string_view folder, std::string_view name);

// The path of the file that a local document's address names, as the fetcher reads
// it (localFileNameOfAddress, a relative name read from folder). Empty when the
// address names no local file.
std::string localPathOfAddress(std::string_view address, std::string_view folder);

// The file: address a browser gives the file at path (a '\' there is part of a
// name): the path made absolute against the current folder, its "." and ".."
// segments folded, after "file://" with every control byte, blank, byte above 0x7E
// and each of " # % < > ? ` { } \ percent-encoded.
std::string fileAddressOfPath(std::string_view path);

// The absolute file: address a reference of a local document in folder stands for,
// its query and fragment kept (a folder's trailing '/' as well). Web addresses and
// references that name no resource come back as they are.
std::string absoluteFileAddress(std::string_view address, std::string_view folder);
