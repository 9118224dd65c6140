// The web page entry against a real server on 127.0.0.1: the lines each routine
// writes to the log, in their order, and the charset settling they report.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "capture/DocumentState.h"
#include "capture/Mhtml.h"
#include "capture/MhtmlFetcher.h"
#include "base/DataBuffer.h"
#include "log/Logger.h"
#include "base/StringBuffer.h"
#include "base/XString.h"
#include "tests/unit/http/http_test_support.h"

namespace {

// One answer of the test server. Headers default to none, so a route can leave them out.
struct Response {
    int status;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers = {};
};

std::string jsonText(const std::string& s) {
    std::string out = "\"";
    // Read as unsigned so that bytes from 0x80 up do not turn negative, which would satisfy the
    // test for control characters and print as a longer number.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            // The escape takes six characters and a terminating zero, so eight bytes are enough.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Runs loopback.py as a child process for as long as the object lives. The routes, a list of
// answers for each path, reach it through a temporary JSON file that the object owns. Tests check
// ok() before using url(), since the constructor reports a failed start only through that flag.
class PageServerProcess {
public:
    explicit PageServerProcess(const std::vector<std::pair<std::string, std::vector<Response>>>& routes) {
        char tmpl[] = "/tmp/webkeep_routes_XXXXXX";
        // mkstemp fills in the name and creates the file; its descriptor is closed because the
        // stream below opens the file again by name.
        int fd = mkstemp(tmpl);
        if (fd >= 0) close(fd);
        m_file = tmpl;
        std::ofstream f(m_file, std::ios::binary);
        f << "{";
        for (size_t i = 0; i < routes.size(); ++i) {
            if (i) f << ",";
            f << jsonText(routes[i].first) << ":[";
            for (size_t k = 0; k < routes[i].second.size(); ++k) {
                const Response& r = routes[i].second[k];
                if (k) f << ",";
                f << "{\"status\":" << r.status << ",\"content_type\":" << jsonText(r.contentType)
                  << ",\"body\":" << jsonText(r.body) << ",\"headers\":[";
                for (size_t h = 0; h < r.headers.size(); ++h)
                    f << (h ? "," : "") << "[" << jsonText(r.headers[h].first) << ","
                      << jsonText(r.headers[h].second) << "]";
                f << "]}";
            }
            f << "]";
        }
        f << "}";
        // The child is handed only the path, so the text has to be flushed to the file before the
        // process starts.
        f.close();
        m_ok = m_child.start({WEBKEEP_PYTHON, httptest::supportScript("loopback.py"), m_file}, true);
    }
    ~PageServerProcess() {
        // The child is stopped before the file it was started with is removed.
        m_child.stop();
        std::remove(m_file.c_str());
    }
    bool ok() const { return m_ok; }
    std::string url(const std::string& path) const {
        // The port is asked from the child, so no test fixes one. An empty path gives the address
        // without a trailing slash, the form the root address takes.
        return "http://127.0.0.1:" + std::to_string(m_child.port()) + path;
    }

private:
    std::string m_file;
    httptest::ChildProcess m_child;
    bool m_ok = false;
};

std::string logText(Logger& log) {
    StringBuffer sb;
    log.getLogText(sb);
    return sb.str();
}

// Each line must appear, in this order.
void expectLinesInOrder(const std::string& text, const std::vector<std::string>& lines) {
    // Each search resumes behind the previous match, so a line listed twice must be logged twice;
    // other lines may stand in between.
    size_t at = 0;
    for (const std::string& l : lines) {
        size_t p = text.find(l, at);
        // A fatal assertion returns from this helper only; the calling test goes on with its next
        // check.
        ASSERT_NE(p, std::string::npos) << "missing after offset " << at << ": " << l << "\n" << text;
        at = p + l.size();
    }
}

// The page names no charset itself, so tests that use it leave the choice to the response header
// or to the guess.
const char kPage[] = "<html><head><title>t</title></head><body>x</body></html>";

}  // namespace

TEST(MhtmlWebPage, RootAndBaseOfThePageAddress) {
    PageServerProcess srv({{"/dir/page.htm", {{200, "text/html; charset=utf-8", kPage}}}});
    ASSERT_TRUE(srv.ok());
    Mhtml m;
    Logger log;
    StringBuffer out;
    // The log must show the address as asked, "#top" included, while the base address and
    // pageUrl() keep "?x=1" and drop the fragment.
    std::string asked = srv.url("/dir/page.htm?x=1#top");
    ASSERT_TRUE(m.convertHttpGetUtf8(asked.c_str(), out, log));
    std::string host = srv.url("");
    expectLinesInOrder(logText(log), {
        "convertHttpGetUtf8:\r\n",
        "mht_get_url: " + asked + "\r\n",
        "root_url: " + host + "\r\n",
        "base_url: " + host + "/dir/page.htm?x=1\r\n",
        "getWebPageUtf8:\r\n",
        "HttpResponseCode: 200\r\n",
        "--getWebPageUtf8\r\n",
        "convertHtml1:\r\n",
        "convertHtml2:\r\n",
        "htmlCharset: \r\n",
        "CodePage1: 65001\r\n",
    });
    // Nothing but the page: the message is the HTML part itself.
    EXPECT_EQ(out.str().rfind("Content-Type: text/html; charset=utf-8\r\nMIME-Version: 1.0\r\n", 0), 0u)
        << out.str();
    EXPECT_EQ(m.document().pageUrl().str(), srv.url("/dir/page.htm?x=1"));
}

TEST(MhtmlWebPage, MetaCharsetDifferentFromTheResponse) {
    // The bytes C3 BC and C3 9F are UTF-8, as the meta tag says, while the response header claims
    // iso-8859-1. The literal is split before "e" because that letter is a hex digit and would be
    // read as part of the \x9F escape.
    std::string page =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
        "<title>t</title></head><body>Gr\xC3\xBC\xC3\x9F" "e</body></html>";
    PageServerProcess srv({{"/m.html", {{200, "text/html; charset=iso-8859-1", page}}}});
    ASSERT_TRUE(srv.ok());
    Mhtml m;
    Logger log;
    StringBuffer out;
    ASSERT_TRUE(m.convertHttpGetUtf8(srv.url("/m.html").c_str(), out, log));
    expectLinesInOrder(logText(log), {
        "--getWebPageUtf8\r\n",
        "Charset in HTML does not match charset in HTTP response.\r\n",
        "ConvertFromCodePage: 28591\r\n",
        "ConvertToCodePage: 65001\r\n",
        "convertHtml2:\r\n",
        "htmlCharset: utf-8\r\n",
        "CodePage1: 65001\r\n",
    });
    // Code page 65001 is UTF-8 and 28591 is ISO-8859-1: the document ends up with the charset its
    // meta tag names, not the one in the header.
    EXPECT_EQ(m.document().pageCharset().getCodePage(), 65001);
}

TEST(MhtmlWebPage, NoCharsetAnywhereIsGuessed) {
    // Neither the content type nor the page names a charset, so the code page has to be guessed;
    // 28591 is ISO-8859-1.
    PageServerProcess srv({{"/g.html", {{200, "text/html", kPage}}}});
    ASSERT_TRUE(srv.ok());
    Mhtml m;
    Logger log;
    StringBuffer out;
    ASSERT_TRUE(m.convertHttpGetUtf8(srv.url("/g.html").c_str(), out, log));
    std::string text = logText(log);
    expectLinesInOrder(text, {"htmlCharset: \r\n", "codePage3: 28591\r\n"});
    EXPECT_EQ(text.find("Charset in HTML does not match"), std::string::npos) << text;
    // The body is quoted-printable, where "=" is written "=3D". The page had no charset of its
    // own, so this text shows that the guessed one was written into it.
    EXPECT_NE(out.str().find("charset=3Diso-8859-1\">"), std::string::npos) << out.str();
}

TEST(MhtmlWebPage, MetaRefreshFetchesThePageOnceMore) {
    // The refresh gives a delay but no address, so the same page is asked for again.
    std::string first = std::string("<html><head><META HTTP-EQUIV=\"Refresh\" CONTENT=\"0.1\"><title>a</title>") +
                        "</head><body>first</body></html>";
    std::string second = "<html><head><title>b</title></head><body>second</body></html>";
    // Two answers under one path are served in turn: the first request gets the refreshing page,
    // the second its successor.
    PageServerProcess srv({{"/r.html", {{200, "text/html; charset=utf-8", first},
                                        {200, "text/html; charset=utf-8", second}}}});
    ASSERT_TRUE(srv.ok());
    Mhtml m;
    Logger log;
    StringBuffer out;
    ASSERT_TRUE(m.convertHttpGetUtf8(srv.url("/r.html").c_str(), out, log));
    expectLinesInOrder(logText(log), {
        "getWebPageUtf8:\r\n",
        "HttpResponseCode: 200\r\n",
        "--getWebPageUtf8\r\n",
        "Getting web page from META refresh...\r\n",
        "getWebPageUtf8:\r\n",
        "HttpResponseCode: 200\r\n",
        "--getWebPageUtf8\r\n",
    });
    // Only the second answer may reach the message; the first page is dropped, not joined to it.
    EXPECT_NE(out.str().find("second"), std::string::npos);
    EXPECT_EQ(out.str().find("first"), std::string::npos);
}

TEST(MhtmlWebPage, UnauthorizedIsRetriedOnceWithALogin) {
    // The single answer serves repeated requests too, so the retry with a login meets 401 again
    // and both rows end in failure.
    PageServerProcess srv({{"/p.html", {{401, "text/html", "no"}}}});
    ASSERT_TRUE(srv.ok());
    // (login set, lines that must appear in order, a line that must not appear)
    struct Case {
        bool withLogin;
        std::vector<std::string> lines;
        const char* absent;
    };
    const Case cases[] = {
        {true,
         {"getWebPageUtf8:\r\n",
          "Retrying after 401 response because application indicates authentication may be needed.\r\n",
          "authMethod: \r\n", "loginName: bob\r\n",
          ("Must retry because some HTTP servers won't authenticate on 1st try when the Authorization header is "
           "pre-set.\r\n"),
          "HttpResponseCode: 401\r\n", "--getWebPageUtf8\r\n"},
         nullptr},
        {false, {"getWebPageUtf8:\r\n", "HttpResponseCode: 401\r\n", "--getWebPageUtf8\r\n"}, "Retrying after 401"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.withLogin ? "with login" : "without login");
        Mhtml m;
        if (c.withLogin) m.setSiteAuth(XString(""), XString("bob"), XString("pw"));
        Logger log;
        StringBuffer out;
        // A conversion that fails must also leave the output empty, without the body of the 401
        // answer.
        EXPECT_FALSE(m.convertHttpGetUtf8(srv.url("/p.html").c_str(), out, log));
        EXPECT_TRUE(out.isEmpty());
        std::string text = logText(log);
        expectLinesInOrder(text, c.lines);
        if (c.absent) {
            EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
        }
        // One response code line: the retry's answer replaces the first.
        size_t first = text.find("HttpResponseCode");
        EXPECT_EQ(text.find("HttpResponseCode", first + 1), std::string::npos) << text;
    }
}

// The fetcher on its own, built on a document state of its own.
TEST(MhtmlFetcher, ResourceStatusDecides) {
    PageServerProcess srv({{"/a.gif", {{200, "image/gif", "GIF89a-A"}}},
                           {"/gone.gif", {{404, "text/html", "gone"}}},
                           {"/err.gif", {{500, "text/plain", "oops"}}}});
    ASSERT_TRUE(srv.ok());
    struct Case {
        std::string path;
        bool ok;
        const char* code;
        const char* body;  // checked when ok
    };
    // The code is the status the log must show. Answers 404 and 500 carry a body as well, yet
    // getImage has to report failure for them.
    const Case cases[] = {
        {"/a.gif", true, "200", "GIF89a-A"},
        // A path that climbs above the root is asked for from the root.
        {"/../a.gif", true, "200", "GIF89a-A"},
        {"/gone.gif", false, "404", nullptr},
        {"/err.gif", false, "500", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A document state and fetcher for each row, so nothing from one request carries over to
        // the next.
        DocumentState doc;
        doc.setNetworkCapture(true);
        MhtmlFetcher fetcher(doc);
        Logger log;
        DataBuffer body;
        XString baseDir, dirOut;
        EXPECT_EQ(fetcher.getImage(srv.url(c.path).c_str(), body, baseDir, dirOut, log), c.ok);
        // (a context that logged nothing, quickRequest's here, leaves no lines)
        expectLinesInOrder(logText(log), {"getImage:\r\n", "getWebImage1:\r\n",
                                          std::string("HttpResponseCode: ") + c.code + "\r\n",
                                          "--getWebImage1\r\n", "--getImage\r\n"});
        if (c.ok) {
            EXPECT_EQ(std::string(body.view()), c.body);
        }
    }
}

TEST(MhtmlFetcher, RedirectedPageMovesTheDocumentBase) {
    PageServerProcess srv({{"/old/p.html", {{302, "text/html", "moved", {{"Location", "/new/dir/p.html"}}}}},
                           {"/new/dir/p.html", {{200, "text/html; charset=utf-8", kPage}}}});
    ASSERT_TRUE(srv.ok());
    DocumentState doc;
    doc.resetContextStack();
    // The base starts at the old address, so the checks at the end can tell that the redirect
    // moved it.
    doc.setRootAndBaseUrl(srv.url("/old/p.html").c_str(), nullptr);
    MhtmlFetcher fetcher(doc);
    Logger log;
    DataBuffer body;
    StringBuffer charset;
    // The body and charset handed back are those of the page the redirect led to, not of the 302
    // answer.
    ASSERT_TRUE(fetcher.getWebPageUtf8(srv.url("/old/p.html").c_str(), body, charset, log));
    EXPECT_EQ(std::string(body.view()), kPage);
    EXPECT_EQ(charset.str(), "utf-8");
    expectLinesInOrder(logText(log), {"getWebPageUtf8:\r\n", "HttpResponseCode: 200\r\n",
                                      "Resetting root and base URLs because of redirection.\r\n",
                                      "base_url: " + srv.url("/new/dir/p.html") + "\r\n", "--getWebPageUtf8\r\n"});
    // The base follows the redirect, so a relative "a.gif" now belongs under /new/dir/ and not
    // /old/. The host and port did not change, so the root stays the same.
    EXPECT_EQ(doc.getBaseUrl().str(), srv.url("/new/dir/p.html"));
    EXPECT_EQ(doc.getRootUrl().str(), srv.url(""));
}
