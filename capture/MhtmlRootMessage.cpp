// Turning one page text, already fetched and in its final charset, into the MHT text.
#include "capture/Mhtml.h"

#include <memory>
#include <string>

#include "html/AttributeValues.h"
#include "html/BaseTags.h"
#include "capture/MhtOutput.h"
#include "html/UrlResolution.h"
#include "log/LogBase.h"
#include "mime/MimeMessage2.h"
#include "base/AsciiCase.h"
#include "base/DataBuffer.h"
#include "base/DateParser.h"
#include "base/XString.h"

namespace {

// The base tag of a page that came over the network, resolved against the page's
// address (the one it was finally served from, so after a redirect a relative base
// names a folder of the new address, as it does for every other reference of the
// page). A base that is not an http(s) address would send the passes to local
// files: it is not taken. False when the base is not taken.
bool resolveNetworkBase(const StringBuffer& documentUrl, const StringBuffer& href, StringBuffer& out,
                        LogBase& log) {
    out.clear();
    if (!isVerbatimReference(href.view())) combineUrl(documentUrl, href, out, log);
    if (out.isEmpty() || !isHttpUrl(out.view())) {
        log.logInfo("Base tag of a page from the network does not name a web address; it is not used.");
        log.logDataUrl("baseHref", href.getString());
        out.clear();
        return false;
    }
    return true;
}

}  // namespace

bool Mhtml::convertHtml1(StringBuffer& html, MhtOutput& out, XString& baseDir, LogBase& log) {
    LogContextExitor ctx(log, "convertHtml1");

    StringBuffer href;
    if (getBaseHref(html, href) && href.containsChar('&')) href.setString(decodeCharacterReferences(href.view()));
    if (!href.isEmpty()) {
        if (m_doc.isNetworkCapture()) {
            StringBuffer resolved;
            const StringBuffer& documentUrl = isHttpUrl(m_doc.getBaseUrl().view()) ? m_doc.getBaseUrl() : m_doc.pageUrl();
            if (resolveNetworkBase(documentUrl, href, resolved, log)) {
                m_doc.getBaseUrl().setString(resolved);
                m_doc.setLocalPage(false);
            }
        } else if (href.beginsWith("//")) {
            // A host named without a scheme: a web address, as for a web page.
            m_doc.getBaseUrl().setString("http:");
            m_doc.getBaseUrl().append(href);
            m_doc.setLocalPage(false);
        } else {
            m_doc.getBaseUrl().setString(href);
            if (isHttpUrl(href.view())) m_doc.setLocalPage(false);
        }
    }

    m_parts.forgetFetched();
    m_styles.forgetImportsTaken();
    m_fetcher.resetPartBytes();
    std::unique_ptr<MimeMessage2> root(MimeMessage2::createNewObject());
    if (!root) {
        log.logError("Failed to create the root MIME message.");
        return false;
    }
    root->newMultipartRelated(log);

    StringBuffer unusedFrameHtml;
    bool ok = convertHtml2(html, unusedFrameHtml, false, *root, baseDir, log);
    m_parts.forgetFetched();
    m_styles.forgetImportsTaken();

    // The text is in the HTML part now (convertHtml2 typed the root by it); what is
    // left of the page's text is let go before the archive is written.
    std::string().swap(html.str());
    root->setHeaderField("MIME-Version", "1.0", log);
    StringBuffer date;
    DateParser::currentDateRfc822(date);
    root->setHeaderField("Date", date.getString(), log);

    if (root->getNumParts() == 1) {
        // A page without resource parts is the message itself.
        std::unique_ptr<MimeMessage2> only(root->removePart(0));
        if (only) {
            StringBuffer contentType, transferEncoding;
            only->getHeaderField("Content-Type", contentType, log);
            only->getHeaderField("Content-Transfer-Encoding", transferEncoding, log);
            root->setHeaderField("Content-Type", contentType.getString(), log);
            root->setHeaderField("Content-Transfer-Encoding", transferEncoding.getString(), log);
            // The body is held in the part's charset; without its record the root
            // would convert it again on output as if it were the default charset.
            root->setCharsetRecord(&only->getCharset());
            root->getBody().takeData(only->getBody());
        }
    }

    out.setMessage(std::move(root));

    m_doc.resetContextStack();
    return ok;
}
