#include "capture/SetAsideTexts.h"

void SetAsideTexts::append(std::string_view text) {
    m_buffer.append(text);
    m_ends.push_back(m_buffer.size());
}

std::string_view SetAsideTexts::at(size_t i) const {
    if (i >= m_ends.size()) return {};
    const size_t begin = i == 0 ? 0 : m_ends[i - 1];
    return std::string_view(m_buffer).substr(begin, m_ends[i] - begin);
}

void SetAsideTexts::clear() {
    std::string().swap(m_buffer);
    std::vector<size_t>().swap(m_ends);
}

void SetAsideTexts::shrink() {
    m_buffer.shrink_to_fit();
    m_ends.shrink_to_fit();
}
