// Peak resident memory of a capture of large images against the size of its archive.
// For each count it writes that many images of the given size beside a local page,
// captures the page into an archive in a child process (the component's whole path:
// capture, then the archive written through its temporary file) and prints the
// child's peak resident set, the archive's size and their ratio.
//
//   bench_memory [megabytesPerImage=200] [count...=2 4 8]
//
// The ratio should stay below 2. The images and archives go to a folder under
// $TMPDIR (or /tmp), removed afterwards: 8 images of 200 MB need about 4 GB there.
//
//   bench_memory rawtext [pieces=400000]
//
// Peak resident memory of local pages of small textarea and script elements, whose
// contents are set aside while the passes run, each against a twin of the same size
// whose elements are paragraphs: "alternate" has that many elements of eight
// characters, textarea and script in turn; "pairs" that many pairs of a textarea
// and a script of one character each. Each page should stay within about 1.5 times
// its twin (the ratio printed).
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "component/ClsMht.h"
#include "base/XString.h"

namespace {

void writeImage(const std::string& path, size_t size, int seed) {
    std::ofstream f(path, std::ios::binary);
    std::string block(size_t(1) << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = char((i * 2654435761u + unsigned(seed) * 97u) >> 13);
    block.replace(0, 8, "\x89PNG\r\n\x1a\n", 8);
    for (size_t left = size; left > 0;) {
        size_t take = left < block.size() ? left : block.size();
        f.write(block.data(), std::streamsize(take));
        left -= take;
        block[8] = char(block[8] + 1);
    }
}

// Captures the local page at pagePath into out in a child process; false when the
// capture fails. peakBytes receives the child's peak resident set.
bool captureInChild(const std::string& pagePath, const std::string& out, double& peakBytes) {
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return false;
    }
    if (pid == 0) {
        ClsMht mht;
        XString url, path;
        url.setFromUtf8(pagePath);
        path.setFromUtf8(out);
        _exit(mht.GetAndSaveMHT(url, path, nullptr) ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    peakBytes = double(usage.ru_maxrss) * 1024.0;
    return true;
}

// One page of small raw-text elements and its plain twin, of the same size, whose
// elements are paragraphs; piece(i, raw, plain) writes the i-th piece of each.
struct RawTextPage {
    const char* name;
    size_t elementsPerPiece;
    int (*piece)(size_t i, char* raw, char* plain);
};

int alternatePiece(size_t i, char* raw, char* plain) {
    const int n = i % 2 ? std::snprintf(raw, 64, "<script>v%07zu</script>", i)
                        : std::snprintf(raw, 64, "<textarea>t%07zu</textarea>", i);
    const int m = std::snprintf(plain, 64, "<p>p%07zu</p>", i);
    std::memset(plain + m, ' ', size_t(n - m));
    return n;
}

int pairPiece(size_t, char* raw, char* plain) {
    const int n = std::snprintf(raw, 64, "<textarea>t</textarea><script>s</script>");
    const int m = std::snprintf(plain, 64, "<p>t</p><p>s</p>");
    std::memset(plain + m, ' ', size_t(n - m));
    return n;
}

// Captures the page and its twin in turn; false when a capture fails.
bool rawTextRow(const std::string& dir, const RawTextPage& kind, size_t pieces) {
    const std::string raw = dir + "/raw.html", plain = dir + "/plain.html";
    {
        std::ofstream r(raw), p(plain);
        const char head[] = "<html><head><title>bench</title></head><body>\n";
        r << head;
        p << head;
        char a[64], b[64];
        for (size_t i = 0; i < pieces; ++i) {
            const int n = kind.piece(i, a, b);
            r.write(a, n);
            p.write(b, n);
        }
        r << "</body></html>";
        p << "</body></html>";
    }
    double peaks[2] = {0, 0};
    const std::string pages[2] = {raw, plain};
    const std::string out = dir + "/out.mht";
    for (int k = 0; k < 2; ++k) {
        if (!captureInChild(pages[k], out, peaks[k])) {
            std::fprintf(stderr, "capture of the %s page failed\n", k == 0 ? kind.name : "plain");
            return false;
        }
        std::remove(out.c_str());
    }
    struct stat pageSt {};
    ::stat(raw.c_str(), &pageSt);
    std::printf("%-10s %10zu %10.1f %12.0f %12.0f %7.2f\n", kind.name, pieces * kind.elementsPerPiece,
                double(pageSt.st_size) / 1048576.0, peaks[0] / 1048576.0, peaks[1] / 1048576.0, peaks[0] / peaks[1]);
    std::fflush(stdout);
    return true;
}

int rawTextRows(const std::string& dir, size_t pieces) {
    const RawTextPage kinds[] = {{"alternate", 1, alternatePiece}, {"pairs", 2, pairPiece}};
    std::printf("%-10s %10s %10s %12s %12s %7s\n", "page", "elements", "page MiB", "peak MiB", "twin MiB", "ratio");
    for (const RawTextPage& kind : kinds)
        if (!rawTextRow(dir, kind, pieces)) return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool rawText = argc > 1 && std::string(argv[1]) == "rawtext";
    if (rawText) {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_memory_XXXXXX";
        if (!mkdtemp(&tmpl[0])) {
            std::perror("mkdtemp");
            return 1;
        }
        const int rc = rawTextRows(tmpl, argc > 2 ? size_t(std::atol(argv[2])) : 400000);
        std::error_code ignored;
        std::filesystem::remove_all(tmpl, ignored);
        return rc;
    }
    const size_t mb = argc > 1 ? size_t(std::atol(argv[1])) : 200;
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {2, 4, 8};

    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_memory_XXXXXX";
    if (!mkdtemp(&tmpl[0])) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = tmpl;
    std::printf("%8s %10s %12s %12s %7s\n", "images", "MB each", "peak MiB", "archive MiB", "ratio");
    int made = 0;
    for (int count : counts) {
        std::string page = "<html><head><title>bench</title></head><body>";
        for (; made < count; ++made) writeImage(dir + "/i" + std::to_string(made) + ".png", mb << 20, made);
        for (int i = 0; i < count; ++i) page += "<img src=\"i" + std::to_string(i) + ".png\">";
        page += "</body></html>";
        const std::string pagePath = dir + "/page" + std::to_string(count) + ".html";
        std::ofstream(pagePath) << page;
        const std::string out = dir + "/out.mht";

        pid_t pid = fork();
        if (pid < 0) {
            std::perror("fork");
            return 1;
        }
        if (pid == 0) {
            ClsMht mht;
            XString url, path;
            url.setFromUtf8(pagePath);
            path.setFromUtf8(out);
            _exit(mht.GetAndSaveMHT(url, path, nullptr) ? 0 : 1);
        }
        int status = 0;
        struct rusage usage {};
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "capture of %d images failed\n", count);
            return 1;
        }
        struct stat st {};
        ::stat(out.c_str(), &st);
        const double peak = double(usage.ru_maxrss) * 1024.0;
        std::printf("%8d %10zu %12.0f %12.0f %7.2f\n", count, mb, peak / 1048576.0, double(st.st_size) / 1048576.0,
                    peak / double(st.st_size));
        std::fflush(stdout);
        std::remove(out.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
