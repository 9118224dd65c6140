// The value loggers, the debug-log file echo and saving the XML rendering.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "log/Logger.h"
#include "base/StringBuffer.h"
#include "base/SysTime.h"
#include "base/XString.h"

namespace {

// The log text between the root lines: each data line as "tag: value" without indent.
std::string body(Logger& log) {
    StringBuffer sb;
    log.getLogText(sb);
    std::string s = sb.str();
    const std::string head = "ZidavevLog:\r\n", tail = "--ZidavevLog\r\n";
    EXPECT_EQ(s.compare(0, head.size(), head), 0);
    EXPECT_GE(s.size(), head.size() + tail.size());
    s = s.substr(head.size(), s.size() - head.size() - tail.size());
    std::string out;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t eol = s.find("\r\n", pos);
        if (eol == std::string::npos) eol = s.size();
        std::string line = s.substr(pos, eol - pos);
        if (line.compare(0, 2, "  ") == 0) line = line.substr(2);
        out += line + "|";
        pos = eol + 2;
    }
    return out;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/webkeep_log_XXXXXX";
        const char* p = mkdtemp(tmpl);
        path = p ? p : "/tmp";
    }
    ~TempDir() { std::string cmd = "rm -rf '" + path + "'"; (void)std::system(cmd.c_str()); }
};

}  // namespace

TEST(LogValues, NumbersAndBytes) {
    struct Case { const char* name; void (*log)(Logger&); const char* expected; };
    const unsigned char twoBytes[] = {0x01, 0x02};
    static const unsigned char* bytes = twoBytes;
    const Case cases[] = {
        {"long negative", [](Logger& l) { l.logDataLong("n", -5); }, "n: -5|"},
        {"long max", [](Logger& l) { l.logDataLong("n", 2147483647); }, "n: 2147483647|"},
        {"int64", [](Logger& l) { l.logDataInt64("n", -9000000000LL); }, "n: -9000000000|"},
        {"hex 255", [](Logger& l) { l.logDataHex32("h", 255); }, "h: 0xff|"},
        {"hex 0", [](Logger& l) { l.logDataHex32("h", 0); }, "h: 0x0|"},
        {"bytes none", [](Logger& l) { l.logDataBytes("b", bytes, 0); }, "b: (empty)|"},
        {"bytes two", [](Logger& l) { l.logDataBytes("b", bytes, 2); }, "b: 0102|"},
        {"binary two", [](Logger& l) { l.logDataBinary("b", bytes, 2); }, "b: 0102 |"},
        {"binary none", [](Logger& l) { l.logDataBinary("b", nullptr, 2); }, "No binary data to log|"},
        {"binary count 0", [](Logger& l) { l.logDataBinary("b", bytes, 0); }, "No binary data to log|"},
        {"bracketed", [](Logger& l) { l.logDataBracketed("t", "x y"); }, "t: [x y]|"},
        {"sb", [](Logger& l) { l.logDataSb("t", StringBuffer("s")); }, "t: s|"},
        {"x", [](Logger& l) { l.logDataX("t", XString("\xC3\xA9")); }, "t: \xC3\xA9|"},
        {"ansi", [](Logger& l) { l.logDataAnsi("t", "a\xC3\xA9"); }, "t: a\xC3\xA9|"},
        {"windows error 0", [](Logger& l) { l.logWindowsError(0); }, ""},
        {"memory failure", [](Logger& l) { l.logMemoryFailure(3, 100); },
         "Memory allocation failed.|failurePoint: 3|numBytes: 100|"},
        {"url masked", [](Logger& l) { l.logDataUrl("url", "http://user:secret@host/p"); },
         "url: http://user:****@host/p|"},
        {"url plain", [](Logger& l) { l.logDataUrl("url", "http://host/p"); }, "url: http://host/p|"},
        {"url null", [](Logger& l) { l.logDataUrl("url", nullptr); }, "url: (NULL)|"},
    };
    for (const auto& c : cases) {
        Logger log;
        c.log(log);
        EXPECT_EQ(body(log), c.expected) << c.name;
    }
}

TEST(LogValues, QuotedPrintable) {
    struct Case { std::string in; std::string expected; };
    const std::string seventyFive(75, 'a');
    const Case cases[] = {
        {"plain text", "plain text"},
        {"a=b", "a=3Db"},
        {"\xC3\xA9", "=C3=A9"},
        {"end ", "end=20"},
        {"tab\t", "tab=09"},
        // A line break of the text stays a CR LF in the value, which the printed
        // log shows as the escapes \r\n.
        {"line \r\nnext", "line=20\\r\\nnext"},
        {"lone\nlf", "lone=0Alf"},
        {".dot", "=2Edot"},
        {"From here", "=46rom here"},
        {"Fromage", "Fromage"},
        {seventyFive + "b", seventyFive + "b"},  // 76 characters fit one line
        {"", ""},
    };
    for (const auto& c : cases) {
        Logger log;
        log.logDataQp("q", c.in.c_str());
        StringBuffer sb;
        log.getLogText(sb);
        EXPECT_EQ(sb.str(), "ZidavevLog:\r\n  q: " + c.expected + "\r\n--ZidavevLog\r\n") << c.in;
    }
    // Every encoded line stays within 76 characters.
    Logger log;
    std::string long1(300, '=');
    log.logDataQp("q", long1.c_str());
    StringBuffer sb;
    log.getLogText(sb);
    std::string text = sb.str();
    size_t start = text.find("q: ") + 3;
    std::string value = text.substr(start, text.find("\r\n--ZidavevLog") - start);
    EXPECT_EQ(value.find('\n'), std::string::npos);
    size_t pos = 0;
    while (pos < value.size()) {
        size_t eol = value.find("\\r\\n", pos);
        if (eol == std::string::npos) eol = value.size();
        EXPECT_LE(eol - pos, 76u);
        pos = eol + 4;
    }
}

TEST(LogValues, QuotedPrintableBracketed) {
    Logger log;
    const char bytes[] = "a=b c";
    log.logDataQpBracketed("q", bytes, 5);
    std::string longText(1000, 'x');
    log.logDataQpBracketed("long", longText.data(), longText.size());
    EXPECT_EQ(body(log), "q: [a=3Db c]|long: [" + longText + "]|");
}

TEST(LogValues, DateInRfc822Form) {
    SysTime t;
    t.year = 2027;
    t.month = 1;
    t.day = 6;
    t.dayOfWeek = 3;
    t.hour = 9;
    t.minute = 5;
    t.second = 3;
    t.isLocal = false;
    Logger log;
    log.logDataDate("date", t);
    EXPECT_EQ(body(log), "date: Wed, 06 Jan 2027 09:05:03 +0000|");
}

TEST(LogValues, ElapsedTime) {
    uint32_t now = LogBase::getTickCount();
    Logger log;
    log.logElapsedMs("future", now + 100000u);      // tick below the start: nothing
    log.logElapsedMs("ancient", now - 1000000000u); // 900000000 ms or more: nothing
    EXPECT_EQ(body(log), "");
    log.logElapsedMs("t", LogBase::getTickCount());
    std::string b = body(log);
    ASSERT_EQ(b.compare(0, 17, "t: Elapsed time: "), 0) << b;
    EXPECT_EQ(b.substr(b.size() - 10), " millisec|") << b;
    std::string digits = b.substr(17, b.size() - 27);
    ASSERT_FALSE(digits.empty());
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << b;
}

TEST(LogValues, LastOsError) {
    Logger log;
    errno = ENOENT;
    log.logLastWindowsError();
    std::string expected = std::string("WindowsError: ") + std::strerror(ENOENT) + "|WindowsErrorCode: 0x2|";
    EXPECT_EQ(body(log), expected);

    Logger log2;
    log2.logWindowsError(EACCES);
    EXPECT_EQ(body(log2), std::string("WindowsError: ") + std::strerror(EACCES) + "|");
}

TEST(LogDebugFile, EchoesEntriesIndentedByDepth) {
    TempDir dir;
    std::string path = dir.path + "/debug.log";
    Logger log;
    XString p(path.c_str());
    log.setDebugLogFilePath(p);
    XString back;
    log.getDebugLogFilePath(back);
    EXPECT_EQ(back.utf8(), path);

    log.enterContext("a");
    log.logData(" k ", "v");
    log.logPlain("never echoed");
    log.logInfo("note");
    log.logData("n", nullptr);
    log.leaveContext();
    log.logError("bad");
    EXPECT_EQ(readFile(path), "a:\n    k: v\n    note\n    n: (NULL)\n    (leaveContext)\nbad\n");

    log.setDebugLogFilePath(XString(""));
    log.getDebugLogFilePath(back);
    EXPECT_TRUE(back.isEmpty());
    log.logInfo("not echoed");
    EXPECT_EQ(readFile(path), "a:\n    k: v\n    note\n    n: (NULL)\n    (leaveContext)\nbad\n");
}

TEST(LogDebugFile, UnopenableFileLosesTheLineOnly) {
    Logger log;
    log.setDebugLogFilePath(XString("/nonexistent-dir-webkeep/x/debug.log"));
    log.logInfo("kept in the tree");
    EXPECT_EQ(body(log), "kept in the tree|");
}

TEST(LogSave, WritesTheXmlRenderingWhole) {
    TempDir dir;
    std::string path = dir.path + "/log.xml";
    {
        std::ofstream old(path, std::ios::binary);
        old << std::string(5000, 'z');
    }
    Logger log;
    log.enterContext("m");
    log.logData("k", "v");
    log.leaveContext();
    EXPECT_TRUE(log.saveLogXml(path.c_str()));
    StringBuffer xml;
    log.getLogXml(xml);
    EXPECT_EQ(readFile(path), xml.str());
    EXPECT_FALSE(log.saveLogXml((dir.path + "/missing/log.xml").c_str()));
}
