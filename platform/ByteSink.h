// Where a writer puts its bytes, in order: a buffer in memory, or a file written as it
// goes, so that a large output (an archive of big parts) never has to exist whole in
// memory before it is written.
#pragma once
#include <cstddef>

#include "platform/DataBuffer.h"

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Appends n bytes; false once anything could not be written (the sink stays failed).
    virtual bool write(const void* data, size_t n) = 0;
    // Drops everything written so far and starts the output again at its beginning.
    virtual bool restart() = 0;
};

// Appends to a DataBuffer; a restart goes back to the size it had when the sink was made.
class DataBufferSink : public ByteSink {
public:
    explicit DataBufferSink(DataBuffer& out) : m_out(out), m_start(out.getSize()) {}
    bool write(const void* data, size_t n) override { return m_out.append(data, n); }
    bool restart() override {
        m_out.bytes().resize(m_start);
        return true;
    }

private:
    DataBuffer& m_out;
    size_t m_start;
};
