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
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "capture/CaptureLimits.h"
#include "base/ExtPtrArray.h"
#include "base/StringBuffer.h"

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
    // Its name is the log context it opens: a style text's background images.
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

    // Called with "cid:" and a Content-ID written for a style image, and the address
    // the document gives it, so that the address can be put back when the image does
    // not become a part.
    void setImageRecorder(std::function<void(std::string_view cidKey, std::string_view address)> recorder) {
        m_imageRecorded = std::move(recorder);
    }

    // A capture starts or ends (nothing asked for ahead is left): forgets the imported
    // sheets fetched.
    void forgetImportsTaken() { m_importsTaken.clear(); }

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
    // The imports of one style text asked for ahead of time, as a tree in the order
    // handleStyleImports reads them (depth first, drawing on one budget).
    struct ImportWalk;
    // Starts asking ahead for the sheets the @import rules of text will fetch, with
    // handleStyleImports's own filters: base is the address they are read against
    // (empty: the document's), chain the sheets being imported (lower case), budget
    // the imports still allowed. The sheets asked for are those the reading takes,
    // but for at most kMaxUncertainImportsAhead asked before it is sure.
    void startImportWalk(std::string_view text, const std::string& base, const std::vector<std::string>& chain,
                         size_t budget, const LogBase& like);
    // The imports of text as handleStyleImports reads them, added to the walk as new
    // nodes (their indices into out).
    void walkImportsOf(ImportWalk& walk, std::string_view text, const std::string& base,
                       const std::vector<std::string>& chain, std::vector<size_t>& out);
    // Goes through the walk's tree in reading order and asks for what may be asked.
    void advanceImportWalk(const std::shared_ptr<ImportWalk>& walk);

    DocumentState& m_doc;
    MhtmlFetcher& m_fetcher;
    const CaptureOptions& m_options;

    std::vector<std::string> m_importChain;
    // Addresses of imported sheets handleStyleImports has fetched: a walk never asks
    // for one of them again.
    std::unordered_set<std::string> m_importsTaken;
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
    std::function<void(std::string_view, std::string_view)> m_imageRecorded;
};
