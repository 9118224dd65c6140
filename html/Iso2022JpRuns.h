// The double-byte runs of an ISO-2022-JP page (ESC $ B through ESC ( B), set aside
// behind placeholders while the page's tags are read: the bytes of a run can pass
// for quotes, '<' or '>', and must come back unchanged.
#pragma once
#include <cstddef>
#include <string_view>

#include "base/ExtPtrArray.h"
#include "base/StringBuffer.h"

// Moves every closed run of text into runs (appended after those already there),
// leaving the placeholders "CK_ISO2022_1", "CK_ISO2022_2", ... in their places,
// numbered on from the runs already held. An unclosed run stays in the text.
void protectIso2022Runs(StringBuffer& text, ExtPtrArray<StringBuffer>& runs);
// Puts the runs back in place of their placeholders, each searched for after the one
// before; a placeholder that is missing is passed over.
void restoreIso2022Runs(StringBuffer& text, const ExtPtrArray<StringBuffer>& runs);
// Maps a position p in the protected form of text (as protectIso2022Runs makes it
// with no runs held before) back to a position in text. A position inside a
// placeholder maps to the start of its run when on the placeholder's first byte,
// else to the end of the run.
size_t unprotectedPosition(std::string_view text, size_t p);
