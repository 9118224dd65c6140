// Growable 8-bit text (usually UTF-8) with the search and edit operations the
// engine, the MIME writer and the unpacker lean on. A thin layer over std::string:
// every position is an index into the text and every search is bounded by its size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class StringBuffer {
public:
    static constexpr size_t npos = std::string::npos;

    StringBuffer() = default;
    StringBuffer(const char* s) : m_s(s ? s : "") {}
    explicit StringBuffer(std::string s) : m_s(std::move(s)) {}
    explicit StringBuffer(std::string_view s) : m_s(s) {}

    // Access
    const char* getString() const { return m_s.c_str(); }
    size_t getSize() const { return m_s.size(); }
    bool isEmpty() const { return m_s.empty(); }
    const std::string& str() const { return m_s; }
    std::string& str() { return m_s; }
    std::string_view view() const { return m_s; }
    char charAt(size_t i) const { return i < m_s.size() ? m_s[i] : '\0'; }
    char lastChar() const { return m_s.empty() ? '\0' : m_s.back(); }

    // Setting and appending
    void clear() { m_s.clear(); }
    void setString(std::string_view s) { m_s.assign(s.data(), s.size()); }
    void setString(const char* s) { m_s.assign(s ? s : ""); }
    void setString(const StringBuffer& sb) { m_s = sb.m_s; }
    bool append(std::string_view s) { m_s.append(s.data(), s.size()); return true; }
    bool append(const char* s) { if (s) m_s.append(s); return true; }
    bool append(const StringBuffer& sb) { m_s.append(sb.m_s); return true; }
    bool appendBytes(const void* p, size_t n) { if (p && n) m_s.append(static_cast<const char*>(p), n); return true; }
    bool appendChar(char c) { m_s.push_back(c); return true; }
    bool appendCharN(char c, size_t n) { m_s.append(n, c); return true; }
    bool appendInt(int32_t v) { m_s += std::to_string(v); return true; }
    bool appendInt64(int64_t v) { m_s += std::to_string(v); return true; }
    bool appendUint32(uint32_t v) { m_s += std::to_string(v); return true; }
    bool prepend(std::string_view s) { m_s.insert(0, s.data(), s.size()); return true; }
    void shorten(size_t n) { m_s.resize(n >= m_s.size() ? 0 : m_s.size() - n); }
    void truncateAt(size_t n) { if (n < m_s.size()) m_s.resize(n); }
    void takeString(StringBuffer& other) { m_s.swap(other.m_s); other.m_s.clear(); }
    // Appends the bytes as a hex dump: two upper-case digits per byte, a blank after
    // every second byte except the sixteenth of a line, a line feed after every sixteenth.
    void appendHexDump(const void* p, size_t n);
    // printf-style formatting appended to the text.
    bool appendFormat(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    // Comparison
    bool equals(std::string_view s) const { return m_s == s; }
    bool equalsNoCase(std::string_view s) const;
    bool beginsWith(std::string_view s) const { return m_s.compare(0, s.size(), s) == 0 && m_s.size() >= s.size(); }
    bool beginsWithNoCase(std::string_view s) const;
    bool endsWith(std::string_view s) const;
    bool endsWithNoCase(std::string_view s) const;
    bool contains(std::string_view s) const { return m_s.find(s) != npos; }
    bool containsNoCase(std::string_view s) const;
    bool containsChar(char c) const { return m_s.find(c) != npos; }

    // Searching (npos when absent)
    size_t find(std::string_view s, size_t from = 0) const { return m_s.find(s.data(), from, s.size()); }
    size_t findNoCase(std::string_view s, size_t from = 0) const;
    size_t findChar(char c, size_t from = 0) const { return m_s.find(c, from); }
    size_t findLastChar(char c) const { return m_s.rfind(c); }
    size_t countChar(char c) const;

    // Editing. The replace operations return how many replacements they made.
    int replaceAll(std::string_view from, std::string_view to);
    int replaceAllNoCase(std::string_view from, std::string_view to);
    bool replaceFirst(std::string_view from, std::string_view to);
    bool replaceFirstNoCase(std::string_view from, std::string_view to);
    // Replaces only occurrences not preceded or followed by a letter, digit or '_'.
    int replaceAllWholeWord(std::string_view from, std::string_view to);
    int replaceChar(char from, char to);
    int removeChar(char c);
    void removeRange(size_t pos, size_t n) { if (pos < m_s.size()) m_s.erase(pos, n); }
    void insertAt(size_t pos, std::string_view s) { m_s.insert(pos < m_s.size() ? pos : m_s.size(), s.data(), s.size()); }
    void toLowerCase();   // ASCII letters only
    void toUpperCase();   // ASCII letters only
    // Drops blanks, TABs, CRs and LFs from both ends.
    void trimWhitespace();
    void trimRight(std::string_view chars);
    void trimLeft(std::string_view chars);
    // Every line break (CR LF, lone LF, lone CR) becomes CR LF.
    void toCRLF();
    // Every CR LF and lone CR becomes LF.
    void toLF();

    // Splitting: the pieces between separators (empty pieces kept when keepEmpty).
    std::vector<std::string> split(char sep, bool keepEmpty = false) const;
    // Everything up to the last '/' or '\' removed.
    void stripDirectory();
    // Leading decimal integer after optional blanks and sign; 0 when there is none.
    int parseInt() const;

    // XML text escaping of &, <, >, " and '.
    void escapeXmlChars();

    bool operator==(const StringBuffer& o) const { return m_s == o.m_s; }
    bool operator!=(const StringBuffer& o) const { return m_s != o.m_s; }

private:
    std::string m_s;
};
