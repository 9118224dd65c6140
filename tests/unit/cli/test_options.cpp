// Option reading, usage text and exit codes of the front end, run in-process.
#include "cli/Options.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "component/ZkMht.h"

namespace {

using cli::CommandLine;
using cli::Option;

CommandLine parse(std::vector<const char*> args) {
    args.insert(args.begin(), "webkeep");
    return cli::parseCommandLine(int(args.size()), args.data());
}

// Records every setter call the front end makes, in order.
struct Recorder {
    std::vector<std::string> calls;
    void put_WebSiteLogin(const char* v) { calls.push_back(std::string("WebSiteLogin=") + v); }
    void put_WebSitePassword(const char* v) { calls.push_back(std::string("WebSitePassword=") + v); }
    void put_WebSiteLoginDomain(const char* v) { calls.push_back(std::string("WebSiteLoginDomain=") + v); }
    void put_Proxy(const char* v) { calls.push_back(std::string("Proxy=") + v); }
    void put_ProxyLogin(const char* v) { calls.push_back(std::string("ProxyLogin=") + v); }
    void put_ProxyPassword(const char* v) { calls.push_back(std::string("ProxyPassword=") + v); }
    void put_SocksVersion(int v) { calls.push_back("SocksVersion=" + std::to_string(v)); }
    void put_SocksHostname(const char* v) { calls.push_back(std::string("SocksHostname=") + v); }
    void put_SocksPort(int v) { calls.push_back("SocksPort=" + std::to_string(v)); }
    void put_SocksUsername(const char* v) { calls.push_back(std::string("SocksUsername=") + v); }
    void put_SocksPassword(const char* v) { calls.push_back(std::string("SocksPassword=") + v); }
    void put_ReadTimeout(int v) { calls.push_back("ReadTimeout=" + std::to_string(v)); }
};

std::vector<std::string> settingCalls(std::vector<const char*> args) {
    Recorder r;
    for (const cli::Setting& s : parse(std::move(args)).settings) cli::applySetting(r, s);
    return r.calls;
}

// Runs the whole front end with its output in a temporary file.
struct FrontEndRun {
    int exitCode;
    std::string out;
};
FrontEndRun runFrontEnd(std::vector<const char*> args) {
    args.insert(args.begin(), "webkeep");
    std::FILE* f = std::tmpfile();
    ZkMht mht;
    FrontEndRun r;
    r.exitCode = cli::runFrontEnd(int(args.size()), args.data(), mht, f);
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
    std::fclose(f);
    return r;
}

}  // namespace

TEST(Options, PrefixSelectsFirstOptionInTableOrder) {
    struct Case {
        const char* arg;
        bool matches;
        Option option;
        const char* value;
    };
    const Case cases[] = {
        {"-u=x", true, Option::Url, "x"},
        {"-url=x", true, Option::Url, "x"},
        {"=x", true, Option::Url, "x"},
        {"-=x", true, Option::Url, "x"},
        {"-o=y", true, Option::Out, "y"},
        {"-r=z", true, Option::Resources, "z"},
        {"-s=bob", true, Option::SiteLogin, "bob"},
        {"-site=bob", true, Option::SiteLogin, "bob"},
        {"-site-p=pw", true, Option::SitePw, "pw"},
        {"-site-d=dom", true, Option::SiteDomain, "dom"},
        {"-p=h:1", true, Option::Proxy, "h:1"},
        {"-proxy-=l", true, Option::ProxyLogin, "l"},
        {"-proxy-p=p", true, Option::ProxyPw, "p"},
        {"-socks=5", true, Option::SocksVer, "5"},
        {"-socks-h=h", true, Option::SocksHost, "h"},
        {"-socks-p=1081", true, Option::SocksPort, "1081"},
        {"-socks-l=u", true, Option::SocksLogin, "u"},
        {"-socks5=pw", true, Option::Socks5Pw, "pw"},
        {"-t=30", true, Option::Timeout, "30"},
        {"-url=a=b=c", true, Option::Url, "a=b=c"},
        {"-url=", true, Option::Url, ""},
        {"-urlx=x", false, Option::Url, ""},
        {"-URL=x", false, Option::Url, ""},
        {"-help=1", false, Option::Url, ""},
        {"url=x", false, Option::Url, ""},
        {"-x=1", false, Option::Url, ""},
        {"-url", false, Option::Url, ""},
    };
    for (const Case& c : cases) {
        Option opt = Option::Timeout;
        std::string value;
        const bool m = cli::matchOption(c.arg, opt, value);
        EXPECT_EQ(m, c.matches) << c.arg;
        if (m && c.matches) {
            EXPECT_EQ(opt, c.option) << c.arg;
            EXPECT_EQ(value, c.value) << c.arg;
        }
    }
}

TEST(Options, MandatoryTextsAndHelp) {
    struct Case {
        std::vector<const char*> args;
        std::string url, out, resources, unpack;
        bool help;
        size_t settings;
    };
    const Case cases[] = {
        {{}, "", "", "", "", false, 0},
        {{"-url=a", "-out=b", "-resources=c"}, "a", "b", "c", "", false, 0},
        {{"-url=a", "-url=b"}, "b", "", "", "", false, 0},
        {{"-u=a", "-o=b", "-r=c", "-unp=d"}, "a", "b", "c", "d", false, 0},
        {{"-url=a", "-help", "-out=b"}, "a", "", "", "", true, 0},
        {{"-url=a", "-out=b", "-resources=c", "-help"}, "a", "b", "c", "", true, 0},
        {{"-s=x", "plain", "-t=5"}, "", "", "", "", true, 1},
        {{"-help=1", "-url=a"}, "a", "", "", "", false, 0},
        {{"-nosuch=1", "-url=a"}, "a", "", "", "", false, 0},
        {{"-unpack=d", "-unpack="}, "", "", "", "", false, 0},
        {{"-s=x", "-site-pw=y", "-t=9"}, "", "", "", "", false, 3},
    };
    for (const Case& c : cases) {
        const CommandLine cl = parse(c.args);
        EXPECT_EQ(cl.url, c.url);
        EXPECT_EQ(cl.out, c.out);
        EXPECT_EQ(cl.resources, c.resources);
        EXPECT_EQ(cl.unpack, c.unpack);
        EXPECT_EQ(cl.help, c.help);
        EXPECT_EQ(cl.settings.size(), c.settings);
    }
}

TEST(Options, SettingsReachTheComponentInOrder) {
    struct Case {
        std::vector<const char*> args;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {{"-s=bob", "-site-pw=pw", "-site-domain=CORP"},
         {"WebSiteLogin=bob", "WebSitePassword=pw", "WebSiteLoginDomain=CORP"}},
        {{"-proxy=h:8080", "-proxy-login=u", "-proxy-pw=p"}, {"Proxy=h:8080", "ProxyLogin=u", "ProxyPassword=p"}},
        {{"-socks=5"}, {"SocksVersion=5"}},
        {{"-socks-ver=4"}, {"SocksVersion=4"}},
        {{"-socks-ver=6"}, {"SocksVersion=6"}},  // the component turns it into 0
        {{"-socks-ver=abc"}, {"SocksVersion=0"}},
        {{"-socks-host=127.0.0.1", "-socks-login=u", "-socks5-pw=p"},
         {"SocksHostname=127.0.0.1", "SocksUsername=u", "SocksPassword=p"}},
        {{"-socks-port=1081"}, {"SocksPort=1081"}},
        {{"-socks-port=0", "-socks-port=70000", "-socks-port=x", "-socks-port=-5"}, {}},
        {{"-socks-port=65535"}, {"SocksPort=65535"}},
        {{"-timeout=30"}, {"ReadTimeout=30"}},
        {{"-timeout=0", "-timeout=abc", "-timeout=-5", "-timeout="}, {}},
        {{"-timeout=30s"}, {"ReadTimeout=30"}},
        {{"-timeout=99999999999999999999"}, {"ReadTimeout=" + std::to_string(INT_MAX)}},
        {{"-s=a", "-s=b"}, {"WebSiteLogin=a", "WebSiteLogin=b"}},
        {{"-s=a", "-help", "-s=b"}, {"WebSiteLogin=a"}},
        {{"-s=\xC3\xA9t\xC3\xA9"}, {"WebSiteLogin=\xC3\xA9t\xC3\xA9"}},
    };
    for (const Case& c : cases) EXPECT_EQ(settingCalls(c.args), c.calls) << c.args.front();
}

TEST(Options, LeadingIntegerIsReadLikeAtoiButClamped) {
    const std::pair<const char*, int> cases[] = {
        {"30", 30},          {"+7", 7},        {"-5", -5},          {"12abc", 12},
        {"abc", 0},          {"", 0},          {" 5", 0},           {"-", 0},
        {"2147483647", INT_MAX}, {"2147483648", INT_MAX}, {"99999999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN}, {"-99999999999999999999", INT_MIN}, {"007", 7},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::parseLeadingInt(c.first), c.second) << c.first;
}

TEST(Options, UsageTextMatchesTheGoldenCopy) {
    const std::string& text = cli::usageText();
    std::istringstream in(text);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        EXPECT_EQ(line.size(), 77u) << "line " << count << ": " << line;
    }
    EXPECT_EQ(count, 25);
    EXPECT_EQ(text.back(), '\n');

    std::ifstream golden(std::string(WEBKEEP_SOURCE_DIR) + "/tests/e2e/golden/usage.txt", std::ios::binary);
    ASSERT_TRUE(golden.good());
    std::stringstream g;
    g << golden.rdbuf();
    EXPECT_EQ(text, g.str());
}

TEST(Options, ExitCodesOfTheFrontEnd) {
    struct Case {
        std::vector<const char*> args;
        int exitCode;
        bool usage;
    };
    const Case cases[] = {
        {{}, -1, true},
        {{"-help"}, -1, true},
        {{"-url=http://127.0.0.1:1/", "-out=o?.mht", "-resources=r", "-help"}, -1, true},
        {{"-url=http://127.0.0.1:1/", "-out=o?.mht"}, -1, true},
        {{"-url=http://127.0.0.1:1/", "-out=o?.mht", "-resources=r"}, -2, false},
        {{"-u=http://127.0.0.1:1/", "-o=o?.mht", "-r=r", "-unpack=u"}, -2, false},
    };
    for (const Case& c : cases) {
        const FrontEndRun r = runFrontEnd(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        if (c.usage) {
            EXPECT_EQ(r.out, cli::usageText());
        } else {
            // One log, then the newline of the front end.
            EXPECT_EQ(r.out.rfind("ZidavevLog:\r\n", 0), 0u);
            EXPECT_EQ(r.out.find("ZidavevLog:\r\n", 1), std::string::npos);
            EXPECT_NE(r.out.find("Windows does not allow filenames containing a question mark."), std::string::npos);
            EXPECT_EQ(r.out.find("UnpackMHT"), std::string::npos);
            EXPECT_EQ(r.out.substr(r.out.size() - 15), "--ZidavevLog\r\n\n");
        }
    }
}

TEST(Options, RunCaptureRefusesMissingTexts) {
    ZkMht mht;
    std::FILE* f = std::tmpfile();
    EXPECT_FALSE(cli::runCapture("", "o.mht", "r", &mht, "", f));
    EXPECT_FALSE(cli::runCapture("u", "", "r", &mht, "", f));
    EXPECT_FALSE(cli::runCapture("u", "o.mht", "", &mht, "", f));
    EXPECT_FALSE(cli::runCapture("u", "o.mht", "r", nullptr, "", f));
    EXPECT_EQ(std::ftell(f), 0);  // nothing printed
    std::fclose(f);
}
