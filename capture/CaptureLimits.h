// Limits of the capture engine, in one place, each with the reason it exists. A page
// is outside input: every loop or recursion it can drive has a bound, and reaching
// one keeps the capture going with the rest left as written or unconverted.
#pragma once
#include <cstddef>

namespace capturelimits {

// The longest page address taken; a longer one is refused rather than cut, since a
// cut address would fetch some other page.
constexpr size_t kMaxPageUrlLen = 999;

// Frames inside frames are converted this deep; a deeper document is stored as
// fetched. Pages that frame each other (under different addresses) would otherwise
// recurse until the stack runs out.
constexpr size_t kMaxFrameDepth = 8;

// Style sheets importing sheets are followed this deep; a deeper import is dropped.
constexpr size_t kMaxImportDepth = 16;
// Sheets one outermost style text may pull in through imports, nested ones included:
// a sheet importing many sheets that each import many would grow without end within
// the depth bound.
constexpr size_t kMaxImportsPerStyle = 256;

// References of one style text whose url(...) is rewritten; the rest stay as written,
// so a style text of endless url() lines cannot make the capture fetch without end.
constexpr int kMaxStyleBgRefs = 120;

// Attributes of one tag taken into its cleaned form; the tag is closed after them, so
// a tag of endless attributes costs a bounded amount of work per pass.
constexpr int kMaxCleanedAttributes = 101;

// A tag longer than this when read with its quotes honoured is read again up to its
// first '>': an unbalanced quote in one tag must not swallow the page after it.
constexpr size_t kMaxQuotedTagLength = 900;

}  // namespace capturelimits
