// Times the server-side include expansion of a local page made of include directives
// that are never closed ('<!--#include file="x">' with no "-->" after it) at 1, 2 and
// 4 MB, and of an ordinary page whose directives are closed, and prints the seconds.
// A linear expansion doubles its time when the page doubles; one that searches the
// rest of the page for the end of every directive quadruples it.
//
//   bench_includes [largest megabytes=4]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "capture/Mhtml.h"
#include "log/LogBase.h"
#include "base/StringBuffer.h"
#include "base/XString.h"

namespace {

std::string makePage(const std::string& unit, size_t bytes) {
    std::string p = "<html><body>\n";
    while (p.size() < bytes) p += unit;
    return p + "</body></html>\n";
}

// The best of three expansions, each of a fresh copy of the page.
double timeExpansion(const std::string& page, XString& dir) {
    double best = -1;
    for (int i = 0; i < 3; ++i) {
        LogNull log;
        StringBuffer text(page);
        auto t0 = std::chrono::steady_clock::now();
        Mhtml::processIncludes(text, dir, log);
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (best < 0 || t < best) best = t;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    size_t largest = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4;
    if (largest == 0) largest = 4;

    char tmpl[] = "/tmp/webkeep_bench_inc_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string folder = tmpl;
    std::ofstream(folder + "/x") << "[x]";
    XString dir(folder.c_str());

    struct Shape {
        const char* name;
        const char* unit;
    } shapes[] = {
        {"unclosed", "<!--#include file=\"x\">"},
        {"closed", "<p>text</p><!--#include file=\"missing\" -->\n"},
    };
    std::printf("%-10s %8s %10s %7s\n", "shape", "MB", "seconds", "ratio");
    for (const Shape& s : shapes) {
        double previous = 0;
        for (size_t mb = 1; mb <= largest; mb *= 2) {
            double t = timeExpansion(makePage(s.unit, mb * 1024 * 1024), dir);
            if (previous > 0)
                std::printf("%-10s %8zu %10.4f %7.2f\n", s.name, mb, t, t / previous);
            else
                std::printf("%-10s %8zu %10.4f %7s\n", s.name, mb, t, "-");
            previous = t;
        }
    }
    unlink((folder + "/x").c_str());
    rmdir(folder.c_str());
    return 0;
}
