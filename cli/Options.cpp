/*
 * Runs the command line from arguments to exit code. Arguments are first sorted into the paths the
 * front end keeps and a list of component settings; the settings are then applied to the
 * component, and only after that does the capture start, followed by the unpack if one was asked
 * for. The option table drives the matching, and its order is part of the behaviour. Incomplete or
 * help-seeking command lines end in the usage text instead of a capture.
 */
#include "cli/Options.h"

#include <climits>
#include <cstring>

#include "component/ZkMht.h"
#include "files/Paths.h"

namespace cli {

namespace {

struct OptionEntry {
    const char* name;
    Option option;
};

// Table order decides which option a prefix selects.
const OptionEntry kOptions[] = {
    {"-url", Option::Url},
    {"-out", Option::Out},
    {"-resources", Option::Resources},
    {"-unpack", Option::Unpack},
    {"-site-login", Option::SiteLogin},
    {"-site-pw", Option::SitePw},
    {"-site-domain", Option::SiteDomain},
    {"-proxy", Option::Proxy},
    {"-proxy-login", Option::ProxyLogin},
    {"-proxy-pw", Option::ProxyPw},
    {"-socks-ver", Option::SocksVer},
    {"-socks-host", Option::SocksHost},
    {"-socks-port", Option::SocksPort},
    {"-socks-login", Option::SocksLogin},
    {"-socks5-pw", Option::Socks5Pw},
    {"-timeout", Option::Timeout},
};

constexpr size_t kUsageWidth = 77;

// A usage line made of fixed text and an example, filled with blanks to the width.
std::string padded(std::string line) {
    // The test also keeps the subtraction from wrapping around. A longer line is returned uncut,
    // so a text passed here must fit the width for the usage lines to stay equally long.
    if (line.size() < kUsageWidth) line.append(kUsageWidth - line.size(), ' ');
    return line;
}

std::string buildUsage() {
    // One blank and 76 dashes make up the 77 characters of kUsageWidth.
    const std::string rule = " " + std::string(76, '-');
    const std::string lines[] = {
        rule,
        padded(" Usage: webkeep -url=http://www.example.com -out=filename.mht"),
        " Note:  * denotes mandatory argument                                         ",
        rule,
        "  -help                  Syntax and usage help                               ",
        "  -url=<url>             *The URL to capture (http:...|https...|file:...)    ",
        "  -out=<path>            *Target path & filename for mht file (c:/myfile.mht)",
        "  -resources=<path>      *Target path to a folder to download mht resources  ",
        "  -unpack=<path>         Extracts Html file & resources from mht to path     ",
        padded("  -proxy=<host:port>     Http proxy & port (proxy.example.com:100)"),
        "  -proxy-login=<login>   Http proxy login if authentication required         ",
        "  -proxy-pw=<password>   Http proxy password if authentication required      ",
        "  -socks-ver=<int>       Default=0 i.e. no socks. Options: 0, 4, or 5        ",
        "  -socks-host=<hostname> SOCKS4/5 hostname or IPv4 address in dotted notation",
        "  -socks-port=<port>     SOCKS4/5 proxy port. The default value is 1080      ",
        "  -socks-login=<login>   The SOCKS4/5 proxy username                         ",
        "  -socks5-pw=<password>  SOCKS5 password if authentication required          ",
        "  -timeout=<seconds>     Elapse time for no forthcoming data from http server",
        "                         i.e. amount of time to wait if data stream halts    ",
        "  -site-login=<login>    Username for HTTP authentication                    ",
        "  -site-pw=<password>    Password HTTP authentication                        ",
        "  -site-domain=<domain>  HTTP authentication domain - NTLM/Kerboros/Negotiate",
        rule,
        "  <outputs> mht (i.e. mhtml - Multipart MIME based file)                     ",
        rule,
    };
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

void print(std::FILE* stream, const char* text) {
    // A null text prints nothing, so runCapture can pass on the component's error text without a
    // check of its own.
    if (!text) return;
    std::fwrite(text, 1, std::strlen(text), stream);
}

}  // namespace

const char* optionName(Option opt) {
    for (const OptionEntry& e : kOptions)
        if (e.option == opt) return e.name;
    return "";
}

bool matchOption(const char* arg, Option& opt, std::string& value) {
    if (!arg) return false;
    const char* eq = std::strchr(arg, '=');
    if (!eq) return false;
    const size_t n = size_t(eq - arg);
    for (const OptionEntry& e : kOptions) {
        // At most n characters: a shorter name meets its terminating NUL against a
        // character of the argument and differs, so only prefixes of a name match.
        if (std::strncmp(e.name, arg, n) == 0) {
            // opt and value are written only on a match; after false they hold whatever the caller
            // had in them.
            opt = e.option;
            value.assign(eq + 1);
            return true;
        }
    }
    return false;
}

int parseLeadingInt(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate as a negative number so INT_MIN is reachable; clamp on overflow.
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        // v holds the size of the number without its sign and is stopped at 2147483648, one above
        // INT_MAX. Held there in each round, the next multiplication by ten cannot overflow the
        // long long, however many digits follow.
        if (v > (long long)INT_MAX + 1) v = (long long)INT_MAX + 1;
    }
    // "-2147483648" and anything below it leave v above INT_MAX and return INT_MIN directly, since
    // that v does not fit an int before it is negated. Without digits v is 0, and so is the
    // result.
    if (negative) return v > (long long)INT_MAX ? INT_MIN : int(-v);
    return v > INT_MAX ? INT_MAX : int(v);
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine cl;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!arg) continue;
        // Reading ends here, but what came before is kept: settings already collected are still
        // applied by runFrontEnd, although the usage text follows.
        if (std::strcmp(arg, "-help") == 0 || !std::strchr(arg, '=')) {
            cl.help = true;
            break;
        }
        Option opt;
        std::string value;
        // opt has no value until matchOption returns true, so the switch must stay behind this
        // test.
        if (!matchOption(arg, opt, value)) continue;  // unknown option names are ignored
        switch (opt) {
        // A repeated path option overwrites the earlier value. Repeated settings are all kept and
        // applied in turn, so the last one reaches the component last.
        case Option::Url: cl.url = value; break;
        case Option::Out: cl.out = value; break;
        case Option::Resources: cl.resources = value; break;
        case Option::Unpack: cl.unpack = value; break;
        default: cl.settings.push_back(Setting{opt, value}); break;
        }
    }
    return cl;
}

const std::string& usageText() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const std::string text = buildUsage();
    return text;
}

bool runCapture(const std::string& url, const std::string& out, const std::string& resources,
                ZkMht* mht, const std::string& unpack, std::FILE* stream) {
    // Missing input fails without printing anything; runFrontEnd has already sent such command
    // lines to the usage text.
    if (!mht || url.empty() || out.empty() || resources.empty()) return false;

    mht->put_CacheLevels(0);
    // The resources folder has two roles: it is the cache root during the capture and a target
    // folder of the unpack afterwards.
    mht->AddCacheRoot(resources.c_str());
    mht->put_FetchFromCache(true);
    mht->put_UpdateCache(true);
    mht->put_UseCids(false);
    mht->put_EmbedImages(true);
    // The archive may not be where the unpack writes its HTML file: told before the
    // capture starts, not after it and the part files.
    mht->put_UnpackHtmlPath(unpack.empty() ? "" : combineDirAndPath(resources, "default.html").c_str());

    bool ok = mht->GetAndSaveMHT(url.c_str(), out.c_str());
    if (!ok) {
        // The error text is fetched right after the failed call, before another operation on the
        // component can replace it.
        print(stream, mht->lastErrorText());
        print(stream, "\n");
        return false;
    }
    // Without an unpack path the saved archive is the whole result.
    if (unpack.empty()) return true;

    // The archive is read back under the name it was created with ("con.mht" is
    // written as "_con.mht").
    const std::string written = legalOpenPath(out);
    ok = mht->UnpackMHT(written.c_str(), resources.c_str(), "default.html", unpack.c_str());
    if (!ok) {
        print(stream, mht->lastErrorText());
        print(stream, "\n");
    }
    return ok;
}

int runFrontEnd(int argc, const char* const* argv, ZkMht& mht, std::FILE* stream) {
    mht.put_Utf8(true);
    const CommandLine cl = parseCommandLine(argc, argv);
    // Settings go in before runCapture, since proxy, login and timeout have to be in place when
    // the fetching starts.
    for (const Setting& s : cl.settings) applySetting(mht, s);

    // An empty value counts as missing, so "-out=" leads to the usage text, and so does a help
    // request even when all three paths were given before it.
    if (!cl.help && !cl.url.empty() && !cl.out.empty() && !cl.resources.empty()) {
        const bool ok = runCapture(cl.url, cl.out, cl.resources, &mht, cl.unpack, stream);
        std::fflush(stream);
        return ok ? 0 : -2;
    }
    print(stream, usageText().c_str());
    std::fflush(stream);
    return -1;
}

}  // namespace cli
