// Rewrites a path so that the file it names can be created on any common file
// system: characters that Windows refuses in names become '_', line breaks vanish,
// and (for files that are created) a final component that starts with a device
// name gets '_' in front of it. Pure text work: it never fails and logs nothing.
#pragma once
#include <string>
#include <string_view>

class XString;

void makeWindowsFilenameLegal(XString& path, bool checkDeviceNames);
void makeWindowsFilenameLegal(std::string& path, bool checkDeviceNames);

// The final component of a path: the text after its last '/' or '\'.
std::string getFilenamePart(const std::string& path);
// The folder part of a path text ('/' separators): everything before the last '/',
// "/" for a file in the root, "" when there is no separator.
std::string folderOf(const std::string& path);

// The path text with every '\' turned into '/': on this platform a '\' in a path a
// user or a page writes counts as a separator.
std::string toForwardSlashes(std::string_view path);

// The path under which a file is created for a path text: separators made '/', the
// final component legal with the device-name rule ("con.mht" becomes "_con.mht").
std::string legalOpenPath(std::string_view path);
