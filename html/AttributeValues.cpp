/*
 * Finds quoted attribute values in a tag's text, reads them, decodes their character references
 * and writes new values in their place. locateAttributeValue does the searching for the readers
 * and for replaceAttributeValue, so the value getAttributeValue reads is the one later
 * overwritten. The address functions add decoding after the read and, on writing, keep to the
 * page's way of spelling '&'. No state is kept between calls.
 */
#include "html/AttributeValues.h"

#include "base/AsciiCase.h"
#include "html/HtmlWhiteSpace.h"

using htmlspace::trimWhite;

namespace {

std::string_view orEmpty(const char* s) { return s ? std::string_view(s) : std::string_view(); }

}  // namespace

// Double quotes are tried over the whole tag before single ones, so in <a href='x' href="y"> the
// value y is found although it stands second. An opening quote without its partner ends the search
// at once, and valueStart and valueEnd are set only when true is returned.
bool locateAttributeValue(std::string_view tag, std::string_view name, bool blankBefore,
                          size_t& valueStart, size_t& valueEnd) {
    for (char q : {'"', '\''}) {
        std::string pattern;
        // The blank keeps a longer name from matching: without it, href is also found inside
        // data-href.
        if (blankBefore) pattern.push_back(' ');
        pattern.append(name.data(), name.size());
        pattern.push_back('=');
        pattern.push_back(q);
        size_t at = ascii::findNoCase(tag, pattern);
        if (at == std::string_view::npos) continue;
        size_t start = at + pattern.size();
        size_t close = tag.find(q, start);
        if (close == std::string_view::npos) return false;
        valueStart = start;
        valueEnd = close;
        return true;
    }
    return false;
}

void getAttributeValue(std::string_view tag, std::string_view name, StringBuffer& out) {
    out.clear();
    size_t b = 0, e = 0;
    if (!locateAttributeValue(tag, name, true, b, e)) return;
    out.setString(trimWhite(tag.substr(b, e - b)));
}

void getAttributeValue(const char* tag, const char* name, StringBuffer& out) {
    getAttributeValue(orEmpty(tag), orEmpty(name), out);
}

void getAttributeValueNoBlank(std::string_view tag, std::string_view name, StringBuffer& out) {
    out.clear();
    size_t b = 0, e = 0;
    if (!locateAttributeValue(tag, name, false, b, e)) return;
    out.setString(trimWhite(tag.substr(b, e - b)));
    out.replaceChar('\\', '/');
}

void getAttributeValueNoBlank(const char* tag, const char* name, StringBuffer& out) {
    getAttributeValueNoBlank(orEmpty(tag), orEmpty(name), out);
}

namespace {

// Named references for characters of the ASCII range. Those marked legacy are also
// read without their ';' (not when '=' or a letter or digit follows, in an
// attribute value).
struct NamedReference {
    const char* name;
    char ch;
    bool legacy;
};
// Searched from the top with exact case, so "AMP" needs its own entry and "Amp" stays undecoded.
const NamedReference kNamedReferences[] = {
    {"amp", '&', true},      {"AMP", '&', true},     {"lt", '<', true},       {"LT", '<', true},
    {"gt", '>', true},       {"GT", '>', true},      {"quot", '"', true},     {"QUOT", '"', true},
    {"apos", '\'', false},   {"sol", '/', false},    {"colon", ':', false},   {"quest", '?', false},
    {"equals", '=', false},  {"num", '#', false},    {"percnt", '%', false},  {"period", '.', false},
    {"comma", ',', false},   {"semi", ';', false},   {"plus", '+', false},    {"lowbar", '_', false},
    {"excl", '!', false},    {"dollar", '$', false}, {"lpar", '(', false},    {"rpar", ')', false},
    {"ast", '*', false},     {"midast", '*', false}, {"commat", '@', false},  {"lsqb", '[', false},
    {"rsqb", ']', false},    {"lbrack", '[', false}, {"rbrack", ']', false},  {"lcub", '{', false},
    {"rcub", '}', false},    {"verbar", '|', false}, {"vert", '|', false},    {"Hat", '^', false},
    {"grave", '`', false},   {"bsol", '\\', false}, {"tilde", '~', false},   {"Tab", '\t', false},
    {"NewLine", '\n', false},
};

// Length of the reference at text[pos] ('&') and its character; 0 when there is
// none that decodes to an ASCII character.
size_t characterReferenceAt(std::string_view text, size_t pos, char& ch) {
    const size_t end = text.size();
    size_t i = pos + 1;
    if (i < end && text[i] == '#') {
        ++i;
        bool hex = i < end && (text[i] == 'x' || text[i] == 'X');
        if (hex) ++i;
        size_t digits = i;
        unsigned long value = 0;
        while (i < end && (hex ? ascii::isHexDigit(text[i]) : ascii::isDigit(text[i]))) {
            // Once value passes 0x10FFFF it stops growing, so a long run of digits cannot overflow
            // it; it stays above 0x7F and is refused below.
            if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + unsigned(ascii::hexValue(text[i]));
            ++i;
        }
        if (i == digits || value == 0 || value > 0x7F) return 0;
        // The ';' counts towards the length only when present: "&#38;" gives 5 and "&#38" gives 4,
        // both with '&'.
        if (i < end && text[i] == ';') ++i;
        ch = char(value);
        return i - pos;
    }
    size_t nameStart = i;
    while (i < end && ascii::isAlnum(text[i]) && i - nameStart < 16) ++i;
    // The limit of 16 is longer than any table entry, so a name cut there matches nothing.
    std::string_view name = text.substr(nameStart, i - nameStart);
    const bool semicolon = i < end && text[i] == ';';
    for (const NamedReference& r : kNamedReferences) {
        if (name != r.name) continue;
        if (semicolon) {
            ch = r.ch;
            return i + 1 - pos;
        }
        if (!r.legacy) return 0;
        // "?a=1&lt=5" stays whole, as '=' marks a parameter name, while "&lt 5" becomes "< 5".
        if (i < end && (text[i] == '=' || ascii::isAlnum(text[i]))) return 0;
        ch = r.ch;
        return i - pos;
    }
    // A legacy name followed by more letters ("&ampx") is not a reference in an
    // attribute value, whatever follows.
    return 0;
}

}  // namespace

std::string decodeCharacterReferences(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t amp = text.find('&', pos);
        if (amp == std::string_view::npos) break;
        out.append(text.substr(pos, amp - pos));
        char ch = 0;
        size_t len = characterReferenceAt(text, amp, ch);
        if (len == 0) {
            out.push_back('&');
            pos = amp + 1;
        } else {
            out.push_back(ch);
            // Scanning resumes after the reference and does not reread ch, so "&amp;lt;" becomes
            // "&lt;" and not '<'.
            pos = amp + len;
        }
    }
    if (pos < text.size()) out.append(text.substr(pos));
    return out;
}

void getAddressAttribute(std::string_view tag, std::string_view name, StringBuffer& out) {
    getAttributeValue(tag, name, out);
    if (out.containsChar('&')) out.setString(decodeCharacterReferences(out.view()));
}

bool replaceAddressAttribute(StringBuffer& tag, std::string_view name, std::string_view value) {
    StringBuffer old;
    getAttributeValue(tag.view(), name, old);
    // Decoding that changes the old value shows that the page wrote it with references. With old
    // "?a=1&amp;b=2" the value "?c=3&d=4" is written as "?c=3&amp;d=4"; with old "?a=1&b=2" it
    // goes in unchanged. A missing attribute reads as empty and takes this path, which returns
    // false.
    if (value.find('&') == std::string_view::npos || decodeCharacterReferences(old.view()) == old.view())
        return replaceAttributeValue(tag, name, value);
    std::string escaped;
    escaped.reserve(value.size() + 8);
    for (char c : value) {
        if (c == '&') escaped.append("&amp;");
        else escaped.push_back(c);
    }
    return replaceAttributeValue(tag, name, escaped);
}

bool replaceAttributeValue(StringBuffer& tag, std::string_view name, std::string_view value) {
    size_t b = 0, e = 0;
    if (!locateAttributeValue(tag.view(), name, true, b, e)) return false;
    // The quotes stay and blanks at the edges of the old value go with it; value is put in without
    // escaping.
    tag.str().replace(b, e - b, value.data(), value.size());
    return true;
}
