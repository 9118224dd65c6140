// Where an unpack writes: the HTML file in the unpack folder, the part files in the
// parts folder, and the references the HTML and the frame documents get to those
// files. It also knows the archive being unpacked and the HTML file, which no part
// file may ever replace.
#pragma once
#include <string>
#include <sys/types.h>

class LogBase;

class UnpackFolders {
public:
    // unpackDir: the folder of the HTML file ("" or "." for the current one);
    // htmlFilename: its name; partsDir: the parts folder, relative to unpackDir, or
    // absolute (used as it is), or "." (or "") for the unpack folder itself.
    UnpackFolders(const char* unpackDir, const char* htmlFilename, const char* partsDir);

    // Remembers the archive being unpacked: its path (may be null) and, when fd is
    // open, its identity on disk, so that no file of the run replaces it under any name.
    void setArchive(const char* archivePath, int fd);

    const std::string& unpackDir() const { return m_unpackDir; }
    const std::string& partsDir() const { return m_partsDir; }
    // The parts folder as a path ('/' separators), and as a full path.
    const std::string& partsPath() const { return m_partsPath; }
    const std::string& fullPartsPath() const { return m_fullPartsPath; }
    // False when the part files lie in the unpack folder itself.
    bool usesPartsFolder() const { return m_usesPartsFolder; }
    // The HTML file's path.
    std::string htmlPath() const;

    // True, with its name in name, when the HTML file lands in the parts folder (no
    // part may take that name).
    bool htmlFileInPartsFolder(std::string& name) const;
    // True when path names the archive being unpacked: the same path, or the same file
    // under another name.
    bool isArchive(const std::string& path) const;
    // Why a part may not take name in the parts folder (nullptr when it may): the
    // archive being unpacked and the HTML file are never replaced.
    const char* protectedName(const std::string& name) const;
    // True, with the error logged, when the parts folder is a symbolic link or lies
    // below one inside the unpack folder.
    bool partsFolderIsLinked(LogBase& log) const;
    // True when path lies directly in the parts folder; else false, with the error logged.
    bool pathInPartsFolder(const std::string& path, LogBase& log) const;

    // The reference written into the HTML for the part file name: relative to the HTML
    // file's folder with '/' separators ("file://" and the path for an absolute parts
    // folder), percent-encoded. ieMode: the form IE archives get (and no log line).
    std::string partReference(const std::string& name, bool ieMode, bool verbose, LogBase& log) const;
    // The reference from a file in the parts folder (a frame document) to the part
    // file name beside it.
    static std::string referenceFromPartsFolder(const std::string& name);

private:
    std::string m_unpackDir, m_htmlFilename, m_partsDir;
    bool m_usesPartsFolder = true;
    std::string m_partsPath;
    std::string m_fullPartsPath;
    // The archive being unpacked: its full path and, when read from a file, its
    // identity on disk.
    std::string m_archiveFull;
    bool m_haveArchiveId = false;
    dev_t m_archiveDev = 0;
    ino_t m_archiveIno = 0;
};
