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

}  // namespace unpacklimits
