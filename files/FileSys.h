// The file layer: whole-file reads and writes, folders and path texts.
//
// Path rules on this platform: '/' separates components and a '\' in a path text
// counts as a separator too (it becomes '/' when the file is opened). A path is
// absolute when it begins with a separator; "C:" is an ordinary name.
//
// Files are read by the name given. A file that this layer creates is created under a
// path whose final component has passed makeWindowsFilenameLegal, with the device-name
// rule (legalOpenPath): "con.mht" is written as "_con.mht", while a page "aux.html"
// already on disk is read as it is. Folders named by the caller are never rewritten.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class ByteSink;
class LogBase;
struct FileIdentity;
class XString;
class StringBuffer;

// True when the path text begins with '/' or '\'.
bool isAbsolutePath(std::string_view path);

// How a '\' in a path text is read. A path a user or a page writes takes it for a
// separator, as on the system it comes from; a path decoded from a file: address
// ("%5C") holds it as a character of a file's name, as the system names files.
enum class Backslash { Separator, InName };

// The path text with every '\' turned into '/'.
std::string toForwardSlashes(std::string_view path);

// The path under which a file is created for a path text: separators made '/', the
// final component legalised (see above).
std::string legalOpenPath(std::string_view path);

// Absolute form of a path: a relative path is taken from the current directory;
// "." and ".." components and repeated separators are resolved in the text (the
// folders need not exist). An empty path gives the current directory.
std::string getFullPath(std::string_view path, Backslash backslash = Backslash::Separator);
void getFullPath(const XString& path, XString& fullPath);

// Joins a folder and a path: an absolute path is taken by itself, a relative one is
// appended to the folder with one '/' between the two; '\' becomes '/' throughout.
std::string combineDirAndPath(std::string_view dir, std::string_view path);
void combineDirAndPath(const char* dir, const char* path, StringBuffer& out);

// Creates every missing folder of the path. An empty path counts as existing.
// Fails (and logs) when a component exists and is not a folder, or cannot be made.
// With ownerOnly the folders made are open to their owner only.
bool ensureDirectoryPath(const char* dirPath, LogBase& log, bool ownerOnly = false);
// Creates every missing folder of the folder part of a file path; the folder part
// goes to folderOut ("" when the path has none).
bool ensureParentDirectory(const char* filePath, StringBuffer& folderOut, LogBase& log, bool ownerOnly = false);

// True when the path names a regular file (a link to one counts).
bool fileExists(const char* path);

// The identity of the file the path names, symbolic links followed. False when the
// path names nothing.
bool fileIdentityOf(const char* path, FileIdentity& id);

// True when two path texts name the same place for a file, whether or not a file is
// there: the same full path (as the file layer would create it), or the same name in
// one folder reached by two roads (a link to the folder).
bool samePlaceForFile(std::string_view a, std::string_view b);

// Whether the folder of a file about to be written can take it, checked before any
// work that leads up to the write: the folder exists and accepts new files, or the
// file exists and may be written in place (as writeEntireFileStreamed does when its
// folder refuses new files). False, with an error line and "folder" (its full path)
// in the log, otherwise. Whether the file itself can be replaced is left to the write.
bool checkOutputFolder(const char* path, LogBase& log);

// Writes the bytes as the whole content of the file: written to a temporary file in
// the same folder and renamed into place, so the file is either replaced whole or left
// as it was. Only a regular file is ever replaced. On failure logs "filename" and
// an error line (when a log is given).
//
// When the folder refuses new files but the file exists and may be written, the file
// is written in place: the room for the new content is reserved first (no room: the
// file stays as it was), and SIGINT, SIGTERM, SIGHUP and SIGPIPE are held while the
// old bytes are overwritten, so such a signal either comes before the file changes
// (it stays as it was) or is taken once the new content is whole. A process killed
// outright, or a disk failing a write, during that copy leaves the file cut.
bool writeEntireFileUtf8(const char* path, const void* data, size_t numBytes, LogBase* log);
bool writeEntireFileUtf8(const char* path, const void* data, size_t numBytes, LogBase& log);
bool writeEntireFileUtf8(const char* path, std::string_view bytes, LogBase& log);
// The same for a file that only its owner may read and write (mode 0600, also when it
// replaces a file of another mode).
bool writeOwnerOnlyFile(const char* path, std::string_view bytes, LogBase& log);
// The same for content in pieces, written one after another as they lie (no copy
// joins them first).
bool writeOwnerOnlyFile(const char* path, const std::string_view* pieces, size_t numPieces, LogBase& log);
// The same for content made while it is written: produce writes it into the sink it is
// handed (the temporary file, through a buffer; a restart empties the file). A false
// from produce, or a failed write, leaves the target as it was. For a write in place
// the content is made whole first in a temporary file of stagingFolder (which must
// take new files); with no staging folder the file is not written in place.
bool writeEntireFileStreamed(const char* path, const std::function<bool(ByteSink&)>& produce, LogBase& log,
                             const std::string& stagingFolder = std::string());

// Reads a whole regular file (bounded by its size when opened); the bytes replace
// out's text. Used by DataBuffer::loadFileUtf8 and friends. Unless followLinks, a
// path whose last component is a symbolic link is refused. readFrom, when given,
// receives the identity of the file that was read.
bool readEntireFile(const char* path, std::string& out, LogBase* log, bool followLinks = true,
                    Backslash backslash = Backslash::Separator, FileIdentity* readFrom = nullptr);

// Writes bytes at offset into an existing regular file, which is neither truncated
// nor followed when it is a symbolic link. failed receives what went wrong:
// "open" (missing, a link, not a regular file, no access) or "write".
bool writeBytesInPlace(const char* path, uint64_t offset, const void* data, size_t numBytes, std::string& failed);

// Opens a regular file for reading, by the name given: the descriptor (the caller
// closes it) and the file's size. -1, with "filename" and an error line in the log
// (when given), when it cannot be opened or is no regular file. With followLinks off a
// symbolic link is refused too.
int openFileForReading(const char* path, size_t& size, LogBase* log, bool followLinks = true,
                       Backslash backslash = Backslash::Separator, FileIdentity* readFrom = nullptr);

// The local path of a file: address. "file:///abs/x" and "file://localhost/abs/x"
// give "/abs/x", "file:/abs/x" gives "/abs/x" and "file:rel" gives "rel" (the scheme
// and "localhost" in any letter case). False for other hosts and other texts.
bool fileUrlToPath(std::string_view url, std::string& path);
