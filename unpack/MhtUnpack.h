// Unpacking an MHT archive: the HTML file in the unpack folder, one file per
// resource part in the parts folder, and the HTML's references pointed at them.
//
// No file is ever written outside those two folders, whatever names the archive
// carries: a part's file name is reduced to its last component, control bytes and
// ':' become '_', "", "." and ".." fall back to a generated name, names are cut to 255 bytes
// (keeping the extension), made unique within the run (the HTML file's own name
// included) and legalised the way the file layer legalises what it creates, so the
// name written into the HTML is the name of the file on disk. A part of a type that a
// browser takes from the file name (a style sheet, a document, a script, an SVG
// image) gets the extension of its type when its name does not fit it.
#pragma once
#include <string>
#include <string_view>

class LogBase;
class MimeMessage2;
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

// The file name an archive gives a part: its Content-Type name, else the last path
// segment of its Content-Location, else its Content-Disposition filename, else
// "ziZuridev_" + a process-wide number + "." + its subtype (".dat" without one).
// Appended to out; nothing for a null part.
void getPartFilename(MimeMessage2* part, StringBuffer& out, LogBase& log);

// Replaces every occurrence of search in html by replacement (ASCII case ignored),
// also in the form with every blank written "%20"; adds the number to count. When
// fromAttr is given, its first occurrence in search and replacement first becomes toAttr.
void replaceAndCount(StringBuffer& html, const char* fromAttr, const char* toAttr, StringBuffer& search,
                     StringBuffer& replacement, int& count, LogBase& log);

// Helpers of the unpacker, exposed for tests.
namespace unpackutil {
// Decodes every valid "%hh" and turns '+' into a blank; anything else stays.
void urlDecodeInPlace(StringBuffer& s);
// The path of an http(s) address: from the first '/' after the host, without query or
// fragment; "/" when there is none.
std::string getUrlPath(std::string_view url);
// Whole-word replacement for URLs: an occurrence counts only when the byte after it
// is not a URL word byte and (unless it starts where the search started) the byte
// before it is not one either. Case-sensitive. Returns the number replaced.
int replaceAllWholeWordUrl(StringBuffer& text, std::string_view from, std::string_view to);
// Every CR removed, then every LF made CR LF.
void toCrlfLineEnds(StringBuffer& text);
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
