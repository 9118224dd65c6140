#include "platform/http/BodyDecoder.h"

#include <zlib.h>

#include <cstring>

#include "platform/AsciiCase.h"

// One coding to undo: a zlib stream (gzip or zlib-wrapped deflate, told apart by
// their header; a deflate body without the zlib wrapper, as some servers send it,
// is taken as raw deflate), and the output not yet passed on to the next stage.
struct BodyDecoder::Stage {
    z_stream z{};
    bool open = false;
    bool deflate = false;   // "deflate": may turn out to be raw deflate
    bool triedRaw = false;
    bool ended = false;     // the stream ended: what follows is ignored
    std::string head;       // the first bytes taken, while a raw retry may need them
    std::vector<char> out = std::vector<char>(kPieceBytes);
    size_t outStart = 0, outEnd = 0;  // output held for the next stage

    ~Stage() {
        if (open) inflateEnd(&z);
    }
    bool init(int windowBits) {
        if (open) inflateEnd(&z);
        z = z_stream{};
        open = inflateInit2(&z, windowBits) == Z_OK;
        return open;
    }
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
        const bool gzip = ascii::equalsNoCase(name, "gzip") || ascii::equalsNoCase(name, "x-gzip");
        const bool deflate = ascii::equalsNoCase(name, "deflate");
        if (!gzip && !deflate) {
            error.assign(name.data(), name.size());
            return false;
        }
        auto s = std::make_unique<Stage>();
        s->deflate = deflate;
        // 32 added: a gzip or a zlib header, whichever comes.
        if (!s->init(MAX_WBITS + 32)) {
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
    return run(0, in, n, consumed, sink, error);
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
    for (;;) {
        if (s.ended) {
            consumed = n;  // after the end of the stream: ignored
            return Result::Done;
        }
        s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in + consumed));
        s.z.avail_in = static_cast<uInt>(n - consumed);
        s.z.next_out = reinterpret_cast<Bytef*>(s.out.data());
        s.z.avail_out = static_cast<uInt>(s.out.size());
        const uLong inBefore = s.z.total_in;
        int rc = inflate(&s.z, Z_NO_FLUSH);
        const size_t took = static_cast<size_t>(s.z.total_in - inBefore);
        if (rc == Z_DATA_ERROR && s.deflate && !s.triedRaw && s.z.total_out == 0) {
            // Not a zlib stream: raw deflate, from its first byte.
            s.triedRaw = true;
            std::string head = s.head;
            if (!s.init(-MAX_WBITS)) {
                error = "out of memory";
                return Result::Failed;
            }
            s.head.clear();
            if (!head.empty()) {
                size_t headTook = 0;
                Result hr = run(i, head.data(), head.size(), headTook, sink, error);
                if (hr == Result::Failed) return hr;
                // The head is a few bytes taken before; its output is at most held.
            }
            continue;
        }
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            error = s.z.msg ? s.z.msg : "invalid compressed data";
            return Result::Failed;
        }
        if (s.deflate && !s.triedRaw && s.z.total_out == 0 && s.head.size() < 16)
            s.head.append(in + consumed, std::min<size_t>(took, 16 - s.head.size()));
        consumed += took;
        s.outStart = 0;
        s.outEnd = s.out.size() - s.z.avail_out;
        if (rc == Z_STREAM_END) s.ended = true;
        r = passOn();
        if (r != Result::Done) return r;
        // All input taken and no output left inside zlib (it filled less than the
        // whole buffer): done with this input.
        if (consumed == n && s.z.avail_out != 0) return Result::Done;
        if (took == 0 && s.z.avail_out == s.out.size()) {
            // No progress: nothing more can come of this input.
            if (consumed == n) return Result::Done;
            error = "invalid compressed data";
            return Result::Failed;
        }
    }
}
