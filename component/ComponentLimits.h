// Limits of the component's settings, in one place, each with the reason it exists.
#pragma once

namespace componentlimits {

// Largest read time-out, in seconds, that ClsMht::put_ReadTimeout takes. The engine
// counts the time-out in milliseconds in an unsigned 32-bit value, and this is the
// largest whole number of seconds whose milliseconds fit (4294967 x 1000 < 2^32): a
// larger setting is clamped to it (about 49 days, as good as no time-out) rather than
// wrapping around to a short one.
constexpr int kMaxReadTimeoutSeconds = 4294967;

}  // namespace componentlimits
