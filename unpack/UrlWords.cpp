/*
 * Judges each byte by its value alone, without decoding characters.
 */
#include "unpack/UrlWords.h"

#include "base/AsciiCase.h"

namespace unpackrefs {

bool isUrlWordByte(unsigned char c) {
    if (ascii::isAlnum(char(c))) return true;
    switch (c) {
    case '/': case '.': case '@': case '-': case '%': case ':': case '?': case '!': case '_': case '&': case ';':
        return true;
    default:
        break;
    }
    // c must be unsigned: as negative chars, high bytes would fail this comparison.
    return c >= 0xC0 && c != 0xD7 && c != 0xF7;
}

}  // namespace unpackrefs
