// Rewrites a path so that the file it names can be created on any common file
// system: characters that Windows refuses in names become '_', line breaks vanish,
// and (for files that are created) a final component that starts with a device
// name gets '_' in front of it. Pure text work: it never fails and logs nothing.
#pragma once
#include <string>

class XString;

void makeWindowsFilenameLegal(XString& path, bool checkDeviceNames);
void makeWindowsFilenameLegal(std::string& path, bool checkDeviceNames);

// The final component of a path: the text after its last '/' or '\'.
std::string getFilenamePart(const std::string& path);
