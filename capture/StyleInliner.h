// Style sheets travel inside the HTML part. The inliner sets a page's style elements
// aside (their @import rules replaced by the imported text, their background images
// rewritten), fetches linked and extra sheets into STYLE elements processed the same
// way, and keeps what that needs between calls: the chain of sheets being imported,
// the import budget, and the address (or local folder) a sheet's references are read
// against.
//
// The methods open log contexts of their own names (extractStyles,
// handleStyleImports, downloadStyle, updateStyleBgImages_2, ...): the log shows them.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "capture/CaptureLimits.h"
#include "platform/ExtPtrArray.h"
#include "platform/StringBuffer.h"

struct CaptureOptions;
class DocumentState;
class LogBase;
class MhtmlFetcher;
class XString;

class StyleInliner {
public:
    // References are resolved and recorded in doc, sheets fetched through fetcher,
    // images embedded and labelled as options say.
    StyleInliner(DocumentState& doc, MhtmlFetcher& fetcher, const CaptureOptions& options);
    StyleInliner(const StyleInliner&) = delete;
    StyleInliner& operator=(const StyleInliner&) = delete;

    // Sets every style element of html aside behind a placeholder; styles receives
    // the elements, processed. With setBase the sheet base address is the document's
    // (a web document), or none (a local document, read relative to baseDir).
    void extractStyles(StringBuffer& html, bool setBase, XString& baseDir, ExtPtrArray<StringBuffer>& styles,
                       LogBase& log);
    // Rewrites the url(...) references after background-image and background in a
    // style text. styleBasePath: a local folder the references are read from when no
    // style-sheet base address is set.
    void updateStyleBgImages_2(StringBuffer& style, StringBuffer& styleBasePath, LogBase& log);
    // Replaces every @import rule of a style text by the imported sheet's text, or
    // removes it (a sheet that cannot be fetched, a repeat, a cycle, too deep).
    void handleStyleImports(StringBuffer& style, XString& baseDir, LogBase& log);
    // Fetches a sheet and appends it to out as a STYLE element, processed. False when
    // it could not be fetched. A media list other than "all" wraps the sheet's text in
    // an @media rule, so that it applies only where the link that named it applies.
    bool downloadStyle(const char* url, StringBuffer& out, XString& baseDir, LogBase& log,
                       std::string_view media = {});
    // Asks the fetcher ahead of time for a sheet that downloadStyle will fetch next
    // (sheets are asked for together, then taken one after another); as soon as its
    // text arrives, the sheets it imports are asked for in turn, and theirs.
    void prefetchSheet(const char* url, const LogBase& log);

    // Fetches the extra sheets of the options and puts them, in list order, before
    // the end of the head.
    void addExtraStyleSheets(StringBuffer& html, XString& baseDir, LogBase& log);

    // The address relative references of style text are read against (empty: none,
    // a local folder applies).
    const StringBuffer& styleSheetBaseUrl() const { return m_styleSheetBaseUrl; }
    void setStyleSheetBaseUrl(std::string_view url) { m_styleSheetBaseUrl.setString(url); }
    // Sheets whose imports are being handled, outermost first: an import of one of
    // them is a cycle and is dropped, and no import goes deeper than kMaxImportDepth.
    size_t importDepth() const { return m_importChain.size(); }
    void pushImport(std::string_view sheet) { m_importChain.emplace_back(sheet); }
    void popImport() { m_importChain.pop_back(); }

    static constexpr size_t kMaxImportDepth = capturelimits::kMaxImportDepth;
    // Sheets an outermost style text may still pull in through imports, nested ones
    // included; refilled when the outermost handling starts.
    static constexpr size_t kMaxImportsPerStyle = capturelimits::kMaxImportsPerStyle;

private:
    // Asks ahead of time for the sheets the @import rules of text will fetch, with
    // handleStyleImports's own filters: base is the address they are read against
    // (empty: the document's), chain the sheets being imported (lower case), budget
    // the imports still allowed. Each one asked for does the same for its own
    // imports when its text arrives.
    void prefetchImports(std::string_view text, const std::string& base, const std::vector<std::string>& chain,
                         size_t budget, const LogBase& like);

    DocumentState& m_doc;
    MhtmlFetcher& m_fetcher;
    const CaptureOptions& m_options;

    std::vector<std::string> m_importChain;
    size_t m_importsLeft = kMaxImportsPerStyle;
    int m_styleNesting = 0;
    // Set while a fetched local sheet's own text is rewritten: its relative image
    // references are then read from the sheet's folder (styleBasePath), since the
    // text moves into the page.
    bool m_styleBaseIsSheetFolder = false;
    // The folder, as the page names it, of the local sheet whose imports are being
    // handled (empty for the page's own style text): a relative import in it names
    // a sheet from there.
    StringBuffer m_localSheetFolderPrefix;
    StringBuffer m_styleSheetBaseUrl;
};
