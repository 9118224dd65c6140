// The read time-out is an idle time-out: a server that stops sending fails the
// request, a server that keeps sending slowly does not.
#include <gtest/gtest.h>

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

TEST_F(HttpTimeoutTest, SlowButSteadyTransferIsNotCut) {
    // 8 bytes, one every 300 ms: longer in all than the time-out, never idle for it.
    ASSERT_TRUE(get(pool, control, base + "/trickle?n=8&ms=300", body, result, log)) << log.text();
    EXPECT_EQ(body, "xxxxxxxx");
}

} // namespace
