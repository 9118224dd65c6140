// Random numbers from the operating system's random source (getrandom), never a
// clock-seeded generator.
#pragma once
#include <cstddef>

class StringBuffer;

namespace Random {
// Fills the buffer with random bytes.
void randomBytes(void* buf, size_t n);
// A uniformly drawn integer in [lo, hi] (lo when hi < lo).
int randomIntInRange(int lo, int hi);
// Appends count random decimal digits ('0'..'9').
void appendRandomDigits(StringBuffer& out, size_t count);
}  // namespace Random
