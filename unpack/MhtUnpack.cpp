#include "unpack/MhtUnpack.h"

#include "capture/HtmlHelpers.h"
#include "capture/UrlResolution.h"
#include "log/LogBase.h"
#include "mime/MimeMessage2.h"
#include "platform/AsciiCase.h"
#include "platform/Charset.h"
#include "platform/DataBuffer.h"
#include "platform/FileSys.h"
#include "platform/StringBuffer.h"
#include "platform/XString.h"
#include "unpack/WindowsFilename.h"

#include <memory>
#include <set>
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
const size_t kMaxNameBytes = 255;

bool isUrlWordByte(unsigned char c) {
    if (ascii::isAlnum(char(c))) return true;
    switch (c) {
    case '/': case '.': case '@': case '-': case '%': case ':': case '?': case '!': case '_': case '&': case ';':
        return true;
    default:
        break;
    }
    return c >= 0xC0 && c != 0xD7 && c != 0xF7;
}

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

// "ziZuridev_" + number + "." + subtype (".dat" without one). The subtype loses any
// separator so that the name stays one component.
std::string generatedName(MimeMessage2* part) {
    std::string name = "ziZuridev_" + std::to_string(g_contentNameCounter++);
    std::string ct = part ? part->getContentType() : "";
    size_t slash = ct.find('/');
    if (slash == std::string::npos) {
        name += ".dat";
    } else {
        std::string sub = ct.substr(slash + 1);
        for (char& c : sub)
            if (c == '/' || c == '\\') c = '_';
        name += "." + sub;
    }
    return name;
}

// The path written into the HTML for a file name: '%' and '#' escaped so that the
// reference resolves to the file of exactly that name.
std::string escapeForReference(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '%') out += "%25";
        else if (c == '#') out += "%23";
        else out.push_back(c);
    }
    return out;
}

std::string folderOfPath(const std::string& full) {
    size_t p = full.rfind('/');
    if (p == std::string::npos) return std::string();
    return p == 0 ? std::string("/") : full.substr(0, p);
}

class UnpackRun {
public:
    UnpackRun(const char* unpackDir, const char* htmlFilename, const char* partsDir, bool verbose, LogBase& log)
        : m_log(log), m_verbose(verbose), m_unpackDir(unpackDir ? unpackDir : ""),
          m_htmlFilename(htmlFilename ? htmlFilename : ""), m_partsDir(partsDir ? partsDir : "") {}

    bool run(StringBuffer& mimeText);

private:
    void buildPartsPath();
    void reserveHtmlName();
    std::string nameForPart(MimeMessage2* part);
    std::string partReference(const std::string& name, bool ieMode);
    bool pathInPartsFolder(const std::string& path);
    bool writePartFile(const std::string& path, MimeMessage2* part);

    void findStructure();
    void runIeMode();
    void runStandardMode();
    void rewriteReferencesForPart(int index, MimeMessage2* part);
    void charsetStep();
    bool writeHtml(const char* logTag);

    LogBase& m_log;
    bool m_verbose;
    std::string m_unpackDir, m_htmlFilename, m_partsDir;
    bool m_usesPartsFolder = true;
    std::string m_partsPath;
    std::string m_fullPartsPath;

    MimeMessage2 m_message;
    MimeMessage2* m_top = nullptr;
    MimeMessage2* m_relatedRoot = nullptr;
    MimeMessage2* m_htmlPart = nullptr;
    int m_htmlCodePage = 0;
    StringBuffer m_pageDir;
    StringBuffer m_html;

    std::vector<std::string> m_fileNames;                        // standard mode, per sub-part
    std::set<std::string> m_usedNames;                           // names given in this run
    std::vector<std::pair<std::string, std::string>> m_written;  // IE mode: name, location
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

std::string UnpackRun::nameForPart(MimeMessage2* part) {
    StringBuffer raw;
    getPartFilename(part, raw, m_log);
    std::string name = unpackutil::safeFileName(raw.view());
    if (name.empty()) name = unpackutil::safeFileName(generatedName(part));
    while (m_usedNames.count(name)) {
        if (m_verbose) m_log.logInfo("Making filename unique...");
        name = unpackutil::numberedName(name, g_uniqueNameCounter++);
    }
    m_usedNames.insert(name);
    return name;
}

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
    ref.append(escapeForReference(name));
    ref.replaceAll("\\/", "/");
    ref.replaceChar('\\', '/');
    if (ref.getSize() > 1) {
        if (m_verbose && !ieMode) m_log.logInfo("prepending \"file://\"...");
        if (ref.charAt(0) == '/') {
            // An absolute parts folder: a file address.
            ref.prepend("file://");
        } else {
            // A first segment holding ':' would read as a scheme.
            size_t colon = ref.findChar(':');
            size_t slash = ref.findChar('/');
            if (colon != StringBuffer::npos && (slash == StringBuffer::npos || colon < slash)) ref.prepend("./");
        }
    }
    return ref.str();
}

bool UnpackRun::pathInPartsFolder(const std::string& path) {
    if (folderOfPath(getFullPath(legalOpenPath(path))) == m_fullPartsPath) return true;
    m_log.logError("Part file path is outside the parts folder; part not written.");
    m_log.logData("path", path.c_str());
    return false;
}

bool UnpackRun::writePartFile(const std::string& path, MimeMessage2* part) {
    if (!pathInPartsFolder(path)) return false;
    DataBuffer& body = part->getBody();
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
    if (charset.equals("utf-8")) return;

    _zkCharset cs;
    cs.setByName(charset.view());
    int cp = cs.getCodePage();
    if (cp == CodePage::Utf7) {
        m_html.replaceAll("utf-7", "utf-8");
        return;
    }
    if (cp == 0 || cp == CodePage::Utf8) return;

    EncodingConvert conv;
    DataBuffer out;
    LogNull quiet;
    if (conv.EncConvert(CodePage::Utf8, cp, m_html.getString(), m_html.getSize(), out, quiet)) {
        m_html.clear();
        m_html.appendBytes(out.getData(), out.getSize());
        return;
    }
    if (!EncodingConvert::isValidUtf8(m_html.getString(), m_html.getSize())) {
        // Not UTF-8 in the first place (a part that declared no charset): its bytes are
        // most likely already in the charset its meta tag names, so they stay as they are.
        return;
    }
    // Characters the declared charset cannot hold: keep UTF-8 and say so in the page.
    m_log.logInfo("HTML cannot be written in its declared charset; written as UTF-8.");
    m_log.logDataSb("declaredCharset", charset);
    removeContentTypeMetas(m_html);
    addCharsetMetaTag(m_html, "utf-8", m_log);
}

bool UnpackRun::writeHtml(const char* logTag) {
    unpackutil::toCrlfLineEnds(m_html);
    std::string path = combineDirAndPath(m_unpackDir, m_htmlFilename);
    m_log.logData(logTag, path.c_str());
    return writeEntireFileUtf8(path.c_str(), m_html.getString(), m_html.getSize(), m_log);
}

void UnpackRun::runIeMode() {
    if (m_usesPartsFolder) {
        m_log.logData("creatingPartsDir", m_partsPath.c_str());
        ensureDirectoryPath(m_partsPath.c_str(), m_log);
    }

    int n = m_relatedRoot->getNumParts();
    for (int i = 0; i < n; ++i) {
        MimeMessage2* part = m_relatedRoot->getPart(i);
        if (!part || part == m_htmlPart) continue;
        std::string name = nameForPart(part);
        StringBuffer location;
        part->getHeaderField("Content-Location", location, m_log);
        std::string path = combineDirAndPath(m_partsPath, name);
        m_log.logData("writingFilePath1", path.c_str());
        if (writePartFile(path, part)) {
            std::string mapping = name + " --> " + location.str();
            m_log.logData("filenameMapping", mapping.c_str());
            m_written.emplace_back(name, location.str());
        }
    }

    for (const auto& w : m_written) {
        std::string replacement = partReference(w.first, true);
        if (m_verbose) {
            LogContextExitor ctx(m_log, "htmlReplaceStr");
            m_log.logData("replace", w.second.c_str());
            m_log.logData("replaceWith", replacement.c_str());
        }
        if (!w.second.empty()) m_html.replaceAll(w.second, replacement);
    }

    charsetStep();
    removeBaseTags(m_html);
    if (!writeHtml("writingFilePath2")) m_result = false;
}

void UnpackRun::rewriteReferencesForPart(int index, MimeMessage2* part) {
    StringBuffer ctxName;
    ctxName.appendFormat("part_%d", index);
    LogContextExitor ctx(m_log, ctxName.getString());

    StringBuffer contentId;
    part->getHeaderField("Content-ID", contentId, m_log);
    contentId.replaceChar('<', ' ');
    contentId.replaceChar('>', ' ');
    contentId.trimWhitespace();

    StringBuffer fullLoc;
    part->getHeaderField("Content-Location", fullLoc, m_log);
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
    StringBuffer fullCopy(fullLoc);

    m_log.logDataSb("CID", contentId);
    m_log.logDataSb("contentLocation", fullLoc);
    m_log.logDataSb("contentLocation2", shortLoc);

    // Name and path of the file.
    std::string name = nameForPart(part);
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

    int count = 0;
    if (!contentId.isEmpty()) {
        LogContextExitor cidCtx(m_log, "replaceCids");
        std::string q = ref;
        bool quoted = false;
        if (ref.find(' ') != std::string::npos) {
            q = "\"" + ref + "\"";
            quoted = true;
        }
        std::string search = "cid:" + contentId.str();
        int k = unpackutil::replaceAllWholeWordUrl(m_html, search, q);
        count = k;
        if (m_verbose) {
            LogContextExitor c(m_log, "replace1");
            m_log.logData("searchStr", search.c_str());
            m_log.logData("replaceStr", q.c_str());
            m_log.logDataLong("numReplaced", k);
        }
        search = "CID:" + contentId.str();
        k = unpackutil::replaceAllWholeWordUrl(m_html, search, q);
        count += k;
        if (m_verbose) {
            LogContextExitor c(m_log, "replace2");
            m_log.logData("searchStr", search.c_str());
            m_log.logData("replaceStr", q.c_str());
            m_log.logDataLong("numReplaced", k);
        }
        if (quoted) unpackutil::replaceAllWholeWordUrl(m_html, "\"" + q + "\"", q);
    }

    if (!shortLoc.isEmpty()) {
        StringBuffer relLoc(fullLoc);
        if (!m_pageDir.isEmpty() && fullLoc.beginsWith(m_pageDir.view())) relLoc.setString(fullLoc.view().substr(m_pageDir.getSize()));
        bool relIsShort = relLoc == shortLoc;
        bool relIsFull = relLoc == fullCopy;

        auto makeSearch = [](const char* attr, const StringBuffer& form) {
            StringBuffer s(attr);
            s.append("=\"");
            s.append(form);
            s.appendChar('"');
            return s;
        };
        StringBuffer searchFull = makeSearch("src", fullCopy);
        StringBuffer searchRel = makeSearch("src", relLoc);
        StringBuffer searchShort = makeSearch("src", shortLoc);
        StringBuffer replacement("src=\"");
        replacement.append(ref);
        replacement.appendChar('"');

        struct Row { StringBuffer* search; bool skip; };
        const Row rows[3] = {{&searchFull, relIsFull}, {&searchRel, false}, {&searchShort, relIsShort}};
        const char* attrs[3][2] = {{nullptr, nullptr}, {"src=", "href="}, {"href=", "background="}};
        // A part located at the page's own folder has an empty relative location; its
        // rows would take every empty attribute value for a reference to the part.
        const bool relIsEmpty = relLoc.isEmpty();
        for (auto& a : attrs)
            for (const Row& r : rows)
                if (!r.skip && !(r.search == &searchRel && relIsEmpty))
                    replaceAndCount(m_html, a[0], a[1], *r.search, replacement, count, m_log);
    }

    if (count == 0) {
        StringBuffer nameParam;
        part->getName(nameParam);
        if (!nameParam.isEmpty()) {
            std::string search = "src=\"" + nameParam.str() + "\"";
            std::string repl = "src=\"" + ref + "\"";
            int k = m_html.replaceAllNoCase(search, repl);
            if (m_verbose) {
                LogContextExitor c(m_log, "replace14");
                m_log.logData("searchStr", search.c_str());
                m_log.logData("replaceStr", repl.c_str());
                m_log.logDataLong("numReplaced", k);
            }
        }
    }
}

void UnpackRun::runStandardMode() {
    charsetStep();

    static const char* const kNormalise[6][2] = {
        {"src =\"", "src=\""},   {"href =\"", "href=\""},   {"background =\"", "background=\""},
        {"src= \"", "src=\""},   {"href= \"", "href=\""},   {"background= \"", "background=\""},
    };
    for (const auto& r : kNormalise) m_html.replaceAllNoCase(r[0], r[1]);

    int n = m_relatedRoot->getNumParts();
    for (int i = 0; i < n; ++i) {
        MimeMessage2* part = m_relatedRoot->getPart(i);
        if (!part || part == m_htmlPart) {
            m_fileNames.push_back(kHtmlPlaceholder);
            continue;
        }
        rewriteReferencesForPart(i, part);
    }

    if (!writeHtml("writingFilePath3")) m_result = false;

    if (m_usesPartsFolder) {
        m_log.logData("creatingPartsDir", m_partsPath.c_str());
        ensureDirectoryPath(m_partsPath.c_str(), m_log);
    }

    for (int i = 0; i < n; ++i) {
        LogContextExitor ctx(m_log, "savingPart");
        MimeMessage2* part = m_relatedRoot->getPart(i);
        // The HTML part is known by its place, not by its entry's text: a part may be
        // named like the placeholder.
        if (!part || part == m_htmlPart) continue;
        if (size_t(i) >= m_fileNames.size()) continue;
        std::string path = combineDirAndPath(m_unpackDir, m_fileNames[size_t(i)]);
        m_log.logData("writingFilePath4", path.c_str());
        if (!writePartFile(path, part)) m_result = false;
    }
}

bool UnpackRun::run(StringBuffer& mimeText) {
    XString fullUnpackDir;
    getFullPath(XString(m_unpackDir.c_str()), fullUnpackDir);
    m_log.logDataX("fullUnpackDir", fullUnpackDir);

    // An empty parts folder would put the part files at the file system's root.
    if (m_partsDir.empty()) m_partsDir = ".";
    buildPartsPath();

    if (mimeText.isEmpty()) return false;
    m_usesPartsFolder = m_partsDir != ".";

    if (!ensureDirectoryPath(m_unpackDir.c_str(), m_log)) {
        m_log.logError("Unpack directory does not exist.");
        return false;
    }

    {
        LogContextExitor ctx(m_log, "loadMime");
        m_message.loadMime(mimeText.getString(), mimeText.getSize(), m_verbose, m_log);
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
        bool afterOk = end >= s.size() || !isUrlWordByte(static_cast<unsigned char>(s[end]));
        bool beforeOk = p == searchStart || p == 0 || !isUrlWordByte(static_cast<unsigned char>(s[p - 1]));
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
        if (u < 0x20 || u == 0x7F) c = '_';
    }
    makeWindowsFilenameLegal(name, true);
    name = cutName(name, kMaxNameBytes);
    if (name.empty() || name == "." || name == "..") return std::string();
    return name;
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
    return run->run(mimeText);
}

bool unpackMhtFile(const char* mhtPath, const char* unpackDir, const char* htmlFilename, const char* partsDir,
                   bool verbose, LogBase& log) {
    DataBuffer bytes;
    if (!bytes.loadFileUtf8(mhtPath, &log) && !bytes.loadFileAnsi(mhtPath, &log)) return false;
    // The archive is handed on with every byte it holds: binary parts keep their NULs.
    StringBuffer mimeText;
    mimeText.appendBytes(bytes.getData(), bytes.getSize());
    bytes.clear();
    return replaceCids(mimeText, unpackDir, htmlFilename, partsDir, verbose, log);
}

bool unpackMhtFile(const XString& mhtPath, const XString& unpackDir, const XString& htmlFilename,
                   const XString& partsDir, bool verbose, LogBase& log) {
    return unpackMhtFile(mhtPath.getUtf8(), unpackDir.getUtf8(), htmlFilename.getUtf8(), partsDir.getUtf8(), verbose,
                         log);
}
