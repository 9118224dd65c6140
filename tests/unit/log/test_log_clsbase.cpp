// The component base: method header lines, result lines and the log properties.
#include <climits>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "log/ClsBase.h"
#include "base/XString.h"

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find("\r\n", pos);
        EXPECT_NE(eol, std::string::npos) << "line without CR LF";
        if (eol == std::string::npos) break;
        out.push_back(text.substr(pos, eol - pos));
        pos = eol + 2;
    }
    return out;
}

std::string lastErrorText(ClsBase& c) {
    XString x;
    c.LastErrorText(x);
    return x.utf8();
}

std::string expectedUsername() {
    char host[256] = {};
    EXPECT_EQ(gethostname(host, sizeof host - 1), 0);
    const passwd* pw = getpwuid(geteuid());
    std::string user = pw && pw->pw_name ? pw->pw_name : "";
    return host[0] ? std::string(host) + ":" + user : user;
}

}  // namespace

TEST(ClsBase, NewComponentHasAnEmptyLog) {
    ClsBase c;
    EXPECT_TRUE(c.isValidObject());
    EXPECT_FALSE(c.get_VerboseLogging());
    EXPECT_EQ(lastErrorText(c), "ZidavevLog:\r\n--ZidavevLog\r\n");
    XString xml, html;
    c.lastErrorXml(xml);
    c.lastErrorHtml(html);
    EXPECT_EQ(xml.utf8(), "<ZidavevLog>\r\n</ZidavevLog>\r\n");
    EXPECT_EQ(html.utf8(), "ZidavevLog:<blockquote>\r\n</blockquote>\r\n");
}

TEST(ClsBase, MethodHeaderLinesInOrder) {
    static_assert(sizeof(void*) * CHAR_BIT == 64, "this test states the 64-bit build");
    ClsBase c;
    c.enterMethodContext("Earlier");
    c.getLog().logInfo("from the earlier call");
    c.getLog().leaveContext();

    c.enterMethodContext("GetAndSaveMHT");
    c.logResult(false);
    c.getLog().leaveContext();

    std::vector<std::string> l = lines(lastErrorText(c));
    ASSERT_EQ(l.size(), 11u);
    EXPECT_EQ(l[0], "ZidavevLog:");
    EXPECT_EQ(l[1], "  GetAndSaveMHT:");
    EXPECT_EQ(l[2], "    DllDate: Jan  9 2014");
    EXPECT_EQ(l[3], "    ZidavevVersion: 9.5.0.3");
    EXPECT_EQ(l[4], "    Username: " + expectedUsername());
    EXPECT_EQ(l[5], "    Architecture: Little Endian; 64-bit");
    ASSERT_EQ(l[6].compare(0, 14, "    Language: "), 0) << l[6];
    EXPECT_GT(l[6].size(), 14u + 10u);
    EXPECT_EQ(l[6].substr(l[6].size() - 9), " (64-bit)") << l[6];
    EXPECT_EQ(l[7], "    VerboseLogging: 0");
    EXPECT_EQ(l[8], "    Failed.");
    EXPECT_EQ(l[9], "  --GetAndSaveMHT");
    EXPECT_EQ(l[10], "--ZidavevLog");
}

TEST(ClsBase, ResultLines) {
    ClsBase c;
    c.enterMethodContext("M");
    c.logResult(true);
    c.logResult(false);
    c.getLog().leaveContext();
    XString xml;
    c.lastErrorXml(xml);
    EXPECT_NE(xml.utf8().find("    <info>Success.</info>\r\n    <error>Failed.</error>\r\n  </M>\r\n"),
              std::string::npos)
        << xml.utf8();
}

TEST(ClsBase, VerboseLoggingReachesTheLog) {
    ClsBase c;
    c.put_VerboseLogging(true);
    EXPECT_TRUE(c.get_VerboseLogging());
    EXPECT_TRUE(c.getLog().m_verboseLogging);
    c.enterMethodContext("M");
    {
        // A verbose-only context opens because the log carries the flag.
        LogContextExitor verbose(c.getLog(), "detail", c.getLog().m_verboseLogging);
        c.getLog().logInfo("x");
    }
    c.getLog().leaveContext();
    std::string text = lastErrorText(c);
    EXPECT_NE(text.find("    VerboseLogging: 1\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    detail:\r\n      x\r\n    --detail\r\n"), std::string::npos) << text;
    c.put_VerboseLogging(false);
    EXPECT_FALSE(c.getLog().m_verboseLogging);
}

TEST(ClsBase, LogErrorInContextAndException) {
    ClsBase c;
    c.getLog().logInfo("old");
    c.logErrorInContext("UnpackMHT", "Something broke.");
    std::vector<std::string> l = lines(lastErrorText(c));
    ASSERT_EQ(l.size(), 11u);
    EXPECT_EQ(l[1], "  UnpackMHT:");
    EXPECT_EQ(l[8], "    Something broke.");
    EXPECT_EQ(l[9], "  --UnpackMHT");

    c.logException(XString("boom"));
    EXPECT_NE(lastErrorText(c).find("\r\n  Exception: boom\r\n"), std::string::npos);
}

TEST(ClsBase, SaveLastErrorNeedsAPath) {
    ClsBase c;
    EXPECT_FALSE(c.saveLastError(XString("")));
    EXPECT_FALSE(c.saveLastError(XString(" \t\r\n ")));
}

TEST(ClsBase, DebugLogPathProperty) {
    ClsBase c;
    XString out("stale");
    c.get_DebugLogFilePath(out);
    EXPECT_TRUE(out.isEmpty());
    c.put_DebugLogFilePath(XString("/tmp/x.log"));
    c.get_DebugLogFilePath(out);
    EXPECT_EQ(out.utf8(), "/tmp/x.log");
    c.put_DebugLogFilePath(XString(""));
    c.get_DebugLogFilePath(out);
    EXPECT_TRUE(out.isEmpty());
}
