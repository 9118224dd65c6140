// Captures a generated page from a loopback server inside this program and prints the
// time per MB and the peak memory. The page holds N tags of each kind the passes read
// (images, inputs, scripts, frames, anchors, areas, embeds, forms, links, background
// images, mouse-overs), padded with text to the requested size.
//
//   bench_capture [megabytes=10] [tagsPerKind=20000] [distinctAddresses=2000] [images]
//
// Run it at 10 and at 20 MB: the time should roughly double. Every resource request
// is answered 404 right away, so the figures are those of the conversion, not of the
// transfers. With "images" the image addresses are answered with a small GIF, so each
// distinct image becomes a part; the number of image requests is printed (it should
// equal the number of distinct addresses).
//
// It also prints the time of the absolute-address pass over the page in one scan and
// kind by kind (the two texts must be equal), and whether the capture mapped the
// MIME library (only unpacking should load it).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/Mhtml.h"
#include "log/LogBase.h"
#include "base/StringBuffer.h"

namespace {

std::string makePage(size_t targetBytes, int tagsPerKind, int distinct) {
    std::string p;
    p.reserve(targetBytes + 1024);
    p += "<html><head><title>bench</title>\n";
    for (int i = 0; i < tagsPerKind; ++i) {
        int a = i % distinct;
        std::string n = std::to_string(a);
        p += "<link rel=\"stylesheet\" type=\"text/css\" href=\"css/s" + n + ".css\">\n";
        p += "<script src=\"js/s" + n + ".js\"></script>\n";
    }
    p += "</head><body background=\"bg/b0.gif\">\n";
    const std::string filler =
        "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.</p>\n";
    for (int i = 0; i < tagsPerKind; ++i) {
        std::string n = std::to_string(i % distinct);
        p += "<img src=\"img/i" + n + ".gif\" alt=\"x\">";
        p += "<input type=\"image\" src=\"in/i" + n + ".png\">";
        p += "<iframe src=\"fr/f" + n + ".html\"></iframe>";
        p += "<a href=\"page" + n + ".html\">a</a>";
        p += "<a href=\"#\" onmouseover=\"sw('img/m" + n + ".gif')\">m</a>";
        p += "<map><area href=\"area" + n + ".html\"></map>";
        p += "<embed src=\"em/e" + n + ".swf\">";
        p += "<form action=\"post" + n + ".cgi\"></form>";
        p += "<table background=\"bg/t" + n + ".gif\"><tr><td background=\"bg/d" + n + ".gif\">c</td></tr></table>\n";
    }
    while (p.size() < targetBytes) p += filler;
    p += "</body></html>\n";
    return p;
}

// A minimal HTTP/1.1 server: the page at /page.html, 404 for anything else.
class LoopbackServer {
public:
    explicit LoopbackServer(std::string page) : m_page(std::move(page)) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fd, 16) != 0) {
            std::perror("bind/listen");
            std::exit(1);
        }
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { acceptLoop(); });
    }
    ~LoopbackServer() {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
        for (auto& t : m_workers) t.join();
    }
    int port() const { return m_port; }
    void serveImages() { m_serveImages = true; }
    int imageRequests() const { return m_imageRequests; }

private:
    void acceptLoop() {
        while (!m_stop) {
            int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0) return;
            m_workers.emplace_back([this, c] { serve(c); });
        }
    }
    void serve(int c) {
        std::string in;
        char buf[65536];
        for (;;) {
            size_t end;
            while ((end = in.find("\r\n\r\n")) == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) { ::close(c); return; }
                in.append(buf, size_t(n));
            }
            std::string head = in.substr(0, end);
            in.erase(0, end + 4);
            bool page = head.compare(0, 15, "GET /page.html ") == 0;
            bool image = m_serveImages && head.compare(0, 9, "GET /img/") == 0;
            if (image) ++m_imageRequests;
            static const std::string gif("GIF89a\x01\0\x01\0\x80\0\0\0\0\0\xff\xff\xff,\0\0\0\0\x01\0\x01\0\0\x02\x02" "D\x01\0;", 35);
            const std::string body = page ? m_page : image ? gif : std::string("missing");
            std::string resp = std::string(page || image ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                               (image ? "Content-Type: image/gif" : "Content-Type: text/html; charset=utf-8") +
                               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
            resp += body;
            size_t off = 0;
            while (off < resp.size()) {
                ssize_t n = ::send(c, resp.data() + off, resp.size() - off, MSG_NOSIGNAL);
                if (n <= 0) { ::close(c); return; }
                off += size_t(n);
            }
        }
    }

    std::string m_page;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    bool m_serveImages = false;
    std::atomic<int> m_imageRequests{0};
    std::thread m_thread;
    std::vector<std::thread> m_workers;
};

// True when the MIME library is mapped into this process.
bool mimeLibraryMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libgmime") != std::string::npos) return true;
    return false;
}

// The absolute-address pass over page, for the kinds the conversion runs it for: in
// one scan and kind by kind. Prints both times; false when the texts differ.
bool timeAbsoluteAddresses(const std::string& page) {
    static const Mhtml::AbsoluteUrlKind kinds[] = {
        {"<area", "HREF"}, {"<a ", "HREF"},    {"<a\r", "HREF"},    {"<a\n", "HREF"},
        {"<a\t", "HREF"},  {"<embed", "SRC"}, {"<form", "ACTION"},
    };
    auto engine = [] {
        auto m = std::make_unique<Mhtml>();
        m->document().resetContextStack();
        m->document().setPageUrl("http://h/a/page.html");
        m->document().setRootAndBaseUrl("http://h/a/page.html", nullptr);
        m->document().pageCharset().setByCodePage(65001);
        m->document().setNetworkCapture(true);
        return m;
    };
    LogNull log;
    // The fastest of three runs each, taken in turn: the machine may be shared.
    double oneMs = 1e30, byKindMs = 1e30;
    bool same = true;
    for (int run = 0; run < 3; ++run) {
        StringBuffer one(page), byKind(page);
        auto m1 = engine();
        auto t0 = std::chrono::steady_clock::now();
        m1->makeAbsoluteUrls(kinds, sizeof kinds / sizeof kinds[0], one, log);
        auto t1 = std::chrono::steady_clock::now();
        auto m2 = engine();
        for (const auto& k : kinds) m2->makeAbsoluteUrls(k.tag, k.attr, byKind, log);
        auto t2 = std::chrono::steady_clock::now();
        oneMs = std::min(oneMs, std::chrono::duration<double, std::milli>(t1 - t0).count());
        byKindMs = std::min(byKindMs, std::chrono::duration<double, std::milli>(t2 - t1).count());
        same = same && one.str() == byKind.str();
    }
    std::printf("absolute addresses (7 kinds): one scan %.1f ms, kind by kind %.1f ms (fastest of 3)%s\n", oneMs,
                byKindMs, same ? "" : "  TEXTS DIFFER");
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    double mb = argc > 1 ? std::atof(argv[1]) : 10.0;
    int tags = argc > 2 ? std::atoi(argv[2]) : 20000;
    int distinct = argc > 3 ? std::atoi(argv[3]) : 2000;
    if (mb <= 0 || tags < 0 || distinct <= 0) {
        std::fprintf(stderr, "usage: bench_capture [megabytes] [tagsPerKind] [distinctAddresses]\n");
        return 2;
    }
    std::string page = makePage(size_t(mb * 1024 * 1024), tags, distinct);
    double pageMb = double(page.size()) / (1024.0 * 1024.0);
    LoopbackServer server(page);
    bool images = argc > 4 && std::strcmp(argv[4], "images") == 0;
    if (images) server.serveImages();

    Mhtml engine;
    LogNull log;
    StringBuffer out;
    std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/page.html";

    auto cpuSeconds = [] {
        rusage r{};
        getrusage(RUSAGE_SELF, &r);
        return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    const double cpu0 = cpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    bool ok = engine.convertHttpGetUtf8(url.c_str(), out, log);
    auto t1 = std::chrono::steady_clock::now();
    double secs = std::chrono::duration<double>(t1 - t0).count();
    const double cpu = cpuSeconds() - cpu0;

    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("capture %s\n", ok ? "ok" : "FAILED");
    std::printf("page: %.2f MB, %d tags of each kind, %d distinct addresses\n", pageMb, tags, distinct);
    std::printf("archive: %.2f MB\n", double(out.getSize()) / (1024.0 * 1024.0));
    std::printf("time: %.3f s, %.1f ms per MB\n", secs, secs * 1000.0 / pageMb);
    // CPU time of the whole process over the capture: the capture and the loopback
    // server. Less at the mercy of a busy machine than the time.
    std::printf("CPU: %.3f s (user + system)\n", cpu);
    std::printf("peak RSS: %.1f MB\n", double(ru.ru_maxrss) / 1024.0);
    if (images) std::printf("image requests: %d\n", server.imageRequests());
    std::printf("MIME library mapped by the capture: %s\n", mimeLibraryMapped() ? "yes" : "no");
    if (!timeAbsoluteAddresses(page)) ok = false;
    return ok ? 0 : 1;
}
