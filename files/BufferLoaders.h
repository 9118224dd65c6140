// Loading whole files into the buffer types, through readEntireFile (files/FileRead.h).
// An empty file counts as read. readFrom, when given, receives the identity of the
// file read. On failure the buffer is left as it was and the log (when given) says
// which file and why.
#pragma once

class DataBuffer;
class LogBase;
class StringBuffer;
struct FileIdentity;

// The file's bytes replace the buffer's content. Paths are UTF-8 and the system code
// page is UTF-8, so the two are one reading route.
bool loadFileUtf8(const char* path, DataBuffer& out, LogBase* log, FileIdentity* readFrom = nullptr);
bool loadFileAnsi(const char* path, DataBuffer& out, LogBase* log, FileIdentity* readFrom = nullptr);
// The same for a path whose every '\' is a character of a file's name (one decoded
// from a file: address), not a separator.
bool loadFileNamed(const char* path, DataBuffer& out, LogBase* log, FileIdentity* readFrom = nullptr);

// The file's text replaces the buffer's: a UTF-16 byte-order mark converts the text to
// UTF-8, a UTF-8 one is dropped.
bool loadTextFile(const char* path, StringBuffer& out, LogBase* log, FileIdentity* readFrom = nullptr);
