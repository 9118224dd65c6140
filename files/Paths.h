// Path texts and what they name on this machine.
//
// Path rules on this platform: '/' separates components and a '\' in a path text
// counts as a separator too (it becomes '/' when the file is opened). A path is
// absolute when it begins with a separator; "C:" is an ordinary name.
//
// Files are read by the name given. A file that this layer creates is created under a
// path whose final component has passed makeWindowsFilenameLegal, with the device-name
// rule (legalOpenPath, base/WindowsFilename.h): "con.mht" is written as "_con.mht",
// while a page "aux.html" already on disk is read as it is. Folders named by the
// caller are never rewritten.
#pragma once
#include <string>
#include <string_view>

#include "base/WindowsFilename.h"

struct FileIdentity;
class XString;
class StringBuffer;

// True when the path text begins with '/' or '\'.
bool isAbsolutePath(std::string_view path);

// How a '\' in a path text is read. A path a user or a page writes takes it for a
// separator, as on the system it comes from; a path decoded from a file: address
// ("%5C") holds it as a character of a file's name, as the system names files.
enum class Backslash { Separator, InName };

// Absolute form of a path: a relative path is taken from the current directory;
// "." and ".." components and repeated separators are resolved in the text (the
// folders need not exist). An empty path gives the current directory.
std::string getFullPath(std::string_view path, Backslash backslash = Backslash::Separator);
void getFullPath(const XString& path, XString& fullPath);

// Joins a folder and a path: an absolute path is taken by itself, a relative one is
// appended to the folder with one '/' between the two; '\' becomes '/' throughout.
std::string combineDirAndPath(std::string_view dir, std::string_view path);
void combineDirAndPath(const char* dir, const char* path, StringBuffer& out);

// True when the path names a regular file (a link to one counts).
bool fileExists(const char* path);

// The identity of the file the path names, symbolic links followed. False when the
// path names nothing.
bool fileIdentityOf(const char* path, FileIdentity& id);

// True when two path texts name the same place for a file, whether or not a file is
// there: the same full path (as the file layer would create it), or the same name in
// one folder reached by two roads (a link to the folder).
bool samePlaceForFile(std::string_view a, std::string_view b);
