/*
 * Decides the content type of a resource from its first bytes and, when these do not settle it,
 * from its address. contentTypeForResource joins the two: typeFromSignature runs first, then the
 * extension is looked up in the constant table, and last a default is chosen by the shape of the
 * address. contentTypeFromSignature uses the same signature rules without an address and also lets
 * a NUL byte decide. Results go into the caller's buffer and BodyKind, and nothing is kept between
 * calls.
 */
#include "capture/ContentTypes.h"

#include <cstring>

#include "html/UrlResolution.h"
#include "base/AsciiCase.h"
#include "base/DataBuffer.h"
#include "base/StringBuffer.h"

namespace {

// Pairs a content type with one extension. A lookup walks the rows in order and ends at the first
// empty extension, so new rows belong before the closing empty row, and below any row for the same
// extension that has to keep winning.
struct ExtensionRow {
    const char* type;
    const char* ext;
};

// First row wins: "cdf", "p7m" and "p7c" stand twice. The rows after "xof" cover
// formats that came later; they never shadow an earlier row.
const ExtensionRow kExtensionTable[] = {
    {"image/jpeg", "jpg"},
    {"image/jpeg", "jpe"},
    {"image/jpeg", "jpeg"},
    {"image/gif", "gif"},
    {"text/html", "html"},
    {"text/html", "htm"},
    {"text/html", "stm"},
    {"text/plain", "txt"},
    {"text/plain", "bas"},
    {"text/plain", "c"},
    {"text/plain", "cpp"},
    {"text/plain", "h"},
    {"text/plain", "hpp"},
    {"text/xml", "xml"},
    {"application/zip", "zip"},
    {"application/pdf", "pdf"},
    {"application/envoy", "evy"},
    {"application/fractals", "fif"},
    {"application/x-shockwave-flash", "swf"},
    {"application/futuresplash", "spl"},
    {"application/hta", "hta"},
    {"application/internet-property-tream", "acx"},
    {"application/mac-binhex40", "hqx"},
    {"application/msword", "doc"},
    {"application/msword", "dot"},
    {"application/octet-stream", "dat"},
    {"application/octet-stream", "*"},
    {"application/octet-stream", "bin"},
    {"application/octet-stream", "class"},
    {"application/octet-stream", "dms"},
    {"application/octet-stream", "exe"},
    {"application/octet-stream", "lha"},
    {"application/octet-stream", "lzh"},
    {"application/oda", "oda"},
    {"application/olescript", "axs"},
    {"application/pics-rules", "prf"},
    {"application/pkcs10", "p10"},
    {"application/pkix-crl", "crl"},
    {"application/postscript", "ps"},
    {"application/postscript", "ai"},
    {"application/postscript", "eps"},
    {"application/rtf", "rtf"},
    {"application/set-payment-initiation", "setpay"},
    {"application/set-registration-initiation", "setreg"},
    {"application/vnd.ms-excel", "xls"},
    {"application/vnd.ms-excel", "xla"},
    {"application/vnd.ms-excel", "xlc"},
    {"application/vnd.ms-excel", "xlm"},
    {"application/vnd.ms-excel", "xlt"},
    {"application/vnd.ms-excel", "xlw"},
    {"application/vnd.ms-pkicertstore", "sst"},
    {"application/vnd.ms-pkiseccat", "cat"},
    {"application/vnd.ms-pkistl", "stl"},
    {"application/vnd.ms-powerpoint", "ppt"},
    {"application/vnd.ms-powerpoint", "pot"},
    {"application/vnd.ms-powerpoint", "pps"},
    {"application/vnd.ms-project", "mpp"},
    {"application/vnd.ms-works", "wps"},
    {"application/vnd.ms-works", "wcm"},
    {"application/vnd.ms-works", "wdb"},
    {"application/vnd.ms-works", "wks"},
    {"application/winhlp", "hlp"},
    {"application/x-bcpio", "bcpio"},
    {"application/x-cdf", "cdf"},
    {"application/x-compress", "z"},
    {"application/x-compressed", "tgz"},
    {"application/x-cpio", "cpio"},
    {"application/x-csh", "csh"},
    {"application/x-director", "dcr"},
    {"application/x-director", "dir"},
    {"application/x-director", "dxr"},
    {"application/x-dvi", "dvi"},
    {"application/x-gtar", "gtar"},
    {"application/x-gzip", "gz"},
    {"application/x-hdf", "hdf"},
    {"application/x-internet-ignup", "ins"},
    {"application/x-internet-ignup", "isp"},
    {"application/x-iphone", "iii"},
    {"application/x-javascript", "js"},
    {"application/x-latex", "latex"},
    {"application/x-msaccess", "mdb"},
    {"application/x-mscardfile", "crd"},
    {"application/x-msclip", "clp"},
    {"application/x-msdownload", "dll"},
    {"application/x-msmediaview", "mvb"},
    {"application/x-msmediaview", "m13"},
    {"application/x-msmediaview", "m14"},
    {"application/x-msmetafile", "wmf"},
    {"application/x-msmoney", "mny"},
    {"application/x-mspublisher", "pub"},
    {"application/x-msschedule", "scd"},
    {"application/x-msterminal", "trm"},
    {"application/x-mswrite", "wri"},
    {"application/x-netcdf", "cdf"},
    {"application/x-netcdf", "nc"},
    {"application/x-perfmon", "pma"},
    {"application/x-perfmon", "pmc"},
    {"application/x-perfmon", "pml"},
    {"application/x-perfmon", "pmr"},
    {"application/x-perfmon", "pmw"},
    {"application/x-pkcs12", "pfx"},
    {"application/x-pkcs12", "p12"},
    {"application/x-pkcs7-certificates", "p7b"},
    {"application/x-pkcs7-certificates", "spc"},
    {"application/x-pkcs7-certreqresp", "p7r"},
    {"application/x-pkcs7-mime", "p7m"},
    {"application/x-pkcs7-mime", "p7c"},
    {"application/pkcs7-mime", "p7m"},
    {"application/pkcs7-mime", "p7c"},
    {"application/x-pkcs7-signature", "p7s"},
    {"application/x-h", "sh"},
    {"application/x-har", "shar"},
    {"application/x-tuffit", "sit"},
    {"application/x-v4cpio", "sv4cpio"},
    {"application/x-v4crc", "sv4crc"},
    {"application/x-tar", "tar"},
    {"application/x-tcl", "tcl"},
    {"application/x-tex", "tex"},
    {"application/x-texinfo", "texi"},
    {"application/x-texinfo", "texinfo"},
    {"application/x-troff", "roff"},
    {"application/x-troff", "t"},
    {"application/x-troff", "tr"},
    {"application/x-troff-man", "man"},
    {"application/x-troff-me", "me"},
    {"application/x-troff-ms", "ms"},
    {"application/x-ustar", "ustar"},
    {"application/x-wais-ource", "src"},
    {"application/x-x509-ca-cert", "cer"},
    {"application/x-x509-ca-cert", "crt"},
    {"application/x-x509-ca-cert", "der"},
    {"application/ynd.ms-pkipko", "pko"},
    {"audio/basic", "au"},
    {"audio/basic", "snd"},
    {"audio/mid", "mid"},
    {"audio/mid", "rmi"},
    {"audio/mpeg", "mp3"},
    {"audio/x-aiff", "aif"},
    {"audio/x-aiff", "aifc"},
    {"audio/x-aiff", "aiff"},
    {"audio/x-mpegurl", "m3u"},
    {"audio/x-pn-realaudio", "ra"},
    {"audio/x-pn-realaudio", "ram"},
    {"audio/x-wav", "wav"},
    {"image/bmp", "bmp"},
    {"image/cis-cod", "cod"},
    {"image/ief", "ief"},
    {"image/pipeg", "jfif"},
    {"image/tiff", "tif"},
    {"image/tiff", "tiff"},
    {"image/x-cmu-raster", "ras"},
    {"image/x-cmx", "cmx"},
    {"image/x-icon", "ico"},
    {"image/x-portable-anymap", "pnm"},
    {"image/x-portable-bitmap", "pbm"},
    {"image/x-portable-graymap", "pgm"},
    {"image/png", "png"},
    {"image/x-portable-pixmap", "ppm"},
    {"image/x-rgb", "rgb"},
    {"image/x-xbitmap", "xbm"},
    {"image/x-xpixmap", "xpm"},
    {"image/x-xwindowdump", "xwd"},
    {"message/rfc822", "mht"},
    {"message/rfc822", "mhtml"},
    {"message/rfc822", "nws"},
    {"text/css", "css"},
    {"text/h323", "323"},
    {"text/iuls", "uls"},
    {"text/richtext", "rtx"},
    {"text/scriptlet", "sct"},
    {"text/tab-separated-values", "tsv"},
    {"text/csv", "csv"},
    {"text/webviewhtml", "htt"},
    {"text/x-component", "htc"},
    {"text/x-etext", "etx"},
    {"text/x-vcard", "vcf"},
    {"video/mpeg", "mpg"},
    {"video/mpeg", "mp2"},
    {"video/mpeg", "mpa"},
    {"video/mpeg", "mpe"},
    {"video/mpeg", "mpeg"},
    {"video/mpeg", "mpv2"},
    {"video/quicktime", "mov"},
    {"video/quicktime", "qt"},
    {"video/x-la-asf", "lsf"},
    {"video/x-la-asf", "lsx"},
    {"video/x-ms-asf", "asf"},
    {"video/x-ms-asf", "asr"},
    {"video/x-ms-asf", "asx"},
    {"video/x-msvideo", "avi"},
    {"video/x-gi-movie", "movie"},
    {"x-world/x-vrml", "flr"},
    {"x-world/x-vrml", "vrml"},
    {"x-world/x-vrml", "wrl"},
    {"x-world/x-vrml", "wrz"},
    {"x-world/x-vrml", "xaf"},
    {"x-world/x-vrml", "xof"},
    {"image/svg+xml", "svg"},
    {"image/webp", "webp"},
    {"font/woff", "woff"},
    {"font/woff2", "woff2"},
    {"image/x-icon", "ico"},
    {"", ""},
};

// Two texts for each row, the closing empty row included, so the two highest valid indexes give
// the empty texts that end a walk through the table.
constexpr int kTableTexts = int(sizeof(kExtensionTable) / sizeof(kExtensionTable[0])) * 2;

// The length is tested first, so memcmp does not read past the body, and a null p does no harm
// while n is 0 and len is not. len is passed in because a signature may contain zero bytes, where
// strlen would stop early.
bool startsWith(const unsigned char* p, size_t n, const char* sig, size_t len) {
    return n >= len && std::memcmp(p, sig, len) == 0;
}

bool isXmlSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Position just past the first occurrence of end at or after from; n when absent.
size_t skipPast(const unsigned char* p, size_t n, size_t from, const char* end) {
    size_t len = std::strlen(end);
    // The bound keeps the compared bytes inside the body; an end text cut off by the end of the
    // data counts as absent.
    for (size_t i = from; i + len <= n; ++i)
        if (std::memcmp(p + i, end, len) == 0) return i + len;
    return n;
}

} // namespace

const char* contentTypeExtensionTable(int i) {
    if (i < 0 || i >= kTableTexts) return "";
    // Index 7, for example, is row 3 and odd, so it gives "gif".
    const ExtensionRow& row = kExtensionTable[i / 2];
    return (i % 2 == 0) ? row.type : row.ext;
}

// A caller recognises a miss by out not having grown, so it has to empty out beforehand if it
// wants to test that with isEmpty.
void contentTypeFromExtension(std::string_view ext, StringBuffer& out) {
    for (const ExtensionRow& row : kExtensionTable) {
        // An empty ext matches no earlier row and ends here too, leaving out as it was.
        if (row.ext[0] == '\0') return;
        // The "*" row is no wildcard: it matches only an extension that is itself an asterisk.
        if (ascii::equalsNoCase(ext, row.ext)) {
            out.append(row.type);
            return;
        }
    }
}

void contentTypeFromExtension(const char* ext, StringBuffer& out) {
    // A null pointer is looked up as an empty extension, which matches nothing.
    contentTypeFromExtension(std::string_view(ext ? ext : ""), out);
}

bool bodyHasNulInHead(const unsigned char* body, size_t n) {
    if (!body) return false;
    // Limits the search in large bodies: a NUL at offset 8191 still counts, one at 8192 does not.
    size_t len = n < kBinarySniffLength ? n : kBinarySniffLength;
    return std::memchr(body, 0, len) != nullptr;
}

void bodySignatureText(const unsigned char* body, size_t n, StringBuffer& out) {
    if (!body) return;
    out.appendHexDump(body, n < 4 ? n : 4);
}

// Skips the markup that may stand before the root element, one item per round, and decides at the
// first thing that is none of these. Each branch that goes on moves i at least two bytes forward,
// so the loop ends; an unclosed item moves it to n, which gives false.
bool looksLikeSvg(const unsigned char* p, size_t n) {
    if (!p) return false;
    size_t i = 0;
    if (startsWith(p, n, "\xEF\xBB\xBF", 3)) i = 3;
    for (;;) {
        while (i < n && isXmlSpace(p[i])) ++i;
        if (i >= n || p[i] != '<') return false;
        const unsigned char* q = p + i;
        size_t left = n - i;
        if (startsWith(q, left, "<?", 2)) {
            // The search starts behind the opening "<?", so that the question mark in "<?>" is not
            // taken for the beginning of "?>".
            i = skipPast(p, n, i + 2, "?>");
        } else if (startsWith(q, left, "<!--", 4)) {
            // Comments have to be recognised before the "<!" branch, which would also accept their
            // opening but stop at the first '>' inside them.
            i = skipPast(p, n, i + 4, "-->");
        } else if (startsWith(q, left, "<!", 2)) {
            // A doctype, possibly with an internal subset in brackets.
            size_t j = i + 2;
            // Counts open brackets, because declarations in the internal subset end with '>' as
            // well. In <!DOCTYPE svg [<!ENTITY a "b">]> the first '>' is met at depth 1 and passed
            // over; the second, at depth 0, ends the doctype.
            int depth = 0;
            while (j < n && !(p[j] == '>' && depth == 0)) {
                if (p[j] == '[') ++depth;
                else if (p[j] == ']' && depth > 0) --depth;
                ++j;
            }
            i = j < n ? j + 1 : n;
        } else {
            if (!startsWith(q, left, "<svg", 4)) return false;
            // The data ends right after the name, so nothing shows that the name is complete; this
            // also guards the read of q[4].
            if (left == 4) return false;
            unsigned char c = q[4];
            // The element name has to end here: "<svg>", "<svg/>" and "<svg width" pass, while
            // "<svgx" and "<svg:svg" do not. The name is compared with its case, so "<SVG" is
            // turned away above.
            return isXmlSpace(c) || c == '>' || c == '/';
        }
    }
}

namespace {

// The signature rules; the last one (a NUL byte in the head makes a body binary)
// only when nulRule is set.
bool typeFromSignature(const unsigned char* body, size_t n, StringBuffer& out, BodyKind& kind, bool nulRule) {
    // A null body counts as empty: with n at 0 each signature test fails on its length before a
    // byte is read.
    if (!body) n = 0;
    struct Magic { const char* bytes; size_t len; const char* type; };
    static const Magic kImages[] = {
        {"GIF8", 4, "image/gif"},
        {"\xFF\xD8\xFF", 3, "image/jpeg"},
        {"\x89PNG", 4, "image/png"},
    };
    for (const Magic& m : kImages) {
        if (startsWith(body, n, m.bytes, m.len)) {
            out.setString(m.type);
            // kind is replaced as a whole, here and in the branches below, so that no flag from an
            // earlier use survives beside the new one.
            kind = BodyKind{};
            kind.isImage = true;
            return true;
        }
    }
    // Two letters are weak evidence, since plain text may begin with "BM" too, so a NUL byte is
    // required as well. It is looked for in the whole body, not just within kBinarySniffLength.
    if (startsWith(body, n, "BM", 2) && std::memchr(body, 0, n) != nullptr) {
        out.setString("image/bmp");
        kind = BodyKind{};
        kind.isImage = true;
        return true;
    }
    if (n >= 6 && startsWith(body, n, "%PDF-", 5)) {
        out.setString("application/pdf");
        kind = BodyKind{};
        kind.isPdf = true;
        return true;
    }
    const char* image = nullptr;
    // In a RIFF file bytes 4 to 7 hold a size and the format name follows at offset 8, so at least
    // 12 bytes are needed. Other RIFF content, such as WAV sound, does not match and goes on to
    // the later rules.
    if (n >= 12 && startsWith(body, n, "RIFF", 4) && std::memcmp(body + 8, "WEBP", 4) == 0) image = "image/webp";
    else if (startsWith(body, n, "\x00\x00\x01\x00", 4)) image = "image/x-icon";
    else if (looksLikeSvg(body, n)) image = "image/svg+xml";
    if (image) {
        out.setString(image);
        kind = BodyKind{};
        kind.isImage = true;
        return true;
    }
    // The NUL rule comes last in this chain because it would also catch the fonts, and the images
    // above, and give them the general type in place of their own.
    const char* binary = nullptr;
    if (startsWith(body, n, "wOFF", 4)) binary = "font/woff";
    else if (startsWith(body, n, "wOF2", 4)) binary = "font/woff2";
    else if (nulRule && bodyHasNulInHead(body, n)) binary = "application/octet-stream";
    if (binary) {
        out.setString(binary);
        kind = BodyKind{};
        kind.isBinary = true;
        return true;
    }
    // Nothing has been written to out or kind on the way here, so the caller can go on with its
    // own values.
    return false;
}

}  // namespace

bool contentTypeFromSignature(const unsigned char* body, size_t n, StringBuffer& out, BodyKind& kind) {
    // There is no address to fall back on here, so a NUL byte is allowed to settle the type.
    return typeFromSignature(body, n, out, kind, true);
}

bool contentTypeFromSignature(const DataBuffer& body, StringBuffer& out, BodyKind& kind) {
    return contentTypeFromSignature(body.getData(), body.getSize(), out, kind);
}

void contentTypeForResource(const unsigned char* body, size_t n, std::string_view url,
                            StringBuffer& out, BodyKind& kind, bool wideText) {
    kind = BodyKind{};
    // The NUL rule is off so that a known extension can still give the more exact type: a body
    // with NUL bytes at "a.zip" becomes application/zip with isBinary set, not
    // application/octet-stream.
    if (typeFromSignature(body, n, out, kind, false)) return;
    // The lookup below appends, and an empty out is what marks a miss, so any text the caller left
    // in it has to go first.
    out.clear();
    // A body with a NUL byte is binary whatever its address says (unless it is UTF-16
    // or UTF-32 text); its type is still the one its extension names, unless that is
    // a text type.
    const bool binary = !wideText && bodyHasNulInHead(body, n);
    // Set before the address is looked at, so the flag holds whichever way the type is found
    // below.
    kind.isBinary = binary;

    // The extension is read from the last segment of the path alone: "app.js?ver=6"
    // is a script and "view.php?f=a.css" no style sheet.
    std::string_view ext = urlExtensionOf(url);
    std::string_view path = urlPathOf(url);
    // The table lists extensions without a dot, so the first character of ext is dropped; the
    // emptiness test keeps substr in range.
    if (!ext.empty()) contentTypeFromExtension(ext.substr(1), out);
    if (!out.isEmpty()) {
        // Scripts are stored as opaque bytes, not as a type a reader might run.
        if (out.equalsNoCase("application/x-javascript")) out.setString("application/octet-stream");
        // Keeps the type in step with isBinary: a body with NUL bytes at "a.css" would otherwise
        // be marked binary and still be called text/css.
        if (binary && out.beginsWithNoCase("text/")) out.setString("application/octet-stream");
        return;
    }
    // A folder, or a web address the table does not know, is a page.
    bool page = !path.empty() && path.back() == '/';
    if (ascii::startsWithNoCase(url, "http")) page = true;
    out.setString(page && !binary ? "text/html" : "application/octet-stream");
}

void contentTypeForResource(const DataBuffer& body, std::string_view url, StringBuffer& out, BodyKind& kind,
                            bool wideText) {
    contentTypeForResource(body.getData(), body.getSize(), url, out, kind, wideText);
}
