#include "text/Rfc2047.h"

#include <string>
#include <vector>

#include "log/LogBase.h"
#include "base/AsciiCase.h"
#include "text/Charset.h"
#include "base/ContentCoding.h"
#include "base/DataBuffer.h"
#include "base/StringBuffer.h"

namespace {

const char kHex[] = "0123456789ABCDEF";

bool onlyBlanks(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != ' ' && p[i] != '\t') return false;
    return true;
}

// Splits a long text into the pieces that become one Q encoded word each.
template <class F>
void forEachQPiece(const unsigned char* p, size_t n, F f) {
    if (n <= 60) {
        f(p, n);
        return;
    }
    size_t s = 0;
    while (s < n) {
        size_t e = n;
        for (size_t k = s + 30; k < n; ++k)
            if (p[k] == ' ') { e = k; break; }
        f(p + s, e - s);
        s = e;
    }
}

// Splits a text into the pieces that become one B encoded word each: a word of at
// most 75 characters, and every piece but the last a whole number of 3-byte groups
// and of characters. Readers that join the base64 of adjacent words before decoding
// it (GMime) then read every word, and readers that decode each word on its own
// never see a character cut in two. Where a run of characters offers no such cut
// within one word (three-byte characters that start one byte after a group), the
// piece runs on to the next cut that is both, at worst to the end.
template <class F>
void forEachBPiece(const unsigned char* p, size_t n, int codePage, size_t labelLen, F f) {
    const size_t overhead = 7 + labelLen;  // "=?" label "?B?" ... "?="
    const size_t groups = overhead + 4 < 75 ? (75 - overhead) / 4 : 1;
    const size_t maxBytes = groups * 3;
    if (n <= maxBytes) {
        f(p, n);
        return;
    }
    std::vector<bool> starts;
    EncodingConvert::markCharStarts(codePage ? codePage : CodePage::Utf8, p, n, starts);
    size_t s = 0;
    while (n - s > maxBytes) {
        size_t e = 0;
        for (size_t k = s + maxBytes; k > s; k -= 3)
            if (starts[k]) { e = k; break; }
        if (e == 0) {
            e = n;
            for (size_t k = s + maxBytes + 3; k < n; k += 3)
                if (starts[k]) { e = k; break; }
        }
        f(p + s, e - s);
        s = e;
    }
    if (s < n) f(p + s, n - s);
}

bool qKeeps(unsigned char c, bool encodeComma) {
    if (c <= 32 || c >= 127) return false;
    switch (c) {
    case '=': case '?': case '_': case '"': case '(': case ')': case '<': case '>':
    case '@': case ';': case ':': case '\\': case '[': case ']':
        return false;
    case ',':
        return !encodeComma;
    default:
        return true;
    }
}

std::string labelOf(const char* name) {
    return (name && *name) ? std::string(name) : std::string("utf-8");
}

// Writes the text as encoded words "=?label<coding>...?=", one per piece that
// splitPieces hands out, folded onto continuation lines; encodePiece appends the
// encoded bytes of one piece.
template <class S, class F>
void appendEncodedWords(const std::string& label, const char* coding, StringBuffer& out, S splitPieces,
                        F encodePiece) {
    bool first = true;
    splitPieces([&](const unsigned char* q, size_t m) {
        if (!first) out.append("\r\n\t");
        first = false;
        out.append("=?");
        out.append(label);
        out.append(coding);
        encodePiece(q, m);
        out.append("?=");
    });
}

}  // namespace

void encodeRfc2047B(const void* data, size_t n, int codePage, const char* charsetName, StringBuffer& out) {
    if (!data || n == 0) return;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    bool plain = true;
    const bool jis = codePage >= 50220 && codePage <= 50225;
    for (size_t i = 0; i < n && plain; ++i) {
        unsigned char c = p[i];
        if (c >= 0x80 || c == '\r' || c == '\n') plain = false;
        else if (jis && (c == 0x1B || c == '[' || c == '$')) plain = false;
    }
    if (plain || onlyBlanks(p, n)) {
        out.appendBytes(p, n);
        return;
    }
    const std::string label = labelOf(charsetName);
    appendEncodedWords(
        label, "?B?", out, [&](auto f) { forEachBPiece(p, n, codePage, label.size(), f); },
        [&](const unsigned char* q, size_t m) { ContentCoding::encodeBase64(q, m, out, 0); });
}

void encodeRfc2047Q(const void* data, size_t n, int /*codePage*/, const char* charsetName, StringBuffer& out,
                    bool encodeComma) {
    if (!data || n == 0) return;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    if (onlyBlanks(p, n)) {
        out.appendBytes(p, n);
        return;
    }
    appendEncodedWords(labelOf(charsetName), "?Q?", out, [&](auto f) { forEachQPiece(p, n, f); },
                       [&](const unsigned char* q, size_t m) {
        for (size_t i = 0; i < m; ++i) {
            unsigned char c = q[i];
            if (c == ' ') out.appendChar('_');
            else if (qKeeps(c, encodeComma)) out.appendChar(char(c));
            else {
                out.appendChar('=');
                out.appendChar(kHex[c >> 4]);
                out.appendChar(kHex[c & 15]);
            }
        }
    });
}

namespace {

struct Word {
    size_t end = 0;  // position after "?="
    std::string charset;
    std::string bytes;
};

bool isBlankOrBreak(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Parses an encoded word starting at pos ("=?"). On failure `resume` is where the
// search for the next word may go on: no word can begin before it (it is s.size()
// when none can follow at all), which keeps a long run of broken words linear.
bool parseWord(std::string_view s, size_t pos, Word& w, size_t& resume) {
    resume = pos + 2;
    size_t i = pos + 2;
    size_t q1 = s.find('?', i);
    if (q1 == std::string_view::npos) {
        resume = s.size();
        return false;
    }
    if (q1 == i || q1 - i > 64) return false;
    std::string_view cs = s.substr(i, q1 - i);
    for (char c : cs)
        if (isBlankOrBreak(c) || c == '=') return false;
    if (q1 + 2 >= s.size() || s[q1 + 2] != '?') return false;
    char enc = ascii::toUpper(s[q1 + 1]);
    if (enc != 'B' && enc != 'Q') return false;
    size_t textStart = q1 + 3;
    // The text runs to "?=" and holds no blank or line break. A word that begins
    // inside this text could not close before that blank either, so the search
    // resumes there; with no "?=" at all before the end, no word can follow.
    size_t close = textStart;
    while (true) {
        if (close >= s.size()) {
            resume = s.size();
            return false;
        }
        if (isBlankOrBreak(s[close])) {
            resume = close;
            return false;
        }
        if (s[close] == '?' && close + 1 < s.size() && s[close + 1] == '=') break;
        ++close;
    }
    std::string_view text = s.substr(textStart, close - textStart);
    w.bytes.clear();
    if (enc == 'B') {
        DataBuffer db;
        ContentCoding::decodeBase64(text.data(), text.size(), db);
        w.bytes.assign(db.view());
    } else {
        for (size_t k = 0; k < text.size(); ++k) {
            char c = text[k];
            if (c == '_') w.bytes.push_back(' ');
            else if (c == '=' && k + 2 < text.size() && ascii::isHexDigit(text[k + 1]) &&
                     ascii::isHexDigit(text[k + 2])) {
                w.bytes.push_back(char(ascii::hexValue(text[k + 1]) * 16 + ascii::hexValue(text[k + 2])));
                k += 2;
            } else
                w.bytes.push_back(c);
        }
    }
    size_t star = cs.find('*');  // RFC 2231 language suffix
    w.charset.assign(cs.substr(0, star));
    w.end = close + 2;
    return true;
}

}  // namespace

bool hasRfc2047Word(std::string_view text) {
    size_t p = text.find("=?");
    return p != std::string_view::npos && text.find("?=", p + 2) != std::string_view::npos;
}

bool decodeRfc2047Words(StringBuffer& text, LogBase& log) {
    const std::string_view s = text.view();
    if (s.find("=?") == std::string_view::npos) return false;
    std::string res;
    res.reserve(s.size());
    EncodingConvert conv;
    int pendingCp = -1;
    std::string pendingBytes;
    auto flush = [&]() {
        if (pendingCp < 0) return;
        if (pendingCp == 0 || pendingCp == CodePage::Utf8) {
            res += pendingBytes;
        } else {
            DataBuffer db;
            conv.EncConvert(pendingCp, CodePage::Utf8, pendingBytes.data(), pendingBytes.size(), db, log);
            res.append(db.view());
        }
        pendingCp = -1;
        pendingBytes.clear();
    };
    bool any = false;
    size_t copied = 0;
    size_t pos = 0;
    Word w;
    while (pos < s.size()) {
        size_t st = s.find("=?", pos);
        if (st == std::string_view::npos) break;
        size_t resume = 0;
        if (!parseWord(s, st, w, resume)) {
            pos = resume;
            continue;
        }
        std::string_view gap = s.substr(copied, st - copied);
        bool gapBlank = true;
        for (char c : gap)
            if (!(c == ' ' || c == '\t' || c == '\r' || c == '\n')) { gapBlank = false; break; }
        if (!(pendingCp >= 0 && gapBlank)) {
            flush();
            res.append(gap);
        }
        int cp = CodePage::fromName(w.charset);
        if (pendingCp >= 0 && pendingCp != cp) flush();
        pendingCp = cp;
        pendingBytes += w.bytes;
        any = true;
        copied = pos = w.end;
    }
    flush();
    if (!any) return false;
    res.append(s.substr(copied));
    text.setString(res);
    return true;
}
