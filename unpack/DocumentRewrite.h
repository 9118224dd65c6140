// Pointing the documents of an archive at the part files: the page, its frame
// documents (other HTML documents of the archive, at any depth) and its style sheets.
// The frame documents and sheets are written as part files, their references relative
// to the parts folder in which they lie; the page's relative to the HTML file.
#pragma once
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "unpack/ArchiveLayout.h"
#include "unpack/ContentIdMatcher.h"
#include "unpack/RecordedAddresses.h"

class LogBase;
class MimeMessage2;
class StringBuffer;

// A frame document or style sheet, rewritten in place of its part's body.
struct FrameDocument {
    std::string pageDir;  // the folder of its address, which its references start from
    std::string base;     // the address its references resolve against
    std::string text;
    bool sheet = false;  // a style sheet, not an HTML document
};
// By the part's index among the unpacked parts.
using FrameDocuments = std::unordered_map<int, FrameDocument>;

// What the documents may call the parts by, one slot per part file in order.
struct PartReferences {
    std::vector<std::string> refs;       // the reference from the HTML file
    std::vector<std::string> frameRefs;  // the reference from the parts folder
    std::vector<int> parts;              // the part's index among the unpacked parts
    std::vector<std::string> nameParams; // its Content-Type name parameter
    unpackrefs::ContentIds cids;
    unpackrefs::RecordedAddresses addresses;
};

// Blanks on one side of '=' of the reference attributes removed, as the HTML of a
// document gets it before its references are read.
void normaliseAttributeBlanks(StringBuffer& html);
// The address a document's relative references resolve against: its base tag's
// href (resolved against the document's own address), else that address.
std::string documentBase(std::string_view location, const StringBuffer& html);

// The frame document (an HTML part) or style sheet (a text/css part) of part, read
// from its body; rawLocation is its Content-Location as recorded. False for any other part.
bool readFrameDocument(MimeMessage2* part, const std::string& rawLocation, FrameDocument& out);

// Standard archives: rewrites the page html (its references in pageDir, resolved
// against pageUrl), then the frame documents in the order of their parts, then the
// style sheets, whose references may resolve against the document that names them;
// last, the names of parts that nothing reached. Logs the number replaced (per part
// when verbose). bounded is set when a rewrite stopped at the growth bound.
void rewriteDocuments(StringBuffer& html, std::string_view pageDir, const std::string& pageUrl,
                      const PartReferences& refs, FrameDocuments& frames, bool& bounded, bool verbose, LogBase& log);

// IE archives: the frame documents and style sheets among parts get every location
// replaced by the part file's name (names[i] for parts[i], empty for a part not
// written), the files lying side by side in the parts folder.
void rewriteIeFrames(const std::vector<UnpackedPart>& parts, const std::vector<std::string>& locations,
                     const std::vector<std::string>& names, FrameDocuments& frames, bool& bounded);
