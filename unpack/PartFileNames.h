// The names of the part files. No file is ever written outside the unpack folders,
// whatever names the archive carries: a part's file name is reduced to its last
// component, control bytes and ':' become '_', "", "." and ".." fall back to a
// generated name, names are cut to 255 bytes (keeping the extension), made unique
// within the run (the HTML file's own name included) and legalised the way the file
// layer legalises what it creates, so the name written into the HTML is the name of
// the file on disk. A part of a type that a browser takes from the file name (a style
// sheet, a document, a script, an SVG image) gets the extension of its type when its
// name does not fit it.
#pragma once
#include <cstddef>
#include <set>
#include <string>
#include <string_view>

class LogBase;
class MimeMessage2;
class StringBuffer;
class UnpackFolders;

// The file name an archive gives a part: its Content-Type name, else the last path
// segment of its Content-Location, else its Content-Disposition filename, else
// "ziZuridev_" + a process-wide number + "." + its subtype (".dat" without one).
// Appended to out; nothing for a null part.
void getPartFilename(MimeMessage2* part, StringBuffer& out, LogBase& log);

namespace unpackutil {
// The safe form of a part's name: last component, control bytes and ':' '_', legalised,
// cut to 255 bytes keeping the extension. Empty when nothing usable is left ("", ".", "..").
std::string safeFileName(std::string_view raw);
// Cuts a name to at most maxBytes bytes (not inside a UTF-8 sequence), keeping the
// extension when it fits.
std::string cutName(std::string_view name, size_t maxBytes = 255);
// The name with "_<n>" before its first '.', or appended when it has none.
std::string numberedName(std::string_view name, int n);
// True for a name of the form the disk cache gives its entry files: 32 hexadecimal
// digits and ".dat" (letter case ignored).
bool looksLikeCacheEntryName(std::string_view name);
// Current values of the two process-wide name counters.
int contentNameCounter();
int uniqueNameCounter();
} // namespace unpackutil

// Names the part files of one unpack, each name given once in the run and never that
// of a file the folders protect (UnpackFolders::protectedName).
class PartNamer {
public:
    PartNamer(const UnpackFolders& folders, bool verbose, LogBase& log)
        : m_folders(folders), m_verbose(verbose), m_log(log) {}

    // Takes name out of those the run may give.
    void reserve(const std::string& name) { m_usedNames.insert(name); }
    // The file name for part: its safe name, typed, unique. identity: the
    // multipart/alternative the part stands for (it is named by the alternative's
    // location when it has no name of its own), or null.
    std::string nameFor(MimeMessage2* part, MimeMessage2* identity = nullptr);

private:
    const UnpackFolders& m_folders;
    bool m_verbose;
    LogBase& m_log;
    std::set<std::string> m_usedNames;
};
