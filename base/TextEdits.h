// Replacements of ranges of a text, applied where the text lies. A pass over a large
// page that changes a few tags, or sets contents aside behind placeholders, records
// what it changes and then moves the text around it in its own buffer: no second
// text of the page's size is made.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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
    // them; each replacement's memory goes as soon as it is written. A text that
    // outgrows its room is made afresh (with a little room to spare, so that a pass
    // after this one that grows a little does not need another), the old one going
    // back as it is copied. False, with text unchanged, when an edit reaches past its
    // end.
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
    void rebuild(std::string& text, size_t newSize);

    std::vector<Edit> m_edits;
    size_t m_grown = 0;
    size_t m_shrunk = 0;
};
