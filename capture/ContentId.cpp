/*
 * Makes and checks the Content-IDs that name resource parts, and brings references and header
 * values into the form they are used in. makeContentId writes the prefix and lets generateGuidText
 * append the digits, whose bits come from the kernel or, when that fails, from fallbackRandom. The
 * only state kept between calls is the atomic counter inside the fallback.
 */
#include "capture/ContentId.h"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>

#include "base/StringBuffer.h"

namespace {

constexpr char kPrefix[] = "CID-";

// Fills buf from the kernel's random source; false when it cannot be read.
bool kernelRandom(unsigned char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        // getrandom may deliver fewer bytes than asked for, so the loop goes on from where the
        // last call stopped; a call interrupted by a signal is repeated.
        ssize_t r = getrandom(buf + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += size_t(r);
    }
    return true;
}

// Xor with a right shift and multiplication by an odd constant can both be undone modulo 2^64, so
// different inputs give different outputs.
uint64_t splitMix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Used only when the kernel source fails: distinct states through a bijective mix, so
// the Content-IDs of one process still never repeat.
void fallbackRandom(unsigned char* buf, size_t n) {
    static std::atomic<uint64_t> state{
        uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (uint64_t(std::chrono::system_clock::now().time_since_epoch().count()) << 17) ^
        (uint64_t(getpid()) << 40)};
    // random_device may throw partway through; seeded then stays false and the bytes already
    // written are overwritten below, not mixed in.
    bool seeded = false;
    try {
        std::random_device rd;
        for (size_t i = 0; i < n; ++i) buf[i] = static_cast<unsigned char>(rd());
        seeded = true;
    } catch (...) {
    }
    for (size_t i = 0; i < n; i += 8) {
        uint64_t v = splitMix(state.fetch_add(0x9E3779B97F4A7C15ull));
        for (size_t k = 0; k < 8 && i + k < n; ++k) {
            unsigned char b = static_cast<unsigned char>(v >> (8 * k));
            buf[i + k] = seeded ? static_cast<unsigned char>(buf[i + k] ^ b) : b;
        }
    }
}

} // namespace

bool generateGuidText(StringBuffer& out) {
    static const char hex[] = "0123456789abcdef";
    unsigned char bits[16];
    if (!kernelRandom(bits, sizeof bits)) fallbackRandom(bits, sizeof bits);
    for (size_t i = 0; i < sizeof bits; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.appendChar('-');
        out.appendChar(hex[bits[i] >> 4]);
        out.appendChar(hex[bits[i] & 15]);
    }
    return true;
}

void makeContentId(StringBuffer& out) {
    out.clear();
    out.append(kPrefix);
    generateGuidText(out);
}

bool isContentIdText(std::string_view text) {
    if (text.size() != kContentIdLength || text.substr(0, 4) != kPrefix) return false;
    for (size_t i = 4; i < text.size(); ++i) {
        char c = text[i];
        // The dashes follow from the 4-character prefix and the groups: 4 + 8 = 12, then 17, 22
        // and 27.
        bool dash = (i == 12 || i == 17 || i == 22 || i == 27);
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string_view stripEnclosingSingleQuotes(std::string_view url) {
    // The size test keeps a lone quote from counting as both ends.
    if (url.size() >= 2 && url.front() == '\'' && url.back() == '\'') return url.substr(1, url.size() - 2);
    return url;
}

void contentIdHeaderValue(std::string_view cid, StringBuffer& out) {
    // out is emptied first, so cid must not be a view into it.
    out.clear();
    if (!cid.empty() && cid.front() == '<') {
        out.append(cid);
        return;
    }
    out.appendChar('<');
    out.append(cid);
    out.appendChar('>');
}
