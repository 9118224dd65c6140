// Page conversion: the passes over one document in their fixed order, the HTML part,
// and the final Content-ID pass.
#include "capture/Mhtml.h"

#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "html/CharsetDeclarations.h"
#include "capture/RawText.h"
#include "html/UrlResolution.h"
#include "log/LogBase.h"
#include "mime/MimeMessage2.h"
#include "base/AsciiCase.h"
#include "base/XString.h"

namespace {

void trimHtml(StringBuffer& html) { html.trimWhitespace(); }

}  // namespace

bool Mhtml::convertHtml2(StringBuffer& html, StringBuffer& frameHtmlOut, bool isFrame, MimeMessage2& root,
                         XString& baseDir, LogBase& log) {
    LogContextExitor ctx(log, "convertHtml2");
    ExtPtrArray<StringBuffer> styles;
    SetAsideTexts scripts;

    // A local document's references are read from its folder; the absolute file:
    // addresses the archive writes are made from it.
    m_doc.topContext().documentFolder.assign(m_doc.isLocalPage() ? baseDir.utf8() : std::string_view());

    trimHtml(html);
    // What raw-text elements hold (xmp, textarea, title, scripts, ...) is text, not
    // markup: no pass reads or changes it. A style element's content comes back for
    // the style passes; the rest stays set aside until the passes are done.
    rawtext::RawTextSet rawTexts;
    rawTexts.setAside(html);
    rawtext::normaliseTagCase(html);

    m_styles.addExtraStyleSheets(html, baseDir, log);
    rawTexts.putBackClosedStyles(html);
    m_styles.extractStyles(html, true, baseDir, styles, log);
    updateSrcRefs("<script", html, log);
    extractScripts(html, scripts, log);

    StringBuffer metaCharset;
    metaCharsetOfBuffer(html, metaCharset);
    log.logDataSb("htmlCharset", metaCharset);

    // A page's root is typed by its finished text, read before the HTML part takes
    // the text over.
    auto typeRoot = [&]() { root.setTypeParam(isXmlDocument(html) ? "text/xml" : "text/html", log); };
    std::unique_ptr<MimeMessage2> htmlPart;
    if (!isFrame) {
        htmlPart.reset(MimeMessage2::createNewObject());
        if (!htmlPart) {
            log.logError("Failed to create the HTML part.");
            typeRoot();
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
            // Scripts, styles and raw-text contents are set aside right now: the guess
            // reads them with the visible text.
            std::vector<std::string_view> setAside{scripts.all()};
            for (const auto& style : styles) setAside.push_back(style->view());
            rawTexts.pendingRuns(setAside);
            int cp = guessCodePage(html, log, setAside);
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
        static const AbsoluteUrlKind kinds[] = {
            {"<area", "HREF"}, {"<a ", "HREF"},    {"<a\r", "HREF"},    {"<a\n", "HREF"},
            {"<a\t", "HREF"},  {"<embed", "SRC"}, {"<form", "ACTION"},
        };
        makeAbsoluteUrls(kinds, sizeof kinds / sizeof kinds[0], html, log);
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
    rawTexts.putBackAll(html);

    MimeMessage2* htmlPartInRoot = nullptr;
    if (!isFrame) {
        htmlPart->setTransferEncoding("quoted-printable", log);
        // A local page is labelled with its file: address, as a browser shows it.
        const std::string location = m_doc.isLocalCapture() ? m_doc.pageFileAddress()
                                                            : percentEncodedAddress(m_doc.pageUrl().view());
        htmlPart->setHeaderField("Content-Location", location.c_str(), log);
        htmlPartInRoot = htmlPart.get();
        root.addPart(htmlPart.release());
    }

    // The HTML part's body is set once, from the final text: a copy of the page made
    // before the resource parts would be held beside them and the final pass's text.
    if (!m_parts.addResourceParts(html, root, baseDir, log)) {
        if (htmlPartInRoot) {
            typeRoot();
            m_parts.fillHtmlPartBody(*htmlPartInRoot, html, log);
        }
        return false;
    }

    if (isFrame) {
        frameHtmlOut.clear();
        frameHtmlOut.append(html);
        return true;
    }
    m_parts.finalCidPass(html, nullptr, log);
    // The part takes the text over: no second text of the page's size is alive.
    typeRoot();
    m_parts.fillHtmlPartBody(*htmlPartInRoot, html, log);
    return true;
}
