// What the reference-rewriting passes share: the scan over the document, tag
// cleaning, reading and writing one attribute value, the resolver, the form under
// which an address is fetched, the embed decision and the Content-ID of an address.
#include <memory>
#include <string>

#include "capture/ContentId.h"
#include "html/AttributeValues.h"
#include "html/TagCleaning.h"
#include "capture/Mhtml.h"
#include "capture/MhtmlParts.h"
#include "html/UrlResolution.h"
#include "log/LogBase.h"
#include "base/AsciiCase.h"
#include "text/Charset.h"
#include "base/ParseEngine.h"
#include "base/StringBuffer.h"
#include "base/TextEdits.h"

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

namespace {

// Hands each tag of text that begins with tagText to visit(start, end, tag as read,
// closed), in order; [start, end) is where the tag lies in text.
template <class Visit>
void eachTag(std::string_view tagText, std::string_view text, bool iso2022Read, bool iso2022Clean, size_t maxQuoted,
             Visit visit) {
    if (tagText.empty()) return;
    ParseEngine cursor(text);
    StringBuffer tag;
    while (cursor.seekNoCase(tagText)) {
        const size_t start = cursor.pos();
        tag.clear();
        bool closed = readTag(cursor, iso2022Read, iso2022Clean, maxQuoted, tag);
        if (!closed) tag.appendChar('>');
        visit(start, cursor.pos(), tag, closed);
    }
}

}  // namespace

void scanTags(std::string_view tagText, StringBuffer& html, bool iso2022Read, bool iso2022Clean,
              const TagHandler& handle, size_t maxQuoted) {
    // Only the tags the handler changes are recorded, then changed where the text
    // lies: a pass over a large page holds no second copy of it.
    TextEdits edits;
    StringBuffer out;
    const std::string_view text = html.view();
    eachTag(tagText, text, iso2022Read, iso2022Clean, maxQuoted,
            [&](size_t start, size_t end, const StringBuffer& tag, bool closed) {
        out.clear();
        handle(tag, closed, out);
        if (out.view() != text.substr(start, end - start)) edits.replaceTaking(start, end - start, std::move(out.str()));
    });
    edits.apply(html.str());
}

void visitTags(std::string_view tagText, std::string_view text, bool iso2022Read, bool iso2022Clean,
               const TagHandler& handle) {
    StringBuffer discarded;
    eachTag(tagText, text, iso2022Read, iso2022Clean, std::string_view::npos,
            [&](size_t, size_t, const StringBuffer& tag, bool closed) {
        discarded.clear();
        handle(tag, closed, discarded);
    });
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


void Mhtml::cleanTagForDocument(const char* tag, StringBuffer& out, LogBase& /*log*/) {
    cleanTagIso2022Aware(tag ? std::string_view(tag) : std::string_view(), out, m_doc.cleansIso2022());
}

void Mhtml::replaceAttrValue(StringBuffer& tag, const char* attr, const char* value) {
    if (!attr || !value) return;
    replaceAddressAttribute(tag, attr, value);
}

void Mhtml::recordedReference(const StringBuffer& fetchForm, const StringBuffer& address, StringBuffer& refOut) {
    StringBuffer cid;
    m_doc.getCidForUrl(fetchForm.getString(), cid);
    if (m_options.useCids && !cid.isEmpty()) {
        // (A browser finds no part for a "cid:" reference with a fragment, so the
        // fragment stays only on a reference by address.)
        refOut.setString("cid:");
        refOut.append(cid);
    } else {
        refOut.setString(address);
    }
}

