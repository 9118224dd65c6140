// Undoes the content codings of a response body (gzip, deflate, br and zstd), a
// piece at a time, so that its owner can stop between two pieces of decoded output:
// input not yet decoded is then left with whoever holds it, and a body held back
// costs its compressed bytes, not what they would inflate to.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class BodyDecoder {
public:
    // Decoded output is handed over in pieces of at most this many bytes.
    static constexpr size_t kPieceBytes = 64 * 1024;

    BodyDecoder();
    ~BodyDecoder();
    BodyDecoder(BodyDecoder&&) noexcept;
    BodyDecoder& operator=(BodyDecoder&&) noexcept;

    // Sets the decoder up for a response's Content-Encoding field values (a list
    // separated by commas, in the order the codings were applied; several fields
    // are joined by commas). False, with the coding named in error, for a coding
    // it does not undo (the decoder then passes the body on as it comes). No value,
    // "identity" and "none" decode nothing; "x-gzip" is gzip.
    bool start(std::string_view contentEncoding, std::string& error);
    // Whether any coding is to be undone (otherwise the body is taken as it comes).
    bool active() const { return !m_stages.empty(); }
    void reset();

    enum class Result { Done, Stopped, Failed };
    // Takes one piece of decoded output; false asks the decoder to stop after it.
    using Sink = std::function<bool(const char* p, size_t n)>;
    // Decodes in[0..n): Done when all of it is consumed and its output handed over;
    // Stopped when sink asked to stop, with consumed telling how much of the input
    // was taken (the rest is to be given again, from there; output still inside the
    // decoder comes with the next call); Failed (error set) when the input does not
    // decode. With n = 0 it hands over what the decoder still holds (at the end),
    // and fails when a br or zstd stream was cut short (a gzip or deflate one is
    // taken as far as it goes). Bytes after the end of a stream are ignored, except
    // that a gzip member may follow a gzip member, and a zstd frame a zstd frame.
    Result decode(const char* in, size_t n, size_t& consumed, const Sink& sink, std::string& error);

private:
    struct Stage;
    // Runs the stages from index i on the input at [in, in+n); output of the last
    // stage goes to sink.
    Result run(size_t i, const char* in, size_t n, size_t& consumed, const Sink& sink, std::string& error);
    std::vector<std::unique_ptr<Stage>> m_stages;
};
