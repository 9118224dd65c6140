// The XML rendering read back by a real XML parser (python3's xml.dom.minidom):
// values that web pages can put into the log must leave the document well-formed
// and come back unchanged.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "log/ClsBase.h"
#include "log/Logger.h"
#include "base/StringBuffer.h"
#include "base/XString.h"
#include "ReaderProcess.h"

namespace {

struct ParseResult {
    int status = -1;
    std::vector<std::string> texts;  // text content of each element asked for
};

// The checker, started once for the whole program.
ReaderProcess& xmlChecker() {
    static ReaderProcess p({WEBKEEP_PYTHON, std::string(WEBKEEP_SOURCE_DIR) + "/tests/support/xml_check.py", "--batch"});
    return p;
}

// Saves xml to a temporary file and has the checker read it.
ParseResult parseXml(const std::string& xml, const std::vector<std::string>& elements) {
    char tmpl[] = "/tmp/webkeep_xml_XXXXXX";
    int fd = mkstemp(tmpl);
    EXPECT_GE(fd, 0);
    if (fd < 0) return {};
    close(fd);
    {
        std::ofstream out(tmpl, std::ios::binary);
        out << xml;
    }
    std::string request = tmpl;
    for (const auto& e : elements) request += "\t" + e;
    // "<status>\t<hex of the texts, each ended by a NUL>"
    const std::string answer = xmlChecker().ask(request, tmpl);
    std::remove(tmpl);
    ParseResult r;
    size_t tab = answer.find('\t');
    EXPECT_NE(tab, std::string::npos) << answer;
    if (tab == std::string::npos) return r;
    r.status = std::atoi(answer.substr(0, tab).c_str());
    std::string all;
    for (size_t i = tab + 1; i + 1 < answer.size(); i += 2)
        all.push_back(char(std::stoi(answer.substr(i, 2), nullptr, 16)));
    size_t pos = 0;
    for (size_t nul; (nul = all.find('\0', pos)) != std::string::npos; pos = nul + 1)
        r.texts.push_back(all.substr(pos, nul - pos));
    return r;
}

}  // namespace

TEST(LogXml, HostileValuesStayWellFormed) {
    const char* values[] = {
        "a]]>b",
        "]]>",
        "]]]]>>",
        "<![CDATA[<p>]]>",
        "<![CDATA[x]]> & <b>",
        "x]]>y]]>z<tag attr=\"1\">&amp;",
        "]]><script>alert(1)</script><![CDATA[",
        "multi\nline\twith ]]> inside",
        "plain text",
        "caf\xC3\xA9 <\xE2\x82\xAC>",
    };
    // One document holds every value twice, as a data line and as an error line
    // in a context of its own, so that each can be read back by element name.
    Logger log;
    std::vector<std::string> elements;
    size_t count = sizeof values / sizeof values[0];
    for (size_t i = 0; i < count; ++i) {
        std::string ctx = "c" + std::to_string(i), tag = "v" + std::to_string(i);
        log.enterContext(ctx.c_str());
        log.logData(tag.c_str(), values[i]);
        log.logError(values[i]);
        log.leaveContext();
        elements.push_back(tag);
        elements.push_back(ctx);
    }
    StringBuffer xml;
    log.getLogXml(xml);
    ParseResult r = parseXml(xml.str(), elements);
    ASSERT_EQ(r.status, 0) << xml.str();
    ASSERT_EQ(r.texts.size(), elements.size());
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(r.texts[2 * i], values[i]) << xml.str();
        // The context's text is its two lines' content with the line breaks between them.
        std::string ctxText = r.texts[2 * i + 1];
        EXPECT_NE(ctxText.find(std::string(values[i]) + "\n"), std::string::npos) << ctxText;
    }
}

TEST(LogXml, CheckerRejectsBrokenXml) {
    // The checker must be able to fail: an unsplit CDATA end breaks the document.
    ParseResult r = parseXml("<a><![CDATA[x]]>y<]]></a>\r\n", {});
    EXPECT_NE(r.status, 0);
}

TEST(LogXml, MethodLogSavedByTheComponentParses) {
    ClsBase component;
    component.enterMethodContext("GetAndSaveMHT");
    component.getLog().logData("url", "http://example.test/?q=]]><x>");
    component.logResult(false);
    component.getLog().leaveContext();

    char dirTmpl[] = "/tmp/webkeep_xml_XXXXXX";
    ASSERT_NE(mkdtemp(dirTmpl), nullptr);
    std::string path = std::string(dirTmpl) + "/last.xml";
    EXPECT_TRUE(component.saveLastError(XString(("  " + path + " \r\n").c_str())));
    std::ifstream in(path, std::ios::binary);
    std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    XString xml;
    component.lastErrorXml(xml);
    EXPECT_EQ(saved, xml.utf8());
    ParseResult r = parseXml(saved, {"url", "error"});
    EXPECT_EQ(r.status, 0) << saved;
    ASSERT_EQ(r.texts.size(), 2u);
    EXPECT_EQ(r.texts[0], "http://example.test/?q=]]><x>");
    EXPECT_EQ(r.texts[1], "Failed.");
    std::remove(path.c_str());
    rmdir(dirTmpl);
}
