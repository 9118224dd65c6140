// Link elements: a style sheet for the screen is fetched and put in the link's place
// as a STYLE element, a sheet for other media is dropped, and every other link
// (alternate and disabled sheets among them) keeps its place with an absolute HREF.
#include <string_view>

#include "html/AttributeValues.h"
#include "html/MediaList.h"
#include "capture/Mhtml.h"
#include "capture/MhtmlParts.h"
#include "html/UrlResolution.h"
#include "log/LogBase.h"
#include "base/AsciiCase.h"
#include "base/StringBuffer.h"
#include "base/XString.h"

namespace {

// True when the REL value of a cleaned link tag holds the word "alternate".
bool relNamesAlternate(std::string_view cleaned) {
    StringBuffer rel;
    getAttributeValue(cleaned, "REL", rel);
    std::string_view r = rel.view();
    size_t i = 0;
    while (i < r.size()) {
        while (i < r.size() && ascii::isSpace(r[i])) ++i;
        size_t b = i;
        while (i < r.size() && !ascii::isSpace(r[i])) ++i;
        if (ascii::equalsNoCase(r.substr(b, i - b), "alternate")) return true;
    }
    return false;
}

// True when a cleaned link tag carries the attribute DISABLED (with a value or
// without). Names are read between the attributes, never inside a quoted value.
bool hasDisabledAttribute(std::string_view cleaned) {
    size_t i = cleaned.find_first_of(" \t\r\n");
    while (i < cleaned.size()) {
        const char c = cleaned[i];
        if (c == '"' || c == '\'') {
            // A quoted value: skipped whole.
            size_t close = cleaned.find(c, i + 1);
            if (close == std::string_view::npos) return false;
            i = close + 1;
            continue;
        }
        if (ascii::isSpace(c) || c == '>' || c == '/' || c == '=') {
            ++i;
            continue;
        }
        size_t b = i;
        while (i < cleaned.size() && !ascii::isSpace(cleaned[i]) && cleaned[i] != '=' && cleaned[i] != '>' &&
               cleaned[i] != '/')
            ++i;
        if (ascii::equalsNoCase(cleaned.substr(b, i - b), "disabled")) return true;
    }
    return false;
}

}  // namespace

void Mhtml::updateLinkHrefs(StringBuffer& html, XString& baseDir, LogBase& log) {
    LogContextExitor ctx(log, "updateLinkHrefs");
    StringBuffer cleaned, kind, href, media, address, fetchForm, inserted;
    // The same pass runs twice: first quietly, reading the page where it lies and
    // asking ahead of time for every sheet it will fetch, then for real.
    LogNull quiet;
    LogBase* tagLog = &quiet;
    bool prescan = true;
    auto onTag = [&](const StringBuffer& asRead, bool /*closed*/, StringBuffer& out) {
        LogBase& lg = *tagLog;
        cleaned.clear();
        cleanTagForDocument(asRead.getString(), cleaned, lg);
        // What is left of quotes the page escaped with a backslash.
        cleaned.replaceAll("\"\\\"", "\"");
        cleaned.replaceAll("\\\"\"", "\"");

        kind.clear();
        getAttributeValue(cleaned.view(), "TYPE", kind);
        if (kind.isEmpty()) getAttributeValue(cleaned.view(), "REL", kind);
        bool styleSheet = kind.equalsNoCase("text/css") || kind.equalsNoCase("stylesheet");
        // An alternate sheet applies only when the reader picks it: it stays a link.
        if (styleSheet && relNamesAlternate(cleaned.view())) styleSheet = false;
        // Nor does a sheet the page disabled, until a script enables it.
        if (styleSheet && hasDisabledAttribute(cleaned.view())) styleSheet = false;

        href.clear();
        getAddressAttribute(cleaned.view(), "HREF", href);

        if (!styleSheet) {
            if (href.isEmpty() || (!href.equals("#") && isVerbatimReference(href.view()))) {
                out.append(asRead);
                return;
            }
            // A lone '#' stands for the document's own folder.
            if (href.equals("#")) href.setString("./");
            address.clear();
            m_doc.resolveUrl(href.getString(), address, lg);
            replaceAttrValue(cleaned, "HREF", m_doc.writtenAddress(address.view()).c_str());
            out.append(cleaned);
            return;
        }

        if (href.isEmpty()) {
            lg.logError("Cannot find href in link tag");
            lg.logDataSb("link_tag", cleaned);
            out.append(asRead);
            return;
        }
        media.clear();
        getAttributeValue(cleaned.view(), "MEDIA", media);
        media.trimWhitespace();
        // A sheet for print or other media has no place in a saved screen page.
        if (!mediaListReachesScreen(media.view())) return;

        address.clear();
        if (m_doc.isLocalPage()) address.setString(href);
        else m_doc.resolveUrl(href.getString(), address, lg);
        if (address.getSize() >= 2 && address.charAt(0) == '\'' && address.lastChar() == '\'') {
            address.shorten(1);
            address.removeRange(0, 1);
        }
        if (isVerbatimReference(address.view())) {
            out.append(asRead);
            return;
        }
        m_doc.fetchFormOfAddress(address, fetchForm, lg);
        if (m_doc.keepsLocalReference(fetchForm.getString(), lg)) {
            out.append(asRead);
            return;
        }
        if (prescan) {
            // The sheets are asked for together before the first is fetched.
            m_styles.prefetchSheet(fetchForm.getString(), log);
            return;
        }
        inserted.clear();
        if (m_styles.downloadStyle(fetchForm.getString(), inserted, baseDir, lg, media.view())) {
            {
                LogContextExitor ext(lg, "external_content");
                lg.logDataUrl("contentLocation1", fetchForm.getString());
                lg.logInfo("Successfully added content (1)");
            }
            out.append(inserted);
        } else {
            lg.logError("Failed to download style sheet");
            lg.logDataUrl("style_sheet_url", fetchForm.getString());
            out.append(asRead);
        }
    };
    mhtparts::visitTags("<link", html.view(), false, m_doc.cleansIso2022(), onTag);
    prescan = false;
    tagLog = &log;
    mhtparts::scanTags("<link", html, false, m_doc.cleansIso2022(), onTag);
}
