// What the HTML text operations take for white space: blank, TAB, CR and LF (the
// charset prescan, which reads as a browser does, has its own set with FF).
#pragma once
#include <cstddef>
#include <string_view>

namespace htmlspace {

constexpr std::string_view kWhite = " \t\r\n";

// s without the white space at either end; empty when it holds nothing else.
inline std::string_view trimWhite(std::string_view s) {
    size_t b = s.find_first_not_of(kWhite);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(kWhite);
    return s.substr(b, e - b + 1);
}

}  // namespace htmlspace
