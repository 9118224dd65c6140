// Writing a whole file so that it is either replaced whole or left as it was: the
// content goes to a temporary file in the same folder, which is then renamed into
// place. Only a regular file is ever replaced. This is the one way the bottom of the
// tree writes files; it logs nothing and reports what went wrong instead, for the
// caller to say (files/ says it in the log).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// What a write did, and what went wrong when it failed.
struct FileWriteReport {
    // The file written: the path as created (legalOpenPath).
    std::string file;
    // The folder refused new files, so the file was written over in place.
    bool inPlace = false;
    // A line that explains the failure, said before it ("" when there is none).
    std::string detail;
    // "Failed to write complete file (1)" (the file could not be opened or made) or
    // "Failed to write complete file (7)" (the content could not be written whole);
    // null while nothing failed.
    const char* failure = nullptr;
    // errno when the system gave the reason for the failure, else 0.
    int osError = 0;
};

// Writes the bytes as the whole content of the file at path (legalised by
// legalOpenPath). A new file takes mode 0666 less the umask; a replaced file keeps
// its mode, less any set-user or set-group bit. When the folder refuses new files but
// the file exists and may be written, it is written in place (see overwriteInPlace).
// False, with the failure in report, when the file is not written whole.
bool writeWholeFile(const char* path, std::string_view bytes, FileWriteReport& report);

// The pieces writeWholeFile is made of, for the file layer's other writers.

// Puts the whole content into a file just opened for writing; false on any failure
// (errno tells why when the system said).
using FileWriter = std::function<bool(int fd)>;

// Writes all n bytes to the descriptor, again after an interrupted or short write.
bool writeAll(int fd, const unsigned char* p, size_t n);

enum class TempFileWrite { Written, Failed, FolderRefusesNewFiles };

// Writes the content through a temporary file beside target (a legal path) and
// renames it into place. ownerOnly gives mode 0600, also over a file of another mode.
// With inPlaceAllowed, a folder that refuses the temporary file while the file exists
// and may be written gives FolderRefusesNewFiles (nothing is written; the caller may
// write in place); otherwise that is a failure. Failures go to report.
TempFileWrite writeThroughTempFile(const std::string& target, const FileWriter& write, bool ownerOnly,
                                   bool inPlaceAllowed, FileWriteReport& report);

// Writes content of the given size over the existing regular file target itself. The
// old bytes are touched only once the room for the new content is reserved and the
// signals that end a write are held (base/WriteSignals.h): a lack of room, or a signal
// that comes first, leaves the file as it was. Past that point only a failing disk, or
// the process killed outright, can cut it. Failures go to report.
bool overwriteInPlace(const std::string& target, uint64_t size, const FileWriter& write, FileWriteReport& report);
