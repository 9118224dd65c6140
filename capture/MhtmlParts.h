// Pieces shared by the reference-rewriting passes and the resource loop that are
// not part of the engine's interface.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

class ParseEngine;
class StringBuffer;

namespace mhtparts {

// Reads the tag that starts at the cursor (on its '<') into tag, as the page has it:
// up to the first '>' outside quotes (with iso2022Read, quotes inside ISO-2022-JP
// double-byte runs do not count), or the first '>' at all when the text ends first
// or when the quoted read is longer than maxQuoted. When cleaning ends the tag
// before that '>' (a quote opened inside the tag that the page closes only later),
// the tag ends where cleaning ends it (iso2022Clean: as cleanTagForDocument cleans on an
// ISO-2022-JP page), and what the read took in after it is left to the scan: no
// page text goes with the tag. The cursor stops just past the tag. False when no
// '>' closes the tag (it then runs to the end of the text).
bool readTag(ParseEngine& cursor, bool iso2022Read, bool iso2022Clean, size_t maxQuoted, StringBuffer& tag);

// Hands every tag that begins with tagText (ASCII case ignored) to handle, which
// appends what the tag becomes, and puts that in the tag's place in html. The tag is
// read by readTag and always ends with '>': a tag cut off by the end of the text is
// closed with one, and closed is false for it. Text outside the tags stays byte for
// byte. Linear in the size of the text; html is changed where it lies, after the
// last tag is handled (a handler sees none of the changes). maxQuoted: as readTag's.
using TagHandler = std::function<void(const StringBuffer& tagAsRead, bool closed, StringBuffer& html)>;
void scanTags(std::string_view tagText, StringBuffer& html, bool iso2022Read, bool iso2022Clean,
              const TagHandler& handle, size_t maxQuoted = std::string_view::npos);
// Hands the same tags of text to handle as scanTags would, in the same order, and
// throws away what the handler appends: the text is read where it lies and stays
// as it is.
void visitTags(std::string_view tagText, std::string_view text, bool iso2022Read, bool iso2022Clean,
               const TagHandler& handle);

// True when the bytes hold a byte above 0x7F or an ESC: only then can a charset
// conversion change them.
bool needsCharsetConversion(std::string_view text);

// The name a resource part gets from its address: the text after the last '/', cut
// before a '?' that follows, with ';' and '=' removed.
void partNameFromUrl(std::string_view url, StringBuffer& out);
// The extension of an image name fixed to its type (gif, jpeg, png and bmp only).
void fixImageName(std::string_view contentType, StringBuffer& name);

}  // namespace mhtparts
