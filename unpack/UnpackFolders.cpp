#include "unpack/UnpackFolders.h"

#include "base/StringBuffer.h"
#include "files/Paths.h"
#include "base/WindowsFilename.h"
#include "log/LogBase.h"
#include "unpack/ReferenceRewriter.h"

#include <sys/stat.h>
#include <vector>

namespace {

std::string folderOfPath(const std::string& full) {
    size_t p = full.rfind('/');
    if (p == std::string::npos) return std::string();
    return p == 0 ? std::string("/") : full.substr(0, p);
}

}  // namespace

UnpackFolders::UnpackFolders(const char* unpackDir, const char* htmlFilename, const char* partsDir)
    : m_unpackDir(unpackDir ? unpackDir : ""), m_htmlFilename(htmlFilename ? htmlFilename : ""),
      m_partsDir(partsDir ? partsDir : "") {
    // An empty parts folder would put the part files at the file system's root.
    if (m_partsDir.empty()) m_partsDir = ".";
    m_usesPartsFolder = m_partsDir != ".";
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

void UnpackFolders::setArchive(const char* archivePath, int fd) {
    if (archivePath) m_archiveFull = getFullPath(toForwardSlashes(archivePath));
    struct stat archiveSt;
    if (fd >= 0 && ::fstat(fd, &archiveSt) == 0) {
        m_haveArchiveId = true;
        m_archiveDev = archiveSt.st_dev;
        m_archiveIno = archiveSt.st_ino;
    }
}

std::string UnpackFolders::htmlPath() const { return combineDirAndPath(m_unpackDir, m_htmlFilename); }

bool UnpackFolders::htmlFileInPartsFolder(std::string& name) const {
    std::string path = getFullPath(legalOpenPath(htmlPath()));
    if (folderOfPath(path) != m_fullPartsPath) return false;
    name = getFilenamePart(path);
    return true;
}

bool UnpackFolders::isArchive(const std::string& path) const {
    std::string full = getFullPath(legalOpenPath(path));
    if (!m_archiveFull.empty() && full == m_archiveFull) return true;
    struct stat st;
    return m_haveArchiveId && ::lstat(full.c_str(), &st) == 0 && st.st_dev == m_archiveDev &&
           st.st_ino == m_archiveIno;
}

// Any other file of the same name is replaced (a dot-file never: part names never
// begin with '.').
const char* UnpackFolders::protectedName(const std::string& name) const {
    std::string path = combineDirAndPath(m_fullPartsPath, name);
    if (isArchive(path)) return "Part file name is that of the archive being unpacked; the part gets another name.";
    struct stat partSt, htmlSt;
    if (::lstat(path.c_str(), &partSt) == 0 && ::lstat(htmlPath().c_str(), &htmlSt) == 0 &&
        partSt.st_dev == htmlSt.st_dev && partSt.st_ino == htmlSt.st_ino)
        return "Part file name is that of the HTML file; the part gets another name.";
    return nullptr;
}

// Such a parts folder could lead the part files anywhere, the HTML file included: it
// is refused as a linked file is.
bool UnpackFolders::partsFolderIsLinked(LogBase& log) const {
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
            log.logError("The parts folder is a symbolic link; nothing is unpacked.");
            log.logData("partsDir", level.c_str());
            return true;
        }
    }
    return false;
}

bool UnpackFolders::pathInPartsFolder(const std::string& path, LogBase& log) const {
    if (folderOfPath(getFullPath(legalOpenPath(path))) == m_fullPartsPath) return true;
    log.logError("Part file path is outside the parts folder; part not written.");
    log.logData("path", path.c_str());
    return false;
}

std::string UnpackFolders::partReference(const std::string& name, bool ieMode, bool verbose, LogBase& log) const {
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
        if (verbose && !ieMode) log.logInfo("prepending \"file://\"...");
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

std::string UnpackFolders::referenceFromPartsFolder(const std::string& name) {
    std::string out = unpackrefs::encodeReference(name);
    // A name holding ':' would read as a scheme.
    if (out.find(':') != std::string::npos) out.insert(0, "./");
    return out;
}
