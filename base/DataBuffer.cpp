#include "base/DataBuffer.h"
#include <algorithm>
#include <cstring>

void DataBuffer::reserve(size_t n) {
    if (n <= m_d.capacity()) return;
    // A string grown by reserve may take twice its old room; a big body gets exactly
    // the room asked for, in a fresh string the bytes are moved to.
    std::string grown;
    grown.reserve(n);
    grown.append(m_d);
    m_d.swap(grown);
}
void DataBuffer::removeChunk(size_t pos, size_t n) {
    if (pos >= m_d.size()) return;
    m_d.erase(pos, std::min(n, m_d.size() - pos));
}
size_t DataBuffer::findBytes(const void* p, size_t n, size_t from) const {
    if (!p || n == 0 || from >= m_d.size() || n > m_d.size() - from) return npos;
    return m_d.find(static_cast<const char*>(p), from, n);
}
int DataBuffer::replaceChar(unsigned char from, unsigned char to) {
    int k = 0;
    for (auto& c : m_d) {
        if (static_cast<unsigned char>(c) == from) { c = static_cast<char>(to); ++k; }
    }
    return k;
}
bool DataBuffer::beginsWith(const void* p, size_t n) const {
    return n <= m_d.size() && (n == 0 || std::memcmp(m_d.data(), p, n) == 0);
}
std::string DataBuffer::toHex() const {
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(m_d.size() * 2);
    for (char ch : m_d) {
        const unsigned char c = static_cast<unsigned char>(ch);
        s.push_back(hex[c >> 4]);
        s.push_back(hex[c & 15]);
    }
    return s;
}
