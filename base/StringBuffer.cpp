/*
 * Holds the StringBuffer operations too long for the header, each working directly on the one
 * string m_s. Comparisons and searches that ignore case are passed on to the ascii helpers. The
 * three replace-all calls share one routine and differ in the finder they give it, which decides
 * what counts as a match. The line-break and XML conversions read the old text while building a
 * new one, then swap it in at the end.
 */
#include "base/StringBuffer.h"
#include "base/AsciiCase.h"

#include <cstdarg>
#include <cstdio>

namespace {
bool isWordChar(char c) { return ascii::isAlnum(c) || c == '_'; }
}

// A null pointer appends nothing. The break after a byte depends on its place in the line, counted
// from 1, so two bytes 01 AB give "01AB " with a trailing blank.
void StringBuffer::appendHexDump(const void* p, size_t n) {
    static const char hex[] = "0123456789ABCDEF";
    const unsigned char* b = static_cast<const unsigned char*>(p);
    if (!b) return;
    for (size_t i = 0; i < n; ++i) {
        m_s.push_back(hex[b[i] >> 4]);
        m_s.push_back(hex[b[i] & 15]);
        size_t inLine = (i % 16) + 1;
        if (inLine == 16) m_s.push_back('\n');
        else if (inLine % 2 == 0) m_s.push_back(' ');
    }
}

bool StringBuffer::appendFormat(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The first vsnprintf, which only measures, uses up ap, so the second pass needs its own copy
    // of the arguments.
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n < 0) { va_end(ap2); return false; }
    size_t old = m_s.size();
    // One extra byte gives vsnprintf room for its terminating zero; the last resize drops it
    // again, so the size counts text only.
    m_s.resize(old + size_t(n) + 1);
    std::vsnprintf(&m_s[old], size_t(n) + 1, fmt, ap2);
    va_end(ap2);
    m_s.resize(old + size_t(n));
    return true;
}

bool StringBuffer::equalsNoCase(std::string_view s) const { return ascii::equalsNoCase(m_s, s); }
bool StringBuffer::beginsWithNoCase(std::string_view s) const { return ascii::startsWithNoCase(m_s, s); }
bool StringBuffer::endsWith(std::string_view s) const {
    // The size test must come first: with a longer s the subtraction would wrap round to a huge
    // position.
    return m_s.size() >= s.size() && m_s.compare(m_s.size() - s.size(), s.size(), s.data(), s.size()) == 0;
}
bool StringBuffer::endsWithNoCase(std::string_view s) const { return ascii::endsWithNoCase(m_s, s); }
bool StringBuffer::containsNoCase(std::string_view s) const { return ascii::findNoCase(m_s, s) != npos; }
size_t StringBuffer::findNoCase(std::string_view s, size_t from) const { return ascii::findNoCase(m_s, s, from); }

size_t StringBuffer::countChar(char c) const {
    size_t n = 0;
    for (char x : m_s) n += (x == c);
    return n;
}

// Rebuilds the text in one pass so that many replacements stay linear in its size.
// A finder that looks back before where it starts (readsBehind) must see the text
// as it was, so the text is never overwritten in place for it.
template <class Finder>
static int replaceAllWith(std::string& s, std::string_view from, std::string_view to, Finder find,
                          bool readsBehind = false) {
    if (from.empty()) return 0;
    size_t pos = find(s, from, 0);
    if (pos == std::string::npos) return 0;
    if (from.size() == to.size() && !readsBehind) {
        // Same length: overwritten where it stands, no second copy of the text.
        int count = 0;
        // Searching resumes after the replacement, so text just written is not matched again, even
        // when it contains the sought string.
        for (; pos != std::string::npos; pos = find(s, from, pos + from.size()), ++count)
            s.replace(pos, to.size(), to.data(), to.size());
        return count;
    }
    std::string out;
    out.reserve(s.size());
    size_t last = 0;
    int count = 0;
    while (pos != std::string::npos) {
        // Copies the untouched text between the previous match and this one; last is an index into
        // the old text, not into out.
        out.append(s, last, pos - last);
        out.append(to.data(), to.size());
        last = pos + from.size();
        ++count;
        pos = find(s, from, last);
    }
    out.append(s, last, std::string::npos);
    s.swap(out);
    return count;
}

int StringBuffer::replaceAll(std::string_view from, std::string_view to) {
    return replaceAllWith(m_s, from, to, [](const std::string& s, std::string_view f, size_t at) {
        return s.find(f.data(), at, f.size());
    });
}
int StringBuffer::replaceAllNoCase(std::string_view from, std::string_view to) {
    return replaceAllWith(m_s, from, to, [](const std::string& s, std::string_view f, size_t at) {
        return ascii::findNoCase(s, f, at);
    });
}
// Passes true because the finder looks at the byte before a match. Replacing "-" by "x" in "--"
// gives "xx"; overwritten in place, the first x would make the second "-" look attached to a word.
int StringBuffer::replaceAllWholeWord(std::string_view from, std::string_view to) {
    return replaceAllWith(m_s, from, to, [](const std::string& s, std::string_view f, size_t at) {
        // A rejected candidate moves the search on by one byte only, since a valid match may
        // overlap it: "a a" in "xa a a" is refused at 1 but found at 3.
        for (size_t p = s.find(f.data(), at, f.size()); p != std::string::npos; p = s.find(f.data(), p + 1, f.size())) {
            bool before = p > 0 && isWordChar(s[p - 1]);
            bool after = p + f.size() < s.size() && isWordChar(s[p + f.size()]);
            if (!before && !after) return p;
        }
        return std::string::npos;
    }, true);
}
bool StringBuffer::replaceFirst(std::string_view from, std::string_view to) {
    // An empty string would be found at position 0 and turn the replacement into an insertion.
    if (from.empty()) return false;
    size_t p = m_s.find(from.data(), 0, from.size());
    if (p == npos) return false;
    m_s.replace(p, from.size(), to.data(), to.size());
    return true;
}
bool StringBuffer::replaceFirstNoCase(std::string_view from, std::string_view to) {
    if (from.empty()) return false;
    size_t p = ascii::findNoCase(m_s, from);
    if (p == npos) return false;
    m_s.replace(p, from.size(), to.data(), to.size());
    return true;
}
int StringBuffer::replaceChar(char from, char to) {
    int n = 0;
    for (char& c : m_s) if (c == from) { c = to; ++n; }
    return n;
}
int StringBuffer::removeChar(char c) {
    size_t before = m_s.size();
    std::string out;
    out.reserve(before);
    for (char x : m_s) if (x != c) out.push_back(x);
    m_s.swap(out);
    return int(before - m_s.size());
}
void StringBuffer::toLowerCase() { for (char& c : m_s) c = ascii::toLower(c); }
void StringBuffer::toUpperCase() { for (char& c : m_s) c = ascii::toUpper(c); }

void StringBuffer::trimWhitespace() {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t b = 0, e = m_s.size();
    while (b < e && ws(m_s[b])) ++b;
    while (e > b && ws(m_s[e - 1])) --e;
    // Cut in place: the text is never copied, only moved down when it began with space.
    m_s.erase(e);
    // The tail has to go first, because e indexes the text before it moves. For "  ab " b is 2 and
    // e is 4. In text of blanks only, b reaches the end and everything is erased.
    m_s.erase(0, b);
}
void StringBuffer::trimRight(std::string_view chars) {
    while (!m_s.empty() && chars.find(m_s.back()) != std::string_view::npos) m_s.pop_back();
}
void StringBuffer::trimLeft(std::string_view chars) {
    size_t b = 0;
    while (b < m_s.size() && chars.find(m_s[b]) != std::string_view::npos) ++b;
    m_s.erase(0, b);
}
void StringBuffer::toCRLF() {
    std::string out;
    out.reserve(m_s.size() + m_s.size() / 32);
    for (size_t i = 0; i < m_s.size(); ++i) {
        char c = m_s[i];
        if (c == '\r') {
            out += "\r\n";
            // Skips the LF of a pair already written, so CR LF is not turned into two breaks.
            if (i + 1 < m_s.size() && m_s[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out.push_back(c);
        }
    }
    m_s.swap(out);
}
void StringBuffer::toLF() {
    std::string out;
    out.reserve(m_s.size());
    for (size_t i = 0; i < m_s.size(); ++i) {
        char c = m_s[i];
        if (c == '\r') {
            out.push_back('\n');
            if (i + 1 < m_s.size() && m_s[i + 1] == '\n') ++i;
        } else {
            out.push_back(c);
        }
    }
    m_s.swap(out);
}
std::vector<std::string> StringBuffer::split(char sep, bool keepEmpty) const {
    std::vector<std::string> out;
    size_t start = 0;
    // The test is <= so that a separator at the very end still yields a last empty piece: "a,"
    // gives "a" and "" with keepEmpty, only "a" without. Empty text gives one empty piece or none.
    while (start <= m_s.size()) {
        size_t p = m_s.find(sep, start);
        if (p == npos) p = m_s.size();
        if (keepEmpty || p > start) out.emplace_back(m_s, start, p - start);
        start = p + 1;
    }
    return out;
}
void StringBuffer::stripDirectory() {
    size_t p = m_s.find_last_of("/\\");
    if (p != npos) m_s.erase(0, p + 1);
}
int StringBuffer::parseInt() const {
    size_t i = 0;
    while (i < m_s.size() && (m_s[i] == ' ' || m_s[i] == '\t')) ++i;
    bool neg = false;
    if (i < m_s.size() && (m_s[i] == '-' || m_s[i] == '+')) { neg = m_s[i] == '-'; ++i; }
    long long v = 0;
    while (i < m_s.size() && ascii::isDigit(m_s[i])) {
        v = v * 10 + (m_s[i] - '0');
        // Holding v at 2147483648 keeps long digit runs from overflowing. That is one above the
        // largest int, so that "-2147483648" comes out exact; without a minus sign the value is
        // cut to 2147483647 below.
        if (v > 2147483648LL) { v = 2147483648LL; }
        ++i;
    }
    if (neg) v = -v;
    if (v > 2147483647LL) v = 2147483647LL;
    return int(v);
}
// Each original character is looked at once, so the ampersands of added entities stay as they are.
// A second call would escape them again, turning "&amp;" into "&amp;amp;".
void StringBuffer::escapeXmlChars() {
    std::string out;
    out.reserve(m_s.size() + 16);
    for (char c : m_s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out.push_back(c);
        }
    }
    m_s.swap(out);
}
