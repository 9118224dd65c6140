// Handing memory that a buffer no longer needs back to the system while the buffer
// lives on, so that a large text rewritten or consumed from one end does not stay
// resident in full until it is freed.
#pragma once
#include <cstddef>

// Hands the whole pages inside [begin, begin + length) back to the system: they read
// as zeros afterwards and cost no memory until written again. The bytes must be the
// caller's own (inside one buffer it holds) and no longer needed.
void releasePages(void* begin, size_t length);

// A buffer read from its front hands its memory back in pieces of at least this much:
// one call to the system per megabyte costs nothing beside reading it.
constexpr size_t kReleasePiece = size_t(1) << 20;
