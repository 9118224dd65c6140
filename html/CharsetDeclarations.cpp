#include "html/CharsetDeclarations.h"

#include <cstring>
#include <set>
#include <string>

#include "base/AsciiCase.h"
#include "html/HtmlWhiteSpace.h"
#include "text/Charset.h"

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
    std::string_view label = htmlspace::trimWhite(d.label);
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
