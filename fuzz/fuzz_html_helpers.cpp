// Runs the HTML text helpers over arbitrary bytes: tag cleaning (plain and with the
// ISO-2022-JP protection), the attribute readers and writer, the charset declaration reader
// and remover, the base tag, the base remover and the skeleton; and the typing of a
// body by its first bytes, whose SVG test reads the start of the text as markup.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "capture/ContentTypes.h"
#include "html/AttributeValues.h"
#include "html/BaseTags.h"
#include "html/CharsetDeclarations.h"
#include "html/HtmlSkeleton.h"
#include "html/Iso2022JpRuns.h"
#include "html/PageAddress.h"
#include "html/TagCleaning.h"
#include "log/LogBase.h"
#include "text/Charset.h"
#include "base/ParseEngine.h"
#include "base/StringBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    LogNull log;

    StringBuffer cleaned;
    cleanTagText(in, cleaned, &log);
    // A cleaned tag is one tag: it starts with '<' and ends with '>', or is empty.
    if (!cleaned.isEmpty() && (cleaned.charAt(0) != '<' || cleaned.lastChar() != '>')) __builtin_trap();

    StringBuffer iso;
    cleanTagIso2022Aware(in, iso, true);

    // A tag takes at least its '<' and never more than the text read.
    if (!in.empty() && in[0] == '<') {
        for (bool isoJp : {false, true}) {
            size_t length = tagLength(in, isoJp);
            if (length < 1 || length > in.size()) __builtin_trap();
        }
    }

    // Protection followed by restoring gives the text back unchanged.
    StringBuffer runsText(in);
    ExtPtrArray<StringBuffer> runs;
    protectIso2022Runs(runsText, runs);
    restoreIso2022Runs(runsText, runs);
    if (runsText.view() != in && in.find("CK_ISO2022_") == std::string_view::npos) __builtin_trap();

    static const char* const names[] = {"src", "href", "content", "HTTP-EQUIV", "charset", ""};
    StringBuffer value;
    for (const char* name : names) {
        getAttributeValue(in, name, value);
        getAttributeValueNoBlank(in, name, value);
        getAttributeValue(cleaned.view(), name, value);
        StringBuffer tag(cleaned);
        replaceAttributeValue(tag, name, "cid:x");
    }

    // The charset reader and the remover walk the text alike: once the declarations
    // of other charsets are removed, none is read any more, and a second removal
    // changes nothing.
    StringBuffer charset, label;
    metaCharsetOfText(in, charset);
    if (firstMetaCharsetLabel(in, label)) {
        if (label.isEmpty()) __builtin_trap();
        StringBuffer kept(in);
        const int cp = CodePage::fromName(label.view());
        size_t found = 0;
        const size_t left = removeOtherCharsetDeclarations(kept, cp, &found);
        StringBuffer again;
        if (firstMetaCharsetLabel(kept.view(), again) && CodePage::fromName(again.view()) != cp) __builtin_trap();
        const std::string before = kept.str();
        if (removeOtherCharsetDeclarations(kept, cp) != left || kept.str() != before) __builtin_trap();
    }

    StringBuffer html(in);
    StringBuffer href;
    getBaseHref(html, href);
    removeOtherCharsetDeclarations(html, 65001);
    removeBaseTags(html);
    addCharsetMetaTag(html, "utf-8", log);
    isPageUrl(in);

    StringBuffer type;
    BodyKind kind;
    contentTypeForResource(data, size, in, type, kind);
    if (type.isEmpty()) __builtin_trap();

    ParseEngine pe(in);
    StringBuffer piece;
    while (!pe.atEnd()) {
        size_t before = pe.pos();
        pe.captureUntilUnquotedCharIso2022('>', piece);
        pe.advance();
        if (pe.pos() <= before) __builtin_trap();
    }
    return 0;
}
