// Hyperlinks, image-map areas, embedded objects and form targets of a saved page
// must keep pointing at the site: their address is made absolute. Nothing here is
// fetched or recorded.
#include <string_view>

#include "capture/CaptureLimits.h"
#include "capture/HtmlHelpers.h"
#include "capture/Mhtml.h"
#include "capture/MhtmlParts.h"
#include "capture/UrlResolution.h"
#include "log/LogBase.h"
#include "platform/AsciiCase.h"
#include "platform/ParseEngine.h"
#include "platform/StringBuffer.h"

namespace {

using capturelimits::kMaxQuotedTagLength;

}  // namespace

void Mhtml::makeAbsoluteUrls(const char* tagText, const char* attr, StringBuffer& html, LogBase& log) {
    if (!tagText || !*tagText || !attr) return;
    ParseEngine cursor(html.view());
    html.clear();
    StringBuffer tag, cleaned, value, address;
    while (cursor.captureUntilNoCase(tagText, html)) {
        tag.clear();
        if (!mhtparts::readTag(cursor, false, m_doc.cleansIso2022(), kMaxQuotedTagLength, tag)) tag.appendChar('>');

        cleaned.clear();
        value.clear();
        cleanTag(tag.getString(), cleaned, log);
        getAddressAttribute(cleaned.view(), attr, value);
        if (value.isEmpty() || ascii::startsWithNoCase(value.view(), "javascript:") ||
            ascii::startsWithNoCase(value.view(), "mailto:") ||
            (!value.equals("#") && isVerbatimReference(value.view()))) {
            html.append(tag);
            continue;
        }
        // A lone '#' stands for the document's own folder.
        if (value.equals("#")) value.setString("./");
        address.clear();
        m_doc.resolveUrl(value.getString(), address, log);
        replaceAttrValue(cleaned, attr, m_doc.writtenAddress(address.view()).c_str());
        html.append(cleaned);
    }
    cursor.captureRest(html);
}
