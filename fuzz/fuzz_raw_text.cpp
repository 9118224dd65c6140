// Splits arbitrary page text into spans and sets the raw-text contents aside around
// the tag-case normalisation, as a conversion does. The spans must cover the text in
// order; setting aside and putting back must give the text back byte for byte; and
// after the normalisation every raw-text content must come back as it was, and a
// text without any "<" must not change at all.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/RawText.h"
#include "base/StringBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string page(reinterpret_cast<const char*>(data), size);

    std::vector<std::string> contents;
    rawtext::SpanReader reader(page);
    rawtext::Span span;
    size_t at = 0;
    while (reader.next(span)) {
        if (span.begin != at || span.end <= span.begin || span.end > page.size()) __builtin_trap();
        if (span.kind == rawtext::SpanKind::RawContent) contents.push_back(page.substr(span.begin, span.end - span.begin));
        at = span.end;
    }
    if (at != page.size()) __builtin_trap();

    {
        StringBuffer html(page);
        rawtext::RawTextSet raw;
        raw.setAside(html);
        if (raw.size() != contents.size()) __builtin_trap();
        raw.putBackClosedStyles(html);
        raw.putBackAll(html);
        if (html.str() != page) __builtin_trap();
    }

    StringBuffer html(page);
    rawtext::RawTextSet raw;
    raw.setAside(html);
    rawtext::normaliseTagCase(html);
    raw.putBackAll(html);
    if (page.find('<') == std::string::npos && html.str() != page) __builtin_trap();
    // The contents came back unchanged and in order.
    size_t from = 0;
    for (const std::string& c : contents) {
        const size_t found = html.str().find(c, from);
        if (found == std::string::npos) __builtin_trap();
        from = found + c.size();
    }
    return 0;
}
