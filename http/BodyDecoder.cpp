#include "http/BodyDecoder.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>

#include "base/AsciiCase.h"

namespace {

// The decoder of one coding. step() decodes from the input cursor [in, inEnd) into
// the output cursor [out, outEnd), moving both past what it took and made, until the
// input is used up, the output is full or the coding's stream ends.
class Coder {
public:
    enum class Step { More, End, Failed };
    virtual ~Coder() = default;
    virtual bool open() const = 0;
    virtual Step step(const char*& in, const char* inEnd, char*& out, char* outEnd, std::string& error) = 0;
    // Whether the input taken so far may be the whole body.
    virtual bool mayEndHere() const = 0;
};

// gzip or zlib-wrapped deflate, told apart by their header; a deflate body without
// the zlib wrapper, as some servers send it, is taken as raw deflate. A gzip body
// may hold several members one after the other (each compressed by itself); what
// follows the last one without being a member is ignored, as are bytes after the
// end of a deflate stream. A stream cut short is taken as far as it goes.
class ZlibCoder : public Coder {
public:
    explicit ZlibCoder(bool deflate) : m_deflate(deflate) {
        // 32 added: a gzip or a zlib header, whichever comes.
        init(MAX_WBITS + 32);
    }
    ~ZlibCoder() override {
        if (m_open) inflateEnd(&m_z);
    }
    bool open() const override { return m_open; }
    bool mayEndHere() const override { return true; }

    Step step(const char*& in, const char* inEnd, char*& out, char* outEnd, std::string& error) override {
        for (;;) {
            m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
            m_z.avail_in = static_cast<uInt>(inEnd - in);
            m_z.next_out = reinterpret_cast<Bytef*>(out);
            m_z.avail_out = static_cast<uInt>(outEnd - out);
            int rc = inflate(&m_z, Z_NO_FLUSH);
            const char* taken = reinterpret_cast<const char*>(m_z.next_in);
            if (rc == Z_DATA_ERROR && m_deflate && !m_triedRaw && m_z.total_out == 0) {
                // Not a zlib stream: raw deflate, from its first byte.
                if (!retryRaw(out, outEnd, error)) return Step::Failed;
                continue;
            }
            if (rc == Z_DATA_ERROR && m_laterMember && m_gz.done != 1) {
                // What follows the last member is not a gzip header: ignored.
                in = inEnd;
                return Step::End;
            }
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                error = m_z.msg ? m_z.msg : "invalid compressed data";
                return Step::Failed;
            }
            if (m_deflate && !m_triedRaw && m_z.total_out == 0 && m_head.size() < kHeadBytes)
                m_head.append(in, std::min<size_t>(size_t(taken - in), kHeadBytes - m_head.size()));
            in = taken;
            out = reinterpret_cast<char*>(m_z.next_out);
            if (rc != Z_STREAM_END) return Step::More;
            if (!startNextMember(error)) return m_open ? Step::End : Step::Failed;
        }
    }

private:
    static constexpr size_t kHeadBytes = 16;

    bool init(int windowBits) {
        if (m_open) inflateEnd(&m_z);
        m_z = z_stream{};
        m_open = inflateInit2(&m_z, windowBits) == Z_OK;
        m_gz = gz_header{};
        if (m_open && windowBits > MAX_WBITS) inflateGetHeader(&m_z, &m_gz);
        return m_open;
    }
    // Raw deflate from the first byte: the few bytes taken before go through again.
    bool retryRaw(char*& out, char* outEnd, std::string& error) {
        m_triedRaw = true;
        if (!init(-MAX_WBITS)) {
            error = "out of memory";
            return false;
        }
        if (m_head.empty()) return true;
        m_z.next_in = reinterpret_cast<Bytef*>(&m_head[0]);
        m_z.avail_in = static_cast<uInt>(m_head.size());
        m_z.next_out = reinterpret_cast<Bytef*>(out);
        m_z.avail_out = static_cast<uInt>(outEnd - out);
        const int rc = inflate(&m_z, Z_NO_FLUSH);
        // A few bytes make far less than a piece of output: they are all taken.
        if ((rc != Z_OK && rc != Z_BUF_ERROR) || m_z.avail_in != 0) {
            error = m_z.msg ? m_z.msg : "invalid compressed data";
            return false;
        }
        out = reinterpret_cast<char*>(m_z.next_out);
        m_head.clear();
        return true;
    }
    // After the end of a gzip member, sets up for one more; false when none can
    // follow (not a gzip body, or out of memory: then closed).
    bool startNextMember(std::string& error) {
        if (m_deflate || m_gz.done != 1) return false;
        if (inflateReset2(&m_z, MAX_WBITS + 16) != Z_OK) {
            error = "out of memory";
            inflateEnd(&m_z);
            m_open = false;
            return false;
        }
        m_gz = gz_header{};
        inflateGetHeader(&m_z, &m_gz);
        m_laterMember = true;
        return true;
    }

    z_stream m_z{};
    gz_header m_gz{};  // filled by zlib as a header is read (done: 1 once a whole gzip header is)
    bool m_open = false;
    bool m_deflate = false;  // "deflate": may turn out to be raw deflate
    bool m_triedRaw = false;
    bool m_laterMember = false;  // a member after the first is expected
    std::string m_head;          // the first bytes taken, while a raw retry may need them
};

// br: one stream; bytes after its end are ignored. A stream cut short fails.
class BrotliCoder : public Coder {
public:
    BrotliCoder() : m_state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
    ~BrotliCoder() override {
        if (m_state) BrotliDecoderDestroyInstance(m_state);
    }
    bool open() const override { return m_state != nullptr; }
    bool mayEndHere() const override { return BrotliDecoderIsFinished(m_state) == BROTLI_TRUE; }

    Step step(const char*& in, const char* inEnd, char*& out, char* outEnd, std::string& error) override {
        size_t availIn = size_t(inEnd - in), availOut = size_t(outEnd - out);
        const uint8_t* nextIn = reinterpret_cast<const uint8_t*>(in);
        uint8_t* nextOut = reinterpret_cast<uint8_t*>(out);
        const BrotliDecoderResult r = BrotliDecoderDecompressStream(m_state, &availIn, &nextIn, &availOut, &nextOut,
                                                                    nullptr);
        if (r == BROTLI_DECODER_RESULT_ERROR) {
            error = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(m_state));
            return Step::Failed;
        }
        in = reinterpret_cast<const char*>(nextIn);
        out = reinterpret_cast<char*>(nextOut);
        return r == BROTLI_DECODER_RESULT_SUCCESS ? Step::End : Step::More;
    }

private:
    BrotliDecoderState* m_state;
};

// zstd: one frame or several one after the other. A frame cut short fails, and so
// does one whose window is over 8 MB (more than a server may ask a client to hold).
class ZstdCoder : public Coder {
public:
    static constexpr int kMaxWindowLog = 23;

    ZstdCoder() : m_stream(ZSTD_createDStream()) {
        if (m_stream && ZSTD_isError(ZSTD_DCtx_setParameter(m_stream, ZSTD_d_windowLogMax, kMaxWindowLog))) {
            ZSTD_freeDStream(m_stream);
            m_stream = nullptr;
        }
    }
    ~ZstdCoder() override { ZSTD_freeDStream(m_stream); }
    bool open() const override { return m_stream != nullptr; }
    bool mayEndHere() const override { return !m_inFrame; }

    Step step(const char*& in, const char* inEnd, char*& out, char* outEnd, std::string& error) override {
        ZSTD_inBuffer src{in, size_t(inEnd - in), 0};
        ZSTD_outBuffer dst{out, size_t(outEnd - out), 0};
        const size_t r = ZSTD_decompressStream(m_stream, &dst, &src);
        if (ZSTD_isError(r)) {
            error = ZSTD_getErrorName(r);
            return Step::Failed;
        }
        // 0: a frame ended and all its output is out. A call that moved nothing
        // says nothing about that (with no input it asks for the next header).
        if (src.pos != 0 || dst.pos != 0) m_inFrame = r != 0;
        in += src.pos;
        out += dst.pos;
        return Step::More;
    }

private:
    ZSTD_DStream* m_stream;
    bool m_inFrame = false;
};

}  // namespace

// One coding to undo, and its output not yet passed on to the next stage.
struct BodyDecoder::Stage {
    std::string name;
    std::unique_ptr<Coder> coder;
    bool fed = false;   // took some input
    bool ended = false; // the stream ended: what follows is ignored
    std::vector<char> out = std::vector<char>(kPieceBytes);
    size_t outStart = 0, outEnd = 0;  // output held for the next stage
};

BodyDecoder::BodyDecoder() = default;
BodyDecoder::~BodyDecoder() = default;
BodyDecoder::BodyDecoder(BodyDecoder&&) noexcept = default;
BodyDecoder& BodyDecoder::operator=(BodyDecoder&&) noexcept = default;

void BodyDecoder::reset() { m_stages.clear(); }

bool BodyDecoder::start(std::string_view list, std::string& error) {
    reset();
    std::vector<std::unique_ptr<Stage>> stages;
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string_view::npos) comma = list.size();
        std::string_view name = list.substr(pos, comma - pos);
        pos = comma + 1;
        while (!name.empty() && ascii::isSpace(name.front())) name.remove_prefix(1);
        while (!name.empty() && ascii::isSpace(name.back())) name.remove_suffix(1);
        if (name.empty() || ascii::equalsNoCase(name, "identity") || ascii::equalsNoCase(name, "none")) continue;
        auto s = std::make_unique<Stage>();
        s->name.assign(name.data(), name.size());
        if (ascii::equalsNoCase(name, "gzip") || ascii::equalsNoCase(name, "x-gzip"))
            s->coder = std::make_unique<ZlibCoder>(false);
        else if (ascii::equalsNoCase(name, "deflate"))
            s->coder = std::make_unique<ZlibCoder>(true);
        else if (ascii::equalsNoCase(name, "br"))
            s->coder = std::make_unique<BrotliCoder>();
        else if (ascii::equalsNoCase(name, "zstd"))
            s->coder = std::make_unique<ZstdCoder>();
        if (!s->coder) {
            error = s->name;
            return false;
        }
        if (!s->coder->open()) {
            error = "out of memory";
            return false;
        }
        stages.push_back(std::move(s));
    }
    // The last coding applied is the first undone.
    for (auto it = stages.rbegin(); it != stages.rend(); ++it) m_stages.push_back(std::move(*it));
    return true;
}

BodyDecoder::Result BodyDecoder::decode(const char* in, size_t n, size_t& consumed, const Sink& sink,
                                        std::string& error) {
    consumed = 0;
    if (m_stages.empty()) {
        consumed = n;
        return n == 0 || sink(in, n) ? Result::Done : Result::Stopped;
    }
    if (n != 0) return run(0, in, n, consumed, sink, error);
    // The end of the body: each stage in turn hands over what it holds (a stage
    // whose last output filled its buffer may hold more inside its decoder), and
    // every stream must have come to an end where its coding says it may.
    for (size_t i = 0; i < m_stages.size(); ++i) {
        size_t none = 0;
        const Result r = run(i, nullptr, 0, none, sink, error);
        if (r != Result::Done) return r;
    }
    for (const auto& s : m_stages) {
        if (s->fed && !s->ended && !s->coder->mayEndHere()) {
            error = "the body ends before the end of its " + s->name + " data";
            return Result::Failed;
        }
    }
    return Result::Done;
}

BodyDecoder::Result BodyDecoder::run(size_t i, const char* in, size_t n, size_t& consumed, const Sink& sink,
                                     std::string& error) {
    Stage& s = *m_stages[i];
    const bool last = i + 1 == m_stages.size();
    consumed = 0;
    // Passes on the output held, to the sink or to the next stage; Stopped when
    // that stopped before taking all of it.
    auto passOn = [&]() -> Result {
        while (s.outStart < s.outEnd) {
            const size_t len = s.outEnd - s.outStart;
            if (last) {
                const bool more = sink(s.out.data() + s.outStart, len);
                s.outStart = s.outEnd = 0;
                if (!more) return Result::Stopped;
            } else {
                size_t took = 0;
                Result r = run(i + 1, s.out.data() + s.outStart, len, took, sink, error);
                s.outStart += took;
                if (r != Result::Done) return r;
            }
        }
        s.outStart = s.outEnd = 0;
        return Result::Done;
    };
    Result r = passOn();
    if (r != Result::Done) return r;
    static const char kNone = 0;
    const char* const begin = n ? in : &kNone;
    const char* const end = begin + n;
    for (;;) {
        if (s.ended) {
            consumed = n;  // after the end of the stream: ignored
            return Result::Done;
        }
        const char* from = begin + consumed;
        char* const outBegin = s.out.data();
        char* const outEnd = outBegin + s.out.size();
        char* to = outBegin;
        const Coder::Step step = s.coder->step(from, end, to, outEnd, error);
        if (step == Coder::Step::Failed) {
            if (error.empty()) error = "invalid compressed data";
            return Result::Failed;
        }
        const size_t took = size_t(from - (begin + consumed));
        if (took) s.fed = true;
        consumed += took;
        s.outStart = 0;
        s.outEnd = size_t(to - outBegin);
        if (step == Coder::Step::End) s.ended = true;
        r = passOn();
        if (r != Result::Done) return r;
        // All input taken and the decoder filled less than the whole buffer (so it
        // holds no more output): done with this input.
        if (consumed == n && to != outEnd) return Result::Done;
        if (took == 0 && to == outBegin && !s.ended) {
            // No progress: nothing more can come of this input.
            if (consumed == n) return Result::Done;
            error = "invalid compressed data";
            return Result::Failed;
        }
    }
}
