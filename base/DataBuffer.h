// Growable byte buffer for raw bytes: resource bodies, files read and written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class DataBuffer {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    DataBuffer() = default;
    DataBuffer(const void* p, size_t n) { append(p, n); }

    const unsigned char* getData() const { return m_d.data(); }
    unsigned char* getData() { return m_d.data(); }
    size_t getSize() const { return m_d.size(); }
    bool isEmpty() const { return m_d.empty(); }
    std::string_view view() const { return {reinterpret_cast<const char*>(m_d.data()), m_d.size()}; }
    std::string toString() const { return std::string(view()); }
    std::vector<unsigned char>& bytes() { return m_d; }
    const std::vector<unsigned char>& bytes() const { return m_d; }

    void clear() { m_d.clear(); }
    bool append(const void* p, size_t n) {
        if (p && n) { auto b = static_cast<const unsigned char*>(p); m_d.insert(m_d.end(), b, b + n); }
        return true;
    }
    bool append(std::string_view s) { return append(s.data(), s.size()); }
    bool append(const DataBuffer& o) { return append(o.m_d.data(), o.m_d.size()); }
    bool appendByte(unsigned char c) { m_d.push_back(c); return true; }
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
    std::vector<unsigned char> m_d;
};
