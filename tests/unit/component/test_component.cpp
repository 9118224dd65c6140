// The MHT component: property values, the log lines of its settings and argument
// checks, and the ring of result buffers.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "component/ClsMht.h"
#include "component/ProgressEvent.h"
#include "component/ZkBaseCb.h"
#include "component/ZkMht.h"
#include "component/ZkString.h"
#include "log/Logger.h"
#include "base/StringBuffer.h"
#include "base/XString.h"
#include "http/HttpControl.h"

#include <unistd.h>

namespace {

std::string logText(ClsMht& m) {
    XString x;
    m.LastErrorText(x);
    return x.utf8();
}

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// The header lines of a method context (their values depend on the host).
std::string stripHeader(const std::string& text) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 2;
        static const char* const tags[] = {"DllDate:", "ZidavevVersion:", "Username:", "Architecture:",
                                           "Language:", "VerboseLogging:"};
        bool header = false;
        for (const char* t : tags)
            if (line.find(t) == 4) header = true;
        if (!header) out += line + "\r\n";
    }
    return out;
}

// Exposes the ring of result buffers.
class RingProbe : public ZkMht {
public:
    ZkString* slot(int i) const { return resultAt(i); }
};

}  // namespace

TEST(ClsMht, SettersGiveTheseValues) {
    struct Case {
        const char* what;
        void (*apply)(ClsMht&);
        uint32_t timeoutMs;
        int socksVersion;
        int socksPort;
    };
    const Case cases[] = {
        {"defaults", [](ClsMht&) {}, 60000, 0, 1080},
        {"timeout 30", [](ClsMht& m) { m.put_ReadTimeout(30); }, 30000, 0, 1080},
        {"timeout 1", [](ClsMht& m) { m.put_ReadTimeout(1); }, 1000, 0, 1080},
        {"timeout clamped", [](ClsMht& m) { m.put_ReadTimeout(INT_MAX); }, 4294967000u, 0, 1080},
        {"timeout at limit", [](ClsMht& m) { m.put_ReadTimeout(4294967); }, 4294967000u, 0, 1080},
        {"socks 4", [](ClsMht& m) { m.put_SocksVersion(4); }, 60000, 4, 1080},
        {"socks 5", [](ClsMht& m) { m.put_SocksVersion(5); }, 60000, 5, 1080},
        {"socks 6", [](ClsMht& m) { m.put_SocksVersion(6); }, 60000, 0, 1080},
        {"socks 5 then 0", [](ClsMht& m) { m.put_SocksVersion(5); m.put_SocksVersion(0); }, 60000, 0, 1080},
        {"socks -1", [](ClsMht& m) { m.put_SocksVersion(-1); }, 60000, 0, 1080},
        {"socks port", [](ClsMht& m) { m.put_SocksPort(1081); }, 60000, 0, 1081},
        {"socks port 0", [](ClsMht& m) { m.put_SocksPort(0); }, 60000, 0, 1080},
        {"socks port 65536", [](ClsMht& m) { m.put_SocksPort(65536); }, 60000, 0, 1080},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ClsMht> m(ClsMht::create());
        ASSERT_TRUE(m);
        c.apply(*m);
        EXPECT_EQ(m->get_ReadTimeoutMs(), c.timeoutMs) << c.what;
        EXPECT_EQ(m->get_SocksVersion(), c.socksVersion) << c.what;
        EXPECT_EQ(m->get_SocksPort(), c.socksPort) << c.what;
    }
}

TEST(ClsMht, TextPropertiesAreCopied) {
    ClsMht m;
    XString v("first");
    m.put_Proxy(v);
    m.put_ProxyLogin(XString("pl"));
    m.put_ProxyPassword(XString("pp"));
    m.put_WebSiteLogin(XString("wl"));
    m.put_WebSitePassword(XString("wp"));
    m.put_WebSiteLoginDomain(XString("wd"));
    v.setFromUtf8("changed");
    EXPECT_EQ(m.get_Proxy().utf8(), "first");
    EXPECT_EQ(m.get_ProxyLogin().utf8(), "pl");
    EXPECT_EQ(m.get_ProxyPassword().utf8(), "pp");
    EXPECT_EQ(m.get_WebSiteLogin().utf8(), "wl");
    EXPECT_EQ(m.get_WebSitePassword().utf8(), "wp");
    EXPECT_EQ(m.get_WebSiteLoginDomain().utf8(), "wd");
    EXPECT_TRUE(m.get_EmbedImages());
    m.put_EmbedImages(false);
    EXPECT_FALSE(m.get_EmbedImages());
    EXPECT_FALSE(m.get_UseCids());
    m.put_UseCids(true);
    EXPECT_TRUE(m.get_UseCids());
}

TEST(ClsMht, SettingsReachTheEngine) {
    struct Case {
        const char *proxy, *proxyLogin, *proxyPassword;
        const char *wantLogin, *wantPassword;  // what the engine's HTTP settings hold
    };
    const Case cases[] = {
        {"127.0.0.1:3128", "pl", "pp", "pl", "pp"},
        {"127.0.0.1:3128", "pl", "", "", ""},  // a login without a password stays behind
        {"127.0.0.1:3128", "", "pp", "", ""},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        ClsMht m;
        m.put_Proxy(XString(c.proxy));
        m.put_ProxyLogin(XString(c.proxyLogin));
        m.put_ProxyPassword(XString(c.proxyPassword));
        m.put_WebSiteLogin(XString("bob"));
        m.put_WebSitePassword(XString("pw"));
        m.put_WebSiteLoginDomain(XString("CORP"));
        m.put_SocksHostname(XString("127.0.0.1"));
        m.put_SocksUsername(XString("su"));
        m.put_SocksPassword(XString("sp"));
        m.applySettings();
        HttpControl& hc = m.engine().getHttpControl();
        EXPECT_EQ(hc.m_proxy.utf8(), c.proxy);
        EXPECT_EQ(hc.m_proxyLogin.utf8(), c.wantLogin) << c.proxyLogin << "/" << c.proxyPassword;
        EXPECT_EQ(hc.m_proxyPassword.utf8(), c.wantPassword);
        EXPECT_EQ(hc.m_login.utf8(), "bob");
        EXPECT_EQ(hc.m_password.utf8(), "pw");
        EXPECT_EQ(hc.m_loginDomain.utf8(), "CORP");
        EXPECT_TRUE(hc.m_authMethod.isEmpty());
        XString x;
        hc.get_SocksHostname(x);
        EXPECT_EQ(x.utf8(), "127.0.0.1");
        hc.get_SocksUsername(x);
        EXPECT_EQ(x.utf8(), "su");
        hc.get_SocksPassword(x);
        EXPECT_EQ(x.utf8(), "sp");
    }
}

TEST(ClsMht, PropSettingsLinesOfAnUnconfiguredComponent) {
    ClsMht m;
    Logger log;
    m.propSettings(log);
    StringBuffer sb;
    log.getLogText(sb);
    EXPECT_EQ(sb.str(),
              "ZidavevLog:\r\n"
              "  propSettings:\r\n"
              "    EmbedLocalOnly: 0\r\n"
              "    EmbedImages: 1\r\n"
              "    UseCids: 0\r\n"
              "    UseFilename: 1\r\n"
              "    UseInline: 1\r\n"
              "    NoScripts: 0\r\n"
              "    BaseUrl: \r\n"
              "  --propSettings\r\n"
              "--ZidavevLog\r\n");
}

TEST(ClsMht, PropSettingsLinesWithLoginAndChangedOptions) {
    ClsMht m;
    m.put_WebSiteLogin(XString("bob"));
    m.put_WebSitePassword(XString("site-secret"));
    m.put_WebSiteLoginDomain(XString("CORP"));
    m.put_ProxyPassword(XString("proxy-secret"));
    m.put_SocksPassword(XString("socks-secret"));
    m.put_EmbedImages(false);
    m.put_UseCids(true);
    Logger log;
    m.propSettings(log);
    StringBuffer sb;
    log.getLogText(sb);
    EXPECT_EQ(sb.str(),
              "ZidavevLog:\r\n"
              "  propSettings:\r\n"
              "    EmbedLocalOnly: 0\r\n"
              "    EmbedImages: 0\r\n"
              "    UseCids: 1\r\n"
              "    UseFilename: 1\r\n"
              "    UseInline: 1\r\n"
              "    NoScripts: 0\r\n"
              "    BaseUrl: \r\n"
              "    WebSiteLogin: bob\r\n"
              "  --propSettings\r\n"
              "--ZidavevLog\r\n");
}

TEST(ClsMht, QuestionMarkInTheOutputPathFailsBeforeAnyFetch) {
    ClsMht m;
    m.put_WebSitePassword(XString("site-secret"));
    EXPECT_FALSE(m.GetAndSaveMHT(XString("http://user:url-secret@127.0.0.1:1/a?b=1"), XString("out?.mht"), nullptr));
    const std::string text = logText(m);
    EXPECT_EQ(stripHeader(text),
              "ZidavevLog:\r\n"
              "  GetAndSaveMHT:\r\n"
              "    propSettings:\r\n"
              "      EmbedLocalOnly: 0\r\n"
              "      EmbedImages: 1\r\n"
              "      UseCids: 0\r\n"
              "      UseFilename: 1\r\n"
              "      UseInline: 1\r\n"
              "      NoScripts: 0\r\n"
              "      BaseUrl: \r\n"
              "    --propSettings\r\n"
              "    url: http://user:****@127.0.0.1:1/a?b=1\r\n"
              "    filename: out?.mht\r\n"
              "    Windows does not allow filenames containing a question mark.\r\n"
              "  --GetAndSaveMHT\r\n"
              "--ZidavevLog\r\n");
    // The header lines are all there, in their order.
    const char* const tags[] = {"    DllDate: Jan  9 2014\r\n", "    ZidavevVersion: 9.5.0.3\r\n", "    Username: ",
                                "    Architecture: ", "    Language: ", "    VerboseLogging: 0\r\n"};
    size_t at = 0;
    for (const char* t : tags) {
        size_t p = text.find(t, at);
        ASSERT_NE(p, std::string::npos) << t;
        at = p;
    }
    EXPECT_FALSE(contains(text, "secret"));
    EXPECT_FALSE(contains(text, "Failed."));
}

TEST(ClsMht, QuestionMarkInTheAddressIsAllowed) {
    ClsMht m;
    // The page address may hold '?'; only the output path is checked. The address
    // names no reachable file, so the capture fails, with a "Failed." line.
    m.GetAndSaveMHT(XString("/nonexistent-dir-for-test/p.html?x=1"), XString("/nonexistent-dir-for-test/o.mht"),
                    nullptr);
    const std::string text = logText(m);
    EXPECT_FALSE(contains(text, "question mark"));
    EXPECT_TRUE(contains(text, "    url: /nonexistent-dir-for-test/p.html?x=1\r\n"));
    EXPECT_TRUE(contains(text, "    Failed.\r\n"));
}

TEST(ClsMht, FileUrlPrefixStrip) {
    const std::pair<const char*, const char*> cases[] = {
        {"file:///tmp/page.html", "/tmp/page.html"},
        {"FILE:///tmp/page.html", "/tmp/page.html"},
        {"File:///tmp/page.html", "File:///tmp/page.html"},
        {"file://tmp/page.html", "file://tmp/page.html"},
        {"file:/tmp/page.html", "file:/tmp/page.html"},
        {" file:///tmp/x", " file:///tmp/x"},
        {"file:///", "/"},
        {"http://h/file:///x", "http://h/file:///x"},
        {"/tmp/page.html", "/tmp/page.html"},
        {"file:///tmp/a%20b/p%C3%A4ge.html", "/tmp/a b/p\xC3\xA4ge.html"},
        {"file:///tmp/c++/100%.html", "/tmp/c++/100%.html"},
        {"file:///tmp/x%2", "/tmp/x%2"},
        {"file:///tmp/x%25", "/tmp/x%"},
        {"/tmp/a%20b.html", "/tmp/a%20b.html"},
    };
    for (const auto& c : cases) {
        StringBuffer sb(c.first);
        ClsMht::stripFileUrlPrefix(sb);
        EXPECT_EQ(sb.str(), c.second) << c.first;
    }
}

TEST(ClsMht, AddressChoosesTheEntryByItsScheme) {
    // Port 1 on the loopback refuses every connection, and the local paths do not
    // exist: each capture fails, and its log shows which entry took the address. The
    // output folder exists (a missing one would fail the run before either entry),
    // and nothing is written into it.
    struct Case {
        const char* url;
        bool web;
    };
    const Case cases[] = {
        {"http://127.0.0.1:1/a", true},
        {"HTTPS://127.0.0.1:1/a", true},
        {"hTtP:127.0.0.1:1/a", true},
        {"  http://127.0.0.1:1/a", true},
        {"\t\r\nhttp://127.0.0.1:1/a \r\n", true},
        {"http:", true},
        {"https:", true},
        {"htt://127.0.0.1:1/a", false},
        {"httpx://127.0.0.1:1/a", false},
        {"/nonexistent-dir-for-test/p.html", false},
        {"file:///nonexistent-dir-for-test/p.html", false},
        {"File:///nonexistent-dir-for-test/p.html", false},
        {" file:///nonexistent-dir-for-test/p.html", false},
    };
    char folder[] = "/tmp/webkeep_entry_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string out = std::string(folder) + "/o.mht";
    for (const Case& c : cases) {
        ClsMht m;
        m.put_ReadTimeout(5);
        EXPECT_FALSE(m.GetAndSaveMHT(XString(c.url), XString(out.c_str()), nullptr)) << c.url;
        const std::string text = logText(m);
        EXPECT_EQ(contains(text, "\r\n    convertHttpGet:\r\n"), c.web) << c.url << "\n" << text;
        EXPECT_EQ(contains(text, "\r\n    convertFile:\r\n"), !c.web) << c.url << "\n" << text;
        EXPECT_TRUE(contains(text, "    Failed.\r\n  --GetAndSaveMHT\r\n")) << c.url;
    }
    // Only the empty folder is left to remove.
    EXPECT_EQ(::rmdir(folder), 0);
}

TEST(ClsMht, UnpackArgumentChecks) {
    struct Case {
        const char *mht, *dir, *html, *parts;
        const char* error;
    };
    const Case cases[] = {
        {"", "d", "h.html", "p", "MHT filename parameter is empty."},
        {"a.mht", "d", "", "p", "HTML filename parameter is empty."},
        {"", "d", "", "p", "MHT filename parameter is empty."},
    };
    for (const Case& c : cases) {
        ClsMht m;
        EXPECT_FALSE(m.UnpackMHT(XString(c.mht), XString(c.dir), XString(c.html), XString(c.parts)));
        std::string expect = std::string("ZidavevLog:\r\n  UnpackMHT:\r\n") +
                             "    UnpackUseRelPaths: 1\r\n"
                             "    MhtFilename: " + c.mht + "\r\n"
                             "    UnpackDir: " + c.dir + "\r\n"
                             "    HtmlFilename: " + c.html + "\r\n"
                             "    PartsDir: " + c.parts + "\r\n"
                             "    " + c.error + "\r\n"
                             "  --UnpackMHT\r\n--ZidavevLog\r\n";
        EXPECT_EQ(stripHeader(logText(m)), expect);
    }
}

TEST(ClsMht, FailedUnpackLogsUnpackFailed) {
    ClsMht m;
    EXPECT_FALSE(m.UnpackMHT(XString("/nonexistent-dir-for-test/a.mht"), XString(""), XString("h.html"), XString("")));
    const std::string text = logText(m);
    EXPECT_TRUE(contains(text, "    Unpack failed.\r\n"));
    EXPECT_FALSE(contains(text, "Failed.\r\n  --"));
    EXPECT_FALSE(contains(text, "Success."));
}

TEST(ClsMht, EachPublicMethodStartsAFreshLog) {
    ClsMht m;
    m.UnpackMHT(XString(""), XString(""), XString("h"), XString(""));
    m.GetAndSaveMHT(XString("http://127.0.0.1:1/"), XString("o?.mht"), nullptr);
    const std::string text = logText(m);
    EXPECT_FALSE(contains(text, "UnpackMHT"));
    EXPECT_EQ(text.rfind("ZidavevLog:\r\n  GetAndSaveMHT:\r\n", 0), 0u);
}

TEST(ZkMht, RingOfTenResultBuffers) {
    RingProbe mht;
    mht.put_Utf8(true);
    // A long log first, so that later (shorter) texts reuse the same storage.
    mht.UnpackMHT(std::string(300, 'm').c_str(), "d", "", "p");
    const char* first = mht.lastErrorText();
    ASSERT_NE(first, nullptr);
    ZkString* firstSlot = mht.slot(1);
    ASSERT_NE(firstSlot, nullptr);
    EXPECT_EQ(first, firstSlot->getUtf8());
    EXPECT_TRUE(std::strstr(first, "HTML filename parameter is empty.") != nullptr);

    const char* results[10];
    results[0] = first;
    mht.UnpackMHT("", "", "", "");  // a shorter log
    for (int i = 1; i < 10; ++i) {
        results[i] = mht.lastErrorText();
        ASSERT_NE(results[i], nullptr);
        for (int k = 0; k < i; ++k) EXPECT_NE(results[i], results[k]) << i;
    }
    // The first text is still the old one until the ring comes round.
    EXPECT_TRUE(std::strstr(first, "HTML filename parameter is empty.") != nullptr);
    const char* eleventh = mht.lastErrorText();
    EXPECT_EQ(eleventh, first);
    EXPECT_EQ(mht.slot(1), firstSlot);
    EXPECT_TRUE(std::strstr(first, "MHT filename parameter is empty.") != nullptr);
    EXPECT_TRUE(std::strstr(first, "HTML filename parameter") == nullptr);
}

TEST(ZkMht, TextArgumentsInBothModes) {
    // ANSI is UTF-8 on this system: the same bytes arrive either way.
    const char* login = "b\xC3\xB6" "b";
    for (bool utf8 : {true, false}) {
        ZkMht mht;
        mht.put_Utf8(utf8);
        EXPECT_EQ(mht.get_Utf8(), utf8);
        mht.put_WebSiteLogin(login);
        mht.GetAndSaveMHT("http://127.0.0.1:1/", "o?.mht");
        const char* text = mht.lastErrorText();
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(std::strstr(text, "      WebSiteLogin: b\xC3\xB6" "b\r\n") != nullptr) << utf8;
    }
}

TEST(ZkMht, NullTextsAreEmptyAndANewLogIsEmpty) {
    ZkMht mht;
    EXPECT_STREQ(mht.lastErrorText(), "ZidavevLog:\r\n--ZidavevLog\r\n");
    EXPECT_FALSE(mht.UnpackMHT(nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(std::strstr(mht.lastErrorText(), "MHT filename parameter is empty.") != nullptr);
    EXPECT_FALSE(mht.GetAndSaveMHT(nullptr, "o?.mht"));
}

TEST(ZkBaseCb, RoutesEventsToTheCallersObject) {
    struct Sink : ProgressEvent {
        int percent = -1;
        int polls = 0;
        std::string info;
        void PercentDone(int v, bool& abort) override { percent = v; abort = v >= 50; }
        void AbortCheck(bool& abort) override { ++polls; abort = true; }
        void ProgressInfo(const char* n, const char* v) override { info = std::string(n) + "=" + v; }
    } sink;
    ZkBaseCb router(&sink);
    bool abort = true;
    router.PercentDone(10, abort);
    EXPECT_FALSE(abort);
    router.PercentDone(60, abort);
    EXPECT_TRUE(abort);
    EXPECT_EQ(sink.percent, 60);
    router.AbortCheck(abort);
    EXPECT_TRUE(abort);
    EXPECT_EQ(sink.polls, 1);
    router.ProgressInfo("a", "b");
    EXPECT_EQ(sink.info, "a=b");

    ZkBaseCb empty(nullptr);
    abort = true;
    empty.PercentDone(5, abort);
    EXPECT_FALSE(abort);
    abort = true;
    empty.AbortCheck(abort);
    EXPECT_FALSE(abort);
    empty.ProgressInfo("a", "b");
}
