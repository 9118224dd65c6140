/*
 * Cuts the base tags out of a page and reads the address given by the first of them, both by text
 * search.
 */
#include "html/BaseTags.h"

#include <string_view>

#include "base/AsciiCase.h"
#include "base/ParseEngine.h"
#include "html/AttributeValues.h"

void removeBaseTags(StringBuffer& html) {
    ParseEngine pe(html.view());
    StringBuffer result, dropped;
    while (pe.captureUntilNoCase("<base", result)) {
        dropped.clear();
        if (pe.captureUntilUnquotedChar('>', dropped)) pe.advance();
    }
    pe.captureRest(result);
    // Replaced only at the end, because pe reads through a view of html's own text.
    html.takeString(result);
}

bool getBaseHref(const StringBuffer& html, StringBuffer& out) {
    out.clear();
    // The blank after the name keeps "<basefont" from being taken for a base tag.
    size_t at = ascii::findNoCase(html.view(), "<base ");
    if (at == std::string_view::npos) return false;
    size_t gt = html.view().find('>', at);
    if (gt == std::string_view::npos) return false;
    getAttributeValueNoBlank(html.view().substr(at, gt - at), "href", out);
    return !out.isEmpty();
}
