// Pieces shared by the reference-rewriting passes and the resource loop that are
// not part of the engine's interface.
#pragma once
#include <cstddef>
#include <functional>
#include <string_view>

class StringBuffer;

namespace mhtparts {

// Hands every tag that begins with tagText (ASCII case ignored) to handle and
// rebuilds html from what the handler appends. The tag is read from its '<' up to
// the first '>' outside quotes (with iso2022, quotes inside ISO-2022-JP double-byte
// runs do not count) and always ends with '>': a tag cut off by the end of the
// text is closed with one, and closed is false for it. Text outside the tags is
// carried over byte for byte. Linear in the size of the text.
using TagHandler = std::function<void(const StringBuffer& tagAsRead, bool closed, StringBuffer& html)>;
void scanTags(std::string_view tagText, StringBuffer& html, bool iso2022, const TagHandler& handle);

// True when the bytes hold a byte above 0x7F or an ESC: only then can a charset
// conversion change them.
bool needsCharsetConversion(std::string_view text);

// The name a resource part gets from its address: the text after the last '/', cut
// before a '?' that follows, with ';' and '=' removed.
void partNameFromUrl(std::string_view url, StringBuffer& out);
// The extension of an image name fixed to its type (gif, jpeg, png and bmp only).
void fixImageName(std::string_view contentType, StringBuffer& name);

}  // namespace mhtparts
