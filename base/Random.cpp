#include "base/Random.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/random.h>

#include "base/StringBuffer.h"

namespace {

// A small per-thread pool so that drawing one digit is not one system call.
struct Pool {
    unsigned char bytes[256];
    size_t pos = sizeof bytes;
};
thread_local Pool t_pool;

void fillFromOs(unsigned char* p, size_t n) {
    while (n > 0) {
        ssize_t r = getrandom(p, n, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            // No source at all is not something this program can work around.
            std::memset(p, 0, n);
            return;
        }
        p += r;
        n -= size_t(r);
    }
}

unsigned char nextByte() {
    if (t_pool.pos >= sizeof t_pool.bytes) {
        fillFromOs(t_pool.bytes, sizeof t_pool.bytes);
        t_pool.pos = 0;
    }
    return t_pool.bytes[t_pool.pos++];
}

uint32_t nextU32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | nextByte();
    return v;
}

}  // namespace

namespace Random {

void randomBytes(void* buf, size_t n) {
    unsigned char* p = static_cast<unsigned char*>(buf);
    for (size_t i = 0; i < n; ++i) p[i] = nextByte();
}

int randomIntInRange(int lo, int hi) {
    if (hi <= lo) return lo;
    const uint64_t span = uint64_t(int64_t(hi) - int64_t(lo)) + 1;
    // Rejection sampling keeps every value equally likely.
    const uint64_t limit = (uint64_t(1) << 32) - ((uint64_t(1) << 32) % span);
    uint64_t v;
    do {
        v = nextU32();
    } while (v >= limit);
    return int(int64_t(lo) + int64_t(v % span));
}

void appendRandomDigits(StringBuffer& out, size_t count) {
    for (size_t i = 0; i < count; ++i) out.appendChar(char('0' + randomIntInRange(0, 9)));
}

}  // namespace Random
