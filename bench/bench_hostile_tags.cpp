// Runs the tag passes on generated hostile pages of n and of 2n bytes and prints the
// time per MB of each pass at both sizes. A pass that is linear keeps its time per MB
// when the page doubles; one that reads the rest of the page for every tag doubles it.
//
//   bench_hostile_tags [kilobytes=256] [shape]
//
// The shapes: '>' characters that all stand inside quotes (so no tag closes outside
// a quoted run), one unbalanced quote per tag, tags never closed, runs of '<', a
// quote of each kind mixed, and an ordinary page for comparison. Nothing is fetched:
// the page address is on the loopback interface and the passes only record.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "html/BaseTags.h"
#include "capture/Mhtml.h"
#include "log/LogBase.h"
#include "base/StringBuffer.h"
#include "base/XString.h"

namespace {

const char* const kPageUrl = "http://127.0.0.1:9/dir/page.html";

struct Shape {
    const char* name;
    std::string unit;  // repeated until the page reaches its size
    std::string tail = {};  // after the units
};

std::string makePage(const Shape& shape, size_t bytes) {
    // No closing tags after the units: a '>' outside quotes at the end would close
    // the first hostile tag there and end every scan at once.
    std::string p = "<html><head><title>t</title></head><body>\n";
    while (p.size() < bytes) p += shape.unit;
    return p + shape.tail;
}

struct Pass {
    const char* name;
    std::function<void(Mhtml&, StringBuffer&, LogBase&)> run;
};

double runPass(const Pass& pass, const std::string& page) {
    Mhtml m;
    LogNull log;
    m.document().resetContextStack();
    m.document().setPageUrl(kPageUrl);
    m.document().setRootAndBaseUrl(kPageUrl, nullptr);
    m.document().pageCharset().setByCodePage(65001);
    m.document().setNetworkCapture(true);
    StringBuffer html(page.c_str());
    auto t0 = std::chrono::steady_clock::now();
    pass.run(m, html, log);
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count();
}

// The best of three runs, each on a fresh engine and a fresh copy of the page.
double timePass(const Pass& pass, const std::string& page) {
    double best = runPass(pass, page);
    for (int i = 0; i < 2; ++i) {
        double t = runPass(pass, page);
        if (t < best) best = t;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    size_t kb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    if (kb == 0) kb = 256;
    const size_t n = kb * 1024;

    const std::vector<Shape> shapes = {
        {"gt-inside-dquotes", "<img src=\"a.gif>\" <iframe src=\"f>\" <input src=\"i>\" <td background=\"b>\" "
                              "<a href=\"h>\" <link href=\"l>\" <base href=\"b>\" text "},
        {"gt-inside-squotes", "<a onmouseover='sw(x.gif>)' <img alt='y>' <script src='s.js>' word "},
        {"unbalanced-quote", "<img src=\"a.gif>text <a onmouseover='x.gif>more <input src=\"b>x "},
        {"mixed-quotes", "<img alt='it\"s>' <a onmouseover=\"f('a>.gif')\" title='\"> <td x='\"'> "},
        {"never-closed", "<img src=a.gif <a onmouseover=x <td background=b.gif <script src=s.js "},
        {"many-lt", "<<<<<<<<<<a<<img<<<td<<<<input<<script<< "},
        // Quotes that balance across tags and text: each tag's quoted read runs on
        // through all the tags after it, and each tag is cut back where it ends.
        // The '>' at the end lets every such read succeed.
        {"balanced-chain", "<img alt=Bob's> it's <a href=x title=Eve's> isn't <td background=b.gif title=C's> y's ", ">"},
        {"ordinary", "<p>Some text <img src=\"i.gif\" alt=\"x\"> <a href=\"p.html\" onmouseover=\"sw('m.gif')\">a</a> "
                     "<table background=\"t.gif\"><tr><td>c</td></tr></table></p>\n"},
    };

    XString baseDir;
    const std::vector<Pass> passes = {
        {"src(<script)", [](Mhtml& m, StringBuffer& h, LogBase& l) { m.updateSrcRefs("<script", h, l); }},
        {"frames(<iframe)", [](Mhtml& m, StringBuffer& h, LogBase& l) { m.getFrameUrlsAndUpdate("<iframe ", h, l); }},
        {"images(<img)", [](Mhtml& m, StringBuffer& h, LogBase& l) { m.getImageUrlsAndUpdate2("<img", h, l); }},
        {"src(<input)", [](Mhtml& m, StringBuffer& h, LogBase& l) { m.updateSrcRefs("<input", h, l); }},
        {"absolute(<a )", [](Mhtml& m, StringBuffer& h, LogBase& l) { m.makeAbsoluteUrls("<a ", "HREF", h, l); }},
        {"mouseovers", [](Mhtml& m, StringBuffer& h, LogBase& l) { m.updateMouseOvers(h, l); }},
        {"links", [&baseDir](Mhtml& m, StringBuffer& h, LogBase& l) { m.updateLinkHrefs(h, baseDir, l); }},
        {"background(<td)", [](Mhtml& m, StringBuffer& h, LogBase& l) { m.updateTagBackgroundImage2("<td", h, l); }},
        {"removeBaseTags", [](Mhtml&, StringBuffer& h, LogBase&) { removeBaseTags(h); }},
    };

    const double mb1 = double(n) / (1024.0 * 1024.0);
    std::printf("page sizes: %zu KB and %zu KB\n", kb, 2 * kb);
    std::printf("%-18s %-16s %12s %12s %7s\n", "shape", "pass", "s/MB (n)", "s/MB (2n)", "ratio");
    double worst = 0;
    const std::string only = argc > 2 ? argv[2] : "";
    for (const Shape& s : shapes) {
        if (!only.empty() && only != s.name) continue;
        const std::string page1 = makePage(s, n);
        const std::string page2 = makePage(s, 2 * n);
        for (const Pass& p : passes) {
            double t1 = timePass(p, page1) / mb1;
            double t2 = timePass(p, page2) / (2 * mb1);
            double ratio = t1 > 0 ? t2 / t1 : 0;
            if (ratio > worst && t2 * 2 * mb1 > 0.01) worst = ratio;
            std::printf("%-18s %-16s %12.4f %12.4f %7.2f\n", s.name, p.name, t1, t2, ratio);
        }
    }
    std::printf("worst ratio of time per MB (2n / n, passes over 10 ms): %.2f\n", worst);
    return 0;
}
