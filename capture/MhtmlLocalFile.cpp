// Capturing a page that is a file on disk: loading it (UTF-16 pages become UTF-8),
// the folder its relative references are read from, the expansion of server-side
// include directives, then the same conversion as for a web page.
//
// Nothing here changes the process's current directory: every document carries its
// own folder (baseDir) down the conversion, and a local frame gets its own.
#include "capture/Mhtml.h"
#include "capture/MhtOutput.h"

#include <algorithm>
#include <string>
#include <vector>

#include "capture/CaptureLimits.h"
#include "html/AttributeValues.h"
#include "html/TagCleaning.h"
#include "html/UrlResolution.h"
#include "log/LogBase.h"
#include "base/AsciiCase.h"
#include "text/Charset.h"
#include "files/BufferLoaders.h"
#include "files/FileRead.h"
#include "files/Paths.h"
#include "base/ParseEngine.h"
#include "base/XString.h"
#include "http/HttpControl.h"

namespace {

const char kIncludeMarker[] = "<!--#include";
constexpr size_t kIncludeMarkerLen = sizeof(kIncludeMarker) - 1;

using capturelimits::kMaxIncludeDepth;
using capturelimits::kMaxIncludedBytes;
using capturelimits::kMaxIncludeFiles;

// What is left of the page's include bounds, shared by every level, and where the
// files read are noted (nowhere when null).
struct IncludeBudget {
    size_t filesLeft = kMaxIncludeFiles;
    size_t bytesLeft = kMaxIncludedBytes;
    DocumentState* filesRead = nullptr;
};

// A leading "file:" form taken off a folder text. The slash that begins an absolute
// path stays: "file:///a/b" and "file:/a/b" give "/a/b", "file://a/b" gives "a/b".
void stripFileScheme(StringBuffer& dir) {
    if (dir.beginsWithNoCase("file://")) dir.removeRange(0, 7);
    else if (dir.beginsWithNoCase("file:")) dir.removeRange(0, 5);
}

// One expansion level. chain holds the full paths of the files whose text is being
// expanded around this one (the page's own first).
void expandIncludes(StringBuffer& text, XString& baseDir, LogBase& log, std::vector<std::string>& chain,
                    IncludeBudget& budget) {
    LogContextExitor ctx(log, "processIncludes");
    if (text.containsNoCase("<!--#exec")) {
        // A directive that would run a command is never honoured.
        log.logInfo("Server-side #exec directive ignored: it stays in the page as a comment.");
    }
    if (!text.containsNoCase(kIncludeMarker)) return;

    text.replaceAll("<!--#INCLUDE", kIncludeMarker);
    // The cursor reads the text where it lies, moved out of the way of the text
    // rebuilt in its place.
    std::string source;
    source.swap(text.str());
    text.str().reserve(source.size());
    ParseEngine cursor(source);

    // Once no "-->" follows some position, none follows any later one: the
    // directives after it are known to be unclosed without searching the rest of
    // the text again, so the expansion stays linear in the page's size.
    size_t noCloseFrom = std::string_view::npos;

    StringBuffer directive, cleaned, fileName, fullPath, included;
    while (cursor.captureThroughNoCase(kIncludeMarker, text)) {
        // The directive starts at the marker again.
        text.shorten(kIncludeMarkerLen);
        cursor.back(kIncludeMarkerLen);

        directive.clear();
        if (cursor.pos() >= noCloseFrom || !cursor.captureThroughNoCase("-->", directive)) {
            if (cursor.pos() < noCloseFrom) noCloseFrom = cursor.pos();
            // Not closed: the text stays as written, up to the next '>'.
            cursor.captureUntilChar('>', text);
            continue;
        }
        log.logDataSb("ssinclude", directive);
        cleanTagText(directive.view(), cleaned, nullptr);
        fileName.clear();
        getAttributeValue(cleaned.view(), "file", fileName);
        log.logDataSb("filename", fileName);

        fullPath.setString(combineDirAndPath(baseDir.utf8(), fileName.view()));
        log.logDataSb("loadingIncludeFile", fullPath);

        const std::string key = getFullPath(fullPath.view());
        if (std::find(chain.begin(), chain.end(), key) != chain.end()) {
            log.logError("Include file is already being included; it is not included again.");
            continue;
        }
        if (chain.size() > kMaxIncludeDepth) {
            log.logError("Include files are nested too deeply; this one is not included.");
            continue;
        }
        if (budget.filesLeft == 0) {
            log.logError("The page includes too many files; this one is not included.");
            log.logDataLong("maxIncludeFiles", static_cast<int32_t>(kMaxIncludeFiles));
            continue;
        }

        included.clear();
        FileIdentity readFrom;
        if (!loadTextFile(fullPath.getString(), included, &log, &readFrom)) continue;  // the directive vanishes
        if (budget.filesRead) budget.filesRead->noteLocalFileRead(readFrom, fullPath.view());
        --budget.filesLeft;
        if (included.getSize() > budget.bytesLeft) {
            log.logError("The page's include files are too large altogether; this one is not included.");
            log.logDataInt64("maxIncludedBytes", static_cast<int64_t>(kMaxIncludedBytes));
            continue;
        }
        // Every byte an expansion adds comes from a file charged here, so the page
        // grows by at most the bound.
        budget.bytesLeft -= included.getSize();
        chain.push_back(key);
        expandIncludes(included, baseDir, log, chain, budget);
        chain.pop_back();
        text.append(included);
    }
    cursor.captureRest(text);
}

// For the length of a local capture: the document state knows the page is a file,
// and every resource is referenced by its Content-ID (a browser loads no file:
// address from inside an archive, but finds any part by "cid:"). The settings the
// component handed over are back as they were afterwards.
class LocalCaptureScope {
public:
    LocalCaptureScope(DocumentState& doc, CaptureOptions& options)
        : m_doc(doc), m_options(options), m_savedUseCids(options.useCids) {
        m_doc.setLocalCapture(true);
        m_options.useCids = true;
    }
    ~LocalCaptureScope() {
        m_options.useCids = m_savedUseCids;
        m_doc.setLocalCapture(false);
        m_doc.setPageFileAddress("");
    }
    LocalCaptureScope(const LocalCaptureScope&) = delete;
    LocalCaptureScope& operator=(const LocalCaptureScope&) = delete;

private:
    DocumentState& m_doc;
    CaptureOptions& m_options;
    bool m_savedUseCids;
};

}  // namespace

bool Mhtml::convertFileUtf8(const char* path, const char* baseUrl, StringBuffer& out, LogBase& log) {
    MhtOutput archive;
    const bool ok = convertFileUtf8(path, baseUrl, archive, log);
    archive.appendTo(out, log);
    return ok;
}

bool Mhtml::convertFileUtf8(const char* path, const char* baseUrl, MhtOutput& out, LogBase& log) {
    LogContextExitor ctx(log, "convertFileUtf8");
    return convertFileUtf8_2(path, baseUrl, out, log);
}

bool Mhtml::convertFileUtf8_2(const char* path, const char* baseUrl, MhtOutput& out, LogBase& log) {
    LogContextExitor ctx(log, "convertFileUtf8_2");
    if (!path) path = "";
    if (!baseUrl) baseUrl = "";

    m_doc.setPageUrl("");
    m_doc.resetContextStack();
    m_doc.clearLocalFilesRead();
    // A login from the address of an earlier web page serves that page only.
    m_fetcher.httpControl().m_addressLogin.clear();
    m_fetcher.httpControl().m_addressPassword.clear();
    log.logData("filename", path);
    m_doc.setLocalPage(true);

    StringBuffer filePath(path);
    filePath.trimWhitespace();
    filePath.replaceChar('\\', '/');

    // The folder of the page; a page in the root folder has "/".
    StringBuffer baseDir;
    size_t slash = filePath.findLastChar('/');
    if (slash == StringBuffer::npos) baseDir.setString("./");
    else if (slash == 0) baseDir.setString("/");
    else baseDir.setString(filePath.view().substr(0, slash));

    m_doc.topContext().baseUrl.setString(baseUrl);
    log.logDataSb("baseDir", baseDir);
    log.logDataUrl("baseUrl", baseUrl);

    // The file is read straight into the page's text: a page of many megabytes is
    // held once, not once as bytes and again as text.
    std::string bytes;
    FileIdentity readFrom;
    {
        LogContextExitor load(log, "loadFileAnsi");
        if (!readEntireFile(filePath.getString(), bytes, &log, true, Backslash::Separator, &readFrom)) return false;
    }
    m_doc.noteLocalFileRead(readFrom, filePath.view());

    LocalCaptureScope localCapture(m_doc, m_options);
    m_doc.setPageFileAddress(fileAddressOfPath(filePath.view()));

    static const char utf8Bom[3] = {'\xEF', '\xBB', '\xBF'};
    if (bytes.size() > 3 && bytes.compare(0, 3, utf8Bom, 3) == 0) bytes.erase(0, 3);

    StringBuffer text;
    if (const int wide = wideCodePageOfBody(bytes, "")) {
        // A UTF-16 or UTF-32 page becomes UTF-8 and says so. The mark itself is not
        // taken over.
        widePageToUtf8(bytes, wide, text, log);
        std::string().swap(bytes);
    } else {
        // An ANSI or UTF-8 page keeps its own meta tag; the conversion settles its charset.
        const size_t end = bytes.find_last_not_of('\0');
        bytes.resize(end == std::string::npos ? 0 : end + 1);
        text.str().swap(bytes);
    }

    stripFileScheme(baseDir);
    XString baseDirX;
    baseDirX.setFromSb(baseDir);

    // The page itself may not be included into itself.
    std::vector<std::string> chain{getFullPath(filePath.view())};
    IncludeBudget budget;
    budget.filesRead = &m_doc;
    expandIncludes(text, baseDirX, log, chain, budget);

    return convertHtml1(text, out, baseDirX, log);
}

void Mhtml::processIncludes(StringBuffer& text, XString& baseDir, LogBase& log) {
    std::vector<std::string> chain;
    IncludeBudget budget;
    expandIncludes(text, baseDir, log, chain, budget);
}

bool Mhtml::localDocumentFolder(std::string_view url, XString& folder) {
    folder.clear();
    if (isHttpUrl(url)) return false;
    // The folder of the file the fetcher reads for this address.
    std::string path;
    if (!localFileNameOfAddress(url, path)) return false;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    folder.setFromUtf8(std::string_view(path).substr(0, slash + 1));
    return true;
}
