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

// Replaces the i-th placeholder of the text by the i-th of count texts (textAt(i)),
// in one pass over the text; placeholders beyond them stay. A text that holds the
// placeholder itself is not searched again.
template <class TextAt>
void restorePlaceholders(StringBuffer& html, std::string_view placeholder, size_t count, TextAt textAt) {
    if (count == 0) return;
    const std::string& s = html.str();
    // The text comes back at its final size in one piece: a page of many elements
    // is not held twice over while it grows.
    size_t grown = 0, found = 0;
    for (size_t pos = s.find(placeholder.data(), 0, placeholder.size()); pos != std::string::npos && found < count;
         pos = s.find(placeholder.data(), pos + placeholder.size(), placeholder.size()))
        grown += textAt(found++).size();
    std::string out;
    out.reserve(s.size() - found * placeholder.size() + grown);
    size_t last = 0;
    size_t i = 0;
    size_t pos = s.find(placeholder.data(), 0, placeholder.size());
    while (pos != std::string::npos && i < count) {
        out.append(s, last, pos - last);
        out.append(textAt(i));
        last = pos + placeholder.size();
        ++i;
        pos = s.find(placeholder.data(), last, placeholder.size());
    }
    out.append(s, last, std::string::npos);
    html.str().swap(out);
}

}  // namespace

void Mhtml::extractScripts(StringBuffer& html, SetAsideTexts& scripts, LogBase& log) {
    LogContextExitor ctx(log, "extractScripts");
    const std::string& s = html.str();
    if (ascii::findNoCase(s, "<script") == std::string::npos && s.find(kScriptPlaceholder) == std::string::npos)
        return;

    std::string out;
    // An unclosed script means no later one can be taken either: the rest stays in
    // the page as it is, but for the placeholder texts in it.
    setaside::setAsideElementsWith(
        s, "<script", "</script>", kScriptPlaceholder, out, [](size_t start) { return start + 7; },
        [&scripts](std::string_view text, bool) { scripts.append(text); });
    html.str().swap(out);
    // The page without its scripts, and the scripts, held at their own sizes.
    std::string().swap(out);
    html.str().shrink_to_fit();
    scripts.shrink();
}

void Mhtml::restoreScripts(StringBuffer& html, SetAsideTexts& scripts) {
    restorePlaceholders(html, kScriptPlaceholder, scripts.size(), [&scripts](size_t i) { return scripts.at(i); });
    scripts.clear();
}

void Mhtml::restoreStyles(StringBuffer& html, ExtPtrArray<StringBuffer>& styles) {
    restorePlaceholders(html, kStylePlaceholder, styles.getSize(),
                        [&styles](size_t i) -> const std::string& { return styles.elementAt(i)->str(); });
    styles.removeAllObjects();
}
