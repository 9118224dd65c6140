// Tags re-emitted in one regular form, so that the passes over a page can read and
// rewrite attributes by plain text search. HTML is handled as 8-bit text, never as
// a tree; white space is blank, TAB, CR and LF.
#pragma once
#include <cstddef>
#include <string_view>

#include "base/StringBuffer.h"

class LogBase;
class ParseEngine;

// Re-emits the tag at (or after) the cursor in one regular form: '<', the name, each
// attribute as a blank, its name and, when it has a value, '=' and the quoted value,
// then '>'. Data lines "clean_tag_1".."clean_tag_6" go to log when it is not null.
// True when the cleaning ended on the tag's '>' (the cursor then stands past it).
bool cleanTagAtCursor(ParseEngine& cursor, StringBuffer& out, LogBase* log);
// Cleans the first tag of a text: logs "cleaning_tag" with the text, then
// cleanTagAtCursor over a cursor on it. A null text is an empty one.
void cleanTagText(std::string_view tag, StringBuffer& out, LogBase* log);
void cleanTagText(const char* tag, StringBuffer& out, LogBase* log);
// cleanTagText without a log; for an ISO-2022-JP page (iso2022Jp) the double-byte
// runs are set aside while cleaning and come back byte for byte.
void cleanTagIso2022Aware(std::string_view tag, StringBuffer& out, bool iso2022Jp);

// How many bytes of tag (one tag read from its '<', perhaps with page text after it
// that an unbalanced quote took in) the tag itself takes: through the '>' on which
// its cleaning ends, or, when cleaning stops short of a '>', through the next '>'
// outside a quoted attribute value; all of it when there is none. With iso2022Jp,
// cleaning sees the ISO-2022-JP runs set aside, as cleanTagIso2022Aware does.
size_t tagLength(std::string_view tag, bool iso2022Jp);
