// Resources a page loads besides its images and frames: the roll-over images that
// anchor handlers swap in, the sources of script elements and the images of input
// elements. What these passes find is always recorded; the reference becomes
// "cid:" and the Content-ID, or the absolute address.
#include "html/AttributeValues.h"
#include "capture/Mhtml.h"
#include "capture/MhtmlParts.h"
#include "html/UrlResolution.h"
#include "log/LogBase.h"
#include "base/AsciiCase.h"
#include "base/ParseEngine.h"
#include "base/StringBuffer.h"

namespace {

// A single-quoted candidate (closing quote included) names an image when it ends in
// one of the image extensions and has at least one character before it.
bool isQuotedImageName(const StringBuffer& candidate) {
    if (candidate.getSize() <= 5) return false;
    std::string_view tail = candidate.view().substr(candidate.getSize() - 5, 4);
    static const char* const exts[] = {".gif", ".jpg", ".bmp", ".png"};
    for (const char* e : exts)
        if (ascii::equalsNoCase(tail, e)) return true;
    return false;
}

// True when a script address looks like a script or a server page.
bool isScriptAddress(std::string_view url) {
    static const char* const marks[] = {".js", ".cfm", ".htm", ".vbs", ".asp"};
    for (const char* m : marks)
        if (ascii::findNoCase(url, m) != std::string_view::npos) return true;
    return false;
}

}  // namespace

void Mhtml::updateMouseOvers(StringBuffer& html, LogBase& log) {
    LogContextExitor ctx(log, "updateMouseOvers");
    StringBuffer candidate, address, fetchForm, ref;
    std::string tagRead;

    // Rewrites the single-quoted image addresses of one tag, in one pass over it.
    auto rewriteQuoted = [&](StringBuffer& t) {
        tagRead.clear();
        tagRead.swap(t.str());
        ParseEngine inner(tagRead);
        if (!inner.captureThrough("'", t)) {
            inner.captureRest(t);
            return;
        }
        for (;;) {
            candidate.clear();
            inner.captureThrough("'", candidate);
            if (isQuotedImageName(candidate)) {
                candidate.shorten(1);
                address.clear();
                if (isVerbatimReference(candidate.view())) {
                    t.append(candidate);
                    t.appendChar('\'');
                } else {
                    m_doc.resolveRef(candidate.getString(), address, log);
                    log.logDataUrl("mouseOverUrl", address.getString());
                    if (m_doc.fetchFormOfAddress(address, fetchForm, log))
                        log.logDataUrl("ansiMouseOverUrl", fetchForm.getString());
                    if (m_doc.keepsLocalReference(fetchForm.getString(), log)) {
                        t.append(candidate);
                    } else {
                        recordedReference(fetchForm, address, ref);
                        t.append(ref);
                    }
                    t.appendChar('\'');
                }
            } else {
                t.append(candidate);
            }
            if (!inner.captureThrough("'", t)) break;
        }
        inner.captureRest(t);
    };

    // The tag ends where cleaning ends it: page text that a quote inside it took in
    // is left to the scan, and no quoted name in it counts as the tag's. A tag the
    // text cuts off stays without the '>' the scan closes it with.
    mhtparts::scanTags("<a", html, false, m_doc.cleansIso2022(), [&](const StringBuffer& asRead, bool closed, StringBuffer& out) {
        out.append(asRead);
        if (!closed) out.shorten(1);
        if (out.containsNoCase("onmouseover")) rewriteQuoted(out);
    });
}

void Mhtml::updateSrcRefs(const char* tagText, StringBuffer& html, LogBase& log) {
    LogContextExitor ctx(log, "updateSrcRefs");
    if (!tagText) return;
    const bool scripts = std::string_view(tagText) == "<script";
    StringBuffer cleaned, value, address, fetchForm, ref;
    mhtparts::scanTags(tagText, html, false, m_doc.cleansIso2022(), [&](const StringBuffer& asRead, bool /*closed*/, StringBuffer& out) {
        cleaned.clear();
        value.clear();
        cleanTagForDocument(asRead.getString(), cleaned, log);
        getAddressAttribute(cleaned.view(), "SRC", value);

        if (value.isEmpty() || (!value.equals("#") && isVerbatimReference(value.view()))) {
            out.append(asRead);
            return;
        }
        // A lone '#' names the document's own folder.
        if (value.equals("#")) value.setString("./");

        address.clear();
        m_doc.resolveRef(value.getString(), address, log);
        log.logDataUrl("srcUrl", address.getString());
        if (m_doc.fetchFormOfAddress(address, fetchForm, log)) log.logDataUrl("ansiSrcUrl", fetchForm.getString());

        if (scripts && !isScriptAddress(fetchForm.view())) {
            out.append(asRead);
            return;
        }
        if (m_doc.keepsLocalReference(fetchForm.getString(), log)) {
            out.append(asRead);
            return;
        }
        recordedReference(fetchForm, address, ref);
        replaceAttrValue(cleaned, "SRC", ref.getString());
        out.append(cleaned);
    });
}
