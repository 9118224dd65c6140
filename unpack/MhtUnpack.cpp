#include "unpack/MhtUnpack.h"

#include "base/DataBuffer.h"
#include "base/StringBuffer.h"
#include "base/XString.h"
#include "files/AtomicWrite.h"
#include "files/FileRead.h"
#include "files/Folders.h"
#include "html/BaseTags.h"
#include "html/CharsetDeclarations.h"
#include "html/HtmlSkeleton.h"
#include "log/LogBase.h"
#include "mime/MimeMessage2.h"
#include "mime/reader/MimeReader.h"
#include "text/Charset.h"
#include "unpack/ArchiveLayout.h"
#include "unpack/DocumentRewrite.h"
#include "unpack/HtmlFileText.h"
#include "unpack/PartFileNames.h"
#include "unpack/ReferenceRewriter.h"
#include "unpack/ReferenceText.h"
#include "unpack/ShownPage.h"
#include "unpack/UnpackFolders.h"

#include <algorithm>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

namespace {

const char kIeMarker[] = "Saved by Microsoft Internet Explorer";
const char kHtmlPlaceholder[] = "HTML_placeholder";

using unpackparts::isHtmlDocument;

// One unpack: the archive read into parts, the page and the part files named and
// written, the references pointed at them. IE archives name their parts by location
// only (runIeMode); the others by Content-ID and address (runStandardMode).
class UnpackRun {
public:
    UnpackRun(const char* unpackDir, const char* htmlFilename, const char* partsDir, bool verbose, LogBase& log)
        : m_log(log), m_verbose(verbose), m_folders(unpackDir, htmlFilename, partsDir), m_namer(m_folders, verbose, log) {}

    // Unpacks the archive text, or (text null) the archive open as fd, size bytes,
    // read from archivePath.
    bool run(const StringBuffer* text, int fd, size_t size, const char* archivePath = nullptr);

private:
    // Reads the page part's address, folder and HTML.
    void readPage();
    // Writes the part's body, or text in its place (a rewritten frame document).
    bool writePartFile(const std::string& path, MimeMessage2* part, const std::string* text = nullptr);
    const std::string* frameText(int index) const {
        auto it = m_frames.find(index);
        return it == m_frames.end() ? nullptr : &it->second.text;
    }
    MimeMessage2* partAt(int i) const { return m_layout.parts[size_t(i)].part; }
    int numParts() const { return int(m_layout.parts.size()); }
    // A header field of an unpacked part; a part that stands for the multipart holding
    // it (an alternative's HTML document) falls back on that multipart's field.
    void headerOf(size_t index, const char* field, StringBuffer& out);
    void runIeMode();
    void runStandardMode();
    void recordPart(int index, MimeMessage2* part);
    // The page that is no HTML document: the HTML file shows its part file.
    void showPage(const std::string& ref, const std::string& name);
    bool writeHtml(const char* logTag);
    void logBounded() {
        if (m_bounded)
            m_log.logError("References left as they were: rewriting them would have grown the HTML beyond its bound.");
        m_bounded = false;
    }

    LogBase& m_log;
    bool m_verbose;
    UnpackFolders m_folders;
    PartNamer m_namer;

    MimeMessage2 m_message;
    ArchiveLayout m_layout;
    std::string m_pageUrl;  // the address the page's references resolve against
    int m_htmlCodePage = 0;
    StringBuffer m_pageDir;
    StringBuffer m_html;

    std::vector<std::string> m_fileNames;                        // standard mode, per sub-part
    std::vector<std::pair<std::string, std::string>> m_written;  // IE mode: name, location
    // Standard mode: what the HTML may call the parts by.
    PartReferences m_refs;
    FrameDocuments m_frames;
    bool m_bounded = false;  // a rewrite stopped at the growth bound
    bool m_result = true;
};

bool UnpackRun::writePartFile(const std::string& path, MimeMessage2* part, const std::string* text) {
    if (!m_folders.pathInPartsFolder(path, m_log)) return false;
    DataBuffer& body = part->getBody();
    if (part->getCharsetCodePage() != 0 && isHtmlDocument(part)) {
        // A frame document that declared a charset was read into UTF-8: the file is
        // written so and says so, whatever its own meta tags named.
        StringBuffer html;
        if (text) html.append(*text);
        else html.appendBytes(body.getData(), body.getSize());
        if (removeOtherCharsetDeclarations(html, CodePage::Utf8) == 0) addCharsetMetaTag(html, "utf-8", m_log);
        return writeEntireFileUtf8(path.c_str(), html.getString(), html.getSize(), m_log);
    }
    if (text) return writeEntireFileUtf8(path.c_str(), text->data(), text->size(), m_log);
    return writeEntireFileUtf8(path.c_str(), body.getData(), body.getSize(), m_log);
}

void UnpackRun::readPage() {
    MimeMessage2* htmlPart = m_layout.htmlPart;
    m_htmlCodePage = htmlPart->getCharsetCodePage();

    StringBuffer loc;
    htmlPart->getHeaderField("Content-Location", loc, m_log);
    if (!loc.isEmpty()) {
        m_log.logDataSb("HtmlContentLocation", loc);
        size_t slash = loc.findLastChar('/');
        if (slash != StringBuffer::npos) {
            StringBuffer dir(loc.view().substr(0, slash + 1));
            if (dir.endsWith("//")) {
                m_pageDir.setString(loc);
                m_pageDir.appendChar('/');
                m_log.logDataSb("htmlOriginalDir2", m_pageDir);
            } else {
                m_pageDir.setString(dir);
                m_log.logDataSb("htmlOriginalDir1", m_pageDir);
            }
        } else {
            m_pageDir.setString(loc);
        }
    }

    DataBuffer& body = htmlPart->getBody();
    m_html.appendBytes(body.getData(), body.getSize());
    m_log.logDataLong("HtmlSize", int32_t(m_html.getSize()));
    m_pageUrl = documentBase(loc.view(), m_html);
}

void UnpackRun::showPage(const std::string& ref, const std::string& name) {
    m_html.setString(pageShowingPart(m_layout.shownPart->getContentType(), ref, name));
    m_log.logDataLong("HtmlSize", int32_t(m_html.getSize()));
}

void UnpackRun::headerOf(size_t index, const char* field, StringBuffer& out) {
    out.clear();
    const UnpackedPart& p = m_layout.parts[index];
    p.part->getHeaderField(field, out, m_log);
    if (out.isEmpty() && p.identity) p.identity->getHeaderField(field, out, m_log);
}

bool UnpackRun::writeHtml(const char* logTag) {
    unpackutil::toCrlfLineEnds(m_html);
    std::string path = m_folders.htmlPath();
    m_log.logData(logTag, path.c_str());
    if (m_folders.isArchive(path)) {
        m_log.logError("The HTML file would replace the archive being unpacked; not written.");
        return false;
    }
    return writeEntireFileUtf8(path.c_str(), m_html.getString(), m_html.getSize(), m_log);
}

void UnpackRun::runIeMode() {
    if (m_folders.usesPartsFolder()) {
        m_log.logData("creatingPartsDir", m_folders.partsPath().c_str());
        ensureDirectoryPath(m_folders.partsPath().c_str(), m_log);
    }

    // Every part is named first, so that a frame document written among them can
    // point at every part file.
    int n = numParts();
    std::vector<std::string> names(size_t(std::max(n, 0)));
    std::vector<std::string> locations(names.size());
    for (int i = 0; i < n; ++i) {
        MimeMessage2* part = partAt(i);
        if (!part || part == m_layout.htmlPart) continue;
        names[size_t(i)] = m_namer.nameFor(part, m_layout.parts[size_t(i)].identity);
        StringBuffer location;
        headerOf(size_t(i), "Content-Location", location);
        locations[size_t(i)] = location.str();
    }
    rewriteIeFrames(m_layout.parts, locations, names, m_frames, m_bounded);

    for (int i = 0; i < n; ++i) {
        MimeMessage2* part = partAt(i);
        if (!part || part == m_layout.htmlPart) continue;
        const std::string& name = names[size_t(i)];
        std::string path = combineDirAndPath(m_folders.partsPath(), name);
        m_log.logData("writingFilePath1", path.c_str());
        if (writePartFile(path, part, frameText(i))) {
            std::string mapping = name + " --> " + locations[size_t(i)];
            m_log.logData("filenameMapping", mapping.c_str());
            m_written.emplace_back(name, locations[size_t(i)]);
        }
    }

    std::vector<std::string> writtenLocations, refs;
    for (const auto& w : m_written) {
        std::string replacement = m_folders.partReference(w.first, true, m_verbose, m_log);
        if (m_verbose) {
            LogContextExitor ctx(m_log, "htmlReplaceStr");
            m_log.logData("replace", w.second.c_str());
            m_log.logData("replaceWith", replacement.c_str());
        }
        writtenLocations.push_back(w.second);
        refs.push_back(replacement);
    }
    std::vector<int> counts(refs.size(), 0);
    if (!writtenLocations.empty())
        m_html.setString(unpackrefs::replaceLocations(m_html.view(), writtenLocations, refs, counts, &m_bounded));
    if (m_layout.shownPart) {
        const std::string& shownName = names[size_t(m_layout.shownIndex)];
        showPage(m_folders.partReference(shownName, true, m_verbose, m_log), shownName);
    }

    logBounded();
    settleHtmlCharset(m_html, m_htmlCodePage, m_layout.htmlPart, m_verbose, m_log);
    removeBaseTags(m_html);
    if (!writeHtml("writingFilePath2")) m_result = false;
}

// Reads a part's identifiers, names it and records what the HTML may call it by;
// the references themselves are rewritten for all parts at once afterwards.
void UnpackRun::recordPart(int index, MimeMessage2* part) {
    StringBuffer ctxName;
    ctxName.appendFormat("part_%d", index);
    LogContextExitor ctx(m_log, ctxName.getString());

    StringBuffer contentId;
    headerOf(size_t(index), "Content-ID", contentId);
    contentId.replaceChar('<', ' ');
    contentId.replaceChar('>', ' ');
    contentId.trimWhitespace();

    StringBuffer fullLoc;
    headerOf(size_t(index), "Content-Location", fullLoc);
    StringBuffer rawLocation(fullLoc);
    unpackutil::urlDecodeInPlace(fullLoc);

    StringBuffer shortLoc;
    if (fullLoc.beginsWithNoCase("http:") || fullLoc.beginsWithNoCase("https:")) {
        shortLoc.setString(unpackutil::getUrlPath(fullLoc.view()));
    } else if (fullLoc.containsChar('/')) {
        size_t p = fullLoc.view().find_last_of("/\\");
        shortLoc.setString(fullLoc.view().substr(p + 1));
    } else {
        shortLoc.setString(fullLoc);
    }

    m_log.logDataSb("CID", contentId);
    m_log.logDataSb("contentLocation", fullLoc);
    m_log.logDataSb("contentLocation2", shortLoc);

    // Name and path of the file.
    std::string name = m_namer.nameFor(part, m_layout.parts[size_t(index)].identity);
    std::string entry;
    if (m_folders.usesPartsFolder()) {
        entry = m_folders.partsDir();
        if (entry.empty() || entry.back() != '/') entry.push_back('/');
    }
    entry += name;
    m_fileNames.push_back(entry);

    std::string ref = m_folders.partReference(name, false, m_verbose, m_log);
    m_log.logDataAnsi("sbRelUrlFilename2", ref.c_str());
    m_log.logData("mpartContentType", part->getContentType());

    const int slot = int(m_refs.refs.size());
    m_refs.refs.push_back(ref);
    m_refs.frameRefs.push_back(UnpackFolders::referenceFromPartsFolder(name));
    m_refs.parts.push_back(index);
    m_refs.cids.add(contentId.view(), slot);
    if (!shortLoc.isEmpty()) {
        // The address as recorded, the part of it below the folder of the document
        // that names it (a part at that folder itself has none: an empty value is no
        // reference) and its path.
        m_refs.addresses.add(fullLoc.view(), slot);
        m_refs.addresses.addLocation(fullLoc.view(), slot);
        m_refs.addresses.add(shortLoc.view(), slot);
    }
    // A frame document or style sheet: its references are pointed at the part files as well.
    FrameDocument frame;
    if (readFrameDocument(part, rawLocation.str(), frame)) m_frames[index] = std::move(frame);
    StringBuffer nameParam;
    part->getName(nameParam);
    m_refs.nameParams.push_back(nameParam.str());
}

void UnpackRun::runStandardMode() {
    normaliseAttributeBlanks(m_html);

    int n = numParts();
    for (int i = 0; i < n; ++i) {
        MimeMessage2* part = partAt(i);
        if (!part || part == m_layout.htmlPart) {
            m_fileNames.push_back(kHtmlPlaceholder);
            continue;
        }
        recordPart(i, part);
    }
    rewriteDocuments(m_html, m_pageDir.view(), m_pageUrl, m_refs, m_frames, m_bounded, m_verbose, m_log);
    logBounded();
    if (m_layout.shownPart) {
        const auto slot = std::find(m_refs.parts.begin(), m_refs.parts.end(), m_layout.shownIndex);
        const std::string& entry = m_fileNames[size_t(m_layout.shownIndex)];
        showPage(m_refs.refs[size_t(slot - m_refs.parts.begin())], entry.substr(entry.rfind('/') + 1));
    }
    // The references are ASCII by now, so the page's charset cannot change them.
    settleHtmlCharset(m_html, m_htmlCodePage, m_layout.htmlPart, m_verbose, m_log);

    if (!writeHtml("writingFilePath3")) m_result = false;

    if (m_folders.usesPartsFolder()) {
        m_log.logData("creatingPartsDir", m_folders.partsPath().c_str());
        ensureDirectoryPath(m_folders.partsPath().c_str(), m_log);
    }

    for (int i = 0; i < n; ++i) {
        LogContextExitor ctx(m_log, "savingPart");
        MimeMessage2* part = partAt(i);
        // The HTML part is known by its place, not by its entry's text: a part may be
        // named like the placeholder.
        if (!part || part == m_layout.htmlPart) continue;
        if (size_t(i) >= m_fileNames.size()) continue;
        std::string path = combineDirAndPath(m_folders.unpackDir(), m_fileNames[size_t(i)]);
        m_log.logData("writingFilePath4", path.c_str());
        if (!writePartFile(path, part, frameText(i))) m_result = false;
    }
}

bool UnpackRun::run(const StringBuffer* text, int fd, size_t size, const char* archivePath) {
    m_folders.setArchive(archivePath, fd);
    XString fullUnpackDir;
    getFullPath(XString(m_folders.unpackDir().c_str()), fullUnpackDir);
    m_log.logDataX("fullUnpackDir", fullUnpackDir);

    if (text ? text->isEmpty() : size == 0) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    if (!ensureDirectoryPath(m_folders.unpackDir().c_str(), m_log)) {
        m_log.logError("Unpack directory does not exist.");
        if (fd >= 0) ::close(fd);
        return false;
    }
    if (m_folders.partsFolderIsLinked(m_log)) {
        if (fd >= 0) ::close(fd);
        return false;
    }

    {
        LogContextExitor ctx(m_log, "loadMime");
        if (text)
            loadMime(m_message, text->getString(), text->getSize(), m_verbose, m_log);
        else
            loadMimeFd(m_message, fd, size, m_verbose, m_log);
    }

    m_layout = findArchiveLayout(m_message, m_log);
    if (m_layout.htmlPart) readPage();
    // When the HTML file lands in the parts folder, no part may take its name.
    std::string htmlName;
    if (m_folders.htmlFileInPartsFolder(htmlName)) m_namer.reserve(htmlName);

    StringBuffer from;
    m_message.getHeaderField("from", from, m_log);
    bool ieMode = from.containsNoCase(kIeMarker);
    if (ieMode) {
        m_log.logInfo("Unpacking MHT created by IE");
        runIeMode();
    } else {
        runStandardMode();
    }
    return m_result;
}

} // namespace

// ---------------------------------------------------------------------------------

bool replaceCids(StringBuffer& mimeText, const char* unpackDir, const char* htmlFilename, const char* partsDir,
                 bool verbose, LogBase& log) {
    auto run = std::make_unique<UnpackRun>(unpackDir, htmlFilename, partsDir, verbose, log);
    return run->run(&mimeText, -1, 0);
}

bool unpackMhtFile(const char* mhtPath, const char* unpackDir, const char* htmlFilename, const char* partsDir,
                   bool verbose, LogBase& log) {
    // The archive is read from the file as its parts are built: however large it is,
    // it is never held in memory whole, and binary parts keep every byte.
    // It is opened without following a symbolic link: a link put in its place after it
    // was written would have the unpack read another file.
    size_t size = 0;
    int fd;
    {
        LogContextExitor ctx(log, "loadFileAnsi");
        struct stat st;
        if (mhtPath && ::lstat(toForwardSlashes(mhtPath).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            log.logError("The archive is a symbolic link; it is not read.");
            log.logData("filename", mhtPath);
            fd = -1;
        } else {
            fd = openFileForReading(mhtPath, size, &log, false);
        }
    }
    if (fd < 0) {
        log.logError("Failed to read the archive.");
        return false;
    }
    auto run = std::make_unique<UnpackRun>(unpackDir, htmlFilename, partsDir, verbose, log);
    return run->run(nullptr, fd, size, mhtPath);
}

bool unpackMhtFile(const XString& mhtPath, const XString& unpackDir, const XString& htmlFilename,
                   const XString& partsDir, bool verbose, LogBase& log) {
    return unpackMhtFile(mhtPath.getUtf8(), unpackDir.getUtf8(), htmlFilename.getUtf8(), partsDir.getUtf8(), verbose,
                         log);
}
