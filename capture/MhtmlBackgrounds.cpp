// Background images: the BACKGROUND attribute of body, table and cell tags, and the
// url(...) references after background-image and background in style text.
#include <string>
#include <string_view>

#include "capture/CaptureLimits.h"
#include "capture/HtmlHelpers.h"
#include "capture/Mhtml.h"
#include "capture/MhtmlParts.h"
#include "capture/UrlResolution.h"
#include "log/LogBase.h"
#include "platform/AsciiCase.h"
#include "platform/StringBuffer.h"

namespace {

using capturelimits::kMaxStyleBgRefs;

// A character that continues a CSS name: before "background" it makes the word
// part of another name.
bool isNameChar(char c) { return ascii::isAlnum(c) || c == '-' || c == '_'; }

size_t skipWs(std::string_view s, size_t i) {
    while (i < s.size() && ascii::isSpace(s[i])) ++i;
    return i;
}


}  // namespace

void Mhtml::updateTagBackgroundImage2(const char* tagText, StringBuffer& html, LogBase& log) {
    LogContextExitor ctx(log, "updateTagBackgroundImage2");
    if (!tagText) return;
    StringBuffer cleaned, value, address, fetchForm, ref;
    mhtparts::scanTags(tagText, html, false, m_doc.cleansIso2022(), [&](const StringBuffer& asRead, bool /*closed*/, StringBuffer& out) {
        cleaned.clear();
        value.clear();
        cleanTag(asRead.getString(), cleaned, log);
        getAddressAttribute(cleaned.view(), "BACKGROUND", value);
        if (value.isEmpty() || isVerbatimReference(value.view())) {
            out.append(asRead);
            return;
        }
        address.clear();
        m_doc.resolveRef(value.getString(), address, log);
        log.logDataUrl("bgUrl", address.getString());
        if (m_doc.fetchFormOfAddress(address, fetchForm, log)) log.logDataUrl("ansiBgUrl", fetchForm.getString());

        // A page or a server script is no background image: nothing is recorded and
        // the tag (a BODY or TABLE tag, with everything it carries) stays as written.
        if (isPageUrl(fetchForm.view()) || m_doc.keepsLocalReference(fetchForm.getString(), log)) {
            out.append(asRead);
            return;
        }
        if (!isToBeEmbedded(fetchForm.getString())) {
            replaceAttrValue(cleaned, "BACKGROUND", address.getString());
            out.append(cleaned);
            return;
        }
        recordedReference(fetchForm, address, ref);
        replaceAttrValue(cleaned, "BACKGROUND", ref.getString());
        out.append(cleaned);
    });
}

void Mhtml::updateStyleBgImages_2(StringBuffer& style, StringBuffer& styleBasePath, LogBase& log) {
    LogContextExitor ctx(log, "updateStyleBgImages_2");
    style.replaceAll("BACKGROUND-IMAGE", "background-image");
    style.replaceAll("background: url(", "background:url(");

    int handled = 0;
    StringBuffer value, combined, fetchForm, cid, replacement;

    // The replacement of one url(...) value, recording the resource when it goes into
    // the archive. False when the value stays exactly as written.
    auto replacementFor = [&](const StringBuffer& v) -> bool {
        LogContextExitor one(log, "updateStyleBgImages2_2");
        if (v.isEmpty() || isVerbatimReference(v.view())) return false;
        combined.clear();
        bool isCid = v.beginsWithNoCase("cid:");
        if (!styleSheetBaseUrl.isEmpty()) {
            if (isCid) combined.setString(v);
            else combineUrl(styleSheetBaseUrl, v, combined, log);
            log.logDataUrl("combinedBgUrl", combined.getString());
        } else if (!styleBasePath.isEmpty()) {
            bool relative = !isCid && v.charAt(0) != '/' && v.charAt(0) != '\\' && !v.containsChar(':');
            if (styleBaseIsSheetFolder && relative) combined.setString(styleBasePath);
            combined.append(v);
            if (!isCid) log.logData("combinedBgPath2", combined.getString());
        } else if (v.charAt(0) == '/') {
            combineUrl(m_doc.getBaseUrl(), v, combined, log);
            log.logDataUrl("combinedBgUrl_1", combined.getString());
        } else {
            combined.setString(v);
            log.logDataUrl("combinedBgUrl_2", combined.getString());
        }
        m_doc.fetchFormOfAddress(combined, fetchForm, log);
        if (m_doc.keepsLocalReference(fetchForm.getString(), log)) return false;
        replacement.setString(combined);
        if (isToBeEmbedded(fetchForm.getString()) && !fetchForm.beginsWithNoCase("cid:")) {
            cid.clear();
            m_doc.getCidForUrl(fetchForm.getString(), cid);
            if (useCids && !cid.isEmpty()) {
                replacement.setString("cid:");
                replacement.append(cid);
            }
        }
        return true;
    };

    // Rewrites the url(...) that opens at s[open] (on the 'u'); appends to out the
    // text from `from` through its ')' and returns where the scan goes on.
    auto rewriteUrl = [&](std::string_view s, size_t from, size_t open, std::string& out) -> size_t {
        size_t inner = open + 4;
        size_t close = s.find(')', inner);
        if (close == std::string_view::npos) {
            // No ')': nothing to read.
            out.append(s.substr(from, inner - from));
            return inner;
        }
        std::string_view raw = s.substr(inner, close - inner);
        value.clear();
        for (char c : raw)
            if (c != '"') value.appendChar(c);
        if (value.getSize() >= 2 && value.charAt(0) == '\'' && value.lastChar() == '\'') {
            value.shorten(1);
            value.removeRange(0, 1);
        }
        value.trimWhitespace();
        out.append(s.substr(from, inner - from));
        size_t at = value.isEmpty() ? std::string_view::npos : raw.find(value.view());
        if (at != std::string_view::npos && replacementFor(value)) {
            out.append(raw.substr(0, at));
            out.append(replacement.view());
            out.append(raw.substr(at + value.getSize()));
        } else {
            out.append(raw);
        }
        out.push_back(')');
        return close + 1;
    };

    // Every url(...) in the value that starts at s[q], up to the ';' or '}' that ends
    // it; appends to out from pos and returns where the text is taken up again.
    auto rewriteValue = [&](std::string_view s, size_t pos, size_t q, std::string& out) -> size_t {
        while (handled < kMaxStyleBgRefs) {
            size_t u = ascii::findNoCase(s, "url(", q);
            size_t e = s.find_first_of(";}", q);
            if (u == std::string_view::npos || (e != std::string_view::npos && e < u)) break;
            ++handled;
            pos = q = rewriteUrl(s, pos, u, out);
        }
        return pos;
    };

    // Long forms first, in the order they stand, then the short forms. A name that
    // is no property (a class name, a word in a comment) and a value without url(...)
    // (a colour) are passed over: the scan goes on to the next one.
    auto scanProperty = [&](std::string_view name, bool shortForm) {
        std::string_view s = style.view();
        std::string out;
        out.reserve(s.size() + 256);
        size_t pos = 0;
        size_t from = 0;
        while (handled < kMaxStyleBgRefs) {
            size_t p = ascii::findNoCase(s, name, from);
            if (p == std::string_view::npos) break;
            size_t q = p + name.size();
            from = q;
            // Another background property, or the name inside a longer word.
            if (shortForm && q < s.size() && s[q] == '-') continue;
            if (p > 0 && isNameChar(s[p - 1])) continue;
            q = skipWs(s, q);
            if (q >= s.size() || s[q] != ':') continue;
            from = rewriteValue(s, pos, skipWs(s, q + 1), out);
            if (from != pos) pos = from;
            else from = q + 1;
        }
        out.append(s.substr(pos));
        style.str().swap(out);
    };
    scanProperty("background-image", false);
    scanProperty("background", true);
}
