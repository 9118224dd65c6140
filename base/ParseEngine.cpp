#include "base/ParseEngine.h"

#include <algorithm>

#include "base/AsciiCase.h"
#include "base/StringBuffer.h"

namespace {
constexpr char kEsc = 0x1B;
}

void ParseEngine::setString(std::string_view text) {
    m_text = text;
    m_pos = 0;
    m_deadEnds.clear();
    m_foundRuns.clear();
    m_foundRunsEnd = 0;
}

void ParseEngine::setString(const char* text) { setString(std::string_view(text ? text : "")); }

void ParseEngine::setString(const StringBuffer& text) { setString(text.view()); }

void ParseEngine::copyTo(size_t end, StringBuffer& out) {
    if (end > m_text.size()) end = m_text.size();
    if (end > m_pos) out.appendBytes(m_text.data() + m_pos, end - m_pos);
    m_pos = end;
}

bool ParseEngine::captureThroughNoCase(std::string_view s, StringBuffer& out) {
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

namespace {

// Where a quote-aware read stands before one byte: the open quote (0, '"' or '\'')
// and whether an ISO-2022-JP double-byte run is open.
struct QuoteState {
    char quote = 0;
    bool doubleByte = false;

    // One bit of six for this state.
    unsigned char bit() const {
        int q = quote == '"' ? 1 : quote == '\'' ? 2 : 0;
        return static_cast<unsigned char>(1u << (q + (doubleByte ? 3 : 0)));
    }
    // True when the byte at i counts as c outside quotes; otherwise moves past it.
    bool stopsAt(std::string_view text, size_t i, char c, bool iso2022) {
        char ch = text[i];
        if (iso2022 && ch == kEsc && i + 1 < text.size()) {
            // ESC '$' ... designates a double-byte set; ESC '(' ... a single-byte one.
            if (text[i + 1] == '$') doubleByte = true;
            else if (text[i + 1] == '(') doubleByte = false;
            return false;
        }
        if (quote) {
            if (ch == quote && !doubleByte) quote = 0;
            return false;
        }
        if (ch == c) return true;
        if ((ch == '"' || ch == '\'') && !doubleByte) quote = ch;
        return false;
    }
};

}  // namespace

void ParseEngine::resetMemo(char c, bool iso2022) {
    if (m_deadEndChar == c && m_deadEndIso2022 == iso2022) return;
    m_deadEnds.clear();
    m_foundRuns.clear();
    m_foundRunsEnd = 0;
    m_deadEndChar = c;
    m_deadEndIso2022 = iso2022;
}

// Position of the first c outside quotes, npos when the text ends first.
// The read is a fixed function of the state it is in at each byte, so whether it
// can still find c from a given byte in a given state never changes: every state a
// failed read went through is marked, and a later read that gets into one of them
// stops at once. Each (byte, state) pair is walked by at most one failed read.
// A read that finds c records where it went outside quotes; a later read that
// starts there (outside quotes, as every read starts) finds the same c at once.
size_t ParseEngine::findUnquoted(char c, bool iso2022) {
    resetMemo(c, iso2022);
    if (!m_foundRuns.empty()) {
        auto it = std::upper_bound(m_foundRuns.begin(), m_foundRuns.end(), m_pos,
                                   [](size_t pos, const FoundRun& run) { return pos < run.begin; });
        if (it != m_foundRuns.begin()) {
            --it;
            if (m_pos < it->end) return it->found;
        }
    }
    const bool known = !m_deadEnds.empty();
    const size_t n = m_text.size();
    QuoteState st;
    size_t i = m_pos;
    for (; i < n; ++i) {
        if (known && (m_deadEnds[i] & st.bit())) break;
        if (st.stopsAt(m_text, i, c, iso2022)) {
            rememberFound(i, c, iso2022);
            return i;
        }
    }

    // No c: walk the same bytes again and mark the states they were read in.
    if (m_deadEnds.empty()) m_deadEnds.assign(n, 0);
    const size_t stop = i;
    st = QuoteState();
    for (i = m_pos; i < stop; ++i) {
        m_deadEnds[i] |= st.bit();
        st.stopsAt(m_text, i, c, iso2022);
    }
    return std::string::npos;
}

// Walks a successful read from the position to found again and records the runs of
// bytes it passed in the state it started in.
void ParseEngine::rememberFound(size_t found, char c, bool iso2022) {
    if (m_pos >= m_foundRunsEnd) m_foundRuns.clear();
    const unsigned char start = QuoteState().bit();
    QuoteState st;
    size_t runStart = m_pos;
    for (size_t i = m_pos; i < found; ++i) {
        bool inStart = st.bit() == start;
        st.stopsAt(m_text, i, c, iso2022);
        bool nextInStart = st.bit() == start;
        if (inStart && !nextInStart) recordRun(runStart, i + 1, found);
        if (!inStart && nextInStart) runStart = i + 1;
    }
    if (st.bit() == start) recordRun(runStart, found + 1, found);
}

// A run that starts where a recorded one starts takes its place.
void ParseEngine::recordRun(size_t begin, size_t end, size_t found) {
    if (end > m_foundRunsEnd) m_foundRunsEnd = end;
    if (m_foundRuns.empty() || m_foundRuns.back().begin < begin) {
        m_foundRuns.push_back(FoundRun{begin, end, found});
        return;
    }
    auto it = std::lower_bound(m_foundRuns.begin(), m_foundRuns.end(), begin,
                               [](const FoundRun& run, size_t pos) { return run.begin < pos; });
    if (it != m_foundRuns.end() && it->begin == begin) *it = FoundRun{begin, end, found};
    else m_foundRuns.insert(it, FoundRun{begin, end, found});
}

size_t ParseEngine::findUnquotedChar(char c, bool iso2022) {
    size_t at = findUnquoted(c, iso2022);
    if (at != std::string::npos) return at;
    return m_text.find(c, m_pos);
}

bool ParseEngine::captureUntilUnquotedChar(char c, StringBuffer& out) {
    size_t at = findUnquoted(c, false);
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

size_t ParseEngine::skipRunOfAny(char c1, char c2, char c3, char c4) {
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
