// The bytes a URL standing in text is read as: where a cid: URL's Content-ID may end,
// and what an address replaced as a whole word may not touch on either side.
#pragma once

namespace unpackrefs {

// A URL word byte: letters, digits, / . @ - % : ? ! _ & ; and the bytes 0xC0-0xFF
// other than 0xD7 and 0xF7.
bool isUrlWordByte(unsigned char c);

}  // namespace unpackrefs
