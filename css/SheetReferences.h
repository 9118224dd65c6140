// The references of style text as CSS reads them: url(...) tokens and @import rules.
// The capture reads a sheet's images and imports with these readers, and the unpacker
// finds the references it points at part files with them, so both read a sheet alike.
//
// Positions are offsets into the text handed in; no reader reads past its end.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace css {

// One url(...) read as CSS reads it.
struct UrlToken {
    enum Kind { kNone, kBad, kGood } kind = kNone;
    std::string value;      // escapes decoded
    size_t valueStart = 0;  // the value's text as written: inside its quotes; unquoted, without
    size_t valueEnd = 0;    // the blanks around it
    char quote = 0;         // 0: unquoted
    size_t close = 0;       // the ')' that ends it
};

// Reads the url(...) whose text starts at s[inner] (just past "url("): a quoted value
// runs to its closing quote and may hold ')', an unquoted one to the ')'.
// kBad: CSS drops the value (a string broken by a line end, text after the string, a
// quote, '(' or white space inside an unquoted value); close is the ')' it runs to.
// kNone: nothing ends it.
UrlToken readUrl(std::string_view s, size_t inner);

// Finds the "@import" rules of a style text that stand outside its comments, front to
// back. The next "@import" and the next comment opener found are kept, so that the
// text is searched once in all, not to its end for every rule.
class ImportFinder {
public:
    explicit ImportFinder(std::string_view s) : m_s(s) {}

    // The next "@import" (any case) at or after pos outside comments; npos when none.
    // pos is outside any comment (the start of the text, or the end of a rule) and
    // never before the pos of an earlier call.
    size_t next(size_t pos);

private:
    // The first match at or after a position, searched again only once the position
    // has passed it.
    struct NextMatch {
        bool known = false;
        size_t searchedFrom = 0;
        size_t at = std::string_view::npos;
        template <typename Search>
        size_t from(size_t pos, Search search) {
            if (!known || pos < searchedFrom || (at != std::string_view::npos && pos > at)) {
                at = search(pos);
                searchedFrom = pos;
                known = true;
            }
            return at;
        }
    };

    std::string_view m_s;
    NextMatch m_import;
    NextMatch m_open;
};

// One rule "@import <address> [media];" read at s[at] (on its '@'): the address as
// written (quoted, in url(...) or bare; blanks and ')' after it left out), the media
// list (trimmed) and the position just past its ';'. False when the rule cannot be
// read (no closing quote, parenthesis or ';').
bool readImportRule(std::string_view s, size_t at, std::string_view& address, std::string_view& media, size_t& end);

// One reference of a sheet.
struct Reference {
    enum Kind { kUrl, kImport } kind = kUrl;
    size_t start = 0;   // the address as written (UrlToken's value text, readImportRule's
    size_t length = 0;  // address)
    std::string value;  // the address as CSS reads it: a url()'s escapes decoded; an import's as written
};

// A cursor over a style sheet (or the text of a style attribute) that hands out its
// references front to back, as a browser tokenizes the text: nothing inside a
// comment or a string counts, a url( counts only where the name is "url" as a whole,
// a url(...) CSS drops (UrlToken::kBad) is no reference, one that nothing ends runs
// to the end of the text, and an @import rule counts as readImportRule reads it (the
// first that cannot be read ends the imports: its url(...), if any, and the rest of
// the text are read for url()s alone). References never overlap. The time taken grows
// with the text's length alone.
class SheetReferences {
public:
    explicit SheetReferences(std::string_view text) : m_s(text) {}
    // The next reference; false at the end of the text.
    bool next(Reference& out);

private:
    bool urlAt(size_t i, Reference& out);
    bool importAt(size_t i, Reference& out);
    std::string_view m_s;
    size_t m_pos = 0;
    bool m_importsEnded = false;
};

}  // namespace css
