#include "base/DataBuffer.h"
#include <algorithm>
#include <cstring>

void DataBuffer::removeChunk(size_t pos, size_t n) {
    if (pos >= m_d.size()) return;
    n = std::min(n, m_d.size() - pos);
    m_d.erase(m_d.begin() + pos, m_d.begin() + pos + n);
}
size_t DataBuffer::findBytes(const void* p, size_t n, size_t from) const {
    if (!p || n == 0 || from >= m_d.size() || n > m_d.size() - from) return npos;
    auto b = static_cast<const unsigned char*>(p);
    auto it = std::search(m_d.begin() + from, m_d.end(), b, b + n);
    return it == m_d.end() ? npos : size_t(it - m_d.begin());
}
int DataBuffer::replaceChar(unsigned char from, unsigned char to) {
    int k = 0;
    for (auto& c : m_d) if (c == from) { c = to; ++k; }
    return k;
}
bool DataBuffer::beginsWith(const void* p, size_t n) const {
    return n <= m_d.size() && (n == 0 || std::memcmp(m_d.data(), p, n) == 0);
}
std::string DataBuffer::toHex() const {
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(m_d.size() * 2);
    for (unsigned char c : m_d) { s.push_back(hex[c >> 4]); s.push_back(hex[c & 15]); }
    return s;
}
