// Script and style elements are set aside behind placeholders while the reference
// passes run (their text looks like markup but is not), and put back afterwards.
#include "capture/Mhtml.h"

#include <memory>
#include <string>

#include "capture/MhtmlParts.h"
#include "capture/SetAside.h"
#include "log/LogBase.h"
#include "base/AsciiCase.h"

namespace {

const char kScriptPlaceholder[] = "<zidavev_script>";
const char kStylePlaceholder[] = "<zidavev_style>";

// Replaces the i-th placeholder of the text by the i-th of count texts (textAt(i)),
// in one pass over the text; placeholders beyond them stay. A text that holds the
// placeholder itself is not searched again.
template <class TextAt>
void restorePlaceholders(StringBuffer& html, mhtparts::PassSource& source, std::string_view placeholder, size_t count,
                         TextAt textAt) {
    if (count == 0) return;
    // The text comes back at its final size in one piece: a page of many elements
    // is not held twice over while it grows.
    const std::string_view before = html.view();
    size_t grown = 0, found = 0;
    for (size_t pos = before.find(placeholder); pos != std::string_view::npos && found < count;
         pos = before.find(placeholder, pos + placeholder.size()))
        grown += textAt(found++).size();
    const std::string_view s = source.take(html, before.size() - found * placeholder.size() + grown);
    std::string& out = html.str();
    size_t last = 0;
    size_t i = 0;
    size_t pos = s.find(placeholder);
    while (pos != std::string_view::npos && i < count) {
        out.append(s, last, pos - last);
        out.append(textAt(i));
        last = pos + placeholder.size();
        ++i;
        pos = s.find(placeholder, last);
    }
    out.append(s, last, std::string_view::npos);
    source.done();
}

}  // namespace

void Mhtml::extractScripts(StringBuffer& html, SetAsideTexts& scripts, LogBase& log) {
    LogContextExitor ctx(log, "extractScripts");
    const std::string& s = html.str();
    if (ascii::findNoCase(s, "<script") == std::string::npos && s.find(kScriptPlaceholder) == std::string::npos)
        return;

    // An unclosed script means no later one can be taken either: the rest stays in
    // the page as it is, but for the placeholder texts in it.
    auto keepUnclosed = [](size_t start) { return start + 7; };
    // The scripts and the text left are counted first and each held in one piece of
    // its size: a buffer grown as they come doubles, and a page of many scripts
    // would hold it beside the two texts of the page.
    size_t bytes = 0, count = 0;
    setaside::LengthOnly counted;
    setaside::setAsideElementsWith(s, "<script", "</script>", kScriptPlaceholder, counted, keepUnclosed,
                                   [&](std::string_view script, bool) {
                                       bytes += script.size();
                                       ++count;
                                   });
    // The room the pass before left idle is as large as the page with its scripts;
    // it goes before the scripts' buffer is made, and the text without them gets a
    // room of its own size.
    m_passSource.release();
    scripts.reserve(bytes, count);
    const std::string_view text = m_passSource.take(html, counted.size());
    setaside::setAsideElementsWith(text, "<script", "</script>", kScriptPlaceholder, html.str(), keepUnclosed,
                                   [&scripts](std::string_view script, bool) { scripts.append(script); });
    m_passSource.done();
}

void Mhtml::restoreScripts(StringBuffer& html, SetAsideTexts& scripts) {
    restorePlaceholders(html, m_passSource, kScriptPlaceholder, scripts.size(),
                        [&scripts](size_t i) { return scripts.at(i); });
    scripts.clear();
}

void Mhtml::restoreStyles(StringBuffer& html, ExtPtrArray<StringBuffer>& styles) {
    restorePlaceholders(html, m_passSource, kStylePlaceholder, styles.getSize(),
                        [&styles](size_t i) -> const std::string& { return styles.elementAt(i)->str(); });
    styles.removeAllObjects();
}
