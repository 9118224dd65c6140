// What the reference-rewriting passes share: the scan over the document, tag
// cleaning, reading and writing one attribute value, the resolver, the form under
// which an address is fetched, the embed decision and the Content-ID of an address.
#include <memory>
#include <string>

#include "capture/ContentId.h"
#include "capture/HtmlHelpers.h"
#include "capture/Mhtml.h"
#include "capture/MhtmlParts.h"
#include "capture/UrlResolution.h"
#include "log/LogBase.h"
#include "platform/AsciiCase.h"
#include "platform/Charset.h"
#include "platform/ParseEngine.h"
#include "platform/StringBuffer.h"

namespace mhtparts {

bool readTag(ParseEngine& cursor, bool iso2022Read, bool iso2022Clean, size_t maxQuoted, StringBuffer& tag) {
    const size_t start = cursor.pos();
    const std::string_view text = cursor.text();
    size_t gt = cursor.findUnquotedChar('>', iso2022Read);
    if (gt != std::string_view::npos && gt - start > maxQuoted) gt = text.find('>', start);
    const bool closed = gt != std::string_view::npos;
    const size_t read = (closed ? gt + 1 : text.size()) - start;
    const size_t length = tagLength(text.substr(start, read), iso2022Clean);
    tag.appendBytes(text.data() + start, length);
    cursor.setPos(start + length);
    return closed;
}

void scanTags(std::string_view tagText, StringBuffer& html, bool iso2022Read, bool iso2022Clean,
              const TagHandler& handle) {
    if (tagText.empty()) return;
    ParseEngine cursor(html.view());
    html.clear();
    StringBuffer tag;
    // The cursor stops on the '<' of each occurrence; everything before it is
    // carried over unchanged.
    while (cursor.captureUntilNoCase(tagText, html)) {
        tag.clear();
        bool closed = readTag(cursor, iso2022Read, iso2022Clean, std::string_view::npos, tag);
        if (!closed) tag.appendChar('>');
        handle(tag, closed, html);
    }
    cursor.captureRest(html);
}

bool needsCharsetConversion(std::string_view text) {
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x80 || u == 0x1B) return true;
    }
    return false;
}

void partNameFromUrl(std::string_view url, StringBuffer& out) {
    out.clear();
    size_t slash = url.rfind('/');
    size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    std::string_view name = url.substr(start);
    size_t q = url.rfind('?');
    if (q != std::string_view::npos && q >= start) name = url.substr(start, q - start);
    for (char c : name)
        if (c != ';' && c != '=') out.appendChar(c);
}

void fixImageName(std::string_view contentType, StringBuffer& name) {
    struct Fix { const char* type; const char* noDot; const char* withDot; };
    static const Fix fixes[] = {
        {"image/gif", ".gif", ".gif"},
        {"image/jpeg", ".jpeg", ".jpg"},
        {"image/png", ".png", ".png"},
        {"image/bmp", ".bmp", ".bmp"},
    };
    for (const Fix& f : fixes) {
        if (contentType != f.type) continue;
        size_t dot = name.findChar('.');
        if (dot == StringBuffer::npos) {
            name.append(f.noDot);
        } else {
            name.truncateAt(dot);
            name.append(f.withDot);
        }
        return;
    }
}

}  // namespace mhtparts


void Mhtml::cleanTag(const char* tag, StringBuffer& out, LogBase& /*log*/) {
    cleanTagIso2022Aware(tag ? std::string_view(tag) : std::string_view(), out, cleansIso2022());
}

bool Mhtml::cleansIso2022() const {
    int cp = frameCodePage ? frameCodePage : pageCharset.getCodePage();
    return cp == CodePage::Iso2022Jp;
}

void Mhtml::replaceAttrValue(StringBuffer& tag, const char* attr, const char* value) {
    if (!attr || !value) return;
    replaceAddressAttribute(tag, attr, value);
}

void Mhtml::resolveRef(const char* ref, StringBuffer& out, LogBase& log) {
    if (!ref) return;
    StringBuffer& base = getBaseUrl();
    std::string_view r(ref);
    const bool namesHost = r.size() >= 2 && r[0] == '/' && r[1] == '/';
    if (localPage && !namesHost && !isVerbatimReference(r) && urlSchemeOf(r).size() < 2 &&
        (base.isEmpty() || !base.beginsWithNoCase("file:///"))) {
        // A local document: the reference names a file, read relative to the
        // document's folder when it is relative. A base tag with a relative folder
        // ("sub/") puts that folder in front of relative references.
        out.setString(ref);
        out.replaceAll("\\/", "/");
        out.replaceChar('\\', '/');
        if (out.getSize() >= 2 && out.charAt(1) == ':') {
            out.prepend("file://");
        } else if (!base.isEmpty() && out.charAt(0) != '/') {
            size_t slash = base.findLastChar('/');
            if (slash != StringBuffer::npos) out.prepend(base.view().substr(0, slash + 1));
        }
        return;
    }
    resolveUrl(ref, out, log);
}

bool Mhtml::isToBeEmbedded(const char* /*url*/) const {
    return embedImages;
}

void Mhtml::getCidForUrl(const char* url, StringBuffer& cidOut) {
    if (!url) return;
    std::string_view u = stripEnclosingSingleQuotes(url);
    MhtmlContext& ctx = topContext();
    if (const StringBuffer* cid = ctx.findCid(u)) {
        cidOut.setString(*cid);
        return;
    }
    StringBuffer cid;
    makeContentId(cid);
    ctx.addPair(u, cid.view());
    cidOut.setString(cid);
}

void Mhtml::recordedReference(const StringBuffer& fetchForm, const StringBuffer& address, StringBuffer& refOut) {
    StringBuffer cid;
    getCidForUrl(fetchForm.getString(), cid);
    if (useCids && !cid.isEmpty()) {
        refOut.setString("cid:");
        refOut.append(cid);
    } else {
        refOut.setString(address);
    }
}

bool Mhtml::fetchFormOfAddress(const StringBuffer& pageForm, StringBuffer& fetchForm, LogBase& log) {
    fetchForm.setString(pageForm);
    int cp = frameCodePage ? frameCodePage : pageCharset.getCodePage();
    if (cp == 0 || cp == CodePage::Ansi || !mhtparts::needsCharsetConversion(pageForm.view())) return false;
    StringBuffer converted;
    EncodingConvert conv;
    conv.toUtf8(cp, pageForm.getString(), pageForm.getSize(), converted, log);
    if (converted == pageForm) return false;
    fetchForm.takeString(converted);
    return true;
}

bool Mhtml::keepsLocalReference(const char* url, LogBase& log) const {
    if (!url) return true;
    if (refusesLocalReference(url, log)) return true;
    // A frame that came over the network inside a local capture: the same rule.
    if (!localPage && !isHttpUrl(url)) {
        log.logInfo("Local file reference in a page from the network is left as written.");
        log.logDataUrl("localReference", url);
        return true;
    }
    return false;
}

bool Mhtml::isOnDocumentChain(std::string_view url) const {
    if (url.empty()) return false;
    const std::string key = urlIndexKey(url);
    if (!pageUrl.isEmpty() && urlIndexKey(pageUrl.view()) == key) return true;
    for (const std::string& f : frameChain)
        if (urlIndexKey(f) == key) return true;
    return false;
}
