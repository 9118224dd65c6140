// Pointing an archive's HTML at the files its parts were written to, in one pass over
// the text however many parts there are.
//
// Standard archives: a reference is a src, href, background or action attribute value
// that equals one of the addresses a part recorded (its Content-Location, the part of
// it below the document's folder, its path) or that names a part's location once
// resolved against the document's base, a url() or @import address in style text or
// in a style attribute (as css::SheetReferences reads it; a url() value between
// "&quot;"s inside them) that does so, or a "cid:" / "CID:" URL of a part's Content-ID
// standing as a whole word anywhere in the text. Style sheets are read the same way
// (rewriteSheetReferences). IE archives: every
// occurrence of a part's Content-Location, wherever it stands.
//
// The references written are percent-encoded (encodeReference), so they are plain
// ASCII: they reach their file whatever charset the page is written in afterwards.
//
// A tag whose reference attribute is pointed at a part file loses its crossorigin and
// integrity attributes: a browser refuses a file asked for across origins (every
// file is an origin of its own to a page opened from a file) and a file checked
// against a hash (its response cannot be checked, and a rewritten sheet no longer
// has the bytes hashed). A <source> tag's media element (video, audio, picture)
// loses them too, its request going by them. A tag left at its web address keeps them.
#pragma once
#include "unpack/ContentIdMatcher.h"
#include "unpack/RecordedAddresses.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace unpackrefs {

// The text written into the HTML for a path to a written file ('/' separators):
// every byte of 0x80 and above, every control byte and blank, and each of
// % # ? & " ' < > percent-encoded, so that a browser asks for exactly that file.
std::string encodeReference(std::string_view path);

// Each rewrite below grows the text by at most what unpacklimits allows (a reference
// may be much longer than what it replaces); a replacement past that bound is left
// undone, and *bounded (when given) is set.

// Where a document stands: the folder of its own address, which references relative
// to it are read from by the recorded forms, and the address its references resolve
// against (its base tag's, else its own; empty when it has none). When written is
// given, the rewriters append the part of each reference they rewrite to it.
struct DocumentAddress {
    std::string_view folder;
    std::string_view base;
    std::vector<int>* written = nullptr;
};

// Standard mode: rewrites every reference to a part in one pass and returns the new
// text. pageDir is the folder of the document's own address (references relative to
// it reach the parts below it); refs[part] is the reference written for the part (inside
// url(...) with its parentheses percent-encoded as well);
// counts[part] is raised by one for each reference rewritten. An attribute value is
// read double-quoted, single-quoted or unquoted, with blanks around '=', as a browser
// reads it, and written back in the quoting it had. The tag of a reference attribute
// rewritten (a cid: URL as its whole value included) loses its crossorigin and
// integrity attributes, in any case and quoting, with or without a value, wherever
// they stand in it (before a url() of its style attribute rewritten first too); that of
// a <source> tag, its open media element's as well.
std::string rewriteReferences(std::string_view html, std::string_view pageDir, const ContentIds& cids,
                              const RecordedAddresses& addresses, const std::vector<std::string>& refs,
                              std::vector<int>& counts, bool* bounded = nullptr);
// The same for a document whose base address is known as well: an attribute value,
// url() or @import that none of the recorded forms match is resolved against the
// base and matched with the parts' locations.
std::string rewriteReferences(std::string_view html, const DocumentAddress& doc, const ContentIds& cids,
                              const RecordedAddresses& addresses, const std::vector<std::string>& refs,
                              std::vector<int>& counts, bool* bounded = nullptr);

// A style sheet: every url() and @import address (as css::SheetReferences reads it)
// whose value is a part's location (as written, or resolved against doc.base) or a
// cid: URL of a part's Content-ID becomes the part's reference (inside url() with its parentheses
// percent-encoded as well); the rest of the sheet comes back byte for byte.
std::string rewriteSheetReferences(std::string_view css, const DocumentAddress& doc, const ContentIds& cids,
                                   const RecordedAddresses& addresses, const std::vector<std::string>& refs,
                                   std::vector<int>& counts, bool* bounded = nullptr);

// The last resort for parts that nothing reached: src="<name>" (the whole value, ASCII
// case ignored) for the names given, in one pass. names maps a name in lower case to
// its part. The tag of a src attribute rewritten loses its crossorigin and integrity
// attributes.
std::string rewriteNameReferences(std::string_view html, const std::unordered_map<std::string, int>& names,
                                  const std::vector<std::string>& refs, std::vector<int>& counts,
                                  bool* bounded = nullptr);

// IE mode: every occurrence of a location (case-sensitive, wherever it stands) is
// replaced by its part's reference; where locations overlap, the one starting first
// wins, and of those the longest. locations[i] stands for part i; an empty location
// stands for nothing, and of equal locations the first counts. A tag with a reference
// attribute (src, href, background, action) whose value now starts with a part's
// reference loses its crossorigin and integrity attributes.
std::string replaceLocations(std::string_view html, const std::vector<std::string>& locations,
                             const std::vector<std::string>& refs, std::vector<int>& counts, bool* bounded = nullptr);

}  // namespace unpackrefs
