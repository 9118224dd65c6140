// Content types of resources: the fixed table by file extension, and typing a
// fetched body by its first bytes before falling back on its address.
#pragma once
#include <cstddef>
#include <string_view>

class DataBuffer;
class StringBuffer;

// The i-th text of the extension table read row by row (even i a content type, odd i
// an extension, lower case without the dot). Two empty texts follow the last row;
// any i outside the table gives an empty text too.
const char* contentTypeExtensionTable(int i);
// Appends the content type of the first row whose extension equals ext (ASCII case
// ignored); out is left unchanged when no row matches.
void contentTypeFromExtension(std::string_view ext, StringBuffer& out);
void contentTypeFromExtension(const char* ext, StringBuffer& out);

// What the first bytes told about a body besides its type.
struct BodyKind {
    bool isImage = false;   // an image format recognised by its signature
    bool isPdf = false;     // a PDF document recognised by its signature
    bool isBinary = false;  // binary content: stored as it is, never read as text
};

// How far into a body a NUL byte marks it as binary.
constexpr size_t kBinarySniffLength = 8192;

// True when a NUL byte stands in the first kBinarySniffLength bytes.
bool bodyHasNulInHead(const unsigned char* body, size_t n);
// The first four bytes (fewer when the body is shorter) as upper-case hex digits
// with a blank after every second byte: 47 49 46 38 gives "4749 4638 ".
void bodySignatureText(const unsigned char* body, size_t n, StringBuffer& out);
// True when the first element of the text, after an optional byte-order mark, white
// space, an XML declaration or other processing instructions, comments and a
// doctype, is an svg element.
bool looksLikeSvg(const unsigned char* body, size_t n);

// Types a body by its first bytes alone: GIF, JPEG, PNG, BMP (with a zero byte),
// PDF (at least 6 bytes), WebP, ICO, WOFF, WOFF2, SVG, and finally any body with a
// NUL byte in its head as application/octet-stream. Sets out (and kind) and returns
// true when the bytes decided; false with out and kind untouched otherwise.
bool contentTypeFromSignature(const unsigned char* body, size_t n, StringBuffer& out, BodyKind& kind);
bool contentTypeFromSignature(const DataBuffer& body, StringBuffer& out, BodyKind& kind);

// The content type of a fetched resource: by signature, else by the address. An
// address without '.' is application/octet-stream; one whose text after its last
// '.' ends with '/' is text/html; else that text (lower-cased) is looked up in the
// table ("application/x-javascript" stored as application/octet-stream); an address
// not in the table is text/html when it begins with "http", else
// application/octet-stream. The server's own Content-Type plays no part. out is set.
// wideText: the body is known to be UTF-16 or UTF-32 text, whose NUL bytes are no
// sign of binary content.
void contentTypeForResource(const unsigned char* body, size_t n, std::string_view url,
                            StringBuffer& out, BodyKind& kind, bool wideText = false);
void contentTypeForResource(const DataBuffer& body, std::string_view url, StringBuffer& out, BodyKind& kind,
                            bool wideText = false);
