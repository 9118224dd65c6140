// Content codings undone a piece at a time: gzip (of one member or several),
// zlib-wrapped and raw deflate, br and zstd, and codings applied one over another
// come out as the bytes that were coded, however the input is cut and wherever the
// owner stops and gives the rest again; a br or zstd body cut short or corrupt fails.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <string>

#include "http/BodyDecoder.h"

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

std::string brotli(const std::string& body) {
    std::string out(BrotliEncoderMaxCompressedSize(body.size()), '\0');
    size_t n = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                                      reinterpret_cast<const uint8_t*>(body.data()), &n,
                                      reinterpret_cast<uint8_t*>(&out[0])));
    out.resize(n);
    return out;
}

std::string zstd(const std::string& body) {
    std::string out(ZSTD_compressBound(body.size()), '\0');
    const size_t n = ZSTD_compress(&out[0], out.size(), body.data(), body.size(), 3);
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(n);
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
    const std::string head = body.substr(0, 100 * 1024), tail = body.substr(100 * 1024);
    const struct {
        const char* coding;
        std::string coded;
    } cases[] = {
        {"gzip", deflated(body, 31)},
        {"x-gzip", deflated(body, 31)},
        {"deflate", deflated(body, 15)},
        {"deflate", deflated(body, -15)},  // sent without the zlib wrapper
        {"deflate, gzip", deflated(deflated(body, 15), 31)},
        {"br", brotli(body)},
        {"zstd", zstd(body)},
        {"zstd", zstd(head) + zstd(tail)},  // two frames
        {"gzip, br", brotli(deflated(body, 31))},
        {"br, zstd, gzip", deflated(zstd(brotli(body)), 31)},
        // Every member of a gzip body counts, the empty one too.
        {"gzip", deflated(head, 31) + deflated("", 31) + deflated(tail, 31)},
        {"gzip, deflate", deflated(deflated(head, 31) + deflated(tail, 31), 15)},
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

// Feeds all of coded in blocks of block bytes, then asks for the rest: the result
// of the first call that does not end Done, else of the last.
BodyDecoder::Result decodeResult(const char* coding, const std::string& coded, size_t block, std::string& error) {
    BodyDecoder d;
    EXPECT_TRUE(d.start(coding, error)) << coding;
    auto sink = [](const char*, size_t) { return true; };
    for (size_t at = 0; at < coded.size(); at += block) {
        size_t consumed = 0;
        BodyDecoder::Result r = d.decode(coded.data() + at, std::min(block, coded.size() - at), consumed, sink, error);
        if (r != BodyDecoder::Result::Done) return r;
    }
    size_t consumed = 0;
    return d.decode(nullptr, 0, consumed, sink, error);
}

TEST(BodyDecoder, BrAndZstdCutShortOrCorruptFail) {
    const std::string body = sample();
    const std::string br = brotli(body), zs = zstd(body);
    std::string brCorrupt = br, zsCorrupt = zs;
    for (size_t i = br.size() / 2; i < br.size() / 2 + 64; ++i) brCorrupt[i] = char(brCorrupt[i] ^ 0x5a);
    for (size_t i = zs.size() / 2; i < zs.size() / 2 + 64; ++i) zsCorrupt[i] = char(zsCorrupt[i] ^ 0x5a);
    const struct {
        const char* name;
        const char* coding;
        std::string coded;
    } cases[] = {
        {"br cut", "br", br.substr(0, br.size() - 3)},
        {"br cut in its first bytes", "br", br.substr(0, 2)},
        {"br corrupt", "br", brCorrupt},
        {"br followed by a cut gzip", "gzip, br", brotli(deflated(body, 31)).substr(0, 40)},
        {"zstd cut", "zstd", zs.substr(0, zs.size() - 3)},
        {"zstd cut in its header", "zstd", zs.substr(0, 3)},
        {"zstd corrupt", "zstd", zsCorrupt},
        {"zstd then junk", "zstd", zs + "junk after the frame"},
        {"not zstd at all", "zstd", "<html>plain text</html>"},
    };
    for (const auto& c : cases) {
        for (size_t block : {size_t(1), size_t(4096), c.coded.size()}) {
            std::string error;
            EXPECT_EQ(decodeResult(c.coding, c.coded, block, error), BodyDecoder::Result::Failed)
                << c.name << " block " << block;
            EXPECT_FALSE(error.empty()) << c.name;
        }
    }
    // Whole, they decode; an empty body of any coding is an empty body.
    for (const char* coding : {"br", "zstd", "gzip"}) {
        std::string error;
        EXPECT_EQ(decodeResult(coding, "", 1, error), BodyDecoder::Result::Done) << coding;
    }
    std::string error;
    EXPECT_EQ(decodeResult("br", br, 4096, error), BodyDecoder::Result::Done) << error;
    EXPECT_EQ(decodeResult("zstd", zs, 4096, error), BodyDecoder::Result::Done) << error;
}

TEST(BodyDecoder, BytesAfterTheLastGzipMemberAreIgnored) {
    const std::string body = sample().substr(0, 5000);
    for (const std::string& after : {std::string(16, '\0'), std::string("junk"), std::string("\x1f")}) {
        BodyDecoder d;
        std::string error;
        ASSERT_TRUE(d.start("gzip", error));
        const std::string got = decodeAll(d, deflated(body, 31) + after, 7, 0);
        EXPECT_TRUE(got == body) << got.size();
    }
}

TEST(BodyDecoder, UnknownCodingAndBrokenInputFail) {
    BodyDecoder d;
    std::string error;
    EXPECT_FALSE(d.start("gzip, utf-8", error));
    EXPECT_EQ(error, "utf-8");
    ASSERT_TRUE(d.start("gzip", error));
    // A gzip header, then a deflate block of the type that does not exist.
    const std::string broken("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x07\x00\x00\x00", 14);
    size_t consumed = 0;
    EXPECT_EQ(d.decode(broken.data(), broken.size(), consumed, [](const char*, size_t) { return true; }, error),
              BodyDecoder::Result::Failed);
    EXPECT_FALSE(error.empty());
}

}  // namespace
