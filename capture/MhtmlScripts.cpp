// Script and style elements are set aside behind placeholders while the reference
// passes run (their text looks like markup but is not), and put back afterwards.
#include "capture/Mhtml.h"

#include <memory>
#include <string>

#include "log/LogBase.h"
#include "platform/AsciiCase.h"

namespace {

const char kScriptPlaceholder[] = "<zidavev_script>";
const char kStylePlaceholder[] = "<zidavev_style>";

// Replaces the i-th placeholder of the text by the i-th element, in one pass over the
// text; placeholders beyond the list stay. An element whose own text holds the
// placeholder is not searched again.
void restorePlaceholders(StringBuffer& html, std::string_view placeholder, ExtPtrArray<StringBuffer>& items) {
    if (!items.isEmpty()) {
        const std::string& s = html.str();
        std::string out;
        out.reserve(s.size() + 64);
        size_t last = 0;
        size_t i = 0;
        size_t pos = s.find(placeholder.data(), 0, placeholder.size());
        while (pos != std::string::npos && i < items.getSize()) {
            out.append(s, last, pos - last);
            out.append(items.elementAt(i)->str());
            last = pos + placeholder.size();
            ++i;
            pos = s.find(placeholder.data(), last, placeholder.size());
        }
        out.append(s, last, std::string::npos);
        html.str().swap(out);
    }
    items.removeAllObjects();
}

}  // namespace

void Mhtml::extractScripts(StringBuffer& html, ExtPtrArray<StringBuffer>& scripts, LogBase& log) {
    LogContextExitor ctx(log, "extractScripts");
    const std::string& s = html.str();
    if (ascii::findNoCase(s, "<script") == std::string::npos) return;

    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    while (pos < s.size()) {
        size_t start = ascii::findNoCase(s, "<script", pos);
        if (start == std::string::npos) break;
        out.append(s, pos, start - pos);
        size_t close = ascii::findNoCase(s, "</script>", start + 7);
        if (close == std::string::npos) {
            // No closing tag anywhere after this one, so no later script can be taken
            // either: the rest stays in the page as it is.
            pos = start;
            break;
        }
        size_t end = close + 9;
        scripts.appendPtr(std::make_unique<StringBuffer>(std::string_view(s).substr(start, end - start)));
        out.append(kScriptPlaceholder);
        pos = end;
    }
    out.append(s, pos, std::string::npos);
    html.str().swap(out);
}

void Mhtml::restoreScripts(StringBuffer& html, ExtPtrArray<StringBuffer>& scripts) {
    restorePlaceholders(html, kScriptPlaceholder, scripts);
}

void Mhtml::restoreStyles(StringBuffer& html, ExtPtrArray<StringBuffer>& styles) {
    restorePlaceholders(html, kStylePlaceholder, styles);
}
