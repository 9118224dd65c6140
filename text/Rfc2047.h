// RFC 2047 encoded words ("=?charset?B?...?=" / "=?charset?Q?...?=").
// Encoding and decoding of RFC 2047 encoded words for header text.
#pragma once
#include <cstddef>
#include <string_view>

class StringBuffer;
class LogBase;

// Replaces every well-formed encoded word in `text` by its text converted to UTF-8.
// Blanks, TABs, CRs and LFs between two adjacent encoded words are dropped; all other
// text is kept as it stands. Adjacent words in the same charset are joined before the
// conversion, so a character split across two words comes out whole. A word in an
// unknown charset is decoded to its bytes unchanged; a malformed word (no "?=", bad
// encoding letter) is left as it is. Answers true when at least one word was decoded.
bool decodeRfc2047Words(StringBuffer& text, LogBase& log);

// True when the text holds something that looks like the start of an encoded word.
bool hasRfc2047Word(std::string_view text);

// B: a text of only blanks and TABs, or one without bytes of 0x80 and above, CR or
// LF (for code pages 50220-50225 also without ESC, '[' or '$'), is appended
// unchanged. Everything else becomes "=?name?B?...?=" words.
// Q: only a text of blanks and TABs is appended unchanged; everything else becomes
// "=?name?Q?...?=" words (name "utf-8" when empty). encodeComma also encodes ','.
// Both: a text longer than 60 bytes is cut into pieces that end before a blank found
// 30 characters or more into the piece; each piece is one word; the words are joined
// by CR LF TAB.
void encodeRfc2047B(const void* data, size_t n, int codePage, const char* charsetName, StringBuffer& out);
void encodeRfc2047Q(const void* data, size_t n, int codePage, const char* charsetName, StringBuffer& out,
                    bool encodeComma = false);
