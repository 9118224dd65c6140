// How long a unit test waits for something outside it: a server to print its port, a
// port to accept, a reader to answer. Each wait ends as soon as what it waits for is
// there; its deadline is generous and multiplied by WEBKEEP_TEST_TIMEOUT_SCALE from the
// environment (a positive number, 1 when unset), so that a loaded machine or a
// sanitizer build waits longer instead of failing. No test measures speed against it.
#pragma once
#include <chrono>
#include <cstdlib>

inline double testTimeoutScale() {
    const char* v = std::getenv("WEBKEEP_TEST_TIMEOUT_SCALE");
    if (v == nullptr) return 1.0;
    char* end = nullptr;
    double f = std::strtod(v, &end);
    return (end != v && f > 0 && f < 1000) ? f : 1.0;
}

// ms milliseconds, scaled.
inline std::chrono::milliseconds testDeadline(int ms) {
    return std::chrono::milliseconds(static_cast<long long>(ms * testTimeoutScale()));
}
