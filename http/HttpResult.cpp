/*
 * Parses a response header into a status code, a reason phrase and an ordered list of name and
 * value pairs, then answers lookups from that list. The lookups and getHeaderText read the parsed
 * pairs, not the stored text, so they find nothing until setResponseHeader has run. They build on
 * one another: the charset comes from an attribute lookup, which starts with a field lookup.
 * Repeated fields are kept as separate pairs, and a lookup by name stops at the first.
 */
#include "http/HttpResult.h"

#include <string_view>

#include "base/AsciiCase.h"

namespace {

std::string_view trimBlanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

} // namespace

void HttpResult::clear() {
    m_statusCode = 0;
    m_statusText.clear();
    m_finalUrl.clear();
    m_wasRedirected = false;
    m_numRedirects = 0;
    m_responseHeader.clear();
    m_bodyFromCache = false;
    m_setCookie = false;
    m_fields.clear();
}

void HttpResult::setResponseHeader(const StringBuffer& text) {
    // A copy, as text may be m_responseHeader itself.
    std::string copy = text.str();  // NOLINT(performance-unnecessary-copy-initialization)
    m_responseHeader.setString(copy);
    // Old results go before parsing starts, so a header without a status line leaves code 0 and
    // not the code of an earlier response.
    m_fields.clear();
    m_statusCode = 0;
    m_statusText.clear();

    // The views below point into copy, which therefore has to live until the loop ends; the pairs
    // get strings of their own.
    std::string_view all(copy);
    size_t pos = 0;
    const size_t end = all.size();
    bool first = true;
    while (pos < end) {
        size_t eol = all.find('\n', pos);
        if (eol == std::string_view::npos) eol = end;
        std::string_view line = all.substr(pos, eol - pos);
        pos = (eol < end) ? eol + 1 : end;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) {
            // Empty lines ahead of the first real line are skipped; first stays true, so a status
            // line after them is still recognised.
            if (first) continue;
            break;  // end of the header block
        }
        if (first && line.size() >= 5 && line.compare(0, 5, "HTTP/") == 0) {
            first = false;
            // HTTP/x.y SP code SP reason
            size_t sp = line.find(' ');
            if (sp == std::string_view::npos) continue;
            size_t p = sp;
            while (p < line.size() && line[p] == ' ') ++p;
            int code = 0;
            int digits = 0;
            // "HTTP/1.1 404 Not Found" gives 404 and "Not Found". With fewer than three digits the
            // code stays 0, yet the remaining text is still taken as the reason.
            while (p < line.size() && ascii::isDigit(line[p]) && digits < 3) {
                code = code * 10 + (line[p] - '0');
                ++p;
                ++digits;
            }
            if (digits == 3) m_statusCode = code;
            m_statusText.setString(trimBlanks(line.substr(p)));
            continue;
        }
        first = false;
        // The line is not empty here, so line[0] exists. A value "a" followed by the line "  b"
        // becomes "a b"; a continuation before the first field is dropped.
        if ((line[0] == ' ' || line[0] == '\t')) {
            if (!m_fields.empty()) {
                std::string_view more = trimBlanks(line);
                std::string& v = m_fields.back().second;
                if (!more.empty()) {
                    if (!v.empty()) v.push_back(' ');
                    v.append(more.data(), more.size());
                }
            }
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        std::string_view name = trimBlanks(line.substr(0, colon));
        if (name.empty()) continue;
        std::string_view value = trimBlanks(line.substr(colon + 1));
        m_fields.emplace_back(std::string(name), std::string(value));
    }
}

bool HttpResult::getHeaderField(const char* name, StringBuffer& out) const {
    if (!name) return false;
    for (const auto& f : m_fields) {
        if (ascii::equalsNoCase(f.first, name)) {
            out.append(f.second);
            return true;
        }
    }
    return false;
}

bool HttpResult::getHeaderFieldAttr(const char* name, const char* attr, StringBuffer& out) const {
    if (!attr) return false;
    StringBuffer value;
    if (!getHeaderField(name, value)) return false;
    std::string_view v = value.view();
    size_t pos = 0;
    // A missing semicolon sets semi to the size, so pos ends one past it and the loop stops. For
    // "text/html; charset=utf-8" the first piece has no '=' and is passed over, and the second
    // yields "utf-8".
    while (pos <= v.size()) {
        size_t semi = v.find(';', pos);
        if (semi == std::string_view::npos) semi = v.size();
        std::string_view piece = v.substr(pos, semi - pos);
        size_t eq = piece.find('=');
        if (eq != std::string_view::npos && ascii::equalsNoCase(trimBlanks(piece.substr(0, eq)), attr)) {
            std::string_view val = trimBlanks(piece.substr(eq + 1));
            // The length test keeps a lone quote from counting as both the opening and the closing
            // one.
            if (val.size() >= 2 && val.front() == '"' && val.back() == '"') val = val.substr(1, val.size() - 2);
            out.append(val);
            return true;
        }
        pos = semi + 1;
    }
    return false;
}

void HttpResult::getCharset(StringBuffer& out) const {
    // The lookup appends on success and leaves out alone on failure, so clearing first is what
    // makes a missing charset come back empty.
    out.clear();
    getHeaderFieldAttr("Content-Type", "charset", out);
}

void HttpResult::getHeaderText(StringBuffer& out) const {
    out.clear();
    bool first = true;
    for (const auto& f : m_fields) {
        if (!first) out.append("\r\n");
        first = false;
        out.append(f.first);
        out.append(": ");
        out.append(f.second);
    }
}
