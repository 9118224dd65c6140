// Hyperlinks, image-map areas, embedded objects and form targets of a saved page
// must keep pointing at the site: their address is made absolute. Nothing here is
// fetched or recorded.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "capture/CaptureLimits.h"
#include "html/AttributeValues.h"
#include "capture/Mhtml.h"
#include "capture/MhtmlParts.h"
#include "html/UrlResolution.h"
#include "log/DeferredLog.h"
#include "log/LogBase.h"
#include "base/AsciiCase.h"
#include "base/ParseEngine.h"
#include "base/StringBuffer.h"
#include "base/TextEdits.h"

namespace {

using capturelimits::kMaxQuotedTagLength;

// True when the text from `start` (a '<') up to the first '>' outside quotes (or up to
// the end) holds no other '<'. Reading the tag at start then depends on that stretch
// alone, and no other tag begins inside it: the same quote rules as the tag reader.
bool tagStandsAlone(std::string_view text, size_t start) {
    char quote = 0;
    for (size_t i = start + 1; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '<') return false;
        if (quote) {
            if (ch == quote) quote = 0;
        } else if (ch == '>') {
            return true;
        } else if (ch == '"' || ch == '\'') {
            quote = ch;
        }
    }
    return true;
}

}  // namespace

// Appends the tag read from the page to html, its attr address made absolute.
void Mhtml::absoluteUrlTag(const StringBuffer& tag, const char* attr, AbsoluteUrlScratch& scratch, StringBuffer& html,
                           LogBase& log) {
    StringBuffer& cleaned = scratch.cleaned;
    StringBuffer& value = scratch.value;
    StringBuffer& address = scratch.address;
    cleaned.clear();
    value.clear();
    cleanTagForDocument(tag.getString(), cleaned, log);
    getAddressAttribute(cleaned.view(), attr, value);
    if (value.isEmpty() || ascii::startsWithNoCase(value.view(), "javascript:") ||
        ascii::startsWithNoCase(value.view(), "mailto:") ||
        (!value.equals("#") && isVerbatimReference(value.view()))) {
        html.append(tag);
        return;
    }
    // A lone '#' stands for the document's own folder.
    if (value.equals("#")) value.setString("./");
    address.clear();
    m_doc.resolveUrl(value.getString(), address, log);
    replaceAttrValue(cleaned, attr, m_doc.writtenAddress(address.view()).c_str());
    html.append(cleaned);
}

void Mhtml::makeAbsoluteUrls(const char* tagText, const char* attr, StringBuffer& html, LogBase& log) {
    if (!tagText || !*tagText || !attr) return;
    AbsoluteUrlScratch scratch;
    mhtparts::scanTags(tagText, html, false, m_doc.cleansIso2022(),
                       [&](const StringBuffer& asRead, bool, StringBuffer& out) {
                           absoluteUrlTag(asRead, attr, scratch, out, log);
                       },
                       kMaxQuotedTagLength);
}

// Running the kinds one after another scans a large page once per kind. Here the page
// is scanned once, and every tag of any kind is taken where it stands. That gives the
// same text as the passes in turn when the tags do not reach into each other: each tag
// read (and what it becomes) holds no '<' but its first, and what a tag becomes does
// not begin like a kind handled after its own. Then no pass sees another's work, and
// the order of the passes does not matter. The tags are rewritten kind by kind, in
// the order the passes would take them, so the log reads the same too. A page where
// that does not hold (a '<' inside a quoted attribute of such a tag, a tag left open
// up to the next one) is done pass by pass, as it always was.
void Mhtml::makeAbsoluteUrls(const AbsoluteUrlKind* kinds, size_t count, StringBuffer& html, LogBase& log) {
    auto passByPass = [&]() {
        for (size_t k = 0; k < count; ++k) makeAbsoluteUrls(kinds[k].tag, kinds[k].attr, html, log);
    };
    // One scan needs every kind to begin with the same byte, one that has no case and
    // stands nowhere else in any of them (true of "<a ", "<form" and the rest).
    if (count == 0) return;
    const char lead = kinds[0].tag ? kinds[0].tag[0] : '\0';
    bool oneScan = lead != '\0' && !ascii::isAlpha(lead);
    for (size_t k = 0; k < count && oneScan; ++k) {
        if (!kinds[k].tag || !kinds[k].attr) return passByPass();
        std::string_view t(kinds[k].tag);
        oneScan = !t.empty() && t[0] == lead && t.find(lead, 1) == std::string_view::npos;
    }
    if (!oneScan) return passByPass();
    std::vector<std::string_view> tagTexts;
    for (size_t k = 0; k < count; ++k) tagTexts.emplace_back(kinds[k].tag);

    // Each tag: the text it was read from ([start, end), closed with '>' when the text
    // ended first) and what it becomes (a stretch of `outputs`).
    struct Found {
        size_t kind;
        size_t start, end;
        bool closed;
        size_t outAt, outLen;
    };
    std::vector<Found> found;
    std::vector<std::vector<size_t>> ofKind(count);
    ParseEngine cursor(html.view());
    const std::string_view text = cursor.text();
    StringBuffer tag;
    size_t at = 0;
    while (at < text.size()) {
        const void* q = std::memchr(text.data() + at, lead, text.size() - at);
        if (!q) break;
        const size_t p = size_t(static_cast<const char*>(q) - text.data());
        size_t kind = count;
        for (size_t k = 0; k < count && kind == count; ++k)
            if (ascii::startsWithNoCase(text.substr(p), tagTexts[k])) kind = k;
        if (kind == count) {
            at = p + 1;
            continue;
        }
        if (!tagStandsAlone(text, p)) return passByPass();
        cursor.setPos(p);
        tag.clear();
        const bool closed = mhtparts::readTag(cursor, false, m_doc.cleansIso2022(), kMaxQuotedTagLength, tag);
        ofKind[kind].push_back(found.size());
        found.push_back({kind, p, cursor.pos(), closed, 0, 0});
        at = cursor.pos() > p ? cursor.pos() : p + 1;
    }
    if (found.empty()) return;

    DeferredLog deferred(log);
    AbsoluteUrlScratch scratch;
    StringBuffer outputs;
    for (size_t k = 0; k < count; ++k) {
        for (size_t i : ofKind[k]) {
            Found& f = found[i];
            tag.clear();
            tag.appendBytes(text.data() + f.start, f.end - f.start);
            if (!f.closed) tag.appendChar('>');
            f.outAt = outputs.getSize();
            absoluteUrlTag(tag, kinds[k].attr, scratch, outputs, deferred);
            f.outLen = outputs.getSize() - f.outAt;
            const std::string_view out = outputs.view().substr(f.outAt, f.outLen);
            if (out.find(lead, 1) != std::string_view::npos) return passByPass();
            for (size_t later = k + 1; later < count; ++later)
                if (ascii::startsWithNoCase(out, tagTexts[later])) return passByPass();
        }
    }
    deferred.replayInto(log);

    TextEdits edits;
    for (const Found& f : found) {
        const std::string_view becomes = outputs.view().substr(f.outAt, f.outLen);
        if (becomes != text.substr(f.start, f.end - f.start)) edits.replaceWithBytesKept(f.start, f.end - f.start, becomes);
    }
    edits.apply(html.str());
}
