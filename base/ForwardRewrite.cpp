#include "base/ForwardRewrite.h"

#include <cstring>


ForwardRewrite::ForwardRewrite(std::string& text, size_t lead, size_t finalSize, Buffer buffer)
    : m_text(text), m_source(text), m_inPlace(lead == 0 && buffer == Buffer::AsNeeded) {
    if (!m_inPlace) m_fresh.reserve(roomWithSpare(finalSize));
}

void ForwardRewrite::append(std::string_view bytes) {
    if (bytes.empty()) return;
    if (m_inPlace && m_written + bytes.size() > m_source.size()) {
        // More than the text holds, from a pass that said it never writes ahead of
        // what it reads: what is written so far goes into a fresh buffer, and the
        // rest follows it there, so that nothing is written past the text.
        m_fresh.reserve(roomWithSpare(m_source.size() + bytes.size()));
        m_fresh.assign(m_text.data(), m_written);
        m_inPlace = false;
    }
    if (!m_inPlace) m_fresh.append(bytes);
    else std::memmove(m_text.data() + m_written, bytes.data(), bytes.size());
    m_written += bytes.size();
}

void ForwardRewrite::append(std::string_view s, size_t pos, size_t count) {
    append(s.substr(pos, count));
}

void ForwardRewrite::readUpTo(size_t pos) {
    if (!m_inPlace && pos <= m_source.size()) m_released.upTo(m_text.data(), pos);
}

void ForwardRewrite::finish() {
    if (!m_inPlace) {
        m_text.swap(m_fresh);
        std::string().swap(m_fresh);
        return;
    }
    shortenReleasing(m_text, m_written);
}
