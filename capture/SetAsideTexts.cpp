/*
 * Appends texts to one buffer and finds them again by index: append records a mark at every 32nd
 * text, and at starts from the mark before the text and adds up the lengths between, so buffer,
 * lengths and marks must grow together.
 */
#include "capture/SetAsideTexts.h"

void SetAsideTexts::append(std::string_view text) {
    if (m_count % kStride == 0) m_marks.push_back(Mark{m_buffer.size(), m_lengths.size()});
    m_buffer.append(text);
    size_t n = text.size();
    // Low seven bits go first, the high bit meaning more follow: 300 is stored as 0xAC 0x02.
    while (n >= 0x80) {
        m_lengths.push_back(static_cast<char>(0x80 | (n & 0x7f)));
        n >>= 7;
    }
    m_lengths.push_back(static_cast<char>(n));
    ++m_count;
}

void SetAsideTexts::reserve(size_t bytes, size_t count) {
    m_buffer.reserve(m_buffer.size() + bytes);
    // A length below 128 takes one byte: room for the rest is made as they come.
    m_lengths.reserve(m_lengths.size() + count);
    m_marks.reserve(m_marks.size() + count / kStride + 1);
}

size_t SetAsideTexts::readLength(size_t& pos) const {
    size_t n = 0;
    for (unsigned shift = 0; pos < m_lengths.size() && shift < 64; shift += 7) {
        const unsigned char byte = static_cast<unsigned char>(m_lengths[pos++]);
        n |= size_t(byte & 0x7f) << shift;
        if (!(byte & 0x80)) break;
    }
    return n;
}

std::string_view SetAsideTexts::at(size_t i) const {
    if (i >= m_count) return {};
    const Mark& mark = m_marks[i / kStride];
    size_t begin = mark.text;
    size_t pos = mark.length;
    // Text 70 starts from mark 2 and skips six lengths.
    for (size_t k = i % kStride; k > 0; --k) begin += readLength(pos);
    return std::string_view(m_buffer).substr(begin, readLength(pos));
}

void SetAsideTexts::releaseThrough(size_t i) {
    const std::string_view text = at(i);
    // Null only past the end: a stored empty text still points into the buffer.
    if (text.data() == nullptr) return;
    m_released.upTo(m_buffer.data(), size_t(text.data() - m_buffer.data()) + text.size());
}

void SetAsideTexts::clear() {
    // Swapping frees the capacity, which clear() may keep.
    std::string().swap(m_buffer);
    std::string().swap(m_lengths);
    std::vector<Mark>().swap(m_marks);
    m_count = 0;
    m_released = FrontRelease();
}
