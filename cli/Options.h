// Command-line front end of webkeep: option table, parsing, usage text and the
// capture driver. Nothing here touches Qt, so a test can run all of it in-process.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

class ZkMht;

namespace cli {

// The options in the order in which an argument is compared against them.
enum class Option {
    Url,
    Out,
    Resources,
    Unpack,
    SiteLogin,
    SitePw,
    SiteDomain,
    Proxy,
    ProxyLogin,
    ProxyPw,
    SocksVer,
    SocksHost,
    SocksPort,
    SocksLogin,
    Socks5Pw,
    Timeout,
};

// Name of an option as written on the command line ("-url", ...).
const char* optionName(Option opt);

// One component setting read from the command line, kept in reading order.
struct Setting {
    Option option;
    std::string value;  // the argument bytes after the first '='
};

struct CommandLine {
    std::string url;
    std::string out;
    std::string resources;
    std::string unpack;
    bool help = false;
    // Settings for the component (options 5 to 16), in the order they were given.
    std::vector<Setting> settings;
};

// Reads argv[1..argc-1]. Each argument is "name=value"; any prefix of a name selects
// the first option in table order that begins with it; "-help" or an argument
// without '=' asks for the usage text and stops reading.
CommandLine parseCommandLine(int argc, const char* const* argv);

// Which option an argument selects, or false when it matches none (or has no '=').
// value receives everything after the first '='.
bool matchOption(const char* arg, Option& opt, std::string& value);

// Leading decimal number with an optional sign, as atoi reads it from the start of
// the text, but clamped to the int range instead of overflowing; 0 without digits.
int parseLeadingInt(const std::string& text);

// Hands one setting to the component (a ZkMht, or anything with its setters).
template <class Component>
void applySetting(Component& mht, const Setting& s) {
    const char* v = s.value.c_str();
    switch (s.option) {
    case Option::SiteLogin: mht.put_WebSiteLogin(v); break;
    case Option::SitePw: mht.put_WebSitePassword(v); break;
    case Option::SiteDomain: mht.put_WebSiteLoginDomain(v); break;
    case Option::Proxy: mht.put_Proxy(v); break;
    case Option::ProxyLogin: mht.put_ProxyLogin(v); break;
    case Option::ProxyPw: mht.put_ProxyPassword(v); break;
    case Option::SocksVer: mht.put_SocksVersion(parseLeadingInt(s.value)); break;
    case Option::SocksHost: mht.put_SocksHostname(v); break;
    case Option::SocksPort: {
        // A port outside 1..65535, or no number, keeps the current port (1080).
        const int port = parseLeadingInt(s.value);
        if (port >= 1 && port <= 65535) mht.put_SocksPort(port);
        break;
    }
    case Option::SocksLogin: mht.put_SocksUsername(v); break;
    case Option::Socks5Pw: mht.put_SocksPassword(v); break;
    case Option::Timeout: {
        // 0, a negative value or no number keeps the default of 60 seconds; the
        // component clamps a value too large for its millisecond counter.
        const int seconds = parseLeadingInt(s.value);
        if (seconds > 0) mht.put_ReadTimeout(seconds);
        break;
    }
    case Option::Url:
    case Option::Out:
    case Option::Resources:
    case Option::Unpack:
        break;  // kept by the front end itself
    }
}

// The 25 lines of the usage text, each 77 characters and a line feed.
const std::string& usageText();

// Fixed cache and embedding settings, the capture and the optional unpack; the
// component's log is printed to out after a failed operation.
bool runCapture(const std::string& url, const std::string& out, const std::string& resources,
                ZkMht* mht, const std::string& unpack, std::FILE* stream);

// The whole front end after the application object exists: UTF-8 mode, options,
// capture or usage text. Returns the exit code: 0, -1 (usage) or -2 (failure).
int runFrontEnd(int argc, const char* const* argv, ZkMht& mht, std::FILE* stream);

}  // namespace cli
