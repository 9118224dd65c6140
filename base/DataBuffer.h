// Growable byte buffer for raw bytes: resource bodies, files read and written. The
// bytes live in a std::string so that a finished text can be taken over whole.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

class DataBuffer {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    DataBuffer() = default;
    DataBuffer(const void* p, size_t n) { append(p, n); }

    const unsigned char* getData() const { return reinterpret_cast<const unsigned char*>(m_d.data()); }
    unsigned char* getData() { return reinterpret_cast<unsigned char*>(m_d.data()); }
    size_t getSize() const { return m_d.size(); }
    bool isEmpty() const { return m_d.empty(); }
    std::string_view view() const { return m_d; }
    std::string toString() const { return m_d; }

    void clear() { m_d.clear(); }
    // Room for n bytes in all, allocated once and exactly (no more than n).
    void reserve(size_t n);
    // n bytes: cut back, or grown with zero bytes that the caller writes through getData().
    void resize(size_t n) { m_d.resize(n); }
    // Empties the buffer and gives its memory back.
    void releaseMemory() { std::string().swap(m_d); }
    // s's bytes become the buffer's, without a copy (what it held is let go); s is left empty.
    void takeString(std::string& s) { m_d = std::move(s); s.clear(); }
    // The buffer's bytes become s's, without a copy (what s held is let go); the
    // buffer is left empty.
    void giveString(std::string& s) { s = std::move(m_d); m_d.clear(); }
    bool append(const void* p, size_t n) {
        if (p && n) m_d.append(static_cast<const char*>(p), n);
        return true;
    }
    bool append(std::string_view s) { return append(s.data(), s.size()); }
    bool append(const DataBuffer& o) { return append(o.m_d.data(), o.m_d.size()); }
    bool appendByte(unsigned char c) { m_d.push_back(static_cast<char>(c)); return true; }
    void takeData(DataBuffer& o) { m_d.swap(o.m_d); o.m_d.clear(); }
    // Removes n bytes at pos (bounded by the end).
    void removeChunk(size_t pos, size_t n);
    // Position of the bytes at or after from; npos when absent.
    size_t findBytes(const void* p, size_t n, size_t from = 0) const;
    int replaceChar(unsigned char from, unsigned char to);
    bool beginsWith(const void* p, size_t n) const;
    bool equals(const DataBuffer& o) const { return m_d == o.m_d; }
    // Upper-case hex digits of every byte.
    std::string toHex() const;

private:
    std::string m_d;
};
