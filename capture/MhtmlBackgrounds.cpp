// Background images: the BACKGROUND attribute of body, table and cell tags, and the
// url(...) references after background-image and background in style text.
#include <string>
#include <string_view>

#include "capture/HtmlHelpers.h"
#include "capture/Mhtml.h"
#include "capture/MhtmlParts.h"
#include "capture/UrlResolution.h"
#include "log/LogBase.h"
#include "platform/AsciiCase.h"
#include "platform/StringBuffer.h"

namespace {

// At most this many references of one style text are handled; the rest stay as written.
constexpr int kMaxStyleBgRefs = 120;

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

size_t skipWs(std::string_view s, size_t i) {
    while (i < s.size() && ascii::isSpace(s[i])) ++i;
    return i;
}

bool urlOpensAt(std::string_view s, size_t i) { return ascii::startsWithNoCase(s.substr(i < s.size() ? i : s.size()), "url("); }

// Moves q from just after a background property name to its value: a url( right
// there is taken as is, otherwise a ':' (blanks around it allowed) must follow.
// False when it does not.
bool stepToValue(std::string_view s, size_t& q) {
    if (urlOpensAt(s, q)) return true;
    q = skipWs(s, q);
    if (q >= s.size() || s[q] != ':') return false;
    q = skipWs(s, q + 1);
    return true;
}

}  // namespace

void Mhtml::updateTagBackgroundImage2(const char* tagText, StringBuffer& html, LogBase& log,
                                      ProgressMonitor* /*progress*/) {
    LogContextExitor ctx(log, "updateTagBackgroundImage2");
    if (!tagText) return;
    StringBuffer cleaned, value, address, fetchForm, ref;
    mhtparts::scanTags(tagText, html, false, [&](const StringBuffer& asRead, bool /*closed*/, StringBuffer& out) {
        cleaned.clear();
        value.clear();
        cleanTag(asRead.getString(), cleaned, log);
        getAttributeValue(cleaned.view(), "BACKGROUND", value);
        if (value.isEmpty() || isVerbatimReference(value.view())) {
            out.append(asRead);
            return;
        }
        address.clear();
        resolveRef(value.getString(), address, log);
        log.logDataUrl("bgUrl", address.getString());
        if (fetchFormOfAddress(address, fetchForm, log)) log.logDataUrl("ansiBgUrl", fetchForm.getString());

        // A page or a server script is no background image: nothing is recorded and
        // the tag (a BODY or TABLE tag, with everything it carries) stays as written.
        if (isPageUrl(fetchForm.view()) || keepsLocalReference(fetchForm.getString(), log)) {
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

void Mhtml::updateStyleBgImages_2(StringBuffer& style, StringBuffer& styleBasePath, LogBase& log,
                                  ProgressMonitor* /*progress*/) {
    LogContextExitor ctx(log, "updateStyleBgImages_2");
    style.replaceAll("BACKGROUND-IMAGE", "background-image");
    style.replaceAll("background: url(", "background:url(");

    int handled = 0;
    bool stopped = false;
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
            combineUrl(getBaseUrl(), v, combined, log);
            log.logDataUrl("combinedBgUrl_1", combined.getString());
        } else {
            combined.setString(v);
            log.logDataUrl("combinedBgUrl_2", combined.getString());
        }
        fetchFormOfAddress(combined, fetchForm, log);
        if (keepsLocalReference(fetchForm.getString(), log)) return false;
        replacement.setString(combined);
        if (isToBeEmbedded(fetchForm.getString()) && !fetchForm.beginsWithNoCase("cid:")) {
            cid.clear();
            getCidForUrl(fetchForm.getString(), cid);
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

    // Long forms first, in the order they stand, then the short forms.
    {
        std::string_view s = style.view();
        std::string out;
        out.reserve(s.size() + 256);
        size_t pos = 0;
        while (handled < kMaxStyleBgRefs) {
            size_t p = ascii::findNoCase(s, "background-image", pos);
            if (p == std::string_view::npos) break;
            size_t q = p + 16;
            if (!stepToValue(s, q)) {
                stopped = true;
                break;
            }
            ++handled;
            if (!urlOpensAt(s, q)) {
                out.append(s.substr(pos, q - pos));
                pos = q;
                continue;
            }
            pos = rewriteUrl(s, pos, q, out);
        }
        out.append(s.substr(pos));
        style.str().swap(out);
    }
    if (stopped) return;
    {
        std::string_view s = style.view();
        std::string out;
        out.reserve(s.size() + 256);
        size_t pos = 0;
        size_t from = 0;
        while (handled < kMaxStyleBgRefs) {
            size_t p = ascii::findNoCase(s, "background", from);
            if (p == std::string_view::npos) break;
            size_t word = p + 10;
            if (word < s.size() && s[word] == '-') {
                // Another background property.
                from = word + 1;
                continue;
            }
            size_t q = word;
            size_t look = word;
            while (look < s.size() && isBlankOrTab(s[look])) ++look;
            if (look < s.size() && s[look] == ':') {
                look = skipWs(s, look + 1);
                if (look < s.size() && s[look] == '#') {
                    // A colour #rrggbb before the image.
                    look += 7;
                    if (look > s.size()) look = s.size();
                    q = skipWs(s, look);
                }
            }
            if (!stepToValue(s, q)) {
                stopped = true;
                break;
            }
            ++handled;
            if (!urlOpensAt(s, q)) {
                out.append(s.substr(pos, q - pos));
                pos = from = q;
                continue;
            }
            pos = from = rewriteUrl(s, pos, q, out);
        }
        out.append(s.substr(pos));
        style.str().swap(out);
    }
}
