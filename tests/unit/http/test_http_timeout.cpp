// The read time-out ends a transfer that stops sending, and one that sends more
// slowly than the floor rate (header lines or body) for that long; a slow transfer
// above the floor is not cut.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "http_test_support.h"

using namespace httptest;

namespace {

class HttpTimeoutTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        control.m_readTimeoutMs = 1000;
    }
};

TEST_F(HttpTimeoutTest, ServerThatStallsAfterItsHeader) {
    EXPECT_FALSE(get(pool, control, base + "/stall", body, result, log));
    EXPECT_TRUE(log.contains("error:Timed out waiting for data from the server.\nreadTimeoutMs=1000")) << log.text();
    // The pool is still usable afterwards.
    RecordingLog after;
    ASSERT_TRUE(get(pool, control, base + "/ok.htm", body, result, after)) << after.text();
    EXPECT_EQ(body, "path=/ok.htm");
}

TEST_F(HttpTimeoutTest, SlowTransferAboveTheFloorRateIsNotCut) {
    // Pieces of 100 bytes, one every 300 ms (about 330 bytes a second): longer in
    // all than the time-out, never idle for it, never below the floor. The time-out
    // leaves a loaded server room between two pieces.
    control.m_readTimeoutMs = static_cast<uint32_t>(testDeadline(1500).count());
    const int n = static_cast<int>(control.m_readTimeoutMs) / 300 + 3;
    ASSERT_TRUE(get(pool, control, base + "/trickle?n=" + std::to_string(n) + "&ms=300&size=100", body, result,
                    log))
        << log.text();
    EXPECT_EQ(body, std::string(size_t(n) * 100, 'x'));
}

// Below the floor the request fails as a time-out within twice the time-out, naming
// the address; the pool is usable afterwards.
TEST_F(HttpTimeoutTest, TransferBelowTheFloorRateEndsAsATimeOut) {
    const struct {
        const char* path;  // sends about 10 bytes a second for 10 s and more
    } cases[] = {
        {"/trickle?n=100&ms=100"},  // the body
        {"/slowheader?ms=100"},     // the header lines
    };
    for (const auto& c : cases) {
        RecordingLog slow;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(get(pool, control, base + c.path, body, result, slow)) << c.path;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Twice the time-out, and room for a loaded machine (the trickles last longer).
        EXPECT_LT(seconds, 2.0 * control.m_readTimeoutMs / 1000.0 + testDeadline(1500).count() / 1000.0) << c.path;
        EXPECT_TRUE(slow.contains("error:Timed out: the server sends more slowly than the lowest rate taken.\n"
                                  "minBytesPerSecond=100\nreadTimeoutMs=1000\nurl=" + base + c.path))
            << c.path << "\n" << slow.text();
        RecordingLog after;
        ASSERT_TRUE(get(pool, control, base + "/ok.htm", body, result, after)) << after.text();
        EXPECT_EQ(body, "path=/ok.htm");
    }
}

} // namespace
