// Limits of the MIME reader, in one place, each with the reason it exists. An
// archive is outside input: a hostile one can nest multiparts without end.
#pragma once
#include <cstddef>

namespace mimereaderlimits {

// Multipart nesting deeper than this many levels is flattened: the leaves below it
// become direct sub-parts of the multipart at this level (logged once). The tree is
// walked recursively when an archive is written or unpacked, so an archive nested
// thousands deep would otherwise run the stack out; real archives nest two or three
// levels, and 64 keeps any that a program writes whole.
constexpr int kMimeMaxDepth = 64;

// GMime stops descending at its own nesting limit and leaves the unread text of that
// multipart as its prologue, which the reader parses again as the multipart's body.
// Each such pass reads the rest of the text once more, so the passes are bounded:
// after this many, the parts still below are not read ("MIME nesting too deep; the
// parts below are not read."). 16 passes reach leaves far deeper than kMimeMaxDepth,
// while endless nesting costs at most 16 more passes over the text.
constexpr int kMaxReparses = 16;

// An archive file is read in blocks of this size (a block per stream: the one the
// parser reads and the part being decoded, so about twice this at a time). GMime
// reads a file stream 4 KB at a time with a seek before each read, 100,000 system
// calls for a 200 MB archive; a 1 MB block makes that a few hundred, while the
// memory stays a small fixed amount whatever the archive's size.
constexpr size_t kReadBlockSize = size_t(1) << 20;

}  // namespace mimereaderlimits
