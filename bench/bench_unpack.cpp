// Unpacking archives: prints the time and the peak resident memory of unpacking
// (1) archives of many small parts, in the standard and in the IE mode, and
// (2) a large archive of a few big base64 parts, with its throughput.
//
//   bench_unpack                  every case below, each in a child process
//   bench_unpack parts N [ie]     N small parts
//   bench_unpack large MB         an archive of about MB megabytes in four parts
//   bench_unpack hostile KIND KB  a hostile page of about KB kilobytes (each kind is
//                                 run at two sizes: twice the input should take about
//                                 twice the time):
//       style       unclosed <style> openers
//       url         unclosed url( in style text
//       cids        cid: references against Content-IDs of many lengths (one per KB)
//       ielocation  an IE-style Content-Location of 20,000 letters over a page of the first of them
//       iegrowth    an IE-style location "a" for a part with a 240-character name
//
// The archive is written to a temporary folder piece by piece, so the figures are
// those of the unpack alone.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "log/LogBase.h"
#include "unpack/MhtUnpack.h"

namespace fs = std::filesystem;

namespace {

const char kBoundary[] = "----=_NextPart_bench_0001";

std::string base64(const std::string& in) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(in.size() / 3 * 4 + 8);
    size_t i = 0, col = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += t[(v >> 6) & 63];
        out += t[v & 63];
        if ((col += 4) == 76) {
            out += "\r\n";
            col = 0;
        }
    }
    if (i + 1 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += t[(v >> 6) & 63];
        out += "=";
    }
    return out;
}

std::string bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = char(x >> 16);
    }
    return s;
}

void put(std::FILE* f, const std::string& s) { std::fwrite(s.data(), 1, s.size(), f); }

void header(std::FILE* f, bool ie) {
    if (ie) put(f, "From: <Saved by Microsoft Internet Explorer 11>\r\n");
    put(f, "MIME-Version: 1.0\r\nContent-Type: multipart/related; type=\"text/html\"; boundary=\"" +
               std::string(kBoundary) + "\"\r\n\r\n");
}

// n parts of about 300 bytes each, every one referenced by its address in the HTML.
void writePartsArchive(const std::string& path, int n, bool ie) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    header(f, ie);
    std::string html = "<html><head><title>many parts</title></head><body>\r\n";
    for (int i = 0; i < n; ++i)
        html += "<p>item " + std::to_string(i) + "</p><img src=\"http://site.test/img/pic" + std::to_string(i) +
                ".gif\">\r\n";
    html += "</body></html>\r\n";
    put(f, std::string("--") + kBoundary +
               "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n"
               "Content-Location: http://site.test/index.html\r\n\r\n" + html + "\r\n");
    for (int i = 0; i < n; ++i)
        put(f, std::string("--") + kBoundary + "\r\nContent-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\n"
               "Content-Location: http://site.test/img/pic" + std::to_string(i) + ".gif\r\n\r\n" +
               base64(bytes(220, unsigned(i))) + "\r\n");
    put(f, std::string("--") + kBoundary + "--\r\n");
    std::fclose(f);
}

// Four base64 parts making an archive of about mb megabytes.
void writeLargeArchive(const std::string& path, int mb) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    header(f, false);
    put(f, std::string("--") + kBoundary + "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
           "<html><body><img src=\"cid:big0\"><img src=\"cid:big1\"><img src=\"cid:big2\"><img src=\"cid:big3\">"
           "</body></html>\r\n");
    const size_t chunk = size_t(3) * 1024 * 1024;  // a multiple of 3: base64 lines continue across chunks
    const size_t perPart = size_t(mb) * 1024 * 1024 / 4 / 4 * 3;
    for (int p = 0; p < 4; ++p) {
        put(f, std::string("--") + kBoundary + "\r\nContent-Type: application/octet-stream; name=\"big" +
                   std::to_string(p) + ".bin\"\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <big" +
                   std::to_string(p) + ">\r\n\r\n");
        for (size_t done = 0; done < perPart; done += chunk) {
            std::string b64 = base64(bytes(std::min(chunk, perPart - done), unsigned(size_t(p) * 1000 + done / chunk)));
            put(f, b64);
            if (b64.size() >= 2 && b64.compare(b64.size() - 2, 2, "\r\n") != 0) put(f, "\r\n");
        }
        put(f, "\r\n");
    }
    put(f, std::string("--") + kBoundary + "--\r\n");
    std::fclose(f);
}

// A hostile page of about kb kilobytes and the parts it goes with.
void writeHostileArchive(const std::string& path, const std::string& kind, int kb) {
    const size_t size = size_t(kb) * 1024;
    const bool ie = kind == "ielocation" || kind == "iegrowth";
    std::string html;
    std::string parts;
    auto part = [&](const std::string& headers, const std::string& body) {
        parts += std::string("--") + kBoundary + "\r\n" + headers + "\r\n\r\n" + body + "\r\n";
    };
    if (kind == "style") {
        while (html.size() < size) html += "<style>";
        part("Content-Type: image/gif\r\nContent-Location: http://site.test/a.gif", "GIF89a");
    } else if (kind == "url") {
        html = "<style>";
        while (html.size() < size) html += "url(";
        part("Content-Type: image/gif\r\nContent-Location: http://site.test/a.gif", "GIF89a");
    } else if (kind == "cids") {
        // Parts whose Content-IDs are 1 to kb letters long, and cid: references
        // followed by as many letters and blanks, so that an id of nearly every
        // length could end there.
        const size_t lengths = size / 1024;
        for (size_t len = 1; len <= lengths; ++len)
            part("Content-Type: image/gif\r\nContent-ID: <" + std::string(len, 'y') + ">", "GIF89a");
        std::string ref = "cid:";
        while (ref.size() < lengths + 4) ref += "x ";
        while (html.size() < size) html += ref;
    } else if (kind == "ielocation") {
        // It differs from the page only in its last letter: it matches nowhere, but
        // nearly all of it matches from every position.
        part("Content-Type: image/gif\r\nContent-Location: " + std::string(19999, 'a') + "b", "GIF89a");
        html.assign(size, 'a');
    } else {
        part("Content-Type: image/gif; name=\"" + std::string(240, 'n') + ".gif\"\r\nContent-Location: a",
             "GIF89a");
        html.assign(size, 'a');
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    header(f, ie);
    put(f, std::string("--") + kBoundary + "\r\nContent-Type: text/html; charset=utf-8\r\n"
           "Content-Location: http://site.test/index.html\r\n\r\n<html><head></head><body>" + html +
           "</body></html>\r\n");
    put(f, parts);
    put(f, std::string("--") + kBoundary + "--\r\n");
    std::fclose(f);
}

double peakRssMb() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) / 1024.0;
}

int runCase(const char* kind, int n, bool ie, const char* hostile = nullptr) {
    char tmpl[] = "/tmp/webkeep_bench_unpack_XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    fs::path dir(tmpl);
    std::string archive = (dir / "archive.mht").string();
    if (hostile)
        writeHostileArchive(archive, hostile, n);
    else if (std::strcmp(kind, "large") == 0)
        writeLargeArchive(archive, n);
    else
        writePartsArchive(archive, n, ie);
    double archiveMb = double(fs::file_size(archive)) / (1024.0 * 1024.0);
    double rssBefore = peakRssMb();

    LogNull log;
    auto t0 = std::chrono::steady_clock::now();
    bool ok = unpackMhtFile(archive.c_str(), (dir / "out").c_str(), "default.html", "parts", false, log);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double rss = peakRssMb();
    std::uintmax_t htmlBytes = 0;
    std::error_code ec;
    htmlBytes = fs::file_size(dir / "out" / "default.html", ec);
    fs::remove_all(dir);

    if (hostile) {
        std::printf("hostile %-10s page %6d KB  %7.2f s  HTML written %8.1f KB  peak RSS %7.1f MB%s\n", hostile, n,
                    secs, double(htmlBytes) / 1024.0, rss, ok ? "" : "  FAILED");
        std::fflush(stdout);
        return ok ? 0 : 1;
    }
    if (std::strcmp(kind, "large") == 0)
        std::printf("large   archive %7.1f MB  %6.2f s  %7.1f MB/s  peak RSS %7.1f MB (%.2fx archive)%s\n",
                    archiveMb, secs, archiveMb / secs, rss, rss / archiveMb, ok ? "" : "  FAILED");
    else
        std::printf("%-7s %6d parts, archive %6.1f MB  %6.2f s  peak RSS %6.1f MB (before unpack %.1f MB)%s\n",
                    ie ? "ie" : "parts", n, archiveMb, secs, rss, rssBefore, ok ? "" : "  FAILED");
    std::fflush(stdout);
    return ok ? 0 : 1;
}

// Runs one case in a child process, so that each peak is its own.
int inChild(const char* kind, int n, bool ie, const char* hostile = nullptr) {
    pid_t pid = ::fork();
    if (pid == 0) std::_Exit(runCase(kind, n, ie, hostile));
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "hostile") == 0)
        return runCase("hostile", std::atoi(argv[3]), false, argv[2]);
    if (argc >= 3) return runCase(argv[1], std::atoi(argv[2]), argc >= 4 && std::strcmp(argv[3], "ie") == 0);
    int status = 0;
    // Each hostile page at two sizes.
    const struct {
        const char* kind;
        int kb;
    } hostile[] = {{"style", 1024}, {"url", 8192}, {"cids", 3072}, {"ielocation", 1024}, {"iegrowth", 4096}};
    for (const auto& h : hostile)
        for (int kb : {h.kb, 2 * h.kb}) status |= inChild("hostile", kb, false, h.kind);
    for (int n : {1250, 2500, 5000, 10000}) status |= inChild("parts", n, false);
    for (int n : {5000, 10000}) status |= inChild("parts", n, true);
    status |= inChild("large", 200, false);
    return status;
}
