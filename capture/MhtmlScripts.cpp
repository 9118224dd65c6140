// Script and style elements are set aside behind placeholders while the reference
// passes run (their text looks like markup but is not), and put back afterwards.
#include "capture/Mhtml.h"

#include <memory>
#include <string>

#include "capture/SetAside.h"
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
    if (ascii::findNoCase(s, "<script") == std::string::npos && s.find(kScriptPlaceholder) == std::string::npos)
        return;

    std::string out;
    // An unclosed script means no later one can be taken either: the rest stays in
    // the page as it is, but for the placeholder texts in it.
    setaside::setAsideElements(
        s, "<script", "</script>", kScriptPlaceholder, scripts, out, [](size_t start) { return start + 7; },
        [](std::string_view element) { return std::make_unique<StringBuffer>(element); });
    html.str().swap(out);
}

void Mhtml::restoreScripts(StringBuffer& html, ExtPtrArray<StringBuffer>& scripts) {
    restorePlaceholders(html, kScriptPlaceholder, scripts);
}

void Mhtml::restoreStyles(StringBuffer& html, ExtPtrArray<StringBuffer>& styles) {
    restorePlaceholders(html, kStylePlaceholder, styles);
}
