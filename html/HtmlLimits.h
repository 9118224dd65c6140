// Limits of the HTML text operations, each with the reason it exists. A page is
// outside input: every loop it can drive has a bound, and reaching one leaves the
// rest of the text as written.
#pragma once

namespace htmllimits {

// Attributes of one tag taken into its cleaned form; the tag is closed after them, so
// a tag of endless attributes costs a bounded amount of work per pass.
constexpr int kMaxCleanedAttributes = 101;

}  // namespace htmllimits
