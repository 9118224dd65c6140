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

// Frame documents one capture fetches and converts at most, the page itself not
// counted (browsers likewise stop at 1,000 frames per page). Within the depth bound
// frames that each hold several new frames multiply: three per document make 9,840
// documents, ten make over a hundred million. A frame past the bound keeps its
// address and is not fetched; an HTML document reached otherwise is stored as fetched.
constexpr size_t kMaxFrameDocuments = 1000;

// Style sheets importing sheets are followed this deep; a deeper import is dropped.
constexpr size_t kMaxImportDepth = 16;
// Sheets one outermost style text may pull in through imports, nested ones included:
// a sheet importing many sheets that each import many would grow without end within
// the depth bound.
constexpr size_t kMaxImportsPerStyle = 256;
// Imported sheets asked for ahead of time before it is sure that the capture reads
// them (a sheet before them in reading order has not arrived, and its imports may
// use up the bound above): this many at a time per style text or linked sheet. A
// tree of imports past the bound may so cost up to this many requests more than
// reading the sheets one after another.
constexpr size_t kMaxUncertainImportsAhead = 4;

// References of one style text whose url(...) is rewritten; the rest stay as written,
// so a style text of endless url() lines cannot make the capture fetch without end.
constexpr int kMaxStyleBgRefs = 120;

// A tag longer than this when read with its quotes honoured is read again up to its
// first '>': an unbalanced quote in one tag must not swallow the page after it.
constexpr size_t kMaxQuotedTagLength = 900;

// Largest body taken over the network for the page and for each resource,
// counted after gzip or deflate decoding. A hostile or broken server could
// otherwise fill memory with one endless or inflating body; a page past it fails
// the capture, a resource past it is left out. 256 MB is far above any real
// page or image.
constexpr size_t kMaxPageBytes = size_t(256) * 1024 * 1024;
constexpr size_t kMaxResourceBytes = size_t(256) * 1024 * 1024;

// Bytes of a page that names no charset that the charset detector reads, from the
// first byte that is not ASCII: its statistics settle within a few kilobytes of
// text, and a page of hundreds of megabytes would otherwise be read through once more.
constexpr size_t kMaxCharsetSampleBytes = size_t(1) * 1024 * 1024;

// The resources one capture keeps (parts, and style sheets taken into the page)
// altogether. Every part stays in memory until the archive is written, so without a
// bound a page of many large images, or of gzip bombs each just under the limit
// above, would fill memory; a resource that would go past it is left out with a log
// line and the capture goes on with the rest. 1 GiB is far above any real page.
constexpr size_t kMaxTotalPartBytes = size_t(1024) * 1024 * 1024;

// Server-side includes of a local page nest at most this deep; a file is never
// included inside itself.
constexpr size_t kMaxIncludeDepth = 16;
// Within the depth, files that include others several times each multiply: 17 files
// that each include the next one four times would make 4^16 copies. One page
// therefore takes at most this many include files and this many bytes of them
// altogether (far above what a real page is made of); the directives past either
// bound are dropped with a log line.
constexpr size_t kMaxIncludeFiles = 1024;
constexpr size_t kMaxIncludedBytes = size_t(64) * 1024 * 1024;

}  // namespace capturelimits
