// Limits of the unpacker, in one place, each with the reason it exists. An archive is
// outside input: the names it gives its parts become file names on this machine.
#pragma once
#include <cstddef>

namespace unpacklimits {

// Longest file name, in bytes, the unpacker writes for a part. A part may name itself
// anything, but a longer name cannot be created: 255 is the name limit of the common
// file systems (255 bytes on ext4, XFS and APFS; 255 UTF-16 units on NTFS, which 255
// UTF-8 bytes never exceed). A longer name is cut at a character boundary, keeping
// its extension, and a number added to make a name unique stays within it.
constexpr size_t kMaxNameBytes = 255;

// How much rewriting references may grow an HTML text: by this percentage of its size
// plus the slack below. A reference is replaced by a path of up to a few hundred bytes
// (parts folder, a 255-byte name, percent-encoding), and an archive decides how short
// the text it replaces is: an IE-style location "a" is replaced wherever the letter
// stands, a 5-byte "cid:x" wherever it stands, so a 4 MB archive could otherwise make
// a gigabyte of HTML. A real page names each part a few times by an address at least
// as long as the path that replaces it, and stays far below this.
constexpr size_t kMaxRewriteGrowthPercent = 100;
constexpr size_t kRewriteGrowthSlackBytes = size_t(1) << 20;

// How many distinct lengths of Content-IDs holding bytes that end a URL word (a blank,
// '+', '=' and the like) are matched in cid: URLs. Such an id may end anywhere, so
// each cid: URL is tried at each of their lengths; a real archive's ids come from one
// generator and have one or two lengths, while an archive of ids of thousands of
// lengths would make every cid: URL cost thousands of look-ups.
constexpr size_t kMaxContentIdOtherLengths = 32;

// Longest document address, in bytes, that references are resolved against. Each
// reference resolved copies the address, so a page whose base tag names an address of
// megabytes would cost that for each of its references; servers refuse addresses past
// 8 KB, and no part of an archive lives at a longer one.
constexpr size_t kMaxResolvedBaseBytes = 8192;

// How deep the unpacker descends into a multipart nested in the related root to write
// the parts it holds. Programs nest one or two levels there (a frame written as a
// multipart/alternative of its text and HTML forms); nothing deeper is the structure
// of a page, only of an archive built to be deep. A multipart at this depth is written
// as one part, as every nested multipart was before the descent.
constexpr size_t kMaxNestedMultipartDepth = 8;

}  // namespace unpacklimits
