#include "unpack/MhtUnpack.h"

#include "html/HtmlHelpers.h"
#include "html/UrlResolution.h"
#include "log/LogBase.h"
#include "mime/MimeMessage2.h"
#include "base/AsciiCase.h"
#include "text/Charset.h"
#include "base/DataBuffer.h"
#include "files/AtomicWrite.h"
#include "files/FileRead.h"
#include "files/Folders.h"
#include "files/Paths.h"
#include "base/StringBuffer.h"
#include "base/WindowsFilename.h"
#include "base/XString.h"
#include "mime/reader/MimeReader.h"
#include "unpack/PartFileTypes.h"
#include "unpack/ReferenceRewriter.h"
#include "unpack/UnpackLimits.h"

#include <algorithm>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <set>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Process-wide name counters: the generated-name number and the uniqueness number.
// Both start at 1 and only grow; unpacks run one at a time on the caller's thread.
int g_contentNameCounter = 1;
int g_uniqueNameCounter = 1;

const char kIeMarker[] = "Saved by Microsoft Internet Explorer";
const char kHtmlPlaceholder[] = "HTML_placeholder";
using unpacklimits::kMaxNameBytes;

// Start of a UTF-8 sequence (or a plain byte): a place where text may be cut.
bool isCutPoint(std::string_view s, size_t pos) {
    return pos >= s.size() || (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80;
}

size_t cutPointAtOrBefore(std::string_view s, size_t pos) {
    if (pos >= s.size()) return s.size();
    while (pos > 0 && !isCutPoint(s, pos)) --pos;
    return pos;
}

std::string lastComponent(std::string_view s) {
    size_t p = s.find_last_of("/\\");
    return std::string(p == std::string_view::npos ? s : s.substr(p + 1));
}

// "ziZuridev_" + number + "." + subtype (".dat" without one; for a type a browser
// takes from the name, the extension it needs: ".svg", not ".svg+xml"). The subtype
// loses any separator so that the name stays one component.
std::string generatedName(MimeMessage2* part) {
    std::string name = "ziZuridev_" + std::to_string(g_contentNameCounter++);
    std::string ct = part ? part->getContentType() : "";
    size_t slash = ct.find('/');
    std::string_view typed = partfiletypes::typedExtension(ct);
    if (!typed.empty()) {
        name += std::string(typed);
    } else if (slash == std::string::npos) {
        name += ".dat";
    } else {
        std::string sub = ct.substr(slash + 1);
        for (char& c : sub)
            if (c == '/' || c == '\\') c = '_';
        name += "." + sub;
    }
    return name;
}

// The address a document's relative references resolve against: its base tag's
// href (resolved against the document's own address), else that address.
std::string documentBase(std::string_view location, const StringBuffer& html) {
    StringBuffer href;
    if (!getBaseHref(html, href)) return std::string(location);
    StringBuffer base(location), out;
    LogNull quiet;
    combineUrl(base, href, out, quiet);
    return out.str();
}

std::string folderOfPath(const std::string& full) {
    size_t p = full.rfind('/');
    if (p == std::string::npos) return std::string();
    return p == 0 ? std::string("/") : full.substr(0, p);
}

// The folder of a document's address, which its relative references start from:
// the address up to and including its last '/' ("http://host" gets its '/'), or the
// whole address when it holds none.
std::string pageDirOf(std::string_view location) {
    size_t slash = location.rfind('/');
    if (slash == std::string_view::npos) return std::string(location);
    std::string dir(location.substr(0, slash + 1));
    if (dir.size() >= 2 && dir.compare(dir.size() - 2, 2, "//") == 0) return std::string(location) + "/";
    return dir;
}

bool isHtmlDocument(MimeMessage2* part) { return ascii::equalsNoCase(part->getContentType(), "text/html"); }
bool isStyleSheet(MimeMessage2* part) { return ascii::equalsNoCase(part->getContentType(), "text/css"); }
bool isMultipart(MimeMessage2* part) { return ascii::startsWithNoCase(part->getContentType(), "multipart/"); }

// True for a page part whose body is written as the HTML file: an HTML document, a
// part of no declared type (text that is no MIME message) and a multipart. A page of
// any other type (an image, a sound, plain text) is a file of its own that the HTML
// file shows.
bool isPageDocument(MimeMessage2* part) {
    std::string_view type = part->getContentType();
    return type.empty() || isHtmlDocument(part) || isMultipart(part) ||
           ascii::equalsNoCase(type, "application/xhtml+xml");
}

// The HTML file for a page that is no HTML document, showing the part file at ref
// (an attribute-safe reference) the way a browser shows that file opened by itself:
// an image or a video centred on a dark ground, a sound with its controls, a text
// (plain text, a style sheet) in a frame filling the page, which the browser draws
// exactly as it draws the text file alone, without reading it as HTML. Anything else
// is offered by a link. The charset declaration is added later, as to every page.
std::string pageShowingPart(std::string_view contentType, const std::string& ref, const std::string& name) {
    StringBuffer title(name);
    title.escapeXmlChars();
    const std::string t = title.str();
    std::string centred =
        "<style>html { height: 100% } body { margin: 0; min-height: 100%; display: flex; "
        "background-color: rgb(14, 14, 14) } body > * { flex: none; margin: auto }";
    std::string head = "<!DOCTYPE html>\n<html><head><title>" + t + "</title>";
    if (ascii::startsWithNoCase(contentType, "image/"))
        return head + centred + " img { background-color: hsl(0, 0%, 90%) }</style></head><body><img src=\"" + ref +
               "\" alt=\"" + t + "\"></body></html>\n";
    if (ascii::startsWithNoCase(contentType, "video/"))
        return head + centred + "</style></head><body><video controls src=\"" + ref + "\"></video></body></html>\n";
    if (ascii::startsWithNoCase(contentType, "audio/"))
        return head + centred + "</style></head><body><audio controls src=\"" + ref + "\"></audio></body></html>\n";
    if (ascii::startsWithNoCase(contentType, "text/"))
        return head +
               "<style>html, body { height: 100%; margin: 0 } iframe { display: block; width: 100%; height: 100%; "
               "border: 0 }</style></head><body><iframe src=\"" + ref + "\" title=\"" + t +
               "\"></iframe></body></html>\n";
    return head + "</head><body><p><a href=\"" + ref + "\">" + t + "</a></p></body></html>\n";
}

// Blanks on one side of '=' of the reference attributes removed, as the HTML of a
// page gets it before its references are read.
void normaliseAttributeBlanks(StringBuffer& html) {
    static const char* const kNormalise[6][2] = {
        {"src =\"", "src=\""},   {"href =\"", "href=\""},   {"background =\"", "background=\""},
        {"src= \"", "src=\""},   {"href= \"", "href=\""},   {"background= \"", "background=\""},
    };
    for (const auto& r : kNormalise) html.replaceAllNoCase(r[0], r[1]);
}

class UnpackRun {
public:
    UnpackRun(const char* unpackDir, const char* htmlFilename, const char* partsDir, bool verbose, LogBase& log)
        : m_log(log), m_verbose(verbose), m_unpackDir(unpackDir ? unpackDir : ""),
          m_htmlFilename(htmlFilename ? htmlFilename : ""), m_partsDir(partsDir ? partsDir : "") {}

    // Unpacks the archive text, or (text null) the archive open as fd, size bytes,
    // read from archivePath.
    bool run(const StringBuffer* text, int fd, size_t size, const char* archivePath = nullptr);

private:
    void buildPartsPath();
    void reserveHtmlName();
    std::string nameForPart(MimeMessage2* part, MimeMessage2* identity = nullptr);
    const char* protectedName(const std::string& name);
    bool isArchive(const std::string& path);
    bool partsFolderIsLinked();
    std::string partReference(const std::string& name, bool ieMode);
    static std::string referenceFromPartsFolder(const std::string& name);
    bool pathInPartsFolder(const std::string& path);
    // Writes the part's body, or text in its place (a rewritten frame document).
    bool writePartFile(const std::string& path, MimeMessage2* part, const std::string* text = nullptr);
    const std::string* frameText(int index) const {
        auto it = m_frames.find(index);
        return it == m_frames.end() ? nullptr : &it->second.text;
    }

    void findStructure();
    void collectParts();
    // A header field of an unpacked part; a part that stands for the multipart holding
    // it (an alternative's HTML document) falls back on that multipart's field.
    void headerOf(size_t index, const char* field, StringBuffer& out);
    void runIeMode();
    void runStandardMode();
    void recordPart(int index, MimeMessage2* part);
    void rewriteReferences();
    void rewriteIeFrames(const std::vector<std::string>& locations, const std::vector<std::string>& names);
    void charsetStep();
    bool writeHtml(const char* logTag);

    LogBase& m_log;
    bool m_verbose;
    // The archive being unpacked: its full path and, when read from a file, its
    // identity on disk. Nothing the run writes replaces it.
    std::string m_archiveFull;
    bool m_haveArchiveId = false;
    dev_t m_archiveDev = 0;
    ino_t m_archiveIno = 0;
    std::string m_unpackDir, m_htmlFilename, m_partsDir;
    bool m_usesPartsFolder = true;
    std::string m_partsPath;
    std::string m_fullPartsPath;

    MimeMessage2 m_message;
    MimeMessage2* m_top = nullptr;
    MimeMessage2* m_relatedRoot = nullptr;
    // The part written as the HTML file; null when the page is no HTML document
    // (m_shownPart).
    MimeMessage2* m_htmlPart = nullptr;
    // A page that is no HTML document (an image, a sound, plain text): written as a
    // part file like the others, at m_parts[m_shownIndex], and the HTML file made to
    // show it once its name is known (showPage).
    MimeMessage2* m_shownPart = nullptr;
    int m_shownIndex = -1;
    void showPage(const std::string& ref, const std::string& name);
    // The parts unpacked, in order: the related root's sub-parts, with a multipart among
    // them replaced by the leaf parts it holds at any depth (the HTML part among them
    // is skipped where the parts are written), then a shown page that lies outside the
    // related root. identity is the multipart/alternative whose addresses a leaf stands
    // for (the one it would be shown for), else null.
    struct UnpackedPart {
        MimeMessage2* part;
        MimeMessage2* identity;
    };
    std::vector<UnpackedPart> m_parts;
    MimeMessage2* partAt(int i) const { return m_parts[size_t(i)].part; }
    int numParts() const { return int(m_parts.size()); }
    std::string m_pageUrl;  // the address the page's references resolve against
    int m_htmlCodePage = 0;
    StringBuffer m_pageDir;
    StringBuffer m_html;

    std::vector<std::string> m_fileNames;                        // standard mode, per sub-part
    std::set<std::string> m_usedNames;                           // names given in this run
    std::vector<std::pair<std::string, std::string>> m_written;  // IE mode: name, location
    // Standard mode: for each resource part in order, its reference, its index among
    // the related parts and its name parameter; what the HTML may call the parts by.
    std::vector<std::string> m_refs;
    std::vector<int> m_refParts;
    std::vector<std::string> m_nameParams;
    unpackrefs::ContentIds m_cids;
    unpackrefs::RecordedAddresses m_addresses;
    // The other HTML documents of the archive (frames and inline frames at any depth),
    // by their index among the related parts: written as part files, with their
    // references pointed at the part files as the page's are, relative to the parts
    // folder in which they lie. m_frameRefs[slot] is that reference for a part.
    struct FrameDocument {
        std::string pageDir;
        std::string base;  // the address its references resolve against
        std::string text;
        bool sheet = false;  // a style sheet, not an HTML document
    };
    std::unordered_map<int, FrameDocument> m_frames;
    std::vector<std::string> m_frameRefs;
    bool m_bounded = false;  // a rewrite stopped at the growth bound
    void logBounded() {
        if (m_bounded)
            m_log.logError("References left as they were: rewriting them would have grown the HTML beyond its bound.");
        m_bounded = false;
    }
    bool m_result = true;
};

void UnpackRun::buildPartsPath() {
    // A parts folder given as an absolute path is used as it is; otherwise it lies
    // below the unpack folder.
    if (isAbsolutePath(m_partsDir)) {
        m_partsPath = toForwardSlashes(m_partsDir);
    } else {
        std::string p = toForwardSlashes(m_unpackDir);
        // An empty unpack folder is the current one, not the file system's root.
        if (p.empty()) p = ".";
        if (p.back() != '/') p.push_back('/');
        std::string rest = m_partsDir;
        size_t b = 0;
        while (b < rest.size() && (rest[b] == '/' || rest[b] == '\\')) ++b;
        p += toForwardSlashes(rest.substr(b));
        m_partsPath = p;
    }
    m_fullPartsPath = getFullPath(m_partsPath);
}

// When the HTML file lands in the parts folder, no part may take its name.
void UnpackRun::reserveHtmlName() {
    std::string htmlPath = getFullPath(legalOpenPath(combineDirAndPath(m_unpackDir, m_htmlFilename)));
    if (folderOfPath(htmlPath) == m_fullPartsPath) m_usedNames.insert(getFilenamePart(htmlPath));
}

// True when path names the archive being unpacked: the same path, or the same file
// under another name.
bool UnpackRun::isArchive(const std::string& path) {
    std::string full = getFullPath(legalOpenPath(path));
    if (!m_archiveFull.empty() && full == m_archiveFull) return true;
    struct stat st;
    return m_haveArchiveId && ::lstat(full.c_str(), &st) == 0 && st.st_dev == m_archiveDev &&
           st.st_ino == m_archiveIno;
}

// Why a part may not take a name in the parts folder (nullptr when it may): the
// archive being unpacked and the HTML file are never replaced. Any other file of the
// same name is (a dot-file never: part names never begin with '.').
const char* UnpackRun::protectedName(const std::string& name) {
    std::string path = combineDirAndPath(m_fullPartsPath, name);
    if (isArchive(path)) return "Part file name is that of the archive being unpacked; the part gets another name.";
    struct stat partSt, htmlSt;
    std::string htmlPath = combineDirAndPath(m_unpackDir, m_htmlFilename);
    if (::lstat(path.c_str(), &partSt) == 0 && ::lstat(htmlPath.c_str(), &htmlSt) == 0 &&
        partSt.st_dev == htmlSt.st_dev && partSt.st_ino == htmlSt.st_ino)
        return "Part file name is that of the HTML file; the part gets another name.";
    return nullptr;
}

std::string UnpackRun::nameForPart(MimeMessage2* part, MimeMessage2* identity) {
    StringBuffer raw;
    // A part that stands for its alternative and has no name of its own is named by
    // the alternative's location.
    MimeMessage2* namedBy = part;
    if (identity) {
        StringBuffer own, location;
        part->getName(own);
        if (own.isEmpty()) part->getHeaderField("Content-Location", own, m_log);
        if (own.isEmpty()) part->getFilename(own);
        identity->getHeaderField("Content-Location", location, m_log);
        if (own.isEmpty() && !location.isEmpty()) namedBy = identity;
    }
    getPartFilename(namedBy, raw, m_log);
    std::string name = unpackutil::safeFileName(raw.view());
    if (name.empty()) name = unpackutil::safeFileName(generatedName(part));
    // A browser takes the type of some files from their names alone.
    const char* type = part->getContentType();
    if (!partfiletypes::nameFitsType(name, type))
        name = unpackutil::cutName(name + std::string(partfiletypes::typedExtension(type)));
    // A part never takes a name that the disk cache reads as an entry: the parts
    // folder may be a cache root.
    if (unpackutil::looksLikeCacheEntryName(name)) name.insert(0, 1, '_');
    for (;;) {
        if (m_usedNames.count(name)) {
            if (m_verbose) m_log.logInfo("Making filename unique...");
        } else if (const char* why = protectedName(name)) {
            m_log.logInfo(why);
            m_log.logData("name", name.c_str());
        } else {
            break;
        }
        name = unpackutil::numberedName(name, g_uniqueNameCounter++);
    }
    m_usedNames.insert(name);
    return name;
}

// A parts folder that is a symbolic link (or lies below one inside the unpack folder)
// could lead the part files anywhere, the HTML file included: it is refused as a
// linked file is.
bool UnpackRun::partsFolderIsLinked() {
    if (!m_usesPartsFolder) return false;
    std::vector<std::string> levels;
    if (isAbsolutePath(m_partsDir)) {
        levels.push_back(m_partsPath);
    } else {
        std::string p = toForwardSlashes(m_unpackDir.empty() ? std::string(".") : m_unpackDir);
        std::string rest = toForwardSlashes(m_partsDir);
        size_t b = 0;
        while (b <= rest.size()) {
            size_t e = rest.find('/', b);
            if (e == std::string::npos) e = rest.size();
            std::string comp = rest.substr(b, e - b);
            if (!comp.empty()) {
                if (p.back() != '/') p.push_back('/');
                p += comp;
                levels.push_back(p);
            }
            b = e + 1;
        }
    }
    for (const std::string& level : levels) {
        struct stat st;
        if (::lstat(level.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            m_log.logError("The parts folder is a symbolic link; nothing is unpacked.");
            m_log.logData("partsDir", level.c_str());
            return true;
        }
    }
    return false;
}

// The reference written into the HTML for a part file: the path relative to the
// HTML file's folder with '/' separators ("file://" and the path for an absolute
// parts folder), percent-encoded as a whole, folder and name alike.
std::string UnpackRun::partReference(const std::string& name, bool ieMode) {
    StringBuffer ref;
    if (ieMode) {
        if (m_usesPartsFolder) {
            ref.append(m_partsDir);
            ref.appendChar('/');
        }
    } else if (!m_partsDir.empty()) {
        ref.append(m_partsDir);
        if (ref.lastChar() != '/') ref.appendChar('/');
    }
    ref.append(name);
    ref.replaceAll("\\/", "/");
    ref.replaceChar('\\', '/');
    std::string out = unpackrefs::encodeReference(ref.view());
    if (out.size() > 1) {
        if (m_verbose && !ieMode) m_log.logInfo("prepending \"file://\"...");
        if (out[0] == '/') {
            // An absolute parts folder: a file address.
            out.insert(0, "file://");
        } else {
            // A first segment holding ':' would read as a scheme.
            size_t colon = out.find(':');
            size_t slash = out.find('/');
            if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) out.insert(0, "./");
        }
    }
    return out;
}

// The reference from a file in the parts folder (a frame document) to a part file
// beside it: its name, percent-encoded.
std::string UnpackRun::referenceFromPartsFolder(const std::string& name) {
    std::string out = unpackrefs::encodeReference(name);
    // A name holding ':' would read as a scheme.
    if (out.find(':') != std::string::npos) out.insert(0, "./");
    return out;
}

bool UnpackRun::pathInPartsFolder(const std::string& path) {
    if (folderOfPath(getFullPath(legalOpenPath(path))) == m_fullPartsPath) return true;
    m_log.logError("Part file path is outside the parts folder; part not written.");
    m_log.logData("path", path.c_str());
    return false;
}

bool UnpackRun::writePartFile(const std::string& path, MimeMessage2* part, const std::string* text) {
    if (!pathInPartsFolder(path)) return false;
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

void UnpackRun::findStructure() {
    m_top = &m_message;
    m_relatedRoot = &m_message;
    if (m_message.isMultipartMixed() || m_message.isMultipartAlternative()) {
        MimeMessage2* first = m_message.getPart(0);
        if (first && first->isMultipartRelated()) {
            m_top = m_relatedRoot = first;
        } else if (MimeMessage2* rel = m_message.findMultipartRelated()) {
            m_top = m_relatedRoot = rel;
        }
    }
    if (MimeMessage2* nested = m_top->findMultipartRelated()) {
        m_log.logInfo("Found multipart/related under higher-level multipart/related.");
        m_relatedRoot = nested;
    }
    m_log.logDataLong("numRelatedParts", m_relatedRoot->getNumParts());

    m_htmlPart = m_top->findHtmlBody();
    if (!m_htmlPart) m_htmlPart = m_message.getPart(0);
    if (!m_htmlPart) m_htmlPart = &m_message;
    if (!isPageDocument(m_htmlPart)) {
        m_log.logInfo("The page is no HTML document; the HTML file shows it.");
        m_log.logData("pageContentType", m_htmlPart->getContentType());
        m_shownPart = m_htmlPart;
        m_htmlPart = nullptr;
        collectParts();
        auto at = std::find_if(m_parts.begin(), m_parts.end(),
                               [this](const UnpackedPart& p) { return p.part == m_shownPart; });
        // The page may lie outside the related root (the message itself, or its first
        // part beside a related root further down).
        if (at == m_parts.end()) at = m_parts.insert(m_parts.end(), UnpackedPart{m_shownPart, nullptr});
        m_shownIndex = int(at - m_parts.begin());
        return;
    }
    m_htmlCodePage = m_htmlPart->getCharsetCodePage();

    StringBuffer loc;
    m_htmlPart->getHeaderField("Content-Location", loc, m_log);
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

    DataBuffer& body = m_htmlPart->getBody();
    m_html.appendBytes(body.getData(), body.getSize());
    m_log.logDataLong("HtmlSize", int32_t(m_html.getSize()));
    m_pageUrl = documentBase(loc.view(), m_html);
    collectParts();
}

void UnpackRun::collectParts() {
    int n = m_relatedRoot->getNumParts();
    for (int i = 0; i < n; ++i) {
        MimeMessage2* part = m_relatedRoot->getPart(i);
        if (!part || !isMultipart(part)) {
            m_parts.push_back({part, nullptr});
            continue;
        }
        // Its leaves, depth first in order, the multipart that holds the page's HTML
        // too: the page's alternative may hold a frame document beside it, and the
        // page's own other forms are written as well. Of an alternative, the HTML
        // document (else its last part, the one preferred) is what the alternative's
        // addresses name.
        const size_t first = m_parts.size();
        struct Level {
            MimeMessage2* multipart;
            int next;
        };
        std::vector<Level> stack{{part, 0}};
        std::unordered_map<MimeMessage2*, MimeMessage2*> shownFor;
        while (!stack.empty()) {
            Level& level = stack.back();
            if (level.next == 0 && level.multipart->isMultipartAlternative()) {
                MimeMessage2* shown = level.multipart->findHtmlBody();
                for (int k = level.multipart->getNumParts(); !shown && k-- > 0;) {
                    MimeMessage2* sub = level.multipart->getPart(k);
                    if (sub && !isMultipart(sub)) shown = sub;
                }
                if (shown) shownFor.emplace(shown, level.multipart);
            }
            if (level.next >= level.multipart->getNumParts()) {
                stack.pop_back();
                continue;
            }
            MimeMessage2* sub = level.multipart->getPart(level.next++);
            if (!sub) continue;
            if (isMultipart(sub) && stack.size() < unpacklimits::kMaxNestedMultipartDepth) {
                stack.push_back({sub, 0});
                continue;
            }
            auto shown = shownFor.find(sub);
            m_parts.push_back({sub, shown == shownFor.end() ? nullptr : shown->second});
        }
        // A multipart that holds no part at all is written as it is.
        if (m_parts.size() == first) m_parts.push_back({part, nullptr});
    }
}

void UnpackRun::showPage(const std::string& ref, const std::string& name) {
    m_html.setString(pageShowingPart(m_shownPart->getContentType(), ref, name));
    m_log.logDataLong("HtmlSize", int32_t(m_html.getSize()));
}

void UnpackRun::headerOf(size_t index, const char* field, StringBuffer& out) {
    out.clear();
    const UnpackedPart& p = m_parts[index];
    p.part->getHeaderField(field, out, m_log);
    if (out.isEmpty() && p.identity) p.identity->getHeaderField(field, out, m_log);
}

void UnpackRun::charsetStep() {
    StringBuffer charset;
    metaCharsetOfBuffer(m_html, charset);
    if (charset.isEmpty()) {
        addCharsetMetaTag(m_html, "utf-8", m_log);
        charset.setString("utf-8");
    }
    if (charset.equalsNoCase("unicode") || charset.equalsNoCase("utf-16")) {
        std::string_view head = m_html.view().substr(0, 1000);
        if (head.find('\0') == std::string_view::npos) {
            if (m_verbose) m_log.logInfo("Must not really be unicode HTML, no zero bytes found...");
            if (m_htmlCodePage == 0) charset.setString("windows-1252");
            else charset.setString(m_htmlPart->getCharsetName());
        }
    }
    _zkCharset cs;
    cs.setByName(charset.view());
    int cp = cs.getCodePage();
    // Whatever the file is written in, it declares that charset and no other.
    auto declareOnly = [this](int codePage, const char* name) {
        size_t found = 0;
        if (removeOtherCharsetDeclarations(m_html, codePage, &found) == 0 && found > 0)
            addCharsetMetaTag(m_html, name, m_log);
    };
    if (charset.equals("utf-8")) {
        declareOnly(CodePage::Utf8, "utf-8");
        return;
    }
    if (cp == CodePage::Utf7) {
        m_html.replaceAll("utf-7", "utf-8");
        declareOnly(CodePage::Utf8, "utf-8");
        return;
    }
    if (cp == 0) return;
    if (cp == CodePage::Utf8) {
        declareOnly(cp, cs.getName());
        return;
    }

    EncodingConvert conv;
    DataBuffer out;
    LogNull quiet;
    if (conv.EncConvert(CodePage::Utf8, cp, m_html.getString(), m_html.getSize(), out, quiet)) {
        m_html.clear();
        m_html.appendBytes(out.getData(), out.getSize());
        declareOnly(cp, cs.getName());
        return;
    }
    if (!EncodingConvert::isValidUtf8(m_html.getString(), m_html.getSize())) {
        // Not UTF-8 in the first place (a part that declared no charset): its bytes are
        // most likely already in the charset its meta tag names, so they stay as they are.
        declareOnly(cp, cs.getName());
        return;
    }
    // Characters the declared charset cannot hold: keep UTF-8 and say so in the page.
    m_log.logInfo("HTML cannot be written in its declared charset; written as UTF-8.");
    m_log.logDataSb("declaredCharset", charset);
    if (removeOtherCharsetDeclarations(m_html, CodePage::Utf8) == 0) addCharsetMetaTag(m_html, "utf-8", m_log);
}

bool UnpackRun::writeHtml(const char* logTag) {
    unpackutil::toCrlfLineEnds(m_html);
    std::string path = combineDirAndPath(m_unpackDir, m_htmlFilename);
    m_log.logData(logTag, path.c_str());
    if (isArchive(path)) {
        m_log.logError("The HTML file would replace the archive being unpacked; not written.");
        return false;
    }
    return writeEntireFileUtf8(path.c_str(), m_html.getString(), m_html.getSize(), m_log);
}

void UnpackRun::runIeMode() {
    if (m_usesPartsFolder) {
        m_log.logData("creatingPartsDir", m_partsPath.c_str());
        ensureDirectoryPath(m_partsPath.c_str(), m_log);
    }

    // Every part is named first, so that a frame document written among them can
    // point at every part file.
    int n = numParts();
    std::vector<std::string> names(size_t(std::max(n, 0)));
    std::vector<std::string> locations(names.size());
    for (int i = 0; i < n; ++i) {
        MimeMessage2* part = partAt(i);
        if (!part || part == m_htmlPart) continue;
        names[size_t(i)] = nameForPart(part, m_parts[size_t(i)].identity);
        StringBuffer location;
        headerOf(size_t(i), "Content-Location", location);
        locations[size_t(i)] = location.str();
    }
    rewriteIeFrames(locations, names);

    for (int i = 0; i < n; ++i) {
        MimeMessage2* part = partAt(i);
        if (!part || part == m_htmlPart) continue;
        const std::string& name = names[size_t(i)];
        std::string path = combineDirAndPath(m_partsPath, name);
        m_log.logData("writingFilePath1", path.c_str());
        if (writePartFile(path, part, frameText(i))) {
            std::string mapping = name + " --> " + locations[size_t(i)];
            m_log.logData("filenameMapping", mapping.c_str());
            m_written.emplace_back(name, locations[size_t(i)]);
        }
    }

    std::vector<std::string> writtenLocations, refs;
    for (const auto& w : m_written) {
        std::string replacement = partReference(w.first, true);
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
    if (m_shownPart) showPage(partReference(names[size_t(m_shownIndex)], true), names[size_t(m_shownIndex)]);

    logBounded();
    charsetStep();
    removeBaseTags(m_html);
    if (!writeHtml("writingFilePath2")) m_result = false;
}

// IE mode: the frame documents and style sheets get every location replaced by the
// part file's name, as the page gets its references, the files lying side by side in
// the parts folder.
void UnpackRun::rewriteIeFrames(const std::vector<std::string>& locations, const std::vector<std::string>& names) {
    std::vector<std::string> refs(names.size());
    bool anyFrame = false;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty()) continue;
        refs[i] = referenceFromPartsFolder(names[i]);
        MimeMessage2* part = partAt(int(i));
        anyFrame = anyFrame || (part && (isHtmlDocument(part) || isStyleSheet(part)));
    }
    if (!anyFrame) return;
    std::vector<int> counts(refs.size(), 0);
    for (size_t i = 0; i < names.size(); ++i) {
        MimeMessage2* part = partAt(int(i));
        if (names[i].empty() || !part || !(isHtmlDocument(part) || isStyleSheet(part))) continue;
        DataBuffer& body = part->getBody();
        std::string_view text(reinterpret_cast<const char*>(body.getData()), body.getSize());
        FrameDocument& frame = m_frames[int(i)];
        frame.text = unpackrefs::replaceLocations(text, locations, refs, counts, &m_bounded);
        if (isStyleSheet(part)) continue;
        StringBuffer withoutBase(frame.text);
        removeBaseTags(withoutBase);
        frame.text = withoutBase.str();
    }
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
    std::string name = nameForPart(part, m_parts[size_t(index)].identity);
    std::string entry;
    if (m_usesPartsFolder) {
        entry = m_partsDir;
        if (entry.empty() || entry.back() != '/') entry.push_back('/');
    }
    entry += name;
    m_fileNames.push_back(entry);

    std::string ref = partReference(name, false);
    m_log.logDataAnsi("sbRelUrlFilename2", ref.c_str());
    m_log.logData("mpartContentType", part->getContentType());

    const int slot = int(m_refs.size());
    m_refs.push_back(ref);
    m_frameRefs.push_back(referenceFromPartsFolder(name));
    m_refParts.push_back(index);
    m_cids.add(contentId.view(), slot);
    if (!shortLoc.isEmpty()) {
        // The address as recorded, the part of it below the folder of the document
        // that names it (a part at that folder itself has none: an empty value is no
        // reference) and its path.
        m_addresses.add(fullLoc.view(), slot);
        m_addresses.addLocation(fullLoc.view(), slot);
        m_addresses.add(shortLoc.view(), slot);
    }
    if (isHtmlDocument(part)) {
        // A frame document: its references are pointed at the part files as well.
        FrameDocument& frame = m_frames[index];
        frame.pageDir = rawLocation.isEmpty() ? std::string() : pageDirOf(rawLocation.view());
        DataBuffer& body = part->getBody();
        StringBuffer text;
        text.appendBytes(body.getData(), body.getSize());
        normaliseAttributeBlanks(text);
        frame.base = documentBase(rawLocation.view(), text);
        frame.text = text.str();
    } else if (isStyleSheet(part)) {
        // A style sheet: its url() and @import references as well, resolved against
        // its own address (or, at an address that is no folder, the document's that
        // uses it: settled once the documents are rewritten).
        FrameDocument& sheet = m_frames[index];
        sheet.sheet = true;
        sheet.base = rawLocation.str();
        DataBuffer& body = part->getBody();
        sheet.text.assign(reinterpret_cast<const char*>(body.getData()), body.getSize());
    }
    StringBuffer nameParam;
    part->getName(nameParam);
    m_nameParams.push_back(nameParam.str());
}

// One pass over the HTML for every part, then one for the names of parts that
// nothing reached.
void UnpackRun::rewriteReferences() {
    LogContextExitor ctx(m_log, "replaceReferences");
    std::vector<int> counts(m_refs.size(), 0);
    // The slot of each part, and the base of the first document that names each part.
    std::unordered_map<int, size_t> slotOf;
    for (size_t k = 0; k < m_refParts.size(); ++k) slotOf.emplace(m_refParts[k], k);
    std::vector<std::string> firstNamedFrom(m_refs.size());
    std::vector<int> written;
    // After a document is rewritten: a base tag that would send its rewritten
    // references elsewhere loses its href, and the parts it named note its base.
    auto rewritten = [&](std::string* doc, const std::string& base) {
        if (doc && !written.empty()) *doc = unpackrefs::withoutBaseHrefsSendingAway(*doc);
        for (int k : written)
            if (firstNamedFrom[size_t(k)].empty()) firstNamedFrom[size_t(k)] = base;
        written.clear();
    };

    std::string text = unpackrefs::rewriteReferences(
        m_html.view(), unpackrefs::DocumentAddress{m_pageDir.view(), m_pageUrl, &written}, m_cids, m_addresses, m_refs,
        counts, &m_bounded);
    rewritten(&text, m_pageUrl);

    // Frames in the order of their parts, then the style sheets, whose references may
    // resolve against the document that uses them.
    std::vector<int> order;
    for (auto& f : m_frames) order.push_back(f.first);
    std::sort(order.begin(), order.end());
    for (int index : order) {
        FrameDocument& f = m_frames[index];
        if (f.sheet) continue;
        f.text = unpackrefs::rewriteReferences(f.text, unpackrefs::DocumentAddress{f.pageDir, f.base, &written}, m_cids,
                                               m_addresses, m_frameRefs, counts, &m_bounded);
        rewritten(&f.text, f.base);
    }
    for (int index : order) {
        FrameDocument& f = m_frames[index];
        if (!f.sheet) continue;
        if (!unpackrefs::isResolvableBase(f.base)) {
            auto slot = slotOf.find(index);
            std::string namer = slot == slotOf.end() ? std::string() : firstNamedFrom[slot->second];
            f.base = namer.empty() ? m_pageUrl : namer;
        }
        const std::string folder = pageDirOf(f.base);
        f.text = unpackrefs::rewriteSheetReferences(f.text, unpackrefs::DocumentAddress{folder, f.base, &written},
                                                    m_cids, m_addresses, m_frameRefs, counts, &m_bounded);
        rewritten(nullptr, f.base);
    }

    std::unordered_map<std::string, int> names;
    for (size_t k = 0; k < m_refs.size(); ++k) {
        if (counts[k] != 0 || m_nameParams[k].empty()) continue;
        std::string key = m_nameParams[k];
        for (char& c : key) c = ascii::toLower(c);
        names.emplace(key, int(k));
    }
    std::vector<int> before = counts;
    if (!names.empty()) {
        text = unpackrefs::rewriteNameReferences(text, names, m_refs, counts, &m_bounded);
        for (auto& f : m_frames) {
            if (f.second.sheet) continue;
            f.second.text = unpackrefs::rewriteNameReferences(f.second.text, names, m_frameRefs, counts, &m_bounded);
        }
    }
    m_html.setString(std::move(text));
    int total = 0;
    for (int k : counts) total += k;
    m_log.logDataLong("numReplaced", total);
    if (!m_verbose) return;
    for (size_t k = 0; k < m_refs.size(); ++k) {
        StringBuffer partCtx;
        partCtx.appendFormat("part_%d", m_refParts[k]);
        LogContextExitor c(m_log, partCtx.getString());
        m_log.logData("replaceStr", m_refs[k].c_str());
        m_log.logDataLong("numReplaced", counts[k]);
        if (counts[k] != before[k])
            m_log.logData("byName", m_nameParams[k].c_str());
    }
}

void UnpackRun::runStandardMode() {
    normaliseAttributeBlanks(m_html);

    int n = numParts();
    for (int i = 0; i < n; ++i) {
        MimeMessage2* part = partAt(i);
        if (!part || part == m_htmlPart) {
            m_fileNames.push_back(kHtmlPlaceholder);
            continue;
        }
        recordPart(i, part);
    }
    rewriteReferences();
    logBounded();
    if (m_shownPart) {
        const auto slot = std::find(m_refParts.begin(), m_refParts.end(), m_shownIndex);
        const std::string& entry = m_fileNames[size_t(m_shownIndex)];
        showPage(m_refs[size_t(slot - m_refParts.begin())], entry.substr(entry.rfind('/') + 1));
    }
    // The references are ASCII by now, so the page's charset cannot change them.
    charsetStep();

    if (!writeHtml("writingFilePath3")) m_result = false;

    if (m_usesPartsFolder) {
        m_log.logData("creatingPartsDir", m_partsPath.c_str());
        ensureDirectoryPath(m_partsPath.c_str(), m_log);
    }

    for (int i = 0; i < n; ++i) {
        LogContextExitor ctx(m_log, "savingPart");
        MimeMessage2* part = partAt(i);
        // The HTML part is known by its place, not by its entry's text: a part may be
        // named like the placeholder.
        if (!part || part == m_htmlPart) continue;
        if (size_t(i) >= m_fileNames.size()) continue;
        std::string path = combineDirAndPath(m_unpackDir, m_fileNames[size_t(i)]);
        m_log.logData("writingFilePath4", path.c_str());
        if (!writePartFile(path, part, frameText(i))) m_result = false;
    }
}

bool UnpackRun::run(const StringBuffer* text, int fd, size_t size, const char* archivePath) {
    if (archivePath) m_archiveFull = getFullPath(toForwardSlashes(archivePath));
    struct stat archiveSt;
    if (fd >= 0 && ::fstat(fd, &archiveSt) == 0) {
        m_haveArchiveId = true;
        m_archiveDev = archiveSt.st_dev;
        m_archiveIno = archiveSt.st_ino;
    }
    XString fullUnpackDir;
    getFullPath(XString(m_unpackDir.c_str()), fullUnpackDir);
    m_log.logDataX("fullUnpackDir", fullUnpackDir);

    // An empty parts folder would put the part files at the file system's root.
    if (m_partsDir.empty()) m_partsDir = ".";
    buildPartsPath();

    if (text ? text->isEmpty() : size == 0) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    m_usesPartsFolder = m_partsDir != ".";

    if (!ensureDirectoryPath(m_unpackDir.c_str(), m_log)) {
        m_log.logError("Unpack directory does not exist.");
        if (fd >= 0) ::close(fd);
        return false;
    }
    if (partsFolderIsLinked()) {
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

    findStructure();
    reserveHtmlName();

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

namespace unpackutil {

void urlDecodeInPlace(StringBuffer& s) { s.setString(decodeUrlForm(s.view())); }

std::string getUrlPath(std::string_view url) {
    size_t p = url.find("://");
    size_t hostStart = (p == std::string_view::npos) ? 0 : p + 3;
    size_t pathStart = url.find_first_of("/?#", hostStart);
    if (pathStart == std::string_view::npos || url[pathStart] != '/') return "/";
    size_t end = url.find_first_of("?#", pathStart);
    return std::string(url.substr(pathStart, end == std::string_view::npos ? std::string_view::npos : end - pathStart));
}

int replaceAllWholeWordUrl(StringBuffer& text, std::string_view from, std::string_view to) {
    if (from.empty()) return 0;
    const std::string& s = text.str();
    std::string out;
    size_t copied = 0;     // text before this is already in out
    size_t searchStart = 0;
    int count = 0;
    while (searchStart <= s.size()) {
        size_t p = s.find(from.data(), searchStart, from.size());
        if (p == std::string::npos) break;
        size_t end = p + from.size();
        bool afterOk = end >= s.size() || !unpackrefs::isUrlWordByte(static_cast<unsigned char>(s[end]));
        bool beforeOk = p == searchStart || p == 0 || !unpackrefs::isUrlWordByte(static_cast<unsigned char>(s[p - 1]));
        if (afterOk && beforeOk) {
            out.append(s, copied, p - copied);
            out.append(to.data(), to.size());
            copied = end;
            searchStart = end;
            ++count;
        } else {
            searchStart = p + 1;
        }
    }
    if (count == 0) return 0;
    out.append(s, copied, std::string::npos);
    text.setString(out);
    return count;
}

void toCrlfLineEnds(StringBuffer& text) {
    const std::string& s = text.str();
    std::string out;
    out.reserve(s.size() + s.size() / 32);
    for (char c : s) {
        if (c == '\r') continue;
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    text.setString(out);
}

std::string cutName(std::string_view name, size_t maxBytes) {
    if (name.size() <= maxBytes) return std::string(name);
    size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0 && name.size() - dot < maxBytes) {
        std::string_view ext = name.substr(dot);
        size_t keep = cutPointAtOrBefore(name, maxBytes - ext.size());
        if (keep > 0) return std::string(name.substr(0, keep)) + std::string(ext);
    }
    return std::string(name.substr(0, cutPointAtOrBefore(name, maxBytes)));
}

std::string numberedName(std::string_view name, int n) {
    std::string suffix = "_" + std::to_string(n);
    size_t dot = name.find('.');
    std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
    std::string_view rest = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    if (stem.size() + suffix.size() + rest.size() > kMaxNameBytes) {
        size_t over = stem.size() + suffix.size() + rest.size() - kMaxNameBytes;
        if (over < stem.size()) {
            stem = stem.substr(0, cutPointAtOrBefore(stem, stem.size() - over));
        } else {
            // The rest alone is too long: cut it instead, keeping the number.
            std::string whole = std::string(stem.substr(0, 1)) + suffix + std::string(rest);
            return cutName(whole, kMaxNameBytes);
        }
    }
    return std::string(stem) + suffix + std::string(rest);
}

std::string safeFileName(std::string_view raw) {
    std::string name = lastComponent(raw);
    for (char& c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        // ':' as well: a name is one component, so no colon of it is a drive's.
        if (u < 0x20 || u == 0x7F || c == ':') c = '_';
    }
    makeWindowsFilenameLegal(name, true);
    name = cutName(name, kMaxNameBytes);
    if (name.empty() || name == "." || name == "..") return std::string();
    // A name beginning with '.' would be a hidden file and could replace one
    // (.bashrc): it is written behind a '_'.
    if (name[0] == '.') name = cutName("_" + name, kMaxNameBytes);
    return name;
}

bool looksLikeCacheEntryName(std::string_view name) {
    if (name.size() != 36 || !ascii::endsWithNoCase(name, ".dat")) return false;
    for (size_t i = 0; i < 32; ++i)
        if (!ascii::isHexDigit(name[i])) return false;
    return true;
}

int contentNameCounter() { return g_contentNameCounter; }
int uniqueNameCounter() { return g_uniqueNameCounter; }

} // namespace unpackutil

// ---------------------------------------------------------------------------------

void getPartFilename(MimeMessage2* part, StringBuffer& out, LogBase& log) {
    if (!part) return;
    StringBuffer name;
    part->getName(name);
    if (name.isEmpty()) {
        StringBuffer loc;
        part->getHeaderField("Content-Location", loc, log);
        loc.truncateAt(999);
        size_t q = loc.findChar('?');
        if (q != StringBuffer::npos) loc.truncateAt(q);
        size_t h = loc.findChar('#');
        if (h != StringBuffer::npos) loc.truncateAt(h);
        size_t slash = loc.findLastChar('/');
        if (slash != StringBuffer::npos) name.setString(loc.view().substr(slash + 1));
        else name.setString(loc);
    }
    if (name.isEmpty()) part->getFilename(name);
    name.trimWhitespace();
    if (name.isEmpty()) name.setString(generatedName(part));
    out.append(name);
}

void replaceAndCount(StringBuffer& html, const char* fromAttr, const char* toAttr, StringBuffer& search,
                     StringBuffer& replacement, int& count, LogBase& log) {
    if (fromAttr && toAttr) {
        search.replaceFirst(fromAttr, toAttr);
        replacement.replaceFirst(fromAttr, toAttr);
    }
    int k = html.replaceAllNoCase(search.view(), replacement.view());
    count += k;
    if (log.m_verboseLogging) {
        LogContextExitor c(log, "replace");
        log.logDataSb("searchStr", search);
        log.logDataSb("replaceStr", replacement);
        log.logDataLong("numReplaced", k);
    }
    if (search.containsChar(' ')) {
        StringBuffer encoded(search);
        encoded.replaceAll(" ", "%20");
        k = html.replaceAllNoCase(encoded.view(), replacement.view());
        count += k;
        if (log.m_verboseLogging) {
            LogContextExitor c(log, "replaceSP");
            log.logDataSb("searchStr", encoded);
            log.logDataSb("replaceStr", replacement);
            log.logDataLong("numReplaced", k);
        }
    }
}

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
