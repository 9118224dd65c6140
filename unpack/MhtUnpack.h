// Unpacking an MHT archive: the HTML file in the unpack folder, one file per
// resource part in the parts folder, and the HTML's references pointed at them.
//
// No file is ever written outside those two folders, whatever names the archive
// carries (unpack/PartFileNames.h says how parts are named).
#pragma once
// The unpacker's helpers come with it: part file names, reference texts and the
// HTML file's text.
#include "unpack/HtmlFileText.h"
#include "unpack/PartFileNames.h"
#include "unpack/ReferenceText.h"

class LogBase;
class StringBuffer;
class XString;

// Reads the MHT file and unpacks it (see replaceCids). unpackDir: the folder of the
// HTML file ("." for the current one); htmlFilename: its name (never empty);
// partsDir: the folder for the part files, relative to unpackDir, or absolute (then
// used as it is), or "." for the unpack folder itself. False when the file cannot be
// read or the unpack fails; the log tells why.
bool unpackMhtFile(const char* mhtPath, const char* unpackDir, const char* htmlFilename,
                   const char* partsDir, bool verbose, LogBase& log);
bool unpackMhtFile(const XString& mhtPath, const XString& unpackDir, const XString& htmlFilename,
                   const XString& partsDir, bool verbose, LogBase& log);

// Parses the archive text and writes the HTML file and the part files. False for an
// empty text, an unpack folder that cannot be created, an HTML file that cannot be
// written and (outside the IE mode) a part file that cannot be written.
bool replaceCids(StringBuffer& mimeText, const char* unpackDir, const char* htmlFilename,
                 const char* partsDir, bool verbose, LogBase& log);
