// Page conversion: the passes over one document in their fixed order, the HTML part,
// and the final Content-ID pass.
#include "capture/Mhtml.h"

#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "capture/HtmlHelpers.h"
#include "capture/UrlResolution.h"
#include "log/LogBase.h"
#include "mime/MimeMessage2.h"
#include "platform/AsciiCase.h"
#include "platform/XString.h"

namespace {

void trimHtml(StringBuffer& html) { html.trimWhitespace(); }

// True when the name that ends at s[i] is complete: white space, '>', '/' or the end follow.
bool nameEndsAt(std::string_view s, size_t i) {
    return i >= s.size() || ascii::isSpace(s[i]) || s[i] == '>' || s[i] == '/';
}

// "<IMAGE" and "<image" are old names of the image tag and become "<img" — except
// inside inline SVG, where <image> is an element of its own that an <img> would break.
void renameImageTags(StringBuffer& html) {
    std::string_view t = html.view();
    if (t.find("<IMAGE") == std::string_view::npos && t.find("<image") == std::string_view::npos) return;
    std::string out;
    out.reserve(t.size());
    size_t pos = 0;
    int svgDepth = 0;
    for (size_t i = t.find('<'); i != std::string_view::npos; i = t.find('<', i + 1)) {
        std::string_view rest = t.substr(i);
        if (ascii::startsWithNoCase(rest, "<svg") && nameEndsAt(rest, 4)) {
            // A start tag that closes itself opens nothing.
            size_t gt = rest.find('>');
            if (gt == std::string_view::npos || rest[gt - 1] != '/') ++svgDepth;
        } else if (ascii::startsWithNoCase(rest, "</svg") && nameEndsAt(rest, 5)) {
            if (svgDepth > 0) --svgDepth;
        } else if (svgDepth == 0 && (rest.substr(0, 6) == "<IMAGE" || rest.substr(0, 6) == "<image")) {
            out.append(t.substr(pos, i - pos));
            out.append("<img");
            pos = i + 6;
        }
    }
    out.append(t.substr(pos));
    html.str().swap(out);
}

// Upper-case tag names the passes look for, brought to lower case (only these forms).
void normaliseTagCase(StringBuffer& html) {
    static const char* const table[][2] = {
        {"<BODY", "<body"},         {"<FRAME", "<frame"},
        {"<TABLE", "<table"},       {"<TD", "<td"},
        {"<IFRAME", "<iframe"},     {"<NOSCRIPT", "<noscript"},
        {"<SCRIPT", "<script"},     {"</IFRAME", "</iframe"},
        {"</NOSCRIPT", "</noscript"}, {"</SCRIPT", "</script"},
        {"</TITLE", "</title"},     {"<TITLE", "<title"},
        {"<INPUT", "<input"},       {"<IMG", "<img"},
    };
    static const char* const after[][2] = {
        {"<LINK", "<link"},         {"BACKGROUND-IMAGE", "background-image"},
        {"<V:", "<v:"},
    };
    for (const auto& row : table) html.replaceAll(row[0], row[1]);
    renameImageTags(html);
    for (const auto& row : after) html.replaceAll(row[0], row[1]);
}

}  // namespace

bool Mhtml::convertHtml2(StringBuffer& html, StringBuffer& frameHtmlOut, bool isFrame, MimeMessage2& root,
                         XString& baseDir, LogBase& log) {
    LogContextExitor ctx(log, "convertHtml2");
    ExtPtrArray<StringBuffer> styles;
    ExtPtrArray<StringBuffer> scripts;

    // A local document's references are read from its folder; the absolute file:
    // addresses the archive writes are made from it.
    m_doc.topContext().documentFolder.assign(m_doc.isLocalPage() ? baseDir.utf8() : std::string_view());

    trimHtml(html);
    normaliseTagCase(html);

    m_styles.addExtraStyleSheets(html, baseDir, log);
    m_styles.extractStyles(html, true, baseDir, styles, log);
    updateSrcRefs("<script", html, log);
    extractScripts(html, scripts, log);

    StringBuffer metaCharset;
    metaCharsetOfBuffer(html, metaCharset);
    log.logDataSb("htmlCharset", metaCharset);

    std::unique_ptr<MimeMessage2> htmlPart;
    if (!isFrame) {
        htmlPart.reset(MimeMessage2::createNewObject());
        if (!htmlPart) {
            log.logError("Failed to create the HTML part.");
            return false;
        }
        htmlPart->setContentType(isXmlDocument(html) ? "text/xml" : "text/html", log);
        if (m_doc.pageCharset().hasCodePage()) {
            htmlPart->setCharset(&m_doc.pageCharset(), log);
            log.logDataLong("CodePage1", m_doc.pageCharset().getCodePage());
        } else if (!metaCharset.isEmpty()) {
            _zkCharset named;
            named.setByName(metaCharset.view());
            htmlPart->setCharset(&named, log);
            m_doc.pageCharset().setByName(metaCharset.view());
            log.logDataLong("codePage2", m_doc.pageCharset().getCodePage());
        } else {
            // Scripts and styles are set aside right now: the guess sees them too and
            // re-encodes them with the visible text.
            int cp = guessCodePage(html, log, &scripts, &styles);
            m_doc.pageCharset().setByCodePage(cp);
            log.logDataLong("codePage3", cp);
            htmlPart->setCharset(&m_doc.pageCharset(), log);
        }
    }

    // The document declares only the charset its part is stored in: the page's, or a
    // frame's own. Declarations naming another one go; where none is left, one is
    // put after the title (a charset read from an XML declaration is left alone).
    _zkCharset stored = m_doc.pageCharset();
    if (isFrame && m_doc.frameCodePage()) stored.setByCodePage(m_doc.frameCodePage());
    if (stored.hasCodePage()) {
        size_t found = 0;
        const size_t kept = removeOtherCharsetDeclarations(html, stored.getCodePage(), &found);
        if (kept == 0 && (found > 0 || metaCharset.isEmpty())) {
            std::string meta = "</title><META http-equiv=\"Content-Type\" content=\"text/html;charset=";
            meta += stored.getName();
            meta += "\">";
            html.replaceFirst("</title>", meta);
        }
    }

    getFrameUrlsAndUpdate("<frame ", html, log);
    getFrameUrlsAndUpdate("<iframe ", html, log);
    getImageUrlsAndUpdate2("<img", html, log);
    getImageUrlsAndUpdate2("<v:", html, log);
    updateSrcRefs("<input", html, log);
    {
        LogContextExitor abs(log, "makeAbsoluteUrls");
        static const char* const pairs[][2] = {
            {"<area", "HREF"}, {"<a ", "HREF"},    {"<a\r", "HREF"},    {"<a\n", "HREF"},
            {"<a\t", "HREF"},  {"<embed", "SRC"}, {"<form", "ACTION"},
        };
        for (const auto& p : pairs) makeAbsoluteUrls(p[0], p[1], html, log);
    }
    updateMouseOvers(html, log);
    updateLinkHrefs(html, baseDir, log);
    {
        LogContextExitor bg(log, "updateTagBackgroundImages");
        updateTagBackgroundImage2("<body", html, log);
        updateTagBackgroundImage2("<table", html, log);
        updateTagBackgroundImage2("<td", html, log);
    }

    restoreScripts(html, scripts);
    restoreStyles(html, styles);

    MimeMessage2* htmlPartInRoot = nullptr;
    if (!isFrame) {
        m_parts.fillHtmlPartBody(*htmlPart, html, log);
        htmlPart->setTransferEncoding("quoted-printable", log);
        // A local page is labelled with its file: address, as a browser shows it.
        const std::string location = m_doc.isLocalCapture() ? m_doc.pageFileAddress()
                                                            : percentEncodedAddress(m_doc.pageUrl().view());
        htmlPart->setHeaderField("Content-Location", location.c_str(), log);
        htmlPartInRoot = htmlPart.get();
        root.addPart(htmlPart.release());
    }

    if (!m_parts.addResourceParts(html, root, baseDir, log)) return false;

    if (isFrame) {
        frameHtmlOut.clear();
        frameHtmlOut.append(html);
        return true;
    }
    m_parts.finalCidPass(html, htmlPartInRoot, log);
    return true;
}
