// Texts set aside from a page while passes run over it, in the order they were taken.
// They are held one after the other in one buffer, so that each costs its bytes and
// one offset: a page of many small elements holds no object per element.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class SetAsideTexts {
public:
    void append(std::string_view text);
    size_t size() const { return m_ends.size(); }
    bool empty() const { return m_ends.empty(); }
    // The i-th text; empty past the end. Valid until the next append or clear.
    std::string_view at(size_t i) const;
    // Every text, one after the other, in order.
    std::string_view all() const { return m_buffer; }
    // Forgets every text and gives their memory back.
    void clear();
    // Gives back the room the buffer grew by beyond what the texts take.
    void shrink();

private:
    std::string m_buffer;
    std::vector<size_t> m_ends;  // where each text ends in m_buffer
};
