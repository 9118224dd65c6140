// Response bodies from a server through the HTTP client's content decoding: the
// first byte picks the coding list and how often the owner stops (and gives the
// rest of the input again), the rest is the body as sent.
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/BodyDecoder.h"

namespace {
const char* const kCodings[] = {"gzip", "deflate", "gzip, br", "gzip, gzip", "deflate, gzip", "identity", "br", "zstd"};
// Output past this is not looked at (a small body may inflate a thousandfold).
constexpr size_t kMaxOut = 8 * 1024 * 1024;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const char* coding = kCodings[data[0] & 7];
    const int stopEvery = (data[0] >> 3) & 3;
    const size_t block = 1 + ((data[0] >> 5) * 97);
    BodyDecoder d;
    std::string error;
    if (!d.start(coding, error)) return 0;
    size_t out = 0;
    int pieces = 0;
    auto sink = [&](const char*, size_t n) {
        out += n;
        return out < kMaxOut && (stopEvery == 0 || ++pieces % stopEvery != 0);
    };
    const char* body = reinterpret_cast<const char*>(data + 1);
    const size_t len = size - 1;
    for (size_t at = 0; at < len && out < kMaxOut;) {
        size_t consumed = 0;
        const size_t n = len - at < block ? len - at : block;
        if (d.decode(body + at, n, consumed, sink, error) == BodyDecoder::Result::Failed) return 0;
        at += consumed;
    }
    size_t consumed = 0;
    while (out < kMaxOut && d.decode(nullptr, 0, consumed, sink, error) == BodyDecoder::Result::Stopped) {
    }
    return 0;
}
