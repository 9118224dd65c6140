// Style sheets travel inside the HTML part: style elements are set aside behind
// placeholders while the reference passes run (their @import rules replaced by the
// imported text, their background images rewritten), and fetched sheets come into
// the page as STYLE elements processed the same way.
#include "capture/StyleInliner.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "capture/CaptureOptions.h"
#include "capture/DocumentState.h"
#include "capture/HtmlHelpers.h"
#include "capture/MhtmlFetcher.h"
#include "capture/SetAside.h"
#include "capture/UrlResolution.h"
#include "log/LogBase.h"
#include "platform/AsciiCase.h"
#include "platform/DataBuffer.h"
#include "platform/FileSys.h"
#include "platform/StringBuffer.h"
#include "platform/XString.h"

namespace {

using capturelimits::kMaxStyleBgRefs;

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

// Finds the "@import" rules of a style text that stand outside its comments, front
// to back. The next "@import" and the next comment opener found are kept, so that
// the text is searched once in all, not to its end for every rule.
class ImportFinder {
public:
    explicit ImportFinder(std::string_view s) : m_s(s) {}

    // The next "@import" at or after pos outside comments; npos when none. pos is
    // outside any comment (the start of the text, or the end of a rule) and never
    // before the pos of an earlier call.
    size_t next(size_t pos) {
        for (;;) {
            const size_t at = m_import.from(pos, [&](size_t p) { return ascii::findNoCase(m_s, "@import", p); });
            if (at == std::string_view::npos) return at;
            const size_t open = m_open.from(pos, [&](size_t p) { return m_s.find("/*", p); });
            if (open == std::string_view::npos || open > at) return at;
            size_t close = m_s.find("*/", open + 2);
            if (close == std::string_view::npos) return std::string_view::npos;
            pos = close + 2;
        }
    }

private:
    // The first match at or after a position, searched again only once the position
    // has passed it.
    struct NextMatch {
        bool known = false;
        size_t searchedFrom = 0;
        size_t at = std::string_view::npos;
        template <typename Search>
        size_t from(size_t pos, Search search) {
            if (!known || pos < searchedFrom || (at != std::string_view::npos && pos > at)) {
                at = search(pos);
                searchedFrom = pos;
                known = true;
            }
            return at;
        }
    };

    std::string_view m_s;
    NextMatch m_import;
    NextMatch m_open;
};

size_t findImportOutsideComments(std::string_view s, size_t pos) { return ImportFinder(s).next(pos); }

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

// A character that continues a CSS name: before "background" it makes the word
// part of another name.
bool isNameChar(char c) { return ascii::isAlnum(c) || c == '-' || c == '_'; }

size_t skipWs(std::string_view s, size_t i) {
    while (i < s.size() && ascii::isSpace(s[i])) ++i;
    return i;
}

// Counts the nesting of style handling so that the import budget is refilled only
// by the outermost call.
struct NestingGuard {
    int& depth;
    explicit NestingGuard(int& d) : depth(d) { ++depth; }
    ~NestingGuard() { --depth; }
};

// While the text of a sheet fetched over the network is read, nothing it names is
// read from a local file.
class NetworkSheetScope {
public:
    NetworkSheetScope(DocumentState& doc, bool fromNetwork) : m_doc(doc), m_on(fromNetwork) {
        if (m_on) m_doc.enterNetworkSheet();
    }
    ~NetworkSheetScope() {
        if (m_on) m_doc.leaveNetworkSheet();
    }
    NetworkSheetScope(const NetworkSheetScope&) = delete;
    NetworkSheetScope& operator=(const NetworkSheetScope&) = delete;

private:
    DocumentState& m_doc;
    bool m_on;
};

}  // namespace

StyleInliner::StyleInliner(DocumentState& doc, MhtmlFetcher& fetcher, const CaptureOptions& options)
    : m_doc(doc), m_fetcher(fetcher), m_options(options) {}

void StyleInliner::extractStyles(StringBuffer& html, bool setBase, XString& baseDir, ExtPtrArray<StringBuffer>& styles,
                          LogBase& log) {
    LogContextExitor ctx(log, "extractStyles");
    if (setBase && baseDir.isEmpty()) {
        // A web document's base is its whole address; anything else a folder.
        m_styleSheetBaseUrl.setString(m_doc.getBaseUrl());
        if (!isHttpUrl(m_styleSheetBaseUrl.view()) && m_styleSheetBaseUrl.lastChar() != '/')
            m_styleSheetBaseUrl.appendChar('/');
    } else if (setBase) {
        // A local document: its style text is read relative to its folder, never
        // against the address a sheet of an earlier document left behind.
        m_styleSheetBaseUrl.clear();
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

void StyleInliner::updateStyleBgImages_2(StringBuffer& style, StringBuffer& styleBasePath, LogBase& log) {
    LogContextExitor ctx(log, "updateStyleBgImages_2");
    style.replaceAll("BACKGROUND-IMAGE", "background-image");
    style.replaceAll("background: url(", "background:url(");

    int handled = 0;
    StringBuffer value, combined, fetchForm, cid, replacement;

    // The replacement of one url(...) value, recording the resource when it goes into
    // the archive. False when the value stays exactly as written.
    auto replacementFor = [&](const StringBuffer& v) -> bool {
        LogContextExitor one(log, "updateStyleBgImages2_2");
        if (v.isEmpty() || isVerbatimReference(v.view())) return false;
        combined.clear();
        bool isCid = v.beginsWithNoCase("cid:");
        if (!m_styleSheetBaseUrl.isEmpty()) {
            if (isCid) combined.setString(v);
            else combineUrl(m_styleSheetBaseUrl, v, combined, log);
            log.logDataUrl("combinedBgUrl", combined.getString());
        } else if (!styleBasePath.isEmpty()) {
            bool relative = !isCid && v.charAt(0) != '/' && v.charAt(0) != '\\' && !v.containsChar(':');
            if (m_styleBaseIsSheetFolder && relative) combined.setString(styleBasePath);
            combined.append(v);
            if (!isCid) log.logData("combinedBgPath2", combined.getString());
        } else if (v.charAt(0) == '/') {
            combineUrl(m_doc.getBaseUrl(), v, combined, log);
            log.logDataUrl("combinedBgUrl_1", combined.getString());
        } else {
            combined.setString(v);
            log.logDataUrl("combinedBgUrl_2", combined.getString());
        }
        m_doc.fetchFormOfAddress(combined, fetchForm, log);
        if (m_doc.keepsLocalReference(fetchForm.getString(), log)) return false;
        replacement.setString(combined);
        if (m_options.isToBeEmbedded(fetchForm.getString()) && !fetchForm.beginsWithNoCase("cid:")) {
            cid.clear();
            m_doc.getCidForUrl(fetchForm.getString(), cid);
            if (m_options.useCids && !cid.isEmpty()) {
                replacement.setString("cid:");
                replacement.append(cid);
            }
        }
        return true;
    };

    // Rewrites the url(...) that opens at s[open] (on the 'u'); appends to out the
    // text from `from` through its ')' and returns where the scan goes on.
    auto rewriteUrl = [&](std::string_view s, size_t from, size_t open, std::string& out) -> size_t {
        size_t inner = open + 4;
        size_t close = s.find(')', inner);
        if (close == std::string_view::npos) {
            // No ')': nothing to read.
            out.append(s.substr(from, inner - from));
            return inner;
        }
        std::string_view raw = s.substr(inner, close - inner);
        value.clear();
        for (char c : raw)
            if (c != '"') value.appendChar(c);
        if (value.getSize() >= 2 && value.charAt(0) == '\'' && value.lastChar() == '\'') {
            value.shorten(1);
            value.removeRange(0, 1);
        }
        value.trimWhitespace();
        out.append(s.substr(from, inner - from));
        size_t at = value.isEmpty() ? std::string_view::npos : raw.find(value.view());
        if (at != std::string_view::npos && replacementFor(value)) {
            out.append(raw.substr(0, at));
            out.append(replacement.view());
            out.append(raw.substr(at + value.getSize()));
        } else {
            out.append(raw);
        }
        out.push_back(')');
        return close + 1;
    };

    // Every url(...) in the value that starts at s[q], up to the ';' or '}' that ends
    // it; appends to out from pos and returns where the text is taken up again.
    auto rewriteValue = [&](std::string_view s, size_t pos, size_t q, std::string& out) -> size_t {
        while (handled < kMaxStyleBgRefs) {
            size_t u = ascii::findNoCase(s, "url(", q);
            size_t e = s.find_first_of(";}", q);
            if (u == std::string_view::npos || (e != std::string_view::npos && e < u)) break;
            ++handled;
            pos = q = rewriteUrl(s, pos, u, out);
        }
        return pos;
    };

    // Long forms first, in the order they stand, then the short forms. A name that
    // is no property (a class name, a word in a comment) and a value without url(...)
    // (a colour) are passed over: the scan goes on to the next one.
    auto scanProperty = [&](std::string_view name, bool shortForm) {
        std::string_view s = style.view();
        std::string out;
        out.reserve(s.size() + 256);
        size_t pos = 0;
        size_t from = 0;
        while (handled < kMaxStyleBgRefs) {
            size_t p = ascii::findNoCase(s, name, from);
            if (p == std::string_view::npos) break;
            size_t q = p + name.size();
            from = q;
            // Another background property, or the name inside a longer word.
            if (shortForm && q < s.size() && s[q] == '-') continue;
            if (p > 0 && isNameChar(s[p - 1])) continue;
            q = skipWs(s, q);
            if (q >= s.size() || s[q] != ':') continue;
            from = rewriteValue(s, pos, skipWs(s, q + 1), out);
            if (from != pos) pos = from;
            else from = q + 1;
        }
        out.append(s.substr(pos));
        style.str().swap(out);
    };
    scanProperty("background-image", false);
    scanProperty("background", true);
}

void StyleInliner::handleStyleImports(StringBuffer& style, XString& baseDir, LogBase& log) {
    LogContextExitor ctx(log, "handleStyleImports");
    NestingGuard nest(m_styleNesting);
    if (m_styleNesting == 1) m_importsLeft = kMaxImportsPerStyle;

    const std::string s = style.str();
    if (findImportOutsideComments(s, 0) == std::string::npos) return;
    prefetchImports(s, m_styleSheetBaseUrl.str(), m_importChain, m_importsLeft, log);

    std::unordered_set<std::string> seen;
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    StringBuffer address, resolved, fetchForm, sheet;
    ImportFinder imports(s);
    for (;;) {
        // An import in a comment is no rule: it stays as written.
        size_t at = imports.next(pos);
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
        if (!m_styleSheetBaseUrl.isEmpty()) combineUrl(m_styleSheetBaseUrl, address, resolved, log);
        else m_doc.resolveRef(address.getString(), resolved, log);
        log.logDataQp("StyleUrlQP", resolved.getString());

        std::string key = lowerCopy(resolved.view());
        if (!seen.insert(key).second) continue;  // imported before in this text: the rule goes

        bool onChain = false;
        for (const std::string& c : m_importChain)
            if (ascii::equalsNoCase(c, key)) onChain = true;
        if (onChain) {
            log.logInfo("Style sheet imports itself; the import is dropped.");
            continue;
        }
        if (m_importChain.size() >= kMaxImportDepth || m_importsLeft == 0) {
            log.logInfo("Too many nested style sheet imports; the import is dropped.");
            continue;
        }
        --m_importsLeft;

        m_doc.fetchFormOfAddress(resolved, fetchForm, log);
        DataBuffer body;
        XString dirOut;
        if (!m_fetcher.getImage(fetchForm.getString(), body, baseDir, dirOut, log)) continue;
        if (!m_fetcher.admitPartBytes(body.getSize(), log)) continue;
        sheetTextOf(body, sheet);
        std::vector<unsigned char>().swap(body.bytes());
        sheet.appendChar('\n');

        // The sheet's own references are read against its own address: its images
        // first, then its imports (each of which does the same for itself).
        StringBuffer savedBase(m_styleSheetBaseUrl);
        StringBuffer savedFolder(m_localSheetFolderPrefix);
        const bool savedFolderFlag = m_styleBaseIsSheetFolder;
        StringBuffer sheetFolder;
        NetworkSheetScope fromNetwork(m_doc, isHttpUrl(fetchForm.view()));
        if (isHttpUrl(resolved.view())) {
            m_styleSheetBaseUrl.setString(resolved);
        } else {
            // A local sheet: its images are read from its folder, which a relative
            // address names from the folder of the text that imports it.
            m_styleSheetBaseUrl.clear();
            localSheetFolder(fetchForm.view(), sheetFolder);
            if (!isAbsolutePath(fetchForm.view()) && !ascii::startsWithNoCase(fetchForm.view(), "file:"))
                sheetFolder.prepend(m_localSheetFolderPrefix.view());
            m_localSheetFolderPrefix.setString(sheetFolder);
            m_styleBaseIsSheetFolder = true;
        }
        updateStyleBgImages_2(sheet, sheetFolder, log);
        m_styleBaseIsSheetFolder = savedFolderFlag;
        if (findImportOutsideComments(sheet.view(), 0) != std::string::npos) {
            m_importChain.push_back(key);
            // A local sheet's imports are read relative to its folder (dirOut), as
            // for a sheet that downloadStyle reads.
            handleStyleImports(sheet, dirOut, log);
            m_importChain.pop_back();
        }
        m_styleSheetBaseUrl.setString(savedBase);
        m_localSheetFolderPrefix.setString(savedFolder);

        // The text lands inside a STYLE element of the page.
        wrapInMedia(media, sheet);
        neutraliseStyleEndTags(sheet);
        neutralisePlaceholderTexts(sheet);
        out.append(sheet.str());
    }
    out.append(s, pos, std::string::npos);
    style.str().swap(out);
}

bool StyleInliner::downloadStyle(const char* url, StringBuffer& out, XString& baseDir, LogBase& log, std::string_view media) {
    if (!url) return false;
    LogContextExitor ctx(log, "downloadStyle");
    NestingGuard nest(m_styleNesting);
    if (m_styleNesting == 1) m_importsLeft = kMaxImportsPerStyle;
    log.logDataUrl("urlOrFilepath", url);

    std::string_view u(url);
    StringBuffer styleBasePath;
    if (isHttpUrl(u)) {
        m_styleSheetBaseUrl.setString(u);
    } else {
        m_styleSheetBaseUrl.clear();
        localSheetFolder(u, styleBasePath);
    }

    DataBuffer body;
    XString dirOut;
    if (!m_fetcher.getImage(url, body, baseDir, dirOut, log)) return false;
    if (!m_fetcher.admitPartBytes(body.getSize(), log)) return false;
    NetworkSheetScope fromNetwork(m_doc, isHttpUrl(u));
    StringBuffer sheet;
    sheetTextOf(body, sheet);
    std::vector<unsigned char>().swap(body.bytes());

    ExtPtrArray<StringBuffer> elements;
    extractStyles(sheet, false, dirOut, elements, log);
    sheet.replaceAll(kStylePlaceholder, "");

    // The sheet's own images first, then its imports, each read against its own address.
    m_styleBaseIsSheetFolder = true;
    updateStyleBgImages_2(sheet, styleBasePath, log);
    m_styleBaseIsSheetFolder = false;
    StringBuffer savedFolder(m_localSheetFolderPrefix);
    m_localSheetFolderPrefix.setString(styleBasePath);
    m_importChain.push_back(lowerCopy(u));
    handleStyleImports(sheet, dirOut, log);
    m_importChain.pop_back();
    m_localSheetFolderPrefix.setString(savedFolder);
    wrapInMedia(media, sheet);
    neutraliseStyleEndTags(sheet);

    // Appended to out piece by piece, with no copy of the whole. No placeholder text
    // can span two pieces: the wrapper lines begin and end with a line end, and an
    // element ends with '>'.
    StringBuffer added;
    for (size_t i = 0; i < elements.getSize(); ++i) {
        const StringBuffer* e = elements.elementAt(i);
        // A placeholder text the sheet itself held is not markup of its own.
        if (e && !e->equals(kStylePlaceholder)) added.append(*e);
    }
    elements.removeAllObjects();
    added.append("\n<STYLE TYPE=\"text/css\">\n<!--\n");
    neutralisePlaceholderTexts(added);
    out.append(added);
    neutralisePlaceholderTexts(sheet);
    out.append(sheet);
    std::string().swap(sheet.str());
    out.append("\n-->\n</STYLE>\n");
    return true;
}

void StyleInliner::addExtraStyleSheets(StringBuffer& html, XString& baseDir, LogBase& log) {
    LogContextExitor ctx(log, "addExtraStyleSheets");
    if (m_options.extraStyleSheets.empty()) return;
    html.replaceFirst("</HEAD>", "</head>");
    // All sheets go before the end of the head, in list order.
    StringBuffer sheets;
    for (const std::string& url : m_options.extraStyleSheets) prefetchSheet(url.c_str(), log);
    for (const std::string& url : m_options.extraStyleSheets) {
        StringBuffer one;
        if (!downloadStyle(url.c_str(), one, baseDir, log)) continue;
        sheets.append(one);
        sheets.append("\n");
    }
    if (sheets.isEmpty()) return;
    sheets.append("</head>");
    html.replaceFirst("</head>", sheets.view());
}

void StyleInliner::prefetchSheet(const char* url, const LogBase& log) {
    if (!url || !isHttpUrl(url)) return;
    // downloadStyle reads the sheet's imports against its address, with the sheet
    // on the chain and a full budget.
    std::string base(url);
    std::vector<std::string> chain{lowerCopy(base)};
    LogNull like;
    static_cast<LogBase&>(like) = log;
    m_fetcher.prefetchResource(url, log, [this, base, chain, like](const DataBuffer& body) {
        StringBuffer text;
        sheetTextOf(body, text);
        prefetchImports(text.view(), base, chain, kMaxImportsPerStyle, like);
    });
}

void StyleInliner::prefetchImports(std::string_view s, const std::string& base,
                                   const std::vector<std::string>& chain, size_t budget, const LogBase& log) {
    if (chain.size() >= kMaxImportDepth) return;
    LogNull quiet;
    LogNull like;
    static_cast<LogBase&>(like) = log;
    std::unordered_set<std::string> seen;
    StringBuffer baseUrl(base), address, resolved, fetchForm;
    size_t pos = 0;
    size_t asked = 0;
    ImportFinder imports(s);
    for (;;) {
        size_t at = imports.next(pos);
        if (at == std::string_view::npos) break;
        std::string_view written, media;
        size_t semi = 0;
        if (!readImportRule(s, at, written, media, semi)) break;
        pos = semi;
        address.setString(written);
        if (isVerbatimReference(address.view()) || !mediaListReachesScreen(media)) continue;
        resolved.clear();
        if (!baseUrl.isEmpty()) combineUrl(baseUrl, address, resolved, quiet);
        else m_doc.resolveRef(address.getString(), resolved, quiet);
        std::string key = lowerCopy(resolved.view());
        if (!seen.insert(key).second) continue;
        bool onChain = false;
        for (const std::string& c : chain)
            if (ascii::equalsNoCase(c, key)) onChain = true;
        if (onChain) continue;
        // Imports of the sheets before this one draw on the same budget; only those
        // surely within it are asked for.
        if (asked >= budget) break;
        ++asked;
        m_doc.fetchFormOfAddress(resolved, fetchForm, quiet);
        if (!isHttpUrl(fetchForm.view())) continue;
        std::string sheetBase = isHttpUrl(resolved.view()) ? resolved.str() : std::string();
        std::vector<std::string> sheetChain(chain);
        sheetChain.push_back(key);
        m_fetcher.prefetchResource(fetchForm.getString(), like,
                                   [this, sheetBase, sheetChain, like](const DataBuffer& body) {
                                       if (sheetBase.empty()) return;
                                       StringBuffer text;
                                       sheetTextOf(body, text);
                                       prefetchImports(text.view(), sheetBase, sheetChain, kMaxImportsPerStyle, like);
                                   });
    }
}
