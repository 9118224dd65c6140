// Reading a resource of a local page: the address forms, the folder a relative path
// is read from, and what the log says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "capture/DocumentState.h"
#include "capture/MhtmlFetcher.h"
#include "log/Logger.h"
#include "base/DataBuffer.h"
#include "base/StringBuffer.h"
#include "base/XString.h"

namespace {

class LocalFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/webkeep_fetch_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        write("/img/a b.gif", "A-B");
        write("/img/x&y.gif", "X-Y");
        write("/img/a+b.gif", "A-PLUS-B");
        write("/img/x&amp;y.gif", "X-AMP-Y");
        write("/img/back\\slash.gif", "BACKSLASH");
        write("/img/plain.gif", "PLAIN");
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    void write(const std::string& rel, const std::string& bytes) {
        std::system(("mkdir -p \"$(dirname '" + dir + rel + "')\"").c_str());
        std::ofstream(dir + rel, std::ios::binary) << bytes;
    }
    std::string dir;
};

std::string logText(Logger& log) {
    StringBuffer sb;
    log.getLogText(sb);
    return sb.str();
}

}  // namespace

TEST_F(LocalFiles, AddressFormsAndFolders) {
    struct Case {
        std::string url;
        bool withBaseDir;
        const char* body;     // nullptr: the read fails
        std::string dirOut;   // expected folder handed back
        const char* logTag;   // the data line naming what was read
    };
    const Case cases[] = {
        // The address comes with its character references decoded: what is left is
        // decoded from '%' escapes alone. A '+' is a plus, "&amp;" stays as it is,
        // and an escaped backslash is part of the name where a written one separates.
        {"img/a+b.gif", true, "A-PLUS-B", dir + "/img/", "loadingFile1"},
        {"img/a%20b.gif", true, "A-B", dir + "/img/", "loadingFile1"},
        {"img/x&y.gif", true, "X-Y", dir + "/img/", "loadingFile1"},
        {"img/x&amp;y.gif", true, "X-AMP-Y", dir + "/img/", "loadingFile1"},
        {"img/back%5Cslash.gif", true, "BACKSLASH", dir + "/img/", "loadingFile1"},
        {"img/back%5cslash.gif#f", true, "BACKSLASH", dir + "/img/", "loadingFile1"},
        {"img\\plain.gif", true, "PLAIN", dir + "/img/", "loadingFile1"},
        {dir + "/img/plain.gif", true, "PLAIN", "", "loadingFile2"},
        {"file://" + dir + "/img/plain.gif", true, "PLAIN", "", "loadingFile2"},
        {dir + "/img/plain.gif", false, "PLAIN", "", "loadingFile2"},
        {"img/missing.gif", true, nullptr, "", "loadingFile1"},
        {dir + "/img/missing.gif", false, nullptr, "", "loadingFile2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // The fetcher on its own, for a local page (no engine around it).
        DocumentState doc;
        MhtmlFetcher fetcher(doc);
        Logger log;
        DataBuffer body;
        XString baseDir(c.withBaseDir ? (dir + "/").c_str() : "");
        XString dirOut("stale");
        bool ok = fetcher.getImage(c.url.c_str(), body, baseDir, dirOut, log);
        std::string text = logText(log);
        EXPECT_NE(text.find(std::string(c.logTag) + ": "), std::string::npos) << text;
        if (c.body) {
            EXPECT_TRUE(ok) << text;
            EXPECT_EQ(std::string(body.view()), c.body);
            EXPECT_EQ(std::string(dirOut.getUtf8()), c.dirOut);
        } else {
            EXPECT_FALSE(ok);
            // The reading routine's own lines follow the line naming the file.
            size_t tag = text.find(c.logTag);
            size_t read = text.find("loadFileAnsi:");
            EXPECT_NE(read, std::string::npos) << text;
            EXPECT_LT(tag, read) << text;
        }
    }
}
