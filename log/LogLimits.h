// Limits of the diagnostic log, in one place, each with the reason it exists. What
// the log holds is driven by outside input (a page with endless resources logs a line
// for each), so its growth is bounded.
#pragma once
#include <cstddef>
#include <cstdint>

namespace loglimits {

// Direct children one context (the root included) holds at most; entries logged into
// a full context are dropped, and a context opened in it is refused together with all
// that is logged inside it, so the log's memory and its renderings stay bounded
// whatever a page makes the engine log. 10000 is far above the lines any real capture
// writes into one context.
constexpr size_t kMaxChildren = 10000;

// An elapsed time of this many milliseconds (about ten days) or more is not logged:
// the 32-bit tick count it is measured with wraps after about 49 days, and a span that
// long comes from a clock that was set or wrapped, not from a real wait.
constexpr uint32_t kMaxElapsedMs = 900000000u;

}  // namespace loglimits
