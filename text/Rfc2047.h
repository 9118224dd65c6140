// Decoding of RFC 2047 encoded words ("=?charset?B?...?=" / "=?charset?Q?...?=").
// The encoders are ContentCoding::encodeRfc2047B / encodeRfc2047Q.
#pragma once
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
