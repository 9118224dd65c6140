#include "css/SheetReferences.h"

#include <cstdint>

#include "base/AsciiCase.h"
#include "base/Utf8.h"

namespace css {

namespace {

constexpr size_t npos = std::string_view::npos;

bool isCssWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isCssNewline(char c) { return c == '\n' || c == '\r' || c == '\f'; }
// The blanks an @import rule is read with.
bool isImportWs(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

size_t skipCssWs(std::string_view s, size_t i) {
    while (i < s.size() && isCssWs(s[i])) ++i;
    return i;
}

size_t skipImportWs(std::string_view s, size_t i) {
    while (i < s.size() && isImportWs(s[i])) ++i;
    return i;
}

// A byte that continues a CSS name: "url" or "@import" after one is part of a
// longer name.
bool continuesName(char c) {
    return ascii::isAlnum(c) || c == '-' || c == '_' || c == '\\' || static_cast<unsigned char>(c) >= 0x80;
}

void appendUtf8(std::string& out, uint32_t cp) {
    // NUL, surrogates and values past Unicode stand for U+FFFD in CSS.
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    utf8::append(out, cp);
}

// A CSS escape whose backslash stands just before s[p] (not a line end): appends
// the character it stands for and returns the position after it.
size_t decodeEscape(std::string_view s, size_t p, std::string& out) {
    if (p >= s.size()) return p;
    if (ascii::hexValue(s[p]) < 0) {
        out.push_back(s[p]);
        return p + 1;
    }
    uint32_t cp = 0;
    size_t end = p;
    while (end < s.size() && end - p < 6 && ascii::hexValue(s[end]) >= 0) cp = cp * 16 + uint32_t(ascii::hexValue(s[end++]));
    appendUtf8(out, cp);
    // One white space after the digits belongs to the escape (CR LF counts as one).
    if (end < s.size() && isCssWs(s[end])) {
        if (s[end] == '\r' && end + 1 < s.size() && s[end + 1] == '\n') ++end;
        ++end;
    }
    return end;
}

// A url( whose quoted value opens at s[i]: read to its closing quote, then to the ')'.
UrlToken readQuotedUrl(std::string_view s, size_t i) {
    UrlToken u;
    u.quote = s[i];
    size_t j = i + 1;
    for (;;) {
        if (j >= s.size()) return u;
        const char c = s[j];
        if (c == u.quote) break;
        if (isCssNewline(c)) {
            u.close = s.find(')', j);
            if (u.close != npos) u.kind = UrlToken::kBad;
            return u;
        }
        if (c != '\\') {
            u.value.push_back(c);
            ++j;
        } else if (j + 1 < s.size() && isCssNewline(s[j + 1])) {
            // An escaped line end continues the string.
            j += (s[j + 1] == '\r' && j + 2 < s.size() && s[j + 2] == '\n') ? 3 : 2;
        } else {
            j = decodeEscape(s, j + 1, u.value);
        }
    }
    u.valueStart = i + 1;
    u.valueEnd = j;
    const size_t k = skipCssWs(s, j + 1);
    u.close = k < s.size() && s[k] == ')' ? k : s.find(')', k);
    if (u.close != npos) u.kind = k < s.size() && s[k] == ')' ? UrlToken::kGood : UrlToken::kBad;
    return u;
}

// A url( whose unquoted value starts at s[i]: read to the ')'.
UrlToken readUnquotedUrl(std::string_view s, size_t i) {
    UrlToken u;
    u.valueStart = i;
    auto bad = [&](size_t from) {
        u.close = s.find(')', from);
        if (u.close != npos) u.kind = UrlToken::kBad;
        return u;
    };
    size_t j = i;
    for (;;) {
        if (j >= s.size()) return u;
        const char c = s[j];
        if (c == ')') break;
        if (isCssWs(c)) {
            const size_t k = skipCssWs(s, j);
            if (k < s.size() && s[k] == ')') {
                u.valueEnd = j;
                u.kind = UrlToken::kGood;
                u.close = k;
                return u;
            }
            return bad(k);
        }
        if (c == '"' || c == '\'' || c == '(') return bad(j);
        if (c == '\\') {
            if (j + 1 >= s.size() || isCssNewline(s[j + 1])) return bad(j);
            j = decodeEscape(s, j + 1, u.value);
        } else {
            u.value.push_back(c);
            ++j;
        }
    }
    u.valueEnd = j;
    u.kind = UrlToken::kGood;
    u.close = j;
    return u;
}

// The end of the string whose quote stands at s[i]: past its closing quote, or at
// the line end that breaks it (a backslash takes the byte after it along).
size_t stringEnd(std::string_view s, size_t i) {
    const char quote = s[i];
    size_t k = i + 1;
    while (k < s.size() && s[k] != quote && !isCssNewline(s[k])) k += s[k] == '\\' ? 2 : 1;
    return k < s.size() && s[k] == quote ? k + 1 : k;
}

}  // namespace

UrlToken readUrl(std::string_view s, size_t inner) {
    const size_t i = skipCssWs(s, inner);
    if (i < s.size() && (s[i] == '"' || s[i] == '\'')) return readQuotedUrl(s, i);
    return readUnquotedUrl(s, i);
}

size_t ImportFinder::next(size_t pos) {
    for (;;) {
        const size_t at = m_import.from(pos, [&](size_t p) { return ascii::findNoCase(m_s, "@import", p); });
        if (at == npos) return at;
        const size_t open = m_open.from(pos, [&](size_t p) { return m_s.find("/*", p); });
        if (open == npos || open > at) return at;
        size_t close = m_s.find("*/", open + 2);
        if (close == npos) return npos;
        pos = close + 2;
    }
}

bool readImportRule(std::string_view s, size_t at, std::string_view& address, std::string_view& media, size_t& end) {
    size_t q = skipImportWs(s, at + 7);
    if (q >= s.size()) return false;
    bool urlForm = false;
    if (ascii::startsWithNoCase(s.substr(q), "url(")) {
        urlForm = true;
        q = skipImportWs(s, q + 4);
        if (q >= s.size()) return false;
    }
    size_t addrEnd;  // where the address ends
    size_t after;    // where the media list may start
    if (s[q] == '"' || s[q] == '\'') {
        const char quote = s[q++];
        addrEnd = s.find(quote, q);
        if (addrEnd == npos) return false;
        after = addrEnd + 1;
        if (urlForm) {
            size_t close = s.find(')', after);
            if (close == npos) return false;
            after = close + 1;
        }
    } else if (urlForm) {
        // url(x.css) screen: the address ends at the parenthesis.
        addrEnd = s.find(')', q);
        if (addrEnd == npos) return false;
        after = addrEnd + 1;
    } else {
        // A bare address runs to the end of the rule.
        addrEnd = s.find(';', q);
        if (addrEnd == npos) return false;
        after = addrEnd;
    }
    size_t semi = s.find(';', after);
    if (semi == npos) return false;
    address = s.substr(q, addrEnd - q);
    while (!address.empty() && isImportWs(address.back())) address.remove_suffix(1);
    while (!address.empty() && address.back() == ')') address.remove_suffix(1);
    media = s.substr(after, semi - after);
    while (!media.empty() && isImportWs(media.front())) media.remove_prefix(1);
    while (!media.empty() && isImportWs(media.back())) media.remove_suffix(1);
    end = semi + 1;
    return true;
}

bool SheetReferences::next(Reference& out) {
    const size_t n = m_s.size();
    while (m_pos < n) {
        const size_t i = m_pos;
        const char c = m_s[i];
        if (c == '/' && i + 1 < n && m_s[i + 1] == '*') {
            const size_t close = m_s.find("*/", i + 2);
            m_pos = close == npos ? n : close + 2;
        } else if (c == '"' || c == '\'') {
            m_pos = stringEnd(m_s, i);
        } else if ((c == 'u' || c == 'U') && (i == 0 || !continuesName(m_s[i - 1])) && urlAt(i, out)) {
            return true;
        } else if (c == '@' && importAt(i, out)) {
            return true;
        } else {
            ++m_pos;
        }
    }
    return false;
}

bool SheetReferences::urlAt(size_t i, Reference& out) {
    if (!ascii::startsWithNoCase(m_s.substr(i), "url(")) return false;
    UrlToken u = readUrl(m_s, i + 4);
    if (u.kind == UrlToken::kNone) {
        // Nothing ends it: as in CSS, it runs to the end of the text.
        m_pos = m_s.size();
        return false;
    }
    m_pos = u.close + 1;
    if (u.kind == UrlToken::kBad) return false;
    out.kind = Reference::kUrl;
    out.start = u.valueStart;
    out.length = u.valueEnd - u.valueStart;
    out.value = std::move(u.value);
    return true;
}

bool SheetReferences::importAt(size_t i, Reference& out) {
    if (m_importsEnded || !ascii::startsWithNoCase(m_s.substr(i), "@import") ||
        (i + 7 < m_s.size() && continuesName(m_s[i + 7])))
        return false;
    std::string_view address, media;
    size_t end = 0;
    if (!readImportRule(m_s, i, address, media, end)) {
        // The capture reads no import after a rule it cannot read; nor does this
        // reader, which so searches to the end of the text for one rule at most.
        m_importsEnded = true;
        m_pos = i + 7;
        return false;
    }
    m_pos = end;
    out.kind = Reference::kImport;
    out.start = size_t(address.data() - m_s.data());
    out.length = address.size();
    out.value.assign(address);
    return true;
}

}  // namespace css
