// Script and style elements are set aside behind placeholders while the reference
// passes run (their text looks like markup but is not), and put back afterwards.
#include "capture/Mhtml.h"

#include <memory>
#include <string>

#include "capture/MhtmlParts.h"
#include "capture/SetAside.h"
#include "log/LogBase.h"
#include "base/AsciiCase.h"
#include "base/ForwardRewrite.h"

namespace {

const char kScriptPlaceholder[] = "<zidavev_script>";
const char kStylePlaceholder[] = "<zidavev_style>";

// Replaces the i-th placeholder of the text by the i-th of count texts (textAt(i)),
// in one pass over the text; placeholders beyond them stay. A text that holds the
// placeholder itself is not searched again. Once the i-th text is written, taken(i)
// may let it go: it is not read again.
template <class TextAt, class Taken>
void restorePlaceholders(StringBuffer& html, std::string_view placeholder, size_t count, TextAt textAt,
                         Taken taken) {
    if (count == 0) return;
    // The text is rewritten in its own buffer, made to its final size at once: a page
    // of many elements is not held twice over.
    const std::string_view before = html.view();
    RewriteLead lead;
    size_t last = 0, found = 0;
    for (size_t pos = before.find(placeholder); pos != std::string_view::npos && found < count;
         pos = before.find(placeholder, pos + placeholder.size())) {
        lead.step(pos - last, pos - last);
        lead.step(placeholder.size(), textAt(found++).size());
        last = pos + placeholder.size();
    }
    if (found == 0) return;
    lead.step(before.size() - last, before.size() - last);
    ForwardRewrite out(html.str(), lead.lead(), lead.written());
    const std::string_view s = out.source();
    last = 0;
    size_t i = 0;
    size_t pos = s.find(placeholder);
    while (pos != std::string_view::npos && i < count) {
        out.append(s.substr(last, pos - last));
        out.append(textAt(i));
        taken(i);
        last = pos + placeholder.size();
        out.readUpTo(last);
        ++i;
        pos = s.find(placeholder, last);
    }
    out.append(s.substr(last));
    out.finish();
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
    // The text without them is written afresh while the text read goes back: the
    // page and its scripts are not both held whole.
    scripts.reserve(bytes, count);
    ForwardRewrite out(html.str(), 0, counted.size(), ForwardRewrite::Buffer::Fresh);
    setaside::setAsideElementsWith(out.source(), "<script", "</script>", kScriptPlaceholder, out, keepUnclosed,
                                   [&scripts](std::string_view script, bool) { scripts.append(script); });
    out.finish();
}

void Mhtml::restoreScripts(StringBuffer& html, SetAsideTexts& scripts) {
    restorePlaceholders(html, kScriptPlaceholder, scripts.size(),
                        [&scripts](size_t i) { return scripts.at(i); },
                        [&scripts](size_t i) { scripts.releaseThrough(i); });
    scripts.clear();
}

void Mhtml::restoreStyles(StringBuffer& html, ExtPtrArray<StringBuffer>& styles) {
    restorePlaceholders(html, kStylePlaceholder, styles.getSize(),
                        [&styles](size_t i) -> const std::string& { return styles.elementAt(i)->str(); },
                        [&styles](size_t i) { std::string().swap(styles.elementAt(i)->str()); });
    styles.removeAllObjects();
}
