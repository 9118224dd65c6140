// Command-line reading: the input is split at NUL bytes into arguments, which are
// parsed and handed to a component stand-in that only checks what it receives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/Options.h"

namespace {

// Local to this file, so applySetting can accept it only as a template argument; the setter names
// and parameter types here must fit the calls that template makes.
struct Sink {
    void check(const char* v) {
        if (!v) std::abort();
    }
    void put_WebSiteLogin(const char* v) { check(v); }
    void put_WebSitePassword(const char* v) { check(v); }
    void put_WebSiteLoginDomain(const char* v) { check(v); }
    void put_Proxy(const char* v) { check(v); }
    void put_ProxyLogin(const char* v) { check(v); }
    void put_ProxyPassword(const char* v) { check(v); }
    void put_SocksVersion(int) {}
    void put_SocksHostname(const char* v) { check(v); }
    // Aborting turns an out-of-range port into a crash the fuzzer reports: 0 and 65536 stop the
    // run, 1 and 65535 pass.
    void put_SocksPort(int port) {
        if (port < 1 || port > 65535) std::abort();
    }
    void put_SocksUsername(const char* v) { check(v); }
    void put_SocksPassword(const char* v) { check(v); }
    void put_ReadTimeout(int seconds) {
        if (seconds <= 0) std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words(1, "webkeep");
    // Input bytes start in this second word, so they never alter the program name, and empty input
    // still gives one empty argument.
    words.emplace_back();
    // Adjacent NULs yield empty arguments: a, NUL, NUL, b becomes "a", "", "b".
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) words.emplace_back();
        else words.back().push_back(char(data[i]));
    }
    // These pointers borrow from the strings in words, which must not change while argv is in use.
    std::vector<const char*> argv;
    argv.reserve(words.size());
    for (const std::string& w : words) argv.push_back(w.c_str());

    const cli::CommandLine cl = cli::parseCommandLine(int(argv.size()), argv.data());
    Sink sink;
    for (const cli::Setting& s : cl.settings) cli::applySetting(sink, s);
    (void)cli::parseLeadingInt(words.back());
    return 0;
}
