#include "html/HtmlHelpers.h"

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "capture/CaptureLimits.h"
#include "log/LogBase.h"
#include "base/AsciiCase.h"
#include "text/Charset.h"
#include "base/ParseEngine.h"

namespace {

constexpr std::string_view kWhite = " \t\r\n";
constexpr std::string_view kIsoPlaceholder = "CK_ISO2022_";
using capturelimits::kMaxCleanedAttributes;

std::string_view sv(const char* s) { return s ? std::string_view(s) : std::string_view(); }

bool isQuote(char c) { return c == '"' || c == '\''; }

// Ends a cleaning that may have taken line breaks into the tag: one line, no CRs.
void flattenLines(StringBuffer& out) {
    out.removeChar('\r');
    out.replaceChar('\n', ' ');
}

void logStep(LogBase* log, const char* key, const StringBuffer& out) {
    if (log) log->logData(key, out.getString());
}

std::string_view trimWhite(std::string_view s) {
    size_t b = s.find_first_not_of(kWhite);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(kWhite);
    return s.substr(b, e - b + 1);
}

// A quoted value: the text after the opening quote up to the next q that is not
// directly preceded by a backslash (or the end). The cursor stops on that q.
void captureQuotedValue(ParseEngine& pe, char q, StringBuffer& out) {
    std::string_view rest = pe.rest();
    size_t i = 0;
    for (; i < rest.size(); ++i) {
        if (rest[i] == q && (i == 0 || rest[i - 1] != '\\')) break;
    }
    out.appendBytes(rest.data(), i);
    pe.advance(i);
}

// Position just past the '>' of the first "<html" start tag (the name followed by
// white space, '/' or '>'); npos when there is none.
size_t endOfHtmlStartTag(std::string_view text) {
    size_t from = 0;
    for (;;) {
        size_t at = ascii::findNoCase(text, "<html", from);
        if (at == std::string_view::npos) return at;
        size_t after = at + 5;
        char c = after < text.size() ? text[after] : '\0';
        if (c == '>' || c == '/' || kWhite.find(c) != std::string_view::npos) {
            size_t gt = text.find('>', after);
            return gt == std::string_view::npos ? gt : gt + 1;
        }
        from = after;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Tag cleaning

bool clean_tag(ParseEngine& pe, StringBuffer& out, LogBase* log) {
    out.clear();
    if (!pe.seekChar('<')) {
        logStep(log, "clean_tag_1", out);
        return false;
    }
    out.appendChar('<');
    pe.advance();
    pe.skipWhitespace();
    // The name runs to the next white space; a tag without attributes takes its '>' in.
    pe.captureUntilAnyOf(kWhite, out);
    pe.skipWhitespace();
    if (!pe.atEnd() && pe.peek() == '>') {
        out.appendChar('>');
        pe.advance();
        logStep(log, "clean_tag_2", out);
        return true;
    }

    int counted = 0;
    StringBuffer attr, value;
    for (;;) {
        attr.setString(" ");
        pe.skipAny4('"', '\'', '"', '\'');
        pe.captureUntilAnyOf(" \t\r\n>=", attr);
        pe.skipWhitespace();
        const bool end = pe.atEnd();
        const char c = pe.peek();

        if (!end && ascii::isAlpha(c)) {
            // An attribute without a value; the next one begins at c.
            out.append(attr);
            continue;
        }
        if (!end && c == '>') {
            out.append(attr);
            out.appendChar('>');
            pe.advance();
            logStep(log, "clean_tag_6", out);
            return true;
        }
        if (!end && c == '=') {
            out.append(attr);
            out.appendChar('=');
            pe.advance();
            pe.skipWhitespace();
            if (!pe.atEnd() && pe.peek() == '\\') pe.advance();
            char closing;
            const char q = pe.peek();
            if (!pe.atEnd() && isQuote(q)) {
                pe.advance();
                out.appendChar(q);
                captureQuotedValue(pe, q, out);
                // Quotes escaped as in a script string would end the value early in
                // any reader; they become character references.
                out.replaceAll("\\\"", "&quot;");
                closing = q;
            } else {
                value.clear();
                pe.captureUntilAnyOf("\r\n >", value);
                closing = value.containsChar('"') ? '\'' : '"';
                out.appendChar(closing);
                out.append(value);
            }
            pe.skipWhitespace();
            if (!pe.atEnd() && isQuote(pe.peek())) pe.advance();
            if (out.lastChar() == '\\') out.shorten(1);
            out.appendChar(closing);
            pe.skipWhitespace();
            if (!pe.atEnd() && pe.peek() == '>') {
                out.appendChar('>');
                pe.advance();
                flattenLines(out);
                logStep(log, "clean_tag_4", out);
                return true;
            }
            if (++counted >= kMaxCleanedAttributes) {
                out.appendChar('>');
                flattenLines(out);
                logStep(log, "clean_tag_5", out);
                return false;
            }
            continue;
        }
        // Anything else, the end of the text included, ends the tag here.
        out.trimWhitespace();
        if (out.lastChar() != '>') out.appendChar('>');
        flattenLines(out);
        logStep(log, "clean_tag_3", out);
        return false;
    }
}

void cleaning_tag(std::string_view tag, StringBuffer& out, LogBase* log) {
    if (log) {
        std::string text(tag);
        log->logData("cleaning_tag", text.c_str());
    }
    ParseEngine pe(tag);
    clean_tag(pe, out, log);
}

void cleaning_tag(const char* tag, StringBuffer& out, LogBase* log) { cleaning_tag(sv(tag), out, log); }

void cleanTagIso2022Aware(std::string_view tag, StringBuffer& out, bool iso2022Jp) {
    if (!iso2022Jp) {
        cleaning_tag(tag, out, nullptr);
        return;
    }
    StringBuffer copy(tag);
    ExtPtrArray<StringBuffer> runs;
    protectIso2022Runs(copy, runs);
    cleaning_tag(copy.view(), out, nullptr);
    restoreIso2022Runs(out, runs);
}

namespace {

// Where a tag whose cleaning stopped at pos, short of a '>', ends: the first '>'
// from pos that does not stand inside a quoted attribute value (a quote right after
// '=' and white space opens one). npos when there is none.
size_t tagEndAfter(std::string_view t, size_t pos) {
    for (size_t i = pos; i < t.size(); ++i) {
        char c = t[i];
        if (c == '>') return i + 1;
        if (c != '=') continue;
        size_t v = i + 1;
        while (v < t.size() && kWhite.find(t[v]) != std::string_view::npos) ++v;
        if (v < t.size() && isQuote(t[v])) {
            size_t close = t.find(t[v], v + 1);
            if (close == std::string_view::npos) return std::string_view::npos;
            i = close;
        }
    }
    return std::string_view::npos;
}

// Maps a position in the protected form of text (its ISO-2022-JP runs replaced by
// placeholders, as protectIso2022Runs does it) back to a position in text.
size_t unprotectedPosition(std::string_view text, size_t p) {
    static constexpr std::string_view kShiftIn = "\x1b$B";
    static constexpr std::string_view kShiftOut = "\x1b(B";
    size_t orig = 0, prot = 0;
    uint32_t n = 1;
    for (;;) {
        size_t start = text.find(kShiftIn, orig);
        size_t end = start == std::string_view::npos ? start : ascii::findNoCase(text, kShiftOut, start + kShiftIn.size());
        if (end == std::string_view::npos) break;
        end += kShiftOut.size();
        size_t before = start - orig;
        if (p < prot + before) return orig + (p - prot);
        prot += before;
        size_t placeholder = kIsoPlaceholder.size() + std::to_string(n++).size();
        if (p < prot + placeholder) return p == prot ? start : end;
        prot += placeholder;
        orig = end;
    }
    return orig + (p - prot);
}

// tagLength over the first `window` bytes; false when cleaning reached the end of the
// window, so that more of the text could change where it ends.
bool tagLengthWithin(std::string_view tag, size_t window, bool iso2022Jp, size_t& length) {
    std::string_view w = tag.substr(0, window);
    const bool whole = window >= tag.size();
    StringBuffer text(w);
    if (iso2022Jp) {
        ExtPtrArray<StringBuffer> runs;
        protectIso2022Runs(text, runs);
    }
    ParseEngine pe(text.view());
    StringBuffer cleaned;
    bool onClose = clean_tag(pe, cleaned, nullptr);
    size_t end = pe.pos();
    if (!onClose) end = tagEndAfter(text.view(), end);
    if (end == std::string_view::npos || (!onClose && pe.pos() >= text.getSize())) {
        if (!whole) return false;
        length = tag.size();
        return true;
    }
    length = iso2022Jp ? unprotectedPosition(w, end) : end;
    if (length > tag.size()) length = tag.size();
    return true;
}

}  // namespace

size_t tagLength(std::string_view tag, bool iso2022Jp) {
    // Cleaning looks no further than it must; it is tried on a growing part of the
    // tag, so that a tag that ends early costs what it holds, not what was read.
    // (An ISO-2022-JP tag is cleaned whole: a cut could split one of its runs.)
    size_t window = iso2022Jp ? tag.size() : 1024;
    for (;;) {
        size_t length = 0;
        if (tagLengthWithin(tag, window, iso2022Jp, length)) return length;
        window *= 4;
    }
}

// ---------------------------------------------------------------------------
// Media lists

bool mediaListReachesScreen(std::string_view media) {
    media = trimWhite(media);
    if (media.empty()) return true;
    if (media.find_first_of("{};") != std::string_view::npos) return false;
    size_t from = 0;
    while (from <= media.size()) {
        size_t comma = media.find(',', from);
        if (comma == std::string_view::npos) comma = media.size();
        std::string_view query = trimWhite(media.substr(from, comma - from));
        from = comma + 1;
        if (query.empty()) continue;
        bool negated = false;
        if (ascii::startsWithNoCase(query, "only") && query.size() > 4 && ascii::isSpace(query[4])) {
            query = trimWhite(query.substr(4));
        } else if (ascii::startsWithNoCase(query, "not") && query.size() > 3 && ascii::isSpace(query[3])) {
            negated = true;
            query = trimWhite(query.substr(3));
        }
        // A query of features alone is for every type.
        if (query.empty() || query.front() == '(') return true;
        size_t typeEnd = query.find_first_of(" \t\r\n(");
        std::string_view type = query.substr(0, typeEnd);
        bool screen = ascii::equalsNoCase(type, "screen") || ascii::equalsNoCase(type, "all");
        bool moreFeatures = typeEnd != std::string_view::npos;
        if (negated ? (!screen || moreFeatures) : screen) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Attribute values

bool locateAttributeValue(std::string_view tag, std::string_view name, bool blankBefore,
                          size_t& valueStart, size_t& valueEnd) {
    for (char q : {'"', '\''}) {
        std::string pattern;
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
    getAttributeValue(sv(tag), sv(name), out);
}

void getAttributeValueNoBlank(std::string_view tag, std::string_view name, StringBuffer& out) {
    out.clear();
    size_t b = 0, e = 0;
    if (!locateAttributeValue(tag, name, false, b, e)) return;
    out.setString(trimWhite(tag.substr(b, e - b)));
    out.replaceChar('\\', '/');
}

void getAttributeValueNoBlank(const char* tag, const char* name, StringBuffer& out) {
    getAttributeValueNoBlank(sv(tag), sv(name), out);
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
            if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + unsigned(ascii::hexValue(text[i]));
            ++i;
        }
        if (i == digits || value == 0 || value > 0x7F) return 0;
        if (i < end && text[i] == ';') ++i;
        ch = char(value);
        return i - pos;
    }
    size_t nameStart = i;
    while (i < end && ascii::isAlnum(text[i]) && i - nameStart < 16) ++i;
    std::string_view name = text.substr(nameStart, i - nameStart);
    const bool semicolon = i < end && text[i] == ';';
    for (const NamedReference& r : kNamedReferences) {
        if (name != r.name) continue;
        if (semicolon) {
            ch = r.ch;
            return i + 1 - pos;
        }
        if (!r.legacy) return 0;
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
    tag.str().replace(b, e - b, value.data(), value.size());
    return true;
}

// ---------------------------------------------------------------------------
// Charset declarations
//
// Read the way a browser reads them before it decodes a page (the HTML standard's
// prescan): comments and the attributes of other tags are stepped over, the first
// meta tag that carries a charset attribute, or an http-equiv Content-Type with a
// charset in its content, decides. Attribute names and values are taken in lower
// case, quotes are optional and blanks may stand around '='.

namespace {

bool isPrescanSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// A cursor over the page: a position and the end of the text, never past it.
struct PrescanCursor {
    std::string_view text;
    size_t pos = 0;

    bool atEnd() const { return pos >= text.size(); }
    char peek() const { return text[pos]; }
    void skipSpaces() {
        while (!atEnd() && isPrescanSpace(peek())) ++pos;
    }
};

struct PrescanAttribute {
    std::string name;
    std::string value;
};

// One attribute of the tag at the cursor; false when the tag has no more (the cursor
// then stands on its '>' or at the end of the text).
bool nextAttribute(PrescanCursor& c, PrescanAttribute& a) {
    a.name.clear();
    a.value.clear();
    while (!c.atEnd() && (isPrescanSpace(c.peek()) || c.peek() == '/')) ++c.pos;
    if (c.atEnd() || c.peek() == '>') return false;

    bool hasValue = false;
    for (;;) {
        if (c.atEnd()) return true;
        const char ch = c.peek();
        if (ch == '=' && !a.name.empty()) {
            ++c.pos;
            hasValue = true;
            break;
        }
        if (isPrescanSpace(ch)) break;
        if (ch == '/' || ch == '>') return true;
        a.name.push_back(lowerAscii(ch));
        ++c.pos;
    }
    if (!hasValue) {
        c.skipSpaces();
        if (c.atEnd() || c.peek() != '=') return true;
        ++c.pos;
    }
    c.skipSpaces();
    if (c.atEnd()) return true;
    const char q = c.peek();
    if (q == '"' || q == '\'') {
        ++c.pos;
        size_t close = c.text.find(q, c.pos);
        if (close == std::string_view::npos) close = c.text.size();
        for (size_t i = c.pos; i < close; ++i) a.value.push_back(lowerAscii(c.text[i]));
        c.pos = close < c.text.size() ? close + 1 : close;
        return true;
    }
    while (!c.atEnd() && !isPrescanSpace(c.peek()) && c.peek() != '>') {
        a.value.push_back(lowerAscii(c.peek()));
        ++c.pos;
    }
    return true;
}

// The charset named in a Content-Type value ("text/html; charset=utf-8"): after
// "charset", blanks, '=' and blanks, a quoted name or the text up to a blank or ';'.
bool charsetFromContent(std::string_view content, std::string& out) {
    size_t from = 0;
    for (;;) {
        size_t at = ascii::findNoCase(content, "charset", from);
        if (at == std::string_view::npos) return false;
        PrescanCursor c{content, at + 7};
        c.skipSpaces();
        if (c.atEnd() || c.peek() != '=') {
            from = c.pos;
            continue;
        }
        ++c.pos;
        c.skipSpaces();
        if (c.atEnd()) return false;
        const char q = c.peek();
        if (q == '"' || q == '\'') {
            size_t close = content.find(q, c.pos + 1);
            if (close == std::string_view::npos) return false;
            out.assign(content.substr(c.pos + 1, close - c.pos - 1));
            return true;
        }
        size_t end = c.pos;
        while (end < content.size() && !isPrescanSpace(content[end]) && content[end] != ';') ++end;
        out.assign(content.substr(c.pos, end - c.pos));
        return true;
    }
}

// A meta tag that declares a charset: where it stands and the name it gives.
struct CharsetDeclaration {
    size_t start = 0;  // its '<'
    size_t end = 0;    // just past its '>' (the end of the text when unclosed)
    std::string label;
    int codePage = 0;  // of the label as written; 0 when unknown
};

// Reads the meta tag whose attributes begin at the cursor (just after "<meta").
// True when it declares a charset.
bool readMetaDeclaration(PrescanCursor& c, CharsetDeclaration& d) {
    std::set<std::string> seen;
    bool gotPragma = false;
    int needPragma = -1;  // -1: not a declaration; 0: by charset attribute; 1: by content
    bool haveCharset = false;
    PrescanAttribute a;
    while (nextAttribute(c, a)) {
        if (!seen.insert(a.name).second) continue;
        if (a.name == "http-equiv") {
            if (a.value == "content-type") gotPragma = true;
        } else if (a.name == "content") {
            std::string name;
            if (!haveCharset && charsetFromContent(a.value, name)) {
                d.label = name;
                haveCharset = true;
                needPragma = 1;
            }
        } else if (a.name == "charset") {
            if (!haveCharset) {
                d.label = a.value;
                haveCharset = true;
                needPragma = 0;
            }
        }
    }
    d.end = c.atEnd() ? c.pos : c.pos + 1;
    c.pos = d.end;
    if (needPragma < 0 || (needPragma == 1 && !gotPragma)) return false;
    std::string_view label = trimWhite(d.label);
    d.label.assign(label);
    d.codePage = CodePage::fromName(d.label);
    // A label browsers know but no converter serves stands for its legacy twin.
    if (!d.codePage && d.label == "x-user-defined") d.codePage = CodePage::Windows1252;
    return true;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// What the scan met at a '<'.
enum class MarkupKind {
    Declaration,  // a meta tag declaring a charset (d describes it)
    Other,        // a comment, another tag, other markup or a lone '<'
    Stop,         // a comment or markup never closed: the scan ends here
};

// Reads the markup at html[lt] (a '<' the scan stands on) the way a browser's prescan
// does; end receives where the scan goes on. The decision and the markup's extent
// depend on no text past end, except for a lone '<', whose kind depends on the one
// character after it.
MarkupKind readMarkupAt(std::string_view html, size_t lt, size_t& end, CharsetDeclaration& d) {
    std::string_view rest = html.substr(lt);
    if (rest.substr(0, 4) == "<!--") {
        // "<!-->" closes itself: the "--" of the opening counts.
        size_t close = html.find("-->", lt + 2);
        if (close == std::string_view::npos) return MarkupKind::Stop;
        end = close + 3;
        return MarkupKind::Other;
    }
    PrescanCursor c{html, lt};
    if (rest.size() > 5 && ascii::startsWithNoCase(rest, "<meta") && (isPrescanSpace(rest[5]) || rest[5] == '/')) {
        c.pos = lt + 5;
        d = CharsetDeclaration();
        d.start = lt;
        const bool declares = readMetaDeclaration(c, d);
        end = c.pos;
        return declares ? MarkupKind::Declaration : MarkupKind::Other;
    }
    const bool startTag = rest.size() > 1 && isAsciiLetter(rest[1]);
    const bool endTag = rest.size() > 2 && rest[1] == '/' && isAsciiLetter(rest[2]);
    if (startTag || endTag) {
        // Another tag: its attributes are stepped over, so that a quoted value
        // holding "<meta" is not read as a tag.
        c.pos = lt + 1;
        while (!c.atEnd() && !isPrescanSpace(c.peek()) && c.peek() != '>') ++c.pos;
        PrescanAttribute a;
        while (nextAttribute(c, a)) {
        }
        if (!c.atEnd()) ++c.pos;
        end = c.pos;
        return MarkupKind::Other;
    }
    if (rest.size() > 1 && (rest[1] == '!' || rest[1] == '/' || rest[1] == '?')) {
        size_t gt = html.find('>', lt + 1);
        if (gt == std::string_view::npos) return MarkupKind::Stop;
        end = gt + 1;
        return MarkupKind::Other;
    }
    end = lt + 1;
    return MarkupKind::Other;
}

// Visits the charset declarations of the text in order, as a browser meets them,
// until visit answers false.
template <typename Visit>
void forEachCharsetDeclaration(std::string_view html, Visit visit) {
    size_t pos = 0;
    while (pos < html.size()) {
        size_t lt = html.find('<', pos);
        if (lt == std::string_view::npos) return;
        CharsetDeclaration d;
        const MarkupKind kind = readMarkupAt(html, lt, pos, d);
        if (kind == MarkupKind::Stop) return;
        if (kind == MarkupKind::Declaration && !visit(d)) return;
    }
}

}  // namespace

bool firstMetaCharsetLabel(std::string_view html, StringBuffer& label) {
    label.clear();
    bool found = false;
    forEachCharsetDeclaration(html, [&](const CharsetDeclaration& d) {
        if (!d.codePage) return true;  // a name no browser knows does not decide
        label.setString(d.label);
        found = true;
        return false;
    });
    return found;
}

void metaCharsetOfText(std::string_view html, StringBuffer& out) {
    StringBuffer label;
    if (firstMetaCharsetLabel(html, label)) {
        // The text in hand is 8-bit: a declaration of UTF-16 in it is read as UTF-8.
        const int cp = CodePage::fromName(label.view());
        if (cp == CodePage::Utf16LE || cp == CodePage::Utf16BE) label.setString("utf-8");
        else if (label.equals("x-user-defined")) label.setString("windows-1252");
        out.setString(label);
        return;
    }

    if (html.find("<?xml ") == std::string_view::npos) return;
    size_t enc = html.find("encoding=\"");
    if (enc == std::string_view::npos) return;
    std::string_view rest = html.substr(enc + 10);
    size_t close = rest.find('"');
    if (close == std::string_view::npos) return;
    std::string_view name = rest.substr(0, close);
    // The text in hand is 8-bit; a declaration of UTF-16 no longer describes it.
    if (ascii::equalsNoCase(name, "utf-16")) return;
    out.setString(name);
}

void metaCharsetOfText(const char* html, StringBuffer& out) {
    if (!html) return;
    metaCharsetOfText(std::string_view(html), out);
}

void metaCharsetOfBuffer(const StringBuffer& html, StringBuffer& out) { metaCharsetOfText(html.view(), out); }

size_t removeOtherCharsetDeclarations(StringBuffer& html, int keepCodePage, size_t* found) {
    if (found) {
        *found = 0;
        forEachCharsetDeclaration(html.view(), [&](const CharsetDeclaration&) {
            ++*found;
            return true;
        });
    }

    // One scan, in place: the text before w is the result so far, the text from r on
    // is still to be read (a declaration taken out leaves a gap between them). Taking
    // a tag out joins the text around it, which can make a new tag of a lone '<' just
    // before it ("<<meta charset=a>meta charset=b>"): that '<' is read again together
    // with what now follows it. Markup before a lone '<' ends before it, so nothing
    // else before the join reads differently, and the result is what repeated
    // removal would leave with no declaration of another charset left in it.
    std::string& s = html.str();
    size_t w = 0, r = 0;
    size_t kept = 0;
    auto keepThrough = [&](size_t to) {
        if (w != r) std::memmove(&s[w], &s[r], to - r);
        w += to - r;
        r = to;
    };
    while (r < s.size()) {
        const std::string_view text(s);
        const size_t lt = text.find('<', r);
        if (lt == std::string_view::npos) break;
        keepThrough(lt);
        size_t end = r;
        CharsetDeclaration d;
        const MarkupKind kind = readMarkupAt(text, r, end, d);
        if (kind == MarkupKind::Stop) break;
        if (kind == MarkupKind::Declaration && !(keepCodePage != 0 && d.codePage == keepCodePage)) {
            r = end;
            if (w > 0 && s[w - 1] == '<') {
                // The lone '<' before the gap goes back in front of the text after it.
                s[--r] = '<';
                --w;
            }
            continue;
        }
        if (kind == MarkupKind::Declaration) ++kept;
        keepThrough(end);
    }
    keepThrough(s.size());
    s.resize(w);
    return kept;
}

bool addCharsetMetaTag(StringBuffer& html, const char* charset, LogBase& log) {
    const bool verbose = log.m_verboseLogging;
    LogContextExitor ctx(log, "addCharsetMetaTag", verbose);
    if (verbose) log.logData("charset", charset ? charset : "");
    ensureHtmlSkeleton(html);
    html.replaceFirst("<HEAD>", "<head>");
    std::string withMeta = "<head><META http-equiv=\"Content-Type\" content=\"text/html;charset=";
    withMeta += charset ? charset : "";
    withMeta += "\">";
    if (!html.replaceFirst("<head>", withMeta)) {
        if (verbose) log.logError("Failed to replace HTML head tag.");
        return false;
    }
    return true;
}

void ensureHtmlSkeleton(StringBuffer& html) {
    if (!html.containsNoCase("<html")) html.prepend("<html>");
    if (!html.containsNoCase("</html>")) html.append("</html>");
    // A frameset document has no body: a browser that meets a body (or text) before
    // the frameset ignores the frameset and shows an empty page.
    const bool frameset = html.containsNoCase("<frameset");
    if (!html.containsNoCase("<head")) {
        html.replaceFirst("<HTML>", "<html>");
        if (!html.replaceFirst("<html>", "<html><head>")) {
            // An html start tag with attributes (or in mixed case) still gets its
            // head right after it; otherwise the "</head>" below would stand alone.
            size_t at = endOfHtmlStartTag(html.view());
            if (at != std::string_view::npos) html.insertAt(at, "<head>");
        }
        if (!frameset && html.containsNoCase("<body")) {
            html.replaceFirst("<BODY", "<body");
            html.replaceFirst("<body", "</head><body");
        } else {
            html.replaceFirst("</HTML>", "</html>");
            html.replaceFirst("<head>", "<head></head>");
        }
    }
    if (frameset) return;
    if (!html.containsNoCase("<body")) {
        html.replaceFirst("</HEAD>", "</head>");
        html.replaceFirst("</head>", "</head><body>");
    }
    if (!html.containsNoCase("</body>")) {
        html.replaceFirst("</HTML>", "</html>");
        html.replaceFirst("</html>", "</body></html>");
    }
}

// ---------------------------------------------------------------------------
// Base tags and page addresses

void removeBaseTags(StringBuffer& html) {
    ParseEngine pe(html.view());
    StringBuffer result, dropped;
    while (pe.captureUntilNoCase("<base", result)) {
        dropped.clear();
        if (pe.captureUntilUnquotedChar('>', dropped)) pe.advance();
    }
    pe.captureRest(result);
    html.takeString(result);
}

bool getBaseHref(const StringBuffer& html, StringBuffer& out) {
    out.clear();
    size_t at = ascii::findNoCase(html.view(), "<base ");
    if (at == std::string_view::npos) return false;
    size_t gt = html.view().find('>', at);
    if (gt == std::string_view::npos) return false;
    getAttributeValueNoBlank(html.view().substr(at, gt - at), "href", out);
    return !out.isEmpty();
}

bool isPageUrl(std::string_view url) {
    static constexpr std::string_view kPageTexts[] = {".htm", ".asp", ".cfm", ".jsp", ".php"};
    auto holdsPageText = [](std::string_view s) {
        for (auto t : kPageTexts)
            if (ascii::findNoCase(s, t) != std::string_view::npos) return true;
        return false;
    };
    if (!holdsPageText(url)) return false;
    if (!ascii::startsWithNoCase(url, "http")) return true;
    size_t first = url.find('/');
    if (first == std::string_view::npos) return true;
    size_t hostEnd = url.find('/', first + 2);
    if (hostEnd == std::string_view::npos) return true;
    return holdsPageText(url.substr(hostEnd));
}

bool isPageUrl(const char* url) { return isPageUrl(sv(url)); }

// ---------------------------------------------------------------------------
// ISO-2022-JP protection

void protectIso2022Runs(StringBuffer& text, ExtPtrArray<StringBuffer>& runs) {
    static constexpr std::string_view kShiftIn = "\x1b$B";
    static constexpr std::string_view kShiftOut = "\x1b(B";
    // Every closed run is set aside, also one at the very start of the text or right
    // after another run: a run left in place would let its bytes pass for quotes
    // while the tag is cleaned.
    std::string_view t = text.view();
    StringBuffer out;
    size_t pos = 0;
    size_t n = runs.getSize() + 1;
    while (pos < t.size()) {
        size_t start = t.find(kShiftIn, pos);
        if (start == std::string_view::npos) break;
        size_t end = ascii::findNoCase(t, kShiftOut, start + kShiftIn.size());
        if (end == std::string_view::npos) break;  // an unclosed run stays as it is
        end += kShiftOut.size();
        out.appendBytes(t.data() + pos, start - pos);
        runs.appendPtr(std::make_unique<StringBuffer>(t.substr(start, end - start)));
        out.append(kIsoPlaceholder);
        out.appendUint32(static_cast<uint32_t>(n++));
        pos = end;
    }
    if (pos < t.size()) out.appendBytes(t.data() + pos, t.size() - pos);
    text.takeString(out);
}

void restoreIso2022Runs(StringBuffer& text, const ExtPtrArray<StringBuffer>& runs) {
    if (runs.isEmpty()) return;
    // Placeholders stand in increasing order, so each is searched for after the one
    // before: "CK_ISO2022_1" cannot be taken for the start of "CK_ISO2022_10", and
    // the whole restore is one pass over the text.
    std::string_view t = text.view();
    StringBuffer out;
    size_t pos = 0;
    for (size_t n = 1; n <= runs.getSize(); ++n) {
        std::string ph(kIsoPlaceholder);
        ph += std::to_string(n);
        size_t at = t.find(ph, pos);
        if (at == std::string_view::npos) continue;
        out.appendBytes(t.data() + pos, at - pos);
        out.append(*runs.elementAt(n - 1));
        pos = at + ph.size();
    }
    out.appendBytes(t.data() + pos, t.size() - pos);
    text.takeString(out);
}
