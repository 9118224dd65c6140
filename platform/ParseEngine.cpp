/*
 * Walks a cursor, m_pos, through its own copy of the text. Each successful capture appends what
 * lies between the cursor and its stopping point and leaves the cursor there, so calls chain from
 * left to right. A search that fails leaves the cursor and the output as they were, but a capture
 * up to a character takes the whole rest of the text and returns false.
 */
#include "platform/ParseEngine.h"

#include "platform/AsciiCase.h"
#include "platform/StringBuffer.h"

namespace {
constexpr char kEsc = 0x1B;
}

void ParseEngine::setString(std::string_view text) {
    m_text.assign(text.data(), text.size());
    m_pos = 0;
}

void ParseEngine::setString(const char* text) { setString(std::string_view(text ? text : "")); }

void ParseEngine::setString(const StringBuffer& text) { setString(text.view()); }

// Captures move the cursor only through here. The end is clamped to the text, and callers pass one
// found at or after m_pos, so the cursor never goes back.
void ParseEngine::copyTo(size_t end, StringBuffer& out) {
    if (end > m_text.size()) end = m_text.size();
    if (end > m_pos) out.appendBytes(m_text.data() + m_pos, end - m_pos);
    m_pos = end;
}

bool ParseEngine::captureThroughNoCase(std::string_view s, StringBuffer& out) {
    // An empty string would match right at the cursor and report success without moving, which
    // could keep a caller's loop running forever.
    if (s.empty()) return false;
    size_t at = ascii::findNoCase(m_text, s, m_pos);
    if (at == std::string::npos) return false;
    copyTo(at + s.size(), out);
    return true;
}

bool ParseEngine::captureThrough(std::string_view s, StringBuffer& out) {
    if (s.empty()) return false;
    size_t at = m_text.find(s.data(), m_pos, s.size());
    if (at == std::string::npos) return false;
    copyTo(at + s.size(), out);
    return true;
}

bool ParseEngine::captureUntilNoCase(std::string_view s, StringBuffer& out) {
    if (s.empty()) return false;
    size_t at = ascii::findNoCase(m_text, s, m_pos);
    if (at == std::string::npos) return false;
    copyTo(at, out);
    return true;
}

bool ParseEngine::seekNoCase(std::string_view s) {
    if (s.empty()) return false;
    size_t at = ascii::findNoCase(m_text, s, m_pos);
    if (at == std::string::npos) return false;
    m_pos = at;
    return true;
}

bool ParseEngine::seekPastNoCase(std::string_view s) {
    if (!seekNoCase(s)) return false;
    m_pos += s.size();
    return true;
}

bool ParseEngine::seekChar(char c) {
    size_t at = m_text.find(c, m_pos);
    if (at == std::string::npos) return false;
    m_pos = at;
    return true;
}

bool ParseEngine::captureUntilChar(char c, StringBuffer& out) {
    size_t at = m_text.find(c, m_pos);
    bool found = at != std::string::npos;
    copyTo(found ? at : m_text.size(), out);
    return found;
}

bool ParseEngine::captureUntilAnyOf(std::string_view chars, StringBuffer& out) {
    size_t at = m_text.find_first_of(chars.data(), m_pos, chars.size());
    bool found = at != std::string::npos && !chars.empty();
    copyTo(found ? at : m_text.size(), out);
    return found;
}

// Position of the first c outside quotes, npos when the text ends first.
size_t ParseEngine::findUnquoted(char c, bool iso2022) const {
    char quote = 0;
    bool doubleByte = false;
    const size_t n = m_text.size();
    for (size_t i = m_pos; i < n; ++i) {
        char ch = m_text[i];
        // In ISO-2022 text a byte of a double-byte character can equal a quote mark, so quotes
        // open and close only while a single-byte set is active.
        if (iso2022 && ch == kEsc && i + 1 < n) {
            // ESC '$' ... designates a double-byte set; ESC '(' ... a single-byte one.
            if (m_text[i + 1] == '$') doubleByte = true;
            else if (m_text[i + 1] == '(') doubleByte = false;
            continue;
        }
        if (quote) {
            // Only the mark that opened the quote closes it: the apostrophe in "it's" changes
            // nothing.
            if (ch == quote && !doubleByte) quote = 0;
            continue;
        }
        if (ch == c) return i;
        if ((ch == '"' || ch == '\'') && !doubleByte) quote = ch;
    }
    return std::string::npos;
}

bool ParseEngine::captureUntilUnquotedChar(char c, StringBuffer& out) {
    size_t at = findUnquoted(c, false);
    // With no match outside quotes, the first c anywhere is taken, so a stray quote does not
    // swallow the rest: looking for ; in a"b;c captures a"b although the quote never closes.
    if (at == std::string::npos) return captureUntilChar(c, out);
    copyTo(at, out);
    return true;
}

bool ParseEngine::captureUntilUnquotedCharIso2022(char c, StringBuffer& out) {
    size_t at = findUnquoted(c, true);
    if (at == std::string::npos) return captureUntilChar(c, out);
    copyTo(at, out);
    return true;
}

void ParseEngine::captureRest(StringBuffer& out) { copyTo(m_text.size(), out); }

// Returns how many characters were skipped, 0 when the cursor is at the end or on some other
// character.
size_t ParseEngine::skipAny4(char c1, char c2, char c3, char c4) {
    size_t start = m_pos;
    while (m_pos < m_text.size()) {
        char ch = m_text[m_pos];
        if (ch != c1 && ch != c2 && ch != c3 && ch != c4) break;
        ++m_pos;
    }
    return m_pos - start;
}

size_t ParseEngine::skipChars(std::string_view chars) {
    size_t start = m_pos;
    while (m_pos < m_text.size() && chars.find(m_text[m_pos]) != std::string_view::npos) ++m_pos;
    return m_pos - start;
}
