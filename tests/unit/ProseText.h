// The prose samples of tests/support/prose/ (a few paragraphs of real text per
// language, stored as UTF-8), which the charset tests encode into the charset under
// test.
#pragma once
#include <fstream>
#include <sstream>
#include <string>

inline std::string readProse(const char* name) {
    std::ifstream f(std::string(WEBKEEP_SOURCE_DIR) + "/tests/support/prose/" + name + ".txt", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}
