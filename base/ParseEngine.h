// Text cursor over a text where it lies: a byte position and the operations the
// HTML scanners are built from (find and move, copy up to a character or a set of
// characters, copy up to a character outside quotes, skip characters). The cursor
// keeps no copy: a pass over a large page reads the page's own buffer, which must
// stay alive and unchanged while the cursor reads it (a pass that rebuilds the
// text moves it out of the way first and writes the new text elsewhere).
// The position never leaves [0, size]; nothing reads past the end of the text.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class StringBuffer;

class ParseEngine {
public:
    ParseEngine() = default;
    explicit ParseEngine(std::string_view text) { setString(text); }
    explicit ParseEngine(const char* text) { setString(text); }
    // A temporary would be gone before the cursor reads it.
    explicit ParseEngine(std::string&&) = delete;

    // Reads the text where it lies (no copy); the position goes to 0. A null text is
    // empty. The text must outlive the reads and not change while they go on.
    void setString(std::string_view text);
    void setString(const char* text);
    void setString(const StringBuffer& text);
    void setString(std::string&&) = delete;
    void setString(StringBuffer&&) = delete;

    // The whole text, its size, and the text from the position to the end.
    std::string_view text() const { return m_text; }
    size_t size() const { return m_text.size(); }
    std::string_view rest() const { return m_text.substr(m_pos); }

    // The position, in bytes from the start. Setting it past the end puts it at the end.
    size_t pos() const { return m_pos; }
    void setPos(size_t p) { m_pos = p < m_text.size() ? p : m_text.size(); }
    // Moves forward or back by n, stopping at the end or the start.
    void advance(size_t n = 1) { setPos(n > m_text.size() - m_pos ? m_text.size() : m_pos + n); }
    void back(size_t n) { m_pos = n > m_pos ? 0 : m_pos - n; }
    bool atEnd() const { return m_pos >= m_text.size(); }
    // The character at the position (or offset bytes after it); '\0' past the end.
    char peek(size_t offset = 0) const {
        return offset < m_text.size() - m_pos ? m_text[m_pos + offset] : '\0';
    }

    // Finds s at or after the position ignoring ASCII case; appends the text from the
    // position through the end of the occurrence to out and moves past it. When s is
    // absent (or empty): false, nothing appended, the position unchanged.
    bool captureThroughNoCase(std::string_view s, StringBuffer& out);
    // The same, comparing exactly.
    bool captureThrough(std::string_view s, StringBuffer& out);
    // Finds s ignoring ASCII case; appends the text before the occurrence to out and
    // leaves the position on its first character. Absent: false, nothing moves.
    bool captureUntilNoCase(std::string_view s, StringBuffer& out);
    // Moves to the next occurrence of s ignoring ASCII case (onto it, or past it).
    // Absent: false and the position unchanged.
    bool seekNoCase(std::string_view s);
    bool seekPastNoCase(std::string_view s);
    // Moves onto the next c. Absent: false and the position unchanged.
    bool seekChar(char c);

    // Appends up to the first c (not included) or up to the end; the position stops
    // there. True when c was found.
    bool captureUntilChar(char c, StringBuffer& out);
    // Appends up to the first character that is one of chars, or up to the end.
    bool captureUntilAnyOf(std::string_view chars, StringBuffer& out);
    // Appends up to the first c that stands outside a quoted run (opened by '"' or
    // '\'' and closed by the same character) and leaves the position on it. When the
    // end comes first, appends up to the first c at all instead (or to the end).
    // True when a c was found either way.
    bool captureUntilUnquotedChar(char c, StringBuffer& out);
    // The same, except that a quote inside an ISO-2022-JP double-byte run (between
    // ESC '$' ... and ESC '(' ...) neither opens nor closes a quoted run.
    bool captureUntilUnquotedCharIso2022(char c, StringBuffer& out);
    // Where captureUntilUnquotedChar (iso2022: its ISO-2022-JP variant) would stop:
    // the position of the c it finds, npos when there is none. Copies nothing and
    // leaves the position where it is.
    size_t findUnquotedChar(char c, bool iso2022);
    // Appends everything from the position to the end; the position goes to the end.
    void captureRest(StringBuffer& out);

    // Moves past the run of characters each equal to one of the four (one may be given
    // twice); returns how many. skipChars for a set of four, without a search per character.
    size_t skipRunOfAny(char c1, char c2, char c3, char c4);
    // Moves past every character that is one of chars; returns how many.
    size_t skipChars(std::string_view chars);
    // Moves past blanks, TABs, CRs and LFs.
    size_t skipWhitespace() { return skipRunOfAny(' ', '\t', '\r', '\n'); }

private:
    size_t findUnquoted(char c, bool iso2022);
    void copyTo(size_t end, StringBuffer& out);

    std::string_view m_text;
    size_t m_pos = 0;

    // What failed quote-aware reads learnt: per byte, one bit per reading state
    // (quote kind, and double-byte run for the ISO-2022-JP read) from which the read
    // reaches the end of the text without an unquoted m_deadEndChar. A read that gets
    // into a marked state stops there, so reads that fail over and over (a page
    // whose every '>' stands inside quotes) cost the text once, not once per tag.
    // Empty until a read fails; valid for the text, the character and the mode only.
    std::vector<unsigned char> m_deadEnds;
    char m_deadEndChar = 0;
    bool m_deadEndIso2022 = false;

    // What successful reads learnt: the runs of bytes that a read which found its c
    // passed outside quotes (and outside a double-byte run), by first byte, with the
    // run's end and the c the read found. A read that starts in such a run follows
    // the same path from there and finds the same c, so a scan that reads again from
    // inside the span of an earlier read (a tag cut short after it was read) does not
    // walk that span again. Valid for the text, the character and the mode of
    // m_deadEndChar and m_deadEndIso2022.
    // They are kept in one array ordered by first byte: a scan moves forward, so
    // runs come in order, and a page of many tags costs no node per tag. A read that
    // starts past the end of every run forgets them all: a scan that moves forward
    // never reads there again, and a page of many tags keeps none per tag.
    struct FoundRun { size_t begin; size_t end; size_t found; };
    std::vector<FoundRun> m_foundRuns;
    size_t m_foundRunsEnd = 0;  // the largest end of a run in m_foundRuns
    void recordRun(size_t begin, size_t end, size_t found);
    void resetMemo(char c, bool iso2022);
    void rememberFound(size_t found, char c, bool iso2022);
};
