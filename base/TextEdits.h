// Replacements of ranges of a text, applied where the text lies. A pass over a large
// page that changes a few tags, or sets contents aside behind placeholders, records
// what it changes and then moves the text around it in its own buffer: no second
// text of the page's size is made.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Gives text room for at least room bytes, its bytes moved shift bytes to the right
// (the text grows by shift; what it begins with then is unspecified), with a little
// room to spare. A text that has to move to a larger buffer moves a piece at a time,
// the memory of each piece handed back to the system as soon as it is copied: the
// text is never held twice.
void makeRoom(std::string& text, size_t room, size_t shift);

class TextEdits {
public:
    // Replaces [at, at + length) of the text by with (length 0 inserts). Edits are
    // added in the order of their positions and never overlap: one that starts
    // before the end of the edit before it is refused (false). The bytes of with are
    // copied here.
    bool replace(size_t at, size_t length, std::string_view with);
    // The same, taking with over (it is left empty): a large replacement is neither
    // copied nor held twice while the text is edited.
    bool replaceTaking(size_t at, size_t length, std::string&& with);
    // The same, but with's bytes stay where they are: they must stay alive and
    // unchanged until apply, and may not lie in the text being edited.
    bool replaceWithBytesKept(size_t at, size_t length, std::string_view with);

    bool empty() const { return m_edits.empty(); }
    // The size of text once the edits are applied.
    size_t sizeAfter(size_t textSize) const { return textSize + m_grown - m_shrunk; }

    // Applies the edits to text in place, in time linear in its size, and forgets
    // them; each replacement's memory goes as soon as it is written. Text that grows
    // gets its room once (with a little to spare, so that a pass after this one that
    // grows a little does not need another). False, with text unchanged, when an
    // edit reaches past its end.
    bool apply(std::string& text);
    // Forgets the edits and gives their memory back.
    void clear();

private:
    struct Edit {
        size_t at;
        size_t length;
        size_t size;
        std::string own;
        // The bytes the caller keeps, or null for own.
        const char* kept;
    };
    bool add(size_t at, size_t length, std::string own, const char* kept, size_t size);

    std::vector<Edit> m_edits;
    size_t m_grown = 0;
    size_t m_shrunk = 0;
};

// A pass that reads a text once, front to back, and writes what it makes of it as it
// reads, writing into the text's own buffer. The text is first moved lead bytes to
// the right, lead being the most the pass's output ever runs ahead of its input
// (0 for a pass that never writes more than it has read); then every byte is written
// at or before the place of the bytes still to be read, which stay as they were. The
// pass must read nothing behind its read position once it writes, and must take
// (copy) what it keeps of a stretch before it writes over that stretch.
class InPlaceRewrite {
public:
    // finalSize: what the pass writes in all (at least); text gets room for it and
    // for the moved text once, with a little to spare, so that source() stays where
    // it is while the pass writes.
    InPlaceRewrite(std::string& text, size_t lead, size_t finalSize);
    // The text to read: the moved bytes.
    std::string_view source() const { return m_source; }
    // Writes bytes (which may be bytes of source()) after what is written.
    void append(std::string_view bytes);
    // The forms of std::string's, so that a pass written against a std::string
    // output writes here.
    void append(std::string_view s, size_t pos, size_t count);
    void push_back(char c) { append(std::string_view(&c, 1)); }
    size_t size() const { return m_written; }
    // Cuts the text to what was written; the memory past it goes back to the system.
    void finish();

private:
    std::string& m_text;
    std::string_view m_source;
    size_t m_written = 0;
};

// Counts, ahead of an InPlaceRewrite, how far the pass's output runs ahead of its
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
