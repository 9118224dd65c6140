// Times two text passes on generated hostile inputs of n and of 2n bytes and prints
// the seconds at both sizes and their ratio. A linear pass takes about twice as long
// when the input doubles (ratio near 2); one that rescans the text for every item it
// meets takes four times as long.
//
//   bench_hostile_text [kilobytes=512]
//
// The inputs:
// - charset declarations: '<' nested before "meta charset" texts, so that taking one
//   declaration out makes the next ("<<<meta charset=a>meta charset=b>..."), and an
//   ordinary page with a few declarations for comparison;
// - style imports: "@import" rules repeated without any comment in the text,
//   comments before a single import at the end, and ordinary style text. The
//   imports name a local file, read once (each address is imported once per text).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "html/CharsetDeclarations.h"
#include "capture/Mhtml.h"
#include "capture/StyleInliner.h"
#include "log/LogBase.h"
#include "base/StringBuffer.h"
#include "base/XString.h"

namespace {

struct Input {
    const char* name;
    std::function<std::string(size_t)> make;  // an input of about that many bytes
    std::function<void(StringBuffer&)> pass;
};

std::string repeated(const std::string& head, const std::string& unit, size_t bytes, const std::string& tail = "") {
    std::string s = head;
    while (s.size() + tail.size() < bytes) s += unit;
    return s + tail;
}

std::string nestedDeclarations(size_t bytes) {
    const std::string decl = "meta charset=koi8-r>";
    const size_t depth = bytes / (decl.size() + 1);
    return std::string(depth, '<') + [&] {
        std::string d;
        d.reserve(depth * decl.size());
        for (size_t i = 0; i < depth; ++i) d += decl;
        return d;
    }();
}

// The best of three runs, each on a fresh copy of the input.
double timePass(const Input& in, const std::string& text) {
    double best = -1;
    for (int i = 0; i < 3; ++i) {
        StringBuffer sb(text);
        auto t0 = std::chrono::steady_clock::now();
        in.pass(sb);
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (best < 0 || t < best) best = t;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    size_t kb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
    if (kb == 0) kb = 512;
    const size_t n = kb * 1024;

    char tmpl[] = "/tmp/webkeep_bench_text_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string folder = tmpl;
    std::ofstream(folder + "/a.css") << "A{}";
    XString baseDir;
    baseDir.setFromUtf8(folder + "/");

    auto removeDeclarations = [](StringBuffer& html) { removeOtherCharsetDeclarations(html, 65001); };
    auto inlineImports = [&baseDir](StringBuffer& css) {
        Mhtml m;
        LogNull log;
        m.document().resetContextStack();
        m.document().setLocalPage(true);
        m.document().setNetworkCapture(false);
        m.document().pageCharset().setByCodePage(65001);
        m.styles().handleStyleImports(css, baseDir, log);
    };

    const std::vector<Input> inputs = {
        {"charset: nested '<'", nestedDeclarations, removeDeclarations},
        {"charset: ordinary page",
         [](size_t b) {
             return repeated("<html><head><meta charset=\"utf-8\"><meta http-equiv=\"Content-Type\" "
                             "content=\"text/html; charset=koi8-r\"></head><body>\n",
                             "<p class=\"x\">Some text <a href=\"p.html\">link</a> <img src=\"i.gif\"></p>\n", b,
                             "</body></html>\n");
         },
         removeDeclarations},
        {"imports: repeated", [](size_t b) { return repeated("", "@import url(a.css);\n", b); }, inlineImports},
        {"imports: comments first", [](size_t b) { return repeated("", "/**/", b, "@import url(a.css);\nx{}"); },
         inlineImports},
        {"imports: ordinary style",
         [](size_t b) {
             return repeated("@import url(a.css);\n", "/* a rule */ p.x { color: red; background: url(i.gif); }\n", b);
         },
         inlineImports},
    };

    std::printf("input sizes: %zu KB and %zu KB\n", kb, 2 * kb);
    std::printf("%-26s %12s %12s %7s\n", "input", "seconds (n)", "seconds (2n)", "ratio");
    for (const Input& in : inputs) {
        const double t1 = timePass(in, in.make(n));
        const double t2 = timePass(in, in.make(2 * n));
        std::printf("%-26s %12.4f %12.4f %7.2f\n", in.name, t1, t2, t1 > 0 ? t2 / t1 : 0.0);
    }
    unlink((folder + "/a.css").c_str());
    rmdir(folder.c_str());
    return 0;
}
