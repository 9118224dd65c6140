// Content codings undone a piece at a time: gzip, zlib-wrapped and raw deflate, and
// codings applied one over another come out as the bytes that were coded, however
// the input is cut and wherever the owner stops and gives the rest again.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "platform/http/BodyDecoder.h"

namespace {

// body deflated with the given window bits (31: gzip, 15: zlib, -15: raw).
std::string deflated(const std::string& body, int windowBits) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, body.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string sample() {
    std::string s;
    for (int i = 0; s.size() < 600 * 1024; ++i) s += "line " + std::to_string(i % 977) + " of the sample\n";
    s += std::string(300 * 1024, '\0');  // inflates far past one piece per input byte
    return s;
}

// Feeds coded in blocks of block bytes; with stopEvery, the sink asks to stop
// after that many pieces, and the rest of the block is given again, as libcurl
// gives a block again after a pause.
std::string decodeAll(BodyDecoder& d, const std::string& coded, size_t block, int stopEvery) {
    std::string out;
    int pieces = 0;
    auto sink = [&](const char* p, size_t n) {
        if (d.active()) {
            EXPECT_LE(n, BodyDecoder::kPieceBytes);
        }
        out.append(p, n);
        return stopEvery == 0 || ++pieces % stopEvery != 0;
    };
    std::string error;
    for (size_t at = 0; at < coded.size();) {
        const size_t n = std::min(block, coded.size() - at);
        size_t consumed = 0;
        BodyDecoder::Result r = d.decode(coded.data() + at, n, consumed, sink, error);
        EXPECT_NE(r, BodyDecoder::Result::Failed) << error;
        if (r == BodyDecoder::Result::Failed) return out;
        EXPECT_LE(consumed, n);
        at += consumed;
    }
    size_t consumed = 0;
    while (d.decode(nullptr, 0, consumed, sink, error) == BodyDecoder::Result::Stopped) {
    }
    return out;
}

TEST(BodyDecoder, CodingsComeOutWholeHoweverCutAndStopped) {
    const std::string body = sample();
    const struct {
        const char* coding;
        std::string coded;
    } cases[] = {
        {"gzip", deflated(body, 31)},
        {"x-gzip", deflated(body, 31)},
        {"deflate", deflated(body, 15)},
        {"deflate", deflated(body, -15)},  // sent without the zlib wrapper
        {"deflate, gzip", deflated(deflated(body, 15), 31)},
        {"identity", body},
        {"", body},
    };
    for (const auto& c : cases) {
        for (size_t block : {size_t(1), size_t(7), size_t(16 * 1024), c.coded.size()}) {
            for (int stopEvery : {0, 1, 3}) {
                if (block == 1 && stopEvery != 1) continue;  // slow, and covered by the others
                BodyDecoder d;
                std::string error;
                ASSERT_TRUE(d.start(c.coding, error)) << c.coding;
                EXPECT_EQ(d.active(), c.coded != body);
                const std::string got = decodeAll(d, c.coded, block, stopEvery);
                EXPECT_TRUE(got == body) << c.coding << " block " << block << " stop " << stopEvery << ": "
                                         << got.size() << " bytes";
            }
        }
    }
}

TEST(BodyDecoder, UnknownCodingAndBrokenInputFail) {
    BodyDecoder d;
    std::string error;
    EXPECT_FALSE(d.start("gzip, br", error));
    EXPECT_EQ(error, "br");
    ASSERT_TRUE(d.start("gzip", error));
    // A gzip header, then a deflate block of the type that does not exist.
    const std::string broken("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x07\x00\x00\x00", 14);
    size_t consumed = 0;
    EXPECT_EQ(d.decode(broken.data(), broken.size(), consumed, [](const char*, size_t) { return true; }, error),
              BodyDecoder::Result::Failed);
    EXPECT_FALSE(error.empty());
}

}  // namespace
