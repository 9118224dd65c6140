// Where a writer puts its bytes, in order: a buffer in memory, or a file written as it
// goes, so that a large output (an archive of big parts) never has to exist whole in
// memory before it is written.
#pragma once
#include <cstddef>
#include <memory>

#include "base/DataBuffer.h"

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Appends n bytes; false once anything could not be written (the sink stays failed).
    virtual bool write(const void* data, size_t n) = 0;
    // Drops everything written so far and starts the output again at its beginning.
    virtual bool restart() = 0;

    // Room for at least minBytes bytes at the end of the output, for a writer that
    // makes its bytes in place rather than copying them in: the writer fills up to
    // size bytes from the start of the room and hands them over with commit(n) before
    // it asks for room again or writes otherwise. Null when the sink has failed. A sink
    // without a buffer of its own lends one here and writes it out on commit.
    virtual char* room(size_t minBytes, size_t& size);
    // The first n bytes of the room last given are output.
    virtual bool commit(size_t n);

private:
    std::unique_ptr<char[]> m_lent;
    size_t m_lentSize = 0;
};

inline char* ByteSink::room(size_t minBytes, size_t& size) {
    constexpr size_t kLent = size_t(1) << 16;
    size_t want = minBytes > kLent ? minBytes : kLent;
    if (m_lentSize < want) {
        m_lent.reset(new char[want]);
        m_lentSize = want;
    }
    size = m_lentSize;
    return m_lent.get();
}

inline bool ByteSink::commit(size_t n) { return n == 0 || write(m_lent.get(), n); }

// Appends to a DataBuffer; a restart goes back to the size it had when the sink was made.
class DataBufferSink : public ByteSink {
public:
    explicit DataBufferSink(DataBuffer& out) : m_out(out), m_start(out.getSize()) {}
    bool write(const void* data, size_t n) override { return m_out.append(data, n); }
    bool restart() override {
        m_out.resize(m_start);
        return true;
    }
    // The room is the buffer's own end, made ready for the writer and cut back to what
    // it committed.
    char* room(size_t minBytes, size_t& size) override {
        constexpr size_t kStep = size_t(1) << 16;
        size = minBytes > kStep ? minBytes : kStep;
        m_roomAt = m_out.getSize();
        m_out.resize(m_roomAt + size);
        return reinterpret_cast<char*>(m_out.getData() + m_roomAt);
    }
    bool commit(size_t n) override {
        m_out.resize(m_roomAt + n);
        return true;
    }

private:
    DataBuffer& m_out;
    size_t m_start;
    size_t m_roomAt = 0;
};
