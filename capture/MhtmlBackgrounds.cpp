// Background images: the BACKGROUND attribute of body, table and cell tags. Those in
// style text are the style inliner's.
#include <string>
#include <string_view>

#include "html/AttributeValues.h"
#include "html/PageAddress.h"
#include "capture/Mhtml.h"
#include "capture/MhtmlParts.h"
#include "html/UrlResolution.h"
#include "log/LogBase.h"
#include "base/AsciiCase.h"
#include "base/StringBuffer.h"

void Mhtml::updateTagBackgroundImage2(const char* tagText, StringBuffer& html, LogBase& log) {
    LogContextExitor ctx(log, "updateTagBackgroundImage2");
    if (!tagText) return;
    StringBuffer cleaned, value, address, fetchForm, ref;
    mhtparts::scanTags(tagText, html, false, m_doc.cleansIso2022(), [&](const StringBuffer& asRead, bool /*closed*/, StringBuffer& out) {
        cleaned.clear();
        value.clear();
        cleanTagForDocument(asRead.getString(), cleaned, log);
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
        if (!m_options.isToBeEmbedded(fetchForm.getString())) {
            replaceAttrValue(cleaned, "BACKGROUND", address.getString());
            out.append(cleaned);
            return;
        }
        recordedReference(fetchForm, address, ref);
        replaceAttrValue(cleaned, "BACKGROUND", ref.getString());
        out.append(cleaned);
    });
}
