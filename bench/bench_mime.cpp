// Serialising a large archive: prints the throughput of getMimeDb on a 50 MB tree
// of mixed parts, of the base64 and quoted-printable encoders, and the peak memory.
// Then rows that must grow linearly with their input: charset conversion of text
// that the target cannot hold (and of bytes that do not decode), header lines of
// long address-like values; and one 50 MB base64 part with the peak memory of the
// process that serialises it (a child of its own, so nothing else counts).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "log/LogBase.h"
#include "mime/MimeField.h"
#include "mime/MimeMessage2.h"
#include "text/Charset.h"
#include "base/ContentCoding.h"
#include "base/DataBuffer.h"
#include "base/Random.h"

namespace {

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

long peakRssKb() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

std::string htmlText(size_t n) {
    static const char* words[] = {"caf\xC3\xA9 ", "<p>", "</p>\r\n", "lorem ", "ipsum ", "\xE2\x82\xAC ",
                                  "<img src=\"a.gif\"> ", "na\xC3\xAFve ", "dolor ", ". "};
    std::string s;
    s.reserve(n + 32);
    unsigned k = 0;
    while (s.size() < n) s += words[(k++ * 7) % 10];
    return s;
}

std::string binary(size_t n) {
    std::string s(n, '\0');
    Random::randomBytes(&s[0], n);
    return s;
}

// Runs f in a child process and returns the child's peak resident memory in KB.
template <class F>
long peakRssOfChildKb(F f) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        f();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    struct rusage ru {};
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return -1;
    return ru.ru_maxrss;
}

void conversionRows() {
    LogNull log;
    EncodingConvert conv;
    // CJK text has no character in windows-1252: every character fails to convert.
    for (size_t mb : {1, 2}) {
        std::string text;
        while (text.size() < (mb << 20)) text += "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E ";
        DataBuffer out;
        auto t0 = std::chrono::steady_clock::now();
        conv.fromUtf8(1252, text.data(), text.size(), out, log);
        auto t1 = std::chrono::steady_clock::now();
        std::printf("convert %zu MB of text windows-1252 cannot hold: %.3f s\n", mb, seconds(t0, t1));
    }
    // Bytes that are not UTF-8 at all: every other byte fails to decode.
    for (size_t mb : {1, 2}) {
        std::string text;
        while (text.size() < (mb << 20)) text += "a\xFF";
        DataBuffer out;
        auto t0 = std::chrono::steady_clock::now();
        conv.fromUtf8(932, text.data(), text.size(), out, log);
        auto t1 = std::chrono::steady_clock::now();
        std::printf("convert %zu MB of bytes that do not decode: %.3f s\n", mb, seconds(t0, t1));
    }
}

// A header value of many addresses with one non-ASCII character at its end, as a
// stored response header can hold.
void headerRows() {
    LogNull log;
    _zkCharset utf8(65001);
    for (const char* name : {"To", "X-Forwarded-For"})
        for (size_t kb : {100, 200, 400}) {
            std::string v;
            while (v.size() < kb * 1024) v += "user" + std::to_string(v.size()) + "@host.test, ";
            v += "\xC3\xA9";
            MimeField f;
            f.setNameValue(name, v.c_str(), log);
            StringBuffer line, a, b, c, d;
            auto t0 = std::chrono::steady_clock::now();
            f.mfGetEncoded2(line, &utf8, log, a, b, c, d);
            auto t1 = std::chrono::steady_clock::now();
            std::printf("header line %s: %zu KB address-like value: %.3f s\n", name, kb, seconds(t0, t1));
        }
    // Every display name non-ASCII, in a Shift_JIS part: each becomes its own words.
    _zkCharset sjis(932);
    for (size_t kb : {100, 200, 400}) {
        std::string v;
        while (v.size() < kb * 1024) v += "\xE6\x97\xA5\xE6\x9C\xAC <user" + std::to_string(v.size()) + "@host.test>, ";
        MimeField f;
        f.setNameValue("To", v.c_str(), log);
        StringBuffer line, a, b, c, d;
        auto t0 = std::chrono::steady_clock::now();
        f.mfGetEncoded2(line, &sjis, log, a, b, c, d);
        auto t1 = std::chrono::steady_clock::now();
        std::printf("header line To: %zu KB of non-ASCII display names, shift_jis: %.3f s\n", kb, seconds(t0, t1));
    }
}

void base64PartRow() {
    const size_t size = 50u << 20;
    long kb = peakRssOfChildKb([&] {
        LogNull log;
        MimeMessage2 root;
        root.newMultipartRelated(log);
        MimeMessage2* p = MimeMessage2::createNewObject();
        p->setContentType("image/png", log);
        p->setTransferEncoding("base64", log);
        {
            std::string b = binary(size);
            p->setBodyRaw(reinterpret_cast<const unsigned char*>(b.data()), b.size(), log);
        }
        root.addPart(p);
        DataBuffer out;
        auto t0 = std::chrono::steady_clock::now();
        root.getMimeDb(out, log);
        auto t1 = std::chrono::steady_clock::now();
        std::printf("one 50 MB base64 part -> %.1f MB of MIME text in %.3f s\n", double(out.getSize()) / (1 << 20),
                    seconds(t0, t1));
    });
    std::printf("peak RSS serialising one 50 MB base64 part: %.1f MB\n", double(kb) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    // "bench_mime rows" prints only the linearity and memory rows.
    const bool rowsOnly = argc > 1 && std::string(argv[1]) == "rows";
    base64PartRow();
    conversionRows();
    headerRows();
    if (rowsOnly) return 0;

    LogNull log;
    const size_t total = 50u << 20;
    MimeMessage2 root;
    root.newMultipartRelated(log);
    root.setTypeParam("text/html", log);
    root.setHeaderField("MIME-Version", "1.0", log);

    size_t bodyBytes = 0;
    int i = 0;
    _zkCharset utf8(65001), cp1252(1252);
    while (bodyBytes < total) {
        MimeMessage2* p = MimeMessage2::createNewObject();
        std::string url = "http://bench.test/r" + std::to_string(i);
        switch (i % 4) {
        case 0: {  // page text, utf-8, quoted-printable
            std::string t = htmlText(256 << 10);
            p->setContentType("text/html", log);
            p->setCharset(&utf8, log);
            p->setTransferEncoding("quoted-printable", log);
            p->setBodyRaw(reinterpret_cast<const unsigned char*>(t.data()), t.size(), log);
            break;
        }
        case 1: {  // style text in windows-1252, converted on the way out
            std::string t = htmlText(128 << 10);
            p->setContentType("text/css", log);
            p->setCharset(&cp1252, log);
            p->setTransferEncoding("quoted-printable", log);
            p->setBodyRaw(reinterpret_cast<const unsigned char*>(t.data()), t.size(), log);
            break;
        }
        default: {  // images, base64
            std::string b = binary(1 << 20);
            p->setContentType("image/png", log);
            p->setName(("r" + std::to_string(i) + ".png").c_str(), log);
            p->setTransferEncoding("base64", log);
            p->setBodyRaw(reinterpret_cast<const unsigned char*>(b.data()), b.size(), log);
            break;
        }
        }
        p->setHeaderField("Content-Location", url.c_str(), log);
        bodyBytes += p->getBody().getSize();
        root.addPart(p);
        ++i;
    }

    // Each figure twice: the first run also pays for touching fresh memory, the
    // second writes into memory the process already has.
    DataBuffer out;
    for (const char* run : {"cold", "warm"}) {
        out.clear();
        auto t0 = std::chrono::steady_clock::now();
        root.getMimeDb(out, log);
        auto t1 = std::chrono::steady_clock::now();
        const double mb = double(bodyBytes) / (1 << 20);
        std::printf("archive (%s): %d parts, %.1f MB of bodies -> %.1f MB of MIME text in %.3f s: %.0f MB/s\n", run,
                    i, mb, double(out.getSize()) / (1 << 20), seconds(t0, t1), mb / seconds(t0, t1));
    }

    std::printf("peak RSS after the archive: %.1f MB\n", double(peakRssKb()) / 1024);

    const std::string bin = binary(64u << 20);
    DataBuffer b64, back;
    for (const char* run : {"cold", "warm"}) {
        b64.clear();
        auto t0 = std::chrono::steady_clock::now();
        ContentCoding::encodeBase64(bin.data(), bin.size(), b64);
        auto t1 = std::chrono::steady_clock::now();
        std::printf("base64 encode (%s): 64 MB in %.3f s: %.0f MB/s\n", run, seconds(t0, t1), 64.0 / seconds(t0, t1));
    }
    for (const char* run : {"cold", "warm"}) {
        back.clear();
        auto t0 = std::chrono::steady_clock::now();
        ContentCoding::decodeBase64(b64.getData(), b64.getSize(), back);
        auto t1 = std::chrono::steady_clock::now();
        std::printf("base64 decode (%s): 64 MB in %.3f s: %.0f MB/s\n", run, seconds(t0, t1), 64.0 / seconds(t0, t1));
    }

    const std::string text = htmlText(32u << 20);
    DataBuffer qp;
    for (const char* run : {"cold", "warm"}) {
        qp.clear();
        auto t0 = std::chrono::steady_clock::now();
        ContentCoding::encodeQuotedPrintable(text.data(), text.size(), qp);
        auto t1 = std::chrono::steady_clock::now();
        std::printf("quoted-printable encode (%s): 32 MB in %.3f s: %.0f MB/s\n", run, seconds(t0, t1),
                    32.0 / seconds(t0, t1));
    }

    std::printf("peak RSS at the end: %.1f MB\n", double(peakRssKb()) / 1024);
    return 0;
}
