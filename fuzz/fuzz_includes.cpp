// Runs the server-side include expansion over arbitrary page text, against a folder
// holding a plain include file, one that includes itself, two that include each
// other and a chain whose files each include the next one four times. Every
// expansion must end within the bounds on included files and bytes, and a text
// without an include marker must come back byte for byte.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "capture/Mhtml.h"
#include "log/LogBase.h"
#include "base/AsciiCase.h"
#include "base/StringBuffer.h"
#include "base/XString.h"

namespace {

std::string& includeFolder() {
    static std::string dir;
    return dir;
}

void removeIncludeFolder() {
    std::error_code ec;
    std::filesystem::remove_all(includeFolder(), ec);
}

std::string makeIncludeFolder() {
    char tmpl[] = "/tmp/webkeep_fuzz_inc_XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    std::string& dir = includeFolder();
    dir = tmpl;
    std::atexit(removeIncludeFolder);
    auto put = [&](const char* name, const char* text) { std::ofstream(dir + "/" + name, std::ios::binary) << text; };
    put("a.inc", "[a]");
    put("self.inc", "[s<!--#include file=\"self.inc\" -->]");
    put("p.inc", "[p<!--#INCLUDE file=\"q.inc\"-->]");
    put("q.inc", "[q<!--#include file='p.inc' --><!--#include file=\"a.inc\" -->]");
    for (int i = 0; i < 8; ++i) {
        std::string next = "<!--#include file=\"b" + std::to_string(i + 1) + ".inc\" -->";
        std::string body = i < 7 ? "[b" + next + next + next + next + "]" : std::string("[leaf]");
        put(("b" + std::to_string(i) + ".inc").c_str(), body.c_str());
    }
    return dir;
}

bool hasMarker(const std::string& s) {
    const std::string_view marker = "<!--#include";
    for (size_t i = 0; i + marker.size() <= s.size(); ++i)
        if (ascii::startsWithNoCase(std::string_view(s).substr(i), marker)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = makeIncludeFolder();
    std::string page(reinterpret_cast<const char*>(data), size);
    LogNull log;
    StringBuffer text(page);
    XString baseDir(dir.c_str());
    Mhtml::processIncludes(text, baseDir, log);
    if (!hasMarker(page) && text.str() != page) __builtin_trap();
    // The page grows by the included files only, and those are bounded in all.
    if (text.getSize() > page.size() + (size_t(64) << 20)) __builtin_trap();
    return 0;
}
