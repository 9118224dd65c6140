// Writing whole files, logged: each writer replaces the file whole or leaves it as it
// was, through base/WholeFileWrite.h, and says in the log what went wrong. Files are
// created under legalOpenPath (files/Paths.h).
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

class ByteSink;
class LogBase;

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
