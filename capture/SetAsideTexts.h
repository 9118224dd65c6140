// Texts set aside from a page while passes run over it, in the order they were taken.
// They are held one after the other in one buffer, and their lengths in a byte string
// beside it, seven bits a byte (a short text's length takes one byte), with the place
// of every 32nd text: a page of many small elements holds no object per element, and
// each costs its bytes and one or two more.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/MemoryPages.h"

class SetAsideTexts {
public:
    void append(std::string_view text);
    // Makes room for count more texts of bytes in all, so that appending them grows
    // nothing.
    void reserve(size_t bytes, size_t count);
    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    // The i-th text; empty past the end. Valid until the next append or clear. Reads
    // at most 32 lengths.
    std::string_view at(size_t i) const;
    // Every text, one after the other, in order.
    std::string_view all() const { return m_buffer; }
    // Texts 0 to i are taken and will not be read again: the memory that holds them
    // goes back to the system (in pieces of a megabyte or more), while the rest stay.
    void releaseThrough(size_t i);
    // Forgets every text and gives their memory back.
    void clear();

private:
    static constexpr size_t kStride = 32;
    // Where the texts kStride * k onwards begin: in m_buffer, and their lengths in m_lengths.
    struct Mark {
        size_t text;
        size_t length;
    };
    // The length that starts at pos in m_lengths; pos moves past it.
    size_t readLength(size_t& pos) const;

    std::string m_buffer;
    std::string m_lengths;
    std::vector<Mark> m_marks;
    size_t m_count = 0;
    // The texts taken, whose memory goes back.
    FrontRelease m_released;
};
