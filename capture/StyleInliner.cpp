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
#include "html/MediaList.h"
#include "capture/MhtmlFetcher.h"
#include "capture/SetAside.h"
#include "css/SheetReferences.h"
#include "html/UrlResolution.h"
#include "log/LogBase.h"
#include "base/AsciiCase.h"
#include "base/DataBuffer.h"
#include "files/Paths.h"
#include "base/StringBuffer.h"
#include "base/XString.h"

namespace {

using capturelimits::kMaxStyleBgRefs;

const char kStylePlaceholder[] = "<zidavev_style>";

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

size_t findImportOutsideComments(std::string_view s, size_t pos) { return css::ImportFinder(s).next(pos); }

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

bool isCssWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Appends text as the value of a url(...): inside the given quote, or unquoted
// (0), escaped where CSS would read it otherwise.
void appendCssUrlValue(std::string& out, std::string_view text, char quote) {
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\f') {
            out.append(c == '\n' ? "\\a " : c == '\r' ? "\\d " : "\\c ");
            continue;
        }
        const bool special = quote ? (c == quote || c == '\\')
                                   : (c == ')' || c == '(' || c == '"' || c == '\'' || c == '\\' || isCssWs(c));
        if (special) out.push_back('\\');
        out.push_back(c);
    }
}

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

    // Read where it lies: html takes the new text only once the old one is read.
    const std::string_view s = html.view();
    if (ascii::findNoCase(s, "<style") == std::string::npos && s.find(kStylePlaceholder) == std::string::npos) return;

    setaside::setAsideElements(
        html.str(), "<style", "</style>", kStylePlaceholder, styles,
        [s](size_t start) {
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
                // The final pass puts the address back when the resource does not
                // become a part, as for an image tag.
                if (m_imageRecorded) m_imageRecorded(replacement.view(), m_doc.writtenAddress(combined.view()));
            }
        }
        return true;
    };

    // Rewrites the url(...) that opens at s[open] (on the 'u'); appends to out the
    // text from `from` through its ')' and returns where the scan goes on.
    auto rewriteUrl = [&](std::string_view s, size_t from, size_t open, std::string& out) -> size_t {
        const size_t inner = open + 4;
        const css::UrlToken u = css::readUrl(s, inner);
        if (u.kind == css::UrlToken::kNone) {
            // Nothing ends it: nothing to read.
            out.append(s.substr(from, inner - from));
            return inner;
        }
        value.setString(u.value);
        value.trimWhitespace();
        if (u.kind == css::UrlToken::kGood && replacementFor(value)) {
            out.append(s.substr(from, u.valueStart - from));
            appendCssUrlValue(out, replacement.view(), u.quote);
            out.append(s.substr(u.valueEnd, u.close + 1 - u.valueEnd));
        } else {
            out.append(s.substr(from, u.close + 1 - from));
        }
        return u.close + 1;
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
    // The imports of the outermost style text, or of a local sheet, whose text no
    // walk started earlier could read, are asked for ahead.
    if (m_styleNesting == 1 || m_styleSheetBaseUrl.isEmpty())
        startImportWalk(s, m_styleSheetBaseUrl.str(), m_importChain, m_importsLeft, log);

    std::unordered_set<std::string> seen;
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    StringBuffer address, resolved, fetchForm, sheet;
    css::ImportFinder imports(s);
    for (;;) {
        // An import in a comment is no rule: it stays as written.
        size_t at = imports.next(pos);
        if (at == std::string::npos) break;

        // Read the rule; a rule that cannot be read ends the handling here.
        std::string_view written, media;
        size_t semi = 0;
        if (!css::readImportRule(s, at, written, media, semi)) break;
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
        m_importsTaken.insert(fetchForm.str());
        if (!m_fetcher.getImage(fetchForm.getString(), body, baseDir, dirOut, log)) continue;
        if (!m_fetcher.admitPartBytes(body.getSize(), log)) continue;
        sheetTextOf(body, sheet);
        body.releaseMemory();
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
    body.releaseMemory();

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
    m_fetcher.prefetchResource(url, log, [this, base, chain, like](const DataBuffer* body) {
        if (!body) return;
        StringBuffer text;
        sheetTextOf(*body, text);
        startImportWalk(text.view(), base, chain, kMaxImportsPerStyle, like);
    });
}

struct StyleInliner::ImportWalk {
    struct Node {
        enum State { kUnasked, kPending, kArrived, kFailed, kUnknown };
        std::string fetch;               // the address getImage is given
        std::string base;                // its own web address: its imports are read against it
        std::vector<std::string> chain;  // the sheets around its imports, itself last
        State state = kUnasked;
        bool uncertain = false;          // asked for before it was sure to be read
        std::vector<size_t> children;
    };
    std::vector<Node> nodes;
    std::vector<size_t> roots;
    size_t budget = 0;
    size_t uncertainOpen = 0;  // asked for unsure, not yet found to be read
    bool busy = false;
    bool again = false;
    LogNull like;
};

void StyleInliner::startImportWalk(std::string_view text, const std::string& base,
                                   const std::vector<std::string>& chain, size_t budget, const LogBase& like) {
    if (budget == 0 || findImportOutsideComments(text, 0) == std::string_view::npos) return;
    auto walk = std::make_shared<ImportWalk>();
    walk->budget = budget;
    static_cast<LogBase&>(walk->like) = like;
    walkImportsOf(*walk, text, base, chain, walk->roots);
    advanceImportWalk(walk);
}

void StyleInliner::walkImportsOf(ImportWalk& walk, std::string_view s, const std::string& base,
                                 const std::vector<std::string>& chain, std::vector<size_t>& out) {
    // Too deep: handleStyleImports drops every import here without counting it.
    if (chain.size() >= kMaxImportDepth) return;
    LogNull quiet;
    std::unordered_set<std::string> seen;
    StringBuffer baseUrl(base), address, resolved, fetchForm;
    size_t pos = 0;
    css::ImportFinder imports(s);
    for (;;) {
        size_t at = imports.next(pos);
        if (at == std::string_view::npos) break;
        std::string_view written, media;
        size_t semi = 0;
        if (!css::readImportRule(s, at, written, media, semi)) break;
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
        m_doc.fetchFormOfAddress(resolved, fetchForm, quiet);
        ImportWalk::Node node;
        node.fetch = fetchForm.str();
        node.base = isHttpUrl(resolved.view()) ? resolved.str() : std::string();
        node.chain = chain;
        node.chain.push_back(std::move(key));
        // A local sheet is read only when its turn comes; what it imports is not
        // known before.
        if (!isHttpUrl(fetchForm.view()) || node.base.empty()) node.state = ImportWalk::Node::kUnknown;
        out.push_back(walk.nodes.size());
        walk.nodes.push_back(std::move(node));
    }
}

void StyleInliner::advanceImportWalk(const std::shared_ptr<ImportWalk>& walk) {
    using Node = ImportWalk::Node;
    ImportWalk& w = *walk;
    // An answer that comes while the tree is gone through (a GET that ends at once)
    // has it gone through again.
    if (w.busy) {
        w.again = true;
        return;
    }
    w.busy = true;
    do {
        w.again = false;
        // Each sheet in reading order takes one from the budget. Once a sheet whose
        // imports are not known yet has been passed, the later ones are only perhaps
        // read: their place counts at least the sheets before them.
        size_t used = 0;
        bool unsure = false;
        bool stop = false;
        std::vector<std::vector<size_t>> stack{w.roots};
        std::vector<size_t> next{0};
        while (!stack.empty() && !stop) {
            if (next.back() >= stack.back().size()) {
                stack.pop_back();
                next.pop_back();
                continue;
            }
            const size_t i = stack.back()[next.back()++];
            if (used >= w.budget) break;
            ++used;
            Node& n = w.nodes[i];
            if (!unsure && n.uncertain) {
                // Now sure to be read.
                n.uncertain = false;
                --w.uncertainOpen;
            }
            switch (n.state) {
                case Node::kArrived:
                    if (!n.children.empty()) {
                        stack.push_back(n.children);
                        next.push_back(0);
                    }
                    break;
                case Node::kFailed:
                    break;  // read as failed: it imports nothing
                case Node::kPending:
                case Node::kUnknown:
                    unsure = true;
                    break;
                case Node::kUnasked: {
                    if (m_importsTaken.count(n.fetch)) {
                        // Already fetched by the reading itself; what it imports here
                        // is read then.
                        n.state = Node::kUnknown;
                        unsure = true;
                        break;
                    }
                    if (unsure) {
                        if (w.uncertainOpen >= capturelimits::kMaxUncertainImportsAhead) {
                            stop = true;
                            break;
                        }
                        n.uncertain = true;
                        ++w.uncertainOpen;
                    }
                    n.state = Node::kPending;
                    unsure = true;
                    const std::string fetch = n.fetch;
                    m_fetcher.prefetchResource(fetch.c_str(), w.like, [this, walk, i](const DataBuffer* body) {
                        Node& arrived = walk->nodes[i];
                        if (!body) {
                            arrived.state = Node::kFailed;
                        } else {
                            arrived.state = Node::kArrived;
                            StringBuffer text;
                            sheetTextOf(*body, text);
                            const std::string base = arrived.base;
                            const std::vector<std::string> chain = arrived.chain;
                            std::vector<size_t> children;
                            walkImportsOf(*walk, text.view(), base, chain, children);
                            walk->nodes[i].children = std::move(children);
                        }
                        advanceImportWalk(walk);
                    });
                    break;
                }
            }
        }
    } while (w.again);
    w.busy = false;
}
