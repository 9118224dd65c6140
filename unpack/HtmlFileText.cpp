#include "unpack/HtmlFileText.h"

#include "base/DataBuffer.h"
#include "base/StringBuffer.h"
#include "html/CharsetDeclarations.h"
#include "html/HtmlSkeleton.h"
#include "log/LogBase.h"
#include "mime/MimeMessage2.h"
#include "text/Charset.h"

#include <string>
#include <string_view>

void settleHtmlCharset(StringBuffer& html, int htmlCodePage, MimeMessage2* htmlPart, bool verbose, LogBase& log) {
    StringBuffer charset;
    metaCharsetOfBuffer(html, charset);
    if (charset.isEmpty()) {
        addCharsetMetaTag(html, "utf-8", log);
        charset.setString("utf-8");
    }
    if (charset.equalsNoCase("unicode") || charset.equalsNoCase("utf-16")) {
        std::string_view head = html.view().substr(0, 1000);
        if (head.find('\0') == std::string_view::npos) {
            if (verbose) log.logInfo("Must not really be unicode HTML, no zero bytes found...");
            if (htmlCodePage == 0) charset.setString("windows-1252");
            else charset.setString(htmlPart->getCharsetName());
        }
    }
    _zkCharset cs;
    cs.setByName(charset.view());
    int cp = cs.getCodePage();
    // Whatever the file is written in, it declares that charset and no other.
    auto declareOnly = [&html, &log](int codePage, const char* name) {
        size_t found = 0;
        if (removeOtherCharsetDeclarations(html, codePage, &found) == 0 && found > 0)
            addCharsetMetaTag(html, name, log);
    };
    if (charset.equals("utf-8")) {
        declareOnly(CodePage::Utf8, "utf-8");
        return;
    }
    if (cp == CodePage::Utf7) {
        html.replaceAll("utf-7", "utf-8");
        declareOnly(CodePage::Utf8, "utf-8");
        return;
    }
    if (cp == 0) return;
    if (cp == CodePage::Utf8) {
        declareOnly(cp, cs.getName());
        return;
    }

    EncodingConvert conv;
    DataBuffer out;
    LogNull quiet;
    if (conv.EncConvert(CodePage::Utf8, cp, html.getString(), html.getSize(), out, quiet)) {
        html.clear();
        html.appendBytes(out.getData(), out.getSize());
        declareOnly(cp, cs.getName());
        return;
    }
    if (!EncodingConvert::isValidUtf8(html.getString(), html.getSize())) {
        // Not UTF-8 in the first place (a part that declared no charset): its bytes are
        // most likely already in the charset its meta tag names, so they stay as they are.
        declareOnly(cp, cs.getName());
        return;
    }
    // Characters the declared charset cannot hold: keep UTF-8 and say so in the page.
    log.logInfo("HTML cannot be written in its declared charset; written as UTF-8.");
    log.logDataSb("declaredCharset", charset);
    if (removeOtherCharsetDeclarations(html, CodePage::Utf8) == 0) addCharsetMetaTag(html, "utf-8", log);
}

namespace unpackutil {

void toCrlfLineEnds(StringBuffer& text) {
    const std::string& s = text.str();
    std::string out;
    out.reserve(s.size() + s.size() / 32);
    for (char c : s) {
        if (c == '\r') continue;
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    text.setString(out);
}

} // namespace unpackutil
