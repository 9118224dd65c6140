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
//   bench_memory rawtext [elements=400000]
//
// Peak resident memory of two local pages of the same size: one of that many small
// textarea and script elements, whose contents are set aside while the passes run,
// and one of paragraphs. The first should stay within about 1.5 times the second.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "component/ClsMht.h"
#include "platform/XString.h"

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

int rawTextRows(const std::string& dir, size_t elements) {
    std::printf("%-10s %10s %10s %12s %12s\n", "page", "elements", "page MiB", "peak MiB", "archive MiB");
    const std::string raw = dir + "/raw.html", plain = dir + "/plain.html";
    {
        std::ofstream r(raw), p(plain);
        const char head[] = "<html><head><title>bench</title></head><body>\n";
        r << head;
        p << head;
        char a[64], b[64];
        for (size_t i = 0; i < elements; ++i) {
            int n = i % 2 ? std::snprintf(a, sizeof a, "<script>v%07zu</script>", i)
                          : std::snprintf(a, sizeof a, "<textarea>t%07zu</textarea>", i);
            int m = std::snprintf(b, sizeof b, "<p>p%07zu</p>", i);
            r.write(a, n);
            p.write(b, m);
            p << std::string(size_t(n - m), ' ');
        }
        r << "</body></html>";
        p << "</body></html>";
    }
    for (const auto& [name, page] : {std::pair<const char*, std::string>{"raw-text", raw}, {"plain", plain}}) {
        const std::string out = dir + "/out.mht";
        double peak = 0;
        if (!captureInChild(page, out, peak)) {
            std::fprintf(stderr, "capture of the %s page failed\n", name);
            return 1;
        }
        struct stat pageSt {}, outSt {};
        ::stat(page.c_str(), &pageSt);
        ::stat(out.c_str(), &outSt);
        std::printf("%-10s %10zu %10.1f %12.0f %12.1f\n", name, std::string(name) == "plain" ? size_t(0) : elements,
                    double(pageSt.st_size) / 1048576.0, peak / 1048576.0, double(outSt.st_size) / 1048576.0);
        std::fflush(stdout);
        std::remove(out.c_str());
    }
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
