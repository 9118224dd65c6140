// Reading files: whole regular files by the name given, bounded by their size.
#pragma once
#include <cstddef>
#include <string>

#include "files/Paths.h"

class LogBase;
struct FileIdentity;

// Reads a whole regular file (bounded by its size when opened); the bytes replace
// out's text, which has room for a sixty-fourth more. Unless followLinks, a path whose last component is a symbolic link is
// refused. readFrom, when given, receives the identity of the file that was read.
// On failure logs "filename" and an error line (when a log is given).
bool readEntireFile(const char* path, std::string& out, LogBase* log, bool followLinks = true,
                    Backslash backslash = Backslash::Separator, FileIdentity* readFrom = nullptr);

// Opens a regular file for reading, by the name given: the descriptor (the caller
// closes it) and the file's size. -1, with "filename" and an error line in the log
// (when given), when it cannot be opened or is no regular file. With followLinks off a
// symbolic link is refused too.
int openFileForReading(const char* path, size_t& size, LogBase* log, bool followLinks = true,
                       Backslash backslash = Backslash::Separator, FileIdentity* readFrom = nullptr);
