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
    if (ascii::findNoCase(s, "<script") == std::string::npos && s.find(kScriptPlaceholder) == std::string::npos)
        return;

    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    // The page's own text may already hold the placeholder (a page about this very
    // tool): such a text is set aside like an element, so that each placeholder
    // gets its own text back and no script lands in another one's place.
    size_t literal = s.find(kScriptPlaceholder, 0);
    size_t start = ascii::findNoCase(s, "<script", 0);
    bool closeLeft = true;  // false once no "</script>" is left after the position
    while (pos < s.size()) {
        // Each search only moves forward: the whole scan stays linear.
        if (start != std::string::npos && start < pos) start = ascii::findNoCase(s, "<script", pos);
        if (literal != std::string::npos && literal < pos) literal = s.find(kScriptPlaceholder, pos);
        if (literal != std::string::npos && (start == std::string::npos || literal < start)) {
            out.append(s, pos, literal - pos);
            scripts.appendPtr(std::make_unique<StringBuffer>(std::string_view(kScriptPlaceholder)));
            out.append(kScriptPlaceholder);
            pos = literal + sizeof(kScriptPlaceholder) - 1;
            continue;
        }
        if (start == std::string::npos) break;
        out.append(s, pos, start - pos);
        size_t close = closeLeft ? ascii::findNoCase(s, "</script>", start + 7) : std::string::npos;
        if (close == std::string::npos) {
            // No closing tag anywhere after this one, so no later script can be taken
            // either: the rest stays in the page as it is, but for the placeholder
            // texts in it.
            closeLeft = false;
            out.append(s, start, 7);
            pos = start + 7;
            if (literal == std::string::npos) break;
            continue;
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
