// Style sheets travel inside the HTML part: style elements are set aside behind
// placeholders while the reference passes run (their @import rules replaced by the
// imported text, their background images rewritten), and fetched sheets come into
// the page as STYLE elements processed the same way.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "capture/HtmlHelpers.h"
#include "capture/Mhtml.h"
#include "capture/SetAside.h"
#include "capture/UrlResolution.h"
#include "log/LogBase.h"
#include "platform/AsciiCase.h"
#include "platform/DataBuffer.h"
#include "platform/FileSys.h"
#include "platform/StringBuffer.h"
#include "platform/XString.h"

namespace {

const char kStylePlaceholder[] = "<zidavev_style>";

bool isImportWs(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

std::string lowerCopy(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii::toLower(c);
    return out;
}

// The body as text, without a leading UTF-8 byte-order mark.
void sheetTextOf(const DataBuffer& body, StringBuffer& out) {
    std::string_view b(reinterpret_cast<const char*>(body.getData()), body.getSize());
    if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF") b.remove_prefix(3);
    out.setString(b);
}

// A sheet's text ends up inside a STYLE element of the page: an end tag in it (in a
// comment or a string) would close the element early and turn the rest of the sheet
// into markup. "<\/" means the same to CSS.
void neutraliseStyleEndTags(StringBuffer& text) {
    const std::string& s = text.str();
    if (ascii::findNoCase(s, "</style") == std::string::npos) return;
    std::string out;
    out.reserve(s.size() + 16);
    size_t pos = 0;
    for (size_t p = ascii::findNoCase(s, "</style"); p != std::string::npos; p = ascii::findNoCase(s, "</style", pos)) {
        out.append(s, pos, p - pos);
        out.append("<\\/");
        pos = p + 2;
    }
    out.append(s, pos, std::string::npos);
    text.str().swap(out);
}

// A fetched sheet enters the page while the page's own scripts and style elements
// are set aside behind placeholder texts; a placeholder text in the sheet would take
// one of them. A backslash before the z means the same to CSS.
void neutralisePlaceholderTexts(StringBuffer& text) { text.replaceAll("<zidavev_", "<\\zidavev_"); }

// The folder of a local sheet with its trailing separator; empty for the current one.
void localSheetFolder(std::string_view path, StringBuffer& out) {
    out.clear();
    size_t sep = path.find_last_of("/\\");
    if (sep == std::string_view::npos) return;
    out.setString(path.substr(0, sep + 1));
    if (out.equals(".") || out.equals("/") || out.equals("./") || out.equals("\\") || out.equals(".\\")) out.clear();
}

// The next "@import" at or after pos that stands outside CSS comments; npos when
// none. pos is outside any comment (the start of the text, or the end of a rule).
size_t findImportOutsideComments(std::string_view s, size_t pos) {
    for (;;) {
        size_t at = ascii::findNoCase(s, "@import", pos);
        if (at == std::string_view::npos) return at;
        size_t open = s.find("/*", pos);
        if (open == std::string_view::npos || open > at) return at;
        size_t close = s.find("*/", open + 2);
        if (close == std::string_view::npos) return std::string_view::npos;
        pos = close + 2;
    }
}

// One rule "@import <address> [media];" read at s[at]: the address as written, the
// media list (trimmed) and the position just past its ';'. False when the rule
// cannot be read (no closing quote, parenthesis or ';').
bool readImportRule(std::string_view s, size_t at, std::string_view& address, std::string_view& media,
                    size_t& end) {
    size_t q = at + 7;
    while (q < s.size() && isImportWs(s[q])) ++q;
    if (q >= s.size()) return false;
    bool urlForm = false;
    if (ascii::startsWithNoCase(s.substr(q), "url(")) {
        urlForm = true;
        q += 4;
        while (q < s.size() && isImportWs(s[q])) ++q;
        if (q >= s.size()) return false;
    }
    size_t addrEnd;  // where the address ends
    size_t after;    // where the media list may start
    if (s[q] == '"' || s[q] == '\'') {
        const char quote = s[q++];
        addrEnd = s.find(quote, q);
        if (addrEnd == std::string_view::npos) return false;
        after = addrEnd + 1;
        if (urlForm) {
            size_t close = s.find(')', after);
            if (close == std::string_view::npos) return false;
            after = close + 1;
        }
    } else if (urlForm) {
        // url(x.css) screen: the address ends at the parenthesis.
        addrEnd = s.find(')', q);
        if (addrEnd == std::string_view::npos) return false;
        after = addrEnd + 1;
    } else {
        // A bare address runs to the end of the rule.
        addrEnd = s.find(';', q);
        if (addrEnd == std::string_view::npos) return false;
        after = addrEnd;
    }
    size_t semi = s.find(';', after);
    if (semi == std::string_view::npos) return false;
    address = s.substr(q, addrEnd - q);
    while (!address.empty() && isImportWs(address.back())) address.remove_suffix(1);
    while (!address.empty() && address.back() == ')') address.remove_suffix(1);
    media = s.substr(after, semi - after);
    while (!media.empty() && isImportWs(media.front())) media.remove_prefix(1);
    while (!media.empty() && isImportWs(media.back())) media.remove_suffix(1);
    end = semi + 1;
    return true;
}

// Wraps a sheet's text in "@media <list> { ... }" so that it applies where the link
// or import that brought it in applies; a list that is empty or "all" needs none.
void wrapInMedia(std::string_view media, StringBuffer& text) {
    if (media.empty() || ascii::equalsNoCase(media, "all")) return;
    StringBuffer wrapped("@media ");
    wrapped.append(media);
    wrapped.append(" {\n");
    wrapped.append(text);
    wrapped.append("\n}\n");
    text.takeString(wrapped);
}

// Counts the nesting of style handling so that the import budget is refilled only
// by the outermost call.
struct NestingGuard {
    int& depth;
    explicit NestingGuard(int& d) : depth(d) { ++depth; }
    ~NestingGuard() { --depth; }
};

}  // namespace

void Mhtml::extractStyles(StringBuffer& html, bool setBase, XString& baseDir, ExtPtrArray<StringBuffer>& styles,
                          LogBase& log) {
    LogContextExitor ctx(log, "extractStyles");
    if (setBase && baseDir.isEmpty()) {
        // A web document's base is its whole address; anything else a folder.
        styleSheetBaseUrl.setString(m_doc.getBaseUrl());
        if (!isHttpUrl(styleSheetBaseUrl.view()) && styleSheetBaseUrl.lastChar() != '/')
            styleSheetBaseUrl.appendChar('/');
    } else if (setBase) {
        // A local document: its style text is read relative to its folder, never
        // against the address a sheet of an earlier document left behind.
        styleSheetBaseUrl.clear();
    }
    StringBuffer styleBasePath(baseDir.utf8());

    const std::string s = html.str();
    if (ascii::findNoCase(s, "<style") == std::string::npos && s.find(kStylePlaceholder) == std::string::npos) return;

    std::string out;
    setaside::setAsideElements(
        s, "<style", "</style>", kStylePlaceholder, styles, out,
        [&s](size_t start) {
            // An unclosed element stays in the text as written, unprocessed.
            size_t gt = s.find('>', start);
            return gt == std::string::npos ? s.size() : gt;
        },
        [&](std::string_view text) {
            auto element = std::make_unique<StringBuffer>(text);
            // The element's own images first: an imported sheet's text comes in with
            // its images already read against its own address.
            updateStyleBgImages_2(*element, styleBasePath, log);
            handleStyleImports(*element, baseDir, log);
            return element;
        });
    html.str().swap(out);
}

void Mhtml::handleStyleImports(StringBuffer& style, XString& baseDir, LogBase& log) {
    LogContextExitor ctx(log, "handleStyleImports");
    NestingGuard nest(styleNesting);
    if (styleNesting == 1) importsLeft = kMaxImportsPerStyle;

    const std::string s = style.str();
    if (findImportOutsideComments(s, 0) == std::string::npos) return;

    std::unordered_set<std::string> seen;
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    StringBuffer address, resolved, fetchForm, sheet;
    for (;;) {
        // An import in a comment is no rule: it stays as written.
        size_t at = findImportOutsideComments(s, pos);
        if (at == std::string::npos) break;

        // Read the rule; a rule that cannot be read ends the handling here.
        std::string_view written, media;
        size_t semi = 0;
        if (!readImportRule(s, at, written, media, semi)) break;
        address.setString(written);

        // A data: or other non-address import stays as written.
        if (isVerbatimReference(address.view())) {
            out.append(s, pos, semi - pos);
            pos = semi;
            continue;
        }

        out.append(s, pos, at - pos);
        pos = semi;

        // A sheet for other media than the screen is dropped, as a link to one is.
        if (!mediaListReachesScreen(media)) {
            log.logInfo("Style sheet import for other media dropped.");
            continue;
        }

        resolved.clear();
        if (!styleSheetBaseUrl.isEmpty()) combineUrl(styleSheetBaseUrl, address, resolved, log);
        else m_doc.resolveRef(address.getString(), resolved, log);
        log.logDataQp("StyleUrlQP", resolved.getString());

        std::string key = lowerCopy(resolved.view());
        if (!seen.insert(key).second) continue;  // imported before in this text: the rule goes

        bool onChain = false;
        for (const std::string& c : importChain)
            if (ascii::equalsNoCase(c, key)) onChain = true;
        if (onChain) {
            log.logInfo("Style sheet imports itself; the import is dropped.");
            continue;
        }
        if (importChain.size() >= kMaxImportDepth || importsLeft == 0) {
            log.logInfo("Too many nested style sheet imports; the import is dropped.");
            continue;
        }
        --importsLeft;

        m_doc.fetchFormOfAddress(resolved, fetchForm, log);
        DataBuffer body;
        XString dirOut;
        if (!m_fetcher.getImage(fetchForm.getString(), body, baseDir, dirOut, log)) continue;
        sheetTextOf(body, sheet);
        sheet.appendChar('\n');

        // The sheet's own references are read against its own address: its images
        // first, then its imports (each of which does the same for itself).
        StringBuffer savedBase(styleSheetBaseUrl);
        StringBuffer savedFolder(localSheetFolderPrefix);
        const bool savedFolderFlag = styleBaseIsSheetFolder;
        StringBuffer sheetFolder;
        if (isHttpUrl(resolved.view())) {
            styleSheetBaseUrl.setString(resolved);
        } else {
            // A local sheet: its images are read from its folder, which a relative
            // address names from the folder of the text that imports it.
            styleSheetBaseUrl.clear();
            localSheetFolder(fetchForm.view(), sheetFolder);
            if (!isAbsolutePath(fetchForm.view()) && !ascii::startsWithNoCase(fetchForm.view(), "file:"))
                sheetFolder.prepend(localSheetFolderPrefix.view());
            localSheetFolderPrefix.setString(sheetFolder);
            styleBaseIsSheetFolder = true;
        }
        updateStyleBgImages_2(sheet, sheetFolder, log);
        styleBaseIsSheetFolder = savedFolderFlag;
        if (findImportOutsideComments(sheet.view(), 0) != std::string::npos) {
            importChain.push_back(key);
            // A local sheet's imports are read relative to its folder (dirOut), as
            // for a sheet that downloadStyle reads.
            handleStyleImports(sheet, dirOut, log);
            importChain.pop_back();
        }
        styleSheetBaseUrl.setString(savedBase);
        localSheetFolderPrefix.setString(savedFolder);

        // The text lands inside a STYLE element of the page.
        wrapInMedia(media, sheet);
        neutraliseStyleEndTags(sheet);
        neutralisePlaceholderTexts(sheet);
        out.append(sheet.str());
    }
    out.append(s, pos, std::string::npos);
    style.str().swap(out);
}

bool Mhtml::downloadStyle(const char* url, StringBuffer& out, XString& baseDir, LogBase& log, std::string_view media) {
    if (!url) return false;
    LogContextExitor ctx(log, "downloadStyle");
    NestingGuard nest(styleNesting);
    if (styleNesting == 1) importsLeft = kMaxImportsPerStyle;
    log.logDataUrl("urlOrFilepath", url);

    std::string_view u(url);
    StringBuffer styleBasePath;
    if (isHttpUrl(u)) {
        styleSheetBaseUrl.setString(u);
    } else {
        styleSheetBaseUrl.clear();
        localSheetFolder(u, styleBasePath);
    }

    DataBuffer body;
    XString dirOut;
    if (!m_fetcher.getImage(url, body, baseDir, dirOut, log)) return false;
    StringBuffer sheet;
    sheetTextOf(body, sheet);

    ExtPtrArray<StringBuffer> elements;
    extractStyles(sheet, false, dirOut, elements, log);
    sheet.replaceAll(kStylePlaceholder, "");

    // The sheet's own images first, then its imports, each read against its own address.
    styleBaseIsSheetFolder = true;
    updateStyleBgImages_2(sheet, styleBasePath, log);
    styleBaseIsSheetFolder = false;
    StringBuffer savedFolder(localSheetFolderPrefix);
    localSheetFolderPrefix.setString(styleBasePath);
    importChain.push_back(lowerCopy(u));
    handleStyleImports(sheet, dirOut, log);
    importChain.pop_back();
    localSheetFolderPrefix.setString(savedFolder);
    wrapInMedia(media, sheet);
    neutraliseStyleEndTags(sheet);

    StringBuffer added;
    for (size_t i = 0; i < elements.getSize(); ++i) {
        const StringBuffer* e = elements.elementAt(i);
        // A placeholder text the sheet itself held is not markup of its own.
        if (e && !e->equals(kStylePlaceholder)) added.append(*e);
    }
    added.append("\n<STYLE TYPE=\"text/css\">\n<!--\n");
    added.append(sheet);
    added.append("\n-->\n</STYLE>\n");
    neutralisePlaceholderTexts(added);
    out.append(added);
    elements.removeAllObjects();
    return true;
}

void Mhtml::addExtraStyleSheets(StringBuffer& html, XString& baseDir, LogBase& log) {
    LogContextExitor ctx(log, "addExtraStyleSheets");
    if (extraStyleSheets.isEmpty()) return;
    html.replaceFirst("</HEAD>", "</head>");
    // All sheets go before the end of the head, in list order.
    StringBuffer sheets;
    for (size_t i = 0; i < extraStyleSheets.getSize(); ++i) {
        const StringBuffer* url = extraStyleSheets.elementAt(i);
        if (!url) continue;
        StringBuffer one;
        if (!downloadStyle(url->getString(), one, baseDir, log)) continue;
        sheets.append(one);
        sheets.append("\n");
    }
    if (sheets.isEmpty()) return;
    sheets.append("</head>");
    html.replaceFirst("</head>", sheets.view());
}
