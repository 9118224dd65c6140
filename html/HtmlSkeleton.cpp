#include "html/HtmlSkeleton.h"

#include <string>
#include <string_view>

#include "base/AsciiCase.h"
#include "html/HtmlWhiteSpace.h"
#include "log/LogBase.h"

namespace {

// Position just past the '>' of the first "<html" start tag (the name followed by
// white space, '/' or '>'); npos when there is none.
size_t endOfHtmlStartTag(std::string_view text) {
    size_t from = 0;
    for (;;) {
        size_t at = ascii::findNoCase(text, "<html", from);
        if (at == std::string_view::npos) return at;
        size_t after = at + 5;
        char c = after < text.size() ? text[after] : '\0';
        if (c == '>' || c == '/' || htmlspace::kWhite.find(c) != std::string_view::npos) {
            size_t gt = text.find('>', after);
            return gt == std::string_view::npos ? gt : gt + 1;
        }
        from = after;
    }
}

} // namespace

bool addCharsetMetaTag(StringBuffer& html, const char* charset, LogBase& log) {
    const bool verbose = log.m_verboseLogging;
    LogContextExitor ctx(log, "addCharsetMetaTag", verbose);
    if (verbose) log.logData("charset", charset ? charset : "");
    ensureHtmlSkeleton(html);
    html.replaceFirst("<HEAD>", "<head>");
    std::string withMeta = "<head><META http-equiv=\"Content-Type\" content=\"text/html;charset=";
    withMeta += charset ? charset : "";
    withMeta += "\">";
    if (!html.replaceFirst("<head>", withMeta)) {
        if (verbose) log.logError("Failed to replace HTML head tag.");
        return false;
    }
    return true;
}

void ensureHtmlSkeleton(StringBuffer& html) {
    if (!html.containsNoCase("<html")) html.prepend("<html>");
    if (!html.containsNoCase("</html>")) html.append("</html>");
    // A frameset document has no body: a browser that meets a body (or text) before
    // the frameset ignores the frameset and shows an empty page.
    const bool frameset = html.containsNoCase("<frameset");
    if (!html.containsNoCase("<head")) {
        html.replaceFirst("<HTML>", "<html>");
        if (!html.replaceFirst("<html>", "<html><head>")) {
            // An html start tag with attributes (or in mixed case) still gets its
            // head right after it; otherwise the "</head>" below would stand alone.
            size_t at = endOfHtmlStartTag(html.view());
            if (at != std::string_view::npos) html.insertAt(at, "<head>");
        }
        if (!frameset && html.containsNoCase("<body")) {
            html.replaceFirst("<BODY", "<body");
            html.replaceFirst("<body", "</head><body");
        } else {
            html.replaceFirst("</HTML>", "</html>");
            html.replaceFirst("<head>", "<head></head>");
        }
    }
    if (frameset) return;
    if (!html.containsNoCase("<body")) {
        html.replaceFirst("</HEAD>", "</head>");
        html.replaceFirst("</head>", "</head><body>");
    }
    if (!html.containsNoCase("</body>")) {
        html.replaceFirst("</HTML>", "</html>");
        html.replaceFirst("</html>", "</body></html>");
    }
}
