// The frame and image passes: frame and inline-frame documents are recorded for
// the resource loop and their SRC made absolute; images that go into the archive
// are recorded and their SRC pointed at "cid:" and the Content-ID, or at the
// absolute address.
#include "capture/CaptureLimits.h"
#include "capture/ContentId.h"
#include "html/AttributeValues.h"
#include "capture/Mhtml.h"
#include "capture/MhtmlParts.h"
#include "html/UrlResolution.h"
#include "log/LogBase.h"
#include "text/Charset.h"
#include "base/StringBuffer.h"

namespace {

std::string_view withoutFragment(std::string_view url) {
    url.remove_suffix(urlFragmentOf(url).size());
    return url;
}

}  // namespace

void Mhtml::getFrameUrlsAndUpdate(const char* tag, StringBuffer& html, LogBase& log) {
    LogContextExitor ctx(log, "getFrameUrlsAndUpdate");
    if (!tag) return;
    StringBuffer cleaned, value, address, fetchForm, cid;
    mhtparts::scanTags(tag, html, false, m_doc.cleansIso2022(), [&](const StringBuffer& asRead, bool closed, StringBuffer& out) {
        cleaned.clear();
        value.clear();
        cleanTagForDocument(asRead.getString(), cleaned, log);
        getAddressAttribute(cleaned.view(), "SRC", value);

        if (value.isEmpty() || isVerbatimReference(value.view())) {
            out.append(asRead);
        } else if (value.equals("\\")) {
            // A lone backslash is no address at all: the tag goes.
        } else {
            address.clear();
            m_doc.resolveRef(value.getString(), address, log);
            log.logDataUrl("frameUrl", address.getString());
            if (m_doc.fetchFormOfAddress(address, fetchForm, log)) log.logDataUrl("ansiFrameUrl", fetchForm.getString());

            if (m_doc.keepsLocalReference(fetchForm.getString(), log)) {
                out.append(asRead);
            } else {
                cid.clear();
                if (m_doc.isOnDocumentChain(fetchForm.view())) {
                    // A frame showing a document that contains it would nest for ever.
                    log.logInfo("Frame refers to a document that contains it; not fetched again.");
                } else if (m_doc.frameDepth() >= capturelimits::kMaxFrameDepth) {
                    log.logInfo("Frames nested too deeply; the frame keeps its address.");
                } else if (!m_parts.admitFrameDocument(withoutFragment(stripEnclosingSingleQuotes(fetchForm.view())),
                                                       log)) {
                    // The capture has all the frame documents it takes (counted under
                    // the address the resource loop fetches): the frame keeps its address.
                } else {
                    m_doc.getCidForUrl(fetchForm.getString(), cid);
                }
                if (m_doc.isLocalCapture() && !cid.isEmpty()) {
                    // A browser loads no file: frame from inside an archive; it finds
                    // the frame's part by its Content-ID.
                    cid.prepend("cid:");
                    replaceAttrValue(cleaned, "SRC", cid.getString());
                } else {
                    // A web page's frame SRC is always its absolute address.
                    replaceAttrValue(cleaned, "SRC", m_doc.writtenAddress(address.view()).c_str());
                }
                out.append(cleaned);
            }
        }
        if (!closed) log.logError("Unclosed FRAME or IFRAME tag!");
    });
}

void Mhtml::getImageUrlsAndUpdate2(const char* tag, StringBuffer& html, LogBase& log) {
    LogContextExitor ctx(log, "getImageUrlsAndUpdate2");
    if (!tag) return;
    StringBuffer cleaned, value, address, fetchForm, cid, key;
    mhtparts::scanTags(tag, html, true, m_doc.cleansIso2022(), [&](const StringBuffer& asRead, bool /*closed*/, StringBuffer& out) {
        cleaned.clear();
        value.clear();
        cleanTagForDocument(asRead.getString(), cleaned, log);
        getAddressAttribute(cleaned.view(), "SRC", value);

        if (value.isEmpty() || isVerbatimReference(value.view())) {
            out.append(asRead);
            return;
        }
        if (value.equals("\\")) return;

        address.clear();
        m_doc.resolveRef(value.getString(), address, log);
        log.logDataUrl("imageUrl", address.getString());
        if (m_doc.fetchFormOfAddress(address, fetchForm, log)) log.logDataUrl("ansiImageUrl", fetchForm.getString());

        if (m_doc.keepsLocalReference(fetchForm.getString(), log)) {
            out.append(asRead);
            return;
        }
        bool embed = m_options.isToBeEmbedded(fetchForm.getString());
        log.logDataLong("toBeEmbedded", embed ? 1 : 0);
        if (!embed) {
            out.append(asRead);
            return;
        }

        cid.clear();
        m_doc.getCidForUrl(fetchForm.getString(), cid);
        key.setString("cid:");
        key.append(cid);
        // The final pass puts this address back into the page for an image that did
        // not become a part, so it is kept in the page's own form (without a fragment:
        // the Content-ID stands for every reference to the resource). A reference by
        // address keeps its fragment; a browser finds no part for a "cid:" one with a
        // fragment, so that one goes without.
        if (!cid.isEmpty())
            m_parts.recordImageAddress(key.view(), m_doc.writtenAddress(withoutFragment(address.view())));

        replaceAttrValue(cleaned, "SRC", (m_options.useCids && !cid.isEmpty()) ? key.getString() : address.getString());
        out.append(cleaned);
    });
}
