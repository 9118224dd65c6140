// A deferred log played into a Logger gives the text the same calls made on the
// Logger itself give: contexts (empty ones included, which the Logger leaves out),
// data with null values and odd tags, info, error and plain lines, in order.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "log/DeferredLog.h"
#include "log/LogBase.h"
#include "log/Logger.h"
#include "base/StringBuffer.h"

namespace {

std::string textOf(Logger& log) {
    StringBuffer sb;
    log.getLogText(sb);
    return sb.str();
}

struct DeferredCase {
    const char* name;
    std::function<void(LogBase&)> calls;
};

const DeferredCase kDeferredCases[] = {
    {"nothing", [](LogBase&) {}},
    {"an empty context", [](LogBase& l) {
         l.enterContext("quickHttpRequest");
         l.leaveContext();
     }},
    {"nested contexts with every kind of line", [](LogBase& l) {
         l.enterContext("quickHttpRequest");
         l.logData("url", "http://h/a");
         l.enterContext("bodyFromCache");
         l.logInfo("Updating cache entry with new expiration.");
         l.leaveContext();
         l.logError("HTTP request failed.");
         l.logPlain("plain text");
         l.logDataLong("maxRedirects", 10);
         l.leaveContext();
     }},
    {"null value, blank and empty tags", [](LogBase& l) {
         l.logData("tag", nullptr);
         l.logData("  two words ", "v");
         l.logData("", "dropped");
         l.logData("   ", "dropped too");
     }},
};

TEST(DeferredLog, ReplayGivesTheTextOfTheSameCallsMadeDirectly) {
    for (const DeferredCase& c : kDeferredCases) {
        Logger direct, replayed;
        direct.enterContext("outer");
        c.calls(direct);
        direct.leaveContext();

        DeferredLog deferred(replayed);
        c.calls(deferred);
        replayed.enterContext("outer");
        deferred.replayInto(replayed);
        replayed.leaveContext();
        EXPECT_EQ(textOf(replayed), textOf(direct)) << c.name;
        EXPECT_TRUE(deferred.isEmpty()) << c.name;
    }
}

TEST(DeferredLog, TakesTheVerbosityOfTheLogItStandsFor) {
    Logger real;
    real.m_verboseLogging = true;
    real.m_verboseCharset = true;
    DeferredLog deferred(real);
    EXPECT_TRUE(deferred.m_verboseLogging);
    EXPECT_TRUE(deferred.m_verboseCharset);
    EXPECT_FALSE(deferred.m_verboseMime);
}

}  // namespace
