// A pass that reads a text once, front to back, and writes what it makes of it as it
// reads, without a second copy of the text: in the text's own buffer when what it
// writes never runs ahead of what it has read; else into a buffer made afresh at the
// final size, the old text's memory handed back a piece at a time behind the read
// position, so that texts the pass puts in (and lets go as it goes) and the text
// are not all held at once.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "base/MemoryPages.h"

class ForwardRewrite {
public:
    // lead: the most the pass's output ever runs ahead of its input (RewriteLead);
    // finalSize: what the pass writes in all (at least). A pass that takes much of
    // the text away into buffers of its own as it reads asks for a fresh buffer
    // (fresh) even when it writes less than it reads: then the text it has read goes
    // back as it goes, and the text and what it took are not both held whole.
    enum class Buffer { AsNeeded, Fresh };
    ForwardRewrite(std::string& text, size_t lead, size_t finalSize, Buffer buffer = Buffer::AsNeeded);
    ForwardRewrite(const ForwardRewrite&) = delete;
    ForwardRewrite& operator=(const ForwardRewrite&) = delete;

    // The text to read; it stays where it is until finish().
    std::string_view source() const { return m_source; }
    // Writes bytes (which may be bytes of source()) after what is written. Written
    // in place, they land on bytes already read: the pass takes (copies) what it
    // keeps of a stretch before it writes.
    void append(std::string_view bytes);
    // The forms of std::string's, so that a pass written against a std::string
    // output writes here.
    void append(std::string_view s, size_t pos, size_t count);
    void push_back(char c) { append(std::string_view(&c, 1)); }
    size_t size() const { return m_written; }
    // The pass will read nothing of source() before pos again.
    void readUpTo(size_t pos);
    // The text becomes what was written; memory no longer needed goes back.
    void finish();

private:
    std::string& m_text;
    std::string_view m_source;
    // The buffer made afresh, when the pass writes ahead of what it reads.
    std::string m_fresh;
    bool m_inPlace;
    size_t m_written = 0;
    FrontRelease m_released;
};

// Counts, ahead of a ForwardRewrite, how far the pass's output runs ahead of its
// input: feed it what the pass will read and write, in order.
class RewriteLead {
public:
    // The pass reads read bytes and then writes written bytes in their place.
    void step(size_t read, size_t written) {
        m_read += read;
        m_written += written;
        if (m_written > m_read && m_written - m_read > m_lead) m_lead = m_written - m_read;
    }
    size_t lead() const { return m_lead; }
    size_t written() const { return m_written; }

private:
    size_t m_read = 0, m_written = 0, m_lead = 0;
};
