#include "mime/MimeField.h"

#include <initializer_list>
#include <string>

#include "log/LogBase.h"
#include "base/AsciiCase.h"
#include "text/Charset.h"
#include "base/ContentCoding.h"
#include "base/DataBuffer.h"
#include "text/Rfc2047.h"

namespace {

bool nameIn(std::string_view name, std::initializer_list<const char*> list) {
    for (const char* n : list)
        if (ascii::equalsNoCase(name, n)) return true;
    return false;
}

bool isAddressName(std::string_view n) { return nameIn(n, {"to", "cc", "bcc", "from"}); }

// The fields whose values are lists of addresses (mailboxes with display names).
bool isAddressFieldName(std::string_view n) {
    return isAddressName(n) || nameIn(n, {"sender", "reply-to", "resent-from", "resent-sender", "resent-to",
                                          "resent-cc", "resent-bcc"});
}

bool isBlankFoldingName(std::string_view n) {
    if (nameIn(n, {"subject", "Content-Location", "User-Agent", "Accept-Language", "X-UIDL", "Thread-Topic"}))
        return true;
    return n.size() > 6 && (ascii::startsWithNoCase(n, "X-Ham-") || ascii::startsWithNoCase(n, "X-Spam-"));
}

bool isVerbatimName(std::string_view n) { return nameIn(n, {"received", "content-transfer-encoding"}); }


bool isWhitespaceFoldName(std::string_view n) {
    return nameIn(n, {"subject", "Content-Location", "X-UIDL", "DKIM-Signature", "received",
                      "DomainKey-Signature"});
}

bool isStructuredExemptName(std::string_view n) {
    return nameIn(n, {"subject", "Content-Location", "Cookie", "User-Agent", "Accept-Language", "X-UIDL",
                      "Thread-Topic"});
}

bool isUsAsciiSpecialName(std::string_view n) {
    return nameIn(n, {"subject", "Content-Location", "User-Agent", "Accept-Language", "X-UIDL", "Thread-Topic"});
}

bool isWideCodePage(int cp) {
    switch (cp) {
    case 874: case 932: case 936: case 949: case 950: case 1200: case 1201: case 1256: case 1361:
    case 28596: case 52936:
        return true;
    default:
        return cp >= 50001 && cp < 65000;
    }
}

bool isSevenBit(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool isWs(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimView(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isWs(s[b])) ++b;
    while (e > b && isWs(s[e - 1])) --e;
    return s.substr(b, e - b);
}

void trimEnd(StringBuffer& sb) {
    std::string& s = sb.str();
    while (!s.empty() && isWs(s.back())) s.pop_back();
}

// Makes sure the only line breaks in a header line are folds (CR LF followed by a
// blank or TAB): any other CR, LF or control character becomes a blank, so a value
// can never start a header line of its own or end the header block.
void neutraliseControls(StringBuffer& line) {
    std::string& s = line.str();
    const size_t n = s.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\r' && i + 2 < n && s[i + 1] == '\n' && (s[i + 2] == ' ' || s[i + 2] == '\t')) {
            i += 2;
            continue;
        }
        if ((c < 0x20 && c != '\t') || c == 0x7F) s[i] = ' ';
    }
}

const _zkCharset& utf8Charset() {
    static const _zkCharset cs(CodePage::Utf8);
    return cs;
}

}  // namespace

bool hasIso2022Shift(const unsigned char* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c == '(') {
            if (i + 1 >= n) return false;
            unsigned char d = p[i + 1];
            if (d == 'B') return true;
            if (d == '$') {
                ++i;  // the '$' is tested as a '$' of its own
                continue;
            }
            i += 2;
            continue;
        }
        if (c == '$') {
            if (i + 1 >= n) return false;
            if (p[i + 1] == ')') return true;
            i += 2;
            continue;
        }
        ++i;
    }
    return false;
}

bool MimeField::nameEquals(const char* text) const {
    return text && ascii::equalsNoCase(m_name.view(), text);
}

void MimeField::setNameValue(const char* name, const char* value, LogBase& log) {
    m_name.setString(name ? name : "");
    m_value.setString(value ? value : "");
    if (m_value.containsChar('?')) {
        if (m_value.contains("?Q?") || m_value.contains("?q?")) decodeRfc2047Words(m_value, log);
        if (m_value.contains("?B?") || m_value.contains("?b?")) decodeRfc2047Words(m_value, log);
    }
    if (m_value.containsChar('\n')) {
        // Unfold: a fold made of CR LF TAB goes entirely (the composed Content-Type
        // relies on that); before a blank only the CR LF goes, so the words stay apart.
        m_value.replaceAll("\r\n\t", "");
        m_value.replaceAll("\r\n ", " ");
    }
    if (nameIn(m_name.view(), {"user-agent", "accept", "accept-charset"})) m_noFold = true;
}

void MimeField::mfGetEncoded2(StringBuffer& line, const _zkCharset* charset, LogBase& log, StringBuffer& s1,
                              StringBuffer& s2, StringBuffer& s3, StringBuffer& s4) {
    LogContextExitor ctx(log, "mfGetEncoded2", log.m_verboseMime);
    line.append(m_name);
    line.append(": ");
    encodeValueForCharset(line, charset, log, s1, s2, s3, s4);
    if (!ascii::equalsNoCase(m_name.view(), "subject")) line.trimWhitespace();
    neutraliseControls(line);
}

void MimeField::encodeValueForCharset(StringBuffer& line, const _zkCharset* charset, LogBase& log,
                                      StringBuffer& s1, StringBuffer& s2, StringBuffer& s3, StringBuffer& s4) {
    const int cp = charset ? charset->getCodePage() : 0;
    // Control characters of the value (a CR LF smuggled in with a URL, say) are
    // written as blanks, also inside encoded words, where a reader would decode them.
    std::string v = m_value.str();
    for (char& c : v)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) c = ' ';
    const auto* vData = reinterpret_cast<const unsigned char*>(v.data());
    const bool sevenBit = isSevenBit(v);
    EncodingConvert conv;
    LogNull quiet;
    // Q words of the UTF-8 value, laid out in a buffer of their own.
    auto utf8QWords = [&]() {
        StringBuffer own;
        encodeStructuredValue(true, vData, v.size(), &utf8Charset(), own, log, s1, s2, s3, s4);
        if (own.isEmpty()) line.append(v);
        else line.append(own);
    };

    if (cp != 0 && !CodePage::labelsEncodedWords(cp)) {
        // A charset that cannot carry header text: UTF-16/32, UTF-7 and ISO-2022-*
        // would put NULs, shifts or escapes among the 7-bit text, and a reader does
        // not know the few other names as the charset of an encoded word. The value
        // is laid out on its UTF-8 text, whose 7-bit stretches (the media type, the
        // parameter names) stay plain, and everything else becomes UTF-8 words.
        // ISO-2022 text begins in ASCII, so a 7-bit value stands as it is there.
        if (cp >= 50220 && cp <= 50225 && sevenBit) line.append(v);
        else if (!CodePage::isAsciiCompatible(cp) || isWideCodePage(cp))
            encodeStructuredValue(false, vData, v.size(), &utf8Charset(), line, log, s1, s2, s3, s4);
        else
            utf8QWords();
        return;
    }
    // The value is always laid out on its UTF-8 text, so that every ';', '"', '\\',
    // ',' or '<' it finds is that character and never the second byte of a
    // double-byte character (Shift_JIS, Big5 and Johab have such bytes); each stretch
    // that becomes encoded words is converted to the label's charset on its own
    // (appendEncoding). `converts` tells whether the whole value converts cleanly.
    auto converts = [&](int toCp) {
        DataBuffer scratch;
        return conv.EncConvert(CodePage::Utf8, toCp, v.data(), v.size(), scratch, quiet);
    };
    if (isWideCodePage(cp)) {
        const _zkCharset* label = sevenBit || converts(cp) ? charset : &utf8Charset();
        encodeStructuredValue(false, vData, v.size(), label, line, log, s1, s2, s3, s4);
        return;
    }
    if (cp == CodePage::UsAscii) {
        if (sevenBit) foldUsAsciiValue(line, isUsAsciiSpecialName(m_name.view()), log, v);
        else encodeStructuredValue(false, vData, v.size(), &utf8Charset(), line, log, s1, s2, s3, s4);
        return;
    }
    if (cp == CodePage::Utf8) {
        encodeStructuredValue(false, vData, v.size(), charset, line, log, s1, s2, s3, s4);
        return;
    }
    static const _zkCharset noCharset;
    const _zkCharset* label = charset ? charset : &noCharset;
    if (cp == 0 || sevenBit || converts(cp)) {
        encodeStructuredValue(true, vData, v.size(), label, line, log, s1, s2, s3, s4);
        return;
    }
    if ((cp == CodePage::Latin1 || cp == CodePage::Windows1252) && converts(CodePage::Latin2)) {
        static const _zkCharset latin2Charset(CodePage::Latin2);
        encodeStructuredValue(true, vData, v.size(), &latin2Charset, line, log, s1, s2, s3, s4);
        return;
    }
    utf8QWords();
}

void MimeField::encodeStructuredValue(bool useQ, const unsigned char* data, size_t n, const _zkCharset* label,
                                      StringBuffer& line, LogBase& log, StringBuffer& current,
                                      StringBuffer& pending, StringBuffer& valueBuf, StringBuffer& scratch) {
    if (!data || n == 0) return;
    current.setString(line);
    line.clear();
    auto commit = [&]() {
        if (line.isEmpty()) {
            line.append(current);
            return;
        }
        trimEnd(line);
        line.append("\r\n\t");
        size_t k = 0;
        while (k < current.getSize() && current.charAt(k) == '\t') ++k;
        line.append(current.view().substr(k));
    };

    const std::string_view all(reinterpret_cast<const char*>(data), n);
    const bool exempt = isStructuredExemptName(m_name.view());
    const size_t semi = all.find(';');
    if (exempt || semi == std::string_view::npos) {
        encodeWords(useQ, false, exempt, data, n, label, current, log, scratch);
        line.append(current);
        return;
    }
    if (semi > 0) encodeWords(useQ, false, false, data, semi, label, current, log, scratch);
    current.appendChar(';');
    if (semi + 1 == n) {
        line.append(current);
        return;
    }
    if (current.getSize() >= 35) {
        commit();
        current.clear();
    }
    pending.clear();
    encodeParameters(useQ, data + semi + 1, n - semi - 1, label, line, current, pending, log, valueBuf, scratch);
    if (current.getSize() + pending.getSize() <= 64) {
        if (current.lastChar() == ';' && !pending.isEmpty() && pending.charAt(0) != ' ') current.appendChar(' ');
        current.append(pending);
    } else {
        commit();
        current.setString(pending);
    }
    pending.clear();
    if (!current.isEmpty()) commit();
}

void MimeField::encodeParameters(bool useQ, const unsigned char* data, size_t n, const _zkCharset* label,
                                 StringBuffer& line, StringBuffer& current, StringBuffer& pending, LogBase& log,
                                 StringBuffer& valueBuf, StringBuffer& scratch) {
    const std::string_view s(reinterpret_cast<const char*>(data), n);
    size_t pos = 0;
    while (pos < n) {
        size_t k = pos;
        while (k < n && s[k] == ' ') ++k;
        const bool isCharsetParam = s.substr(k).rfind("charset=", 0) == 0;

        size_t delim = s.find_first_of("=;", pos);
        if (delim == std::string_view::npos) {
            pending.append(s.substr(pos));
            return;
        }
        pending.append(s.substr(pos, delim - pos));
        pending.appendChar(s[delim]);

        if (s[delim] == ';') {
            if (delim + 1 == n) return;
            if (pending.getSize() + current.getSize() > 64) {
                if (!line.isEmpty()) {
                    trimEnd(line);
                    line.append("\r\n ");
                }
                line.append(current);
                current.setString(pending);
            } else {
                current.append(pending);
            }
            pending.clear();
            pos = delim + 1;
            continue;
        }

        // The value runs to the next ';' outside double quotes. (The bytes handed in
        // are always in an ASCII-compatible charset: every '"' and ';' is one.)
        size_t vs = delim + 1;
        size_t ve = vs;
        bool inQ = false;
        while (ve < n) {
            char c = s[ve];
            if (inQ && c == '\\' && ve + 1 < n) {
                ve += 2;  // quoted pair
                continue;
            }
            if (c == '"') inQ = !inQ;
            else if (c == ';' && !inQ) break;
            ++ve;
        }
        std::string_view raw = trimView(s.substr(vs, ve - vs));
        std::string unquoted;
        if (!raw.empty() && raw.front() == '"') {
            // A quoted string that makes up the whole value: quoted pairs undone.
            // Anything else that begins with a quote (a stray quote inside, text
            // after the closing one) loses only its outer quotes, so nothing of
            // it is dropped.
            size_t q = 1;
            for (; q < raw.size(); ++q) {
                char c = raw[q];
                if (c == '\\' && q + 1 < raw.size()) c = raw[++q];
                else if (c == '"') break;
                unquoted.push_back(c);
            }
            if (q + 1 == raw.size()) {
                raw = unquoted;
            } else {
                raw.remove_prefix(1);
                if (!raw.empty() && raw.back() == '"') raw.remove_suffix(1);
            }
        } else if (!raw.empty() && raw.back() == '"') {
            raw.remove_suffix(1);
        }
        valueBuf.clear();
        if (!raw.empty())
            encodeWords(useQ, true, false, reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), label,
                        valueBuf, log, scratch);

        const std::string_view written = valueBuf.view();
        bool quote = false;
        bool escape = false;
        if (!isCharsetParam) {
            for (char c : written) {
                if (c == ' ' || c == '\'' || c == '\t' || c == ';' || c == '=' || c == '-' || c == '/' ||
                    c == '(' || c == ')' || c == '.')
                    quote = true;
                // A '"' or '\' in a value is only safe inside quotes, as a quoted pair.
                if (c == '"' || c == '\\') quote = escape = true;
            }
        }
        if (quote) {
            pending.appendChar('"');
            if (escape) {
                for (char c : written) {
                    if (c == '"' || c == '\\') pending.appendChar('\\');
                    pending.appendChar(c);
                }
            } else {
                pending.append(written);
            }
            pending.appendChar('"');
        } else {
            pending.append(written);
        }

        if (ve >= n) return;
        pending.appendChar(';');
        if (ve + 1 == n) return;
        if (pending.getSize() + current.getSize() > 64) {
            if (!line.isEmpty()) {
                trimEnd(line);
                line.append("\r\n\t");
            }
            line.append(current);
            current.setString(pending);
        } else {
            current.append(pending);
        }
        pending.clear();
        pos = ve + 1;
    }
}

void MimeField::appendEncoding(bool useQ, bool commaVariant, std::string_view text, const _zkCharset* label,
                               StringBuffer& out) {
    const int cp = label ? label->getCodePage() : 0;
    const char* name = label ? label->getName() : "";
    // The text is UTF-8; words in another charset carry it converted there (ASCII
    // stays as it is in every charset that labels words).
    DataBuffer converted;
    if (cp != 0 && cp != CodePage::Utf8 && !isSevenBit(text)) {
        EncodingConvert conv;
        LogNull quiet;
        conv.EncConvert(CodePage::Utf8, cp, text.data(), text.size(), converted, quiet);
        text = converted.view();
    }
    if (useQ) encodeRfc2047Q(text.data(), text.size(), cp, name, out, commaVariant);
    else encodeRfc2047B(text.data(), text.size(), cp, name, out);
}

void MimeField::encodeWords(bool useQ, bool isParameter, bool foldAtBlanks, const unsigned char* data, size_t n,
                            const _zkCharset* label, StringBuffer& out, LogBase& log, StringBuffer& scratch) {
    const std::string_view name = m_name.view();
    const bool blankFolding = isBlankFoldingName(name);
    if (blankFolding) foldAtBlanks = true;
    scratch.clear();
    size_t foldMark = out.getSize();
    const int cp = label ? label->getCodePage() : 0;
    const bool addressName = isAddressName(name);
    // Only the address fields are laid out address by address: in any other value
    // (a file name such as "Foto@2x,1.png") an '@' or '<' is just a character.
    const bool splitAddresses = !isParameter && !blankFolding && isAddressFieldName(name);

    const std::string_view all(reinterpret_cast<const char*>(data), n);
    // Every stretch below is a tail of the value; where its last byte of 0x80 or
    // more and its last CR, LF or ESC stand is found once, so that no step reads
    // the rest of the value again.
    size_t lastHigh = std::string_view::npos, lastBreak = std::string_view::npos, lastEsc = std::string_view::npos;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = data[i];
        if (c >= 0x80) lastHigh = i;
        else if (c == '\r' || c == '\n') lastBreak = i;
        else if (c == 0x1B) lastEsc = lastBreak = i;
    }
    auto inTail = [](size_t last, size_t from) { return last != std::string_view::npos && last >= from; };

    if (isVerbatimName(name) && !inTail(lastHigh, 0) && !inTail(lastBreak, 0)) {
        out.append(all);
        return;
    }
    size_t off = 0;
    while (off < n) {
        const std::string_view r = all.substr(off);
        const bool high = inTail(lastHigh, off);
        const bool sevenBit = !high && !inTail(lastBreak, off);
        if (!high && !sevenBit && cp == CodePage::Utf8 && !inTail(lastEsc, off)) useQ = true;

        if (sevenBit) {
            // A parameter value is never folded inside: the blank a fold brings
            // would become part of the value (a file name with ';' would come
            // back with a blank in it).
            if (out.getSize() + r.size() <= 65 || isParameter) {
                out.append(r);
            } else {
                std::string_view text = r;
                if (addressName && out.endsWith("\r\n\t")) text = trimView(text);
                foldPlainText(out, foldAtBlanks, text, log);
            }
            return;
        }

        // Address split: the first ',' after an at sign, or the first '<', ends the
        // scan; what the scan passed over is taken below, so each byte is read once.
        size_t addrStart = std::string_view::npos;
        size_t comma = 0;
        bool angle = false;
        if (splitAddresses) {
            bool seenAt = false;
            for (size_t i = 0; i < r.size(); ++i) {
                char c = r[i];
                if (c == ',' && seenAt) {
                    addrStart = 0;
                    comma = i;
                    break;
                }
                if (c == '<') {
                    addrStart = i;
                    angle = true;
                    break;
                }
                if (c == '@') seenAt = true;
            }
        }
        if (addrStart == std::string_view::npos || (angle && addrStart + 1 == r.size())) {
            appendEncoding(useQ, splitAddresses, r, label, out);
            return;
        }
        size_t addrEnd;  // one past the address part
        if (angle) {
            size_t gt = r.find('>', addrStart + 1);
            if (gt == std::string_view::npos ||
                r.substr(addrStart, gt - addrStart).find('@') == std::string_view::npos) {
                appendEncoding(useQ, true, r, label, out);
                return;
            }
            addrEnd = gt + 1;
        } else {
            addrEnd = comma + 1;
        }
        if (angle && addrStart > 0 && r[addrStart - 1] == ' ') --addrStart;
        while (addrEnd < r.size() && (r[addrEnd] == ' ' || r[addrEnd] == ',')) ++addrEnd;
        std::string_view display = r.substr(0, addrStart);
        if (display.size() > 2 && display.front() == '"' && display.back() == '"')
            display = display.substr(1, display.size() - 2);
        if (addressName) display = trimView(display);
        // In a display name a ',' would end the mailbox: Q words encode it too.
        if (!display.empty()) appendEncoding(useQ, true, display, label, scratch);
        out.append(scratch);
        scratch.clear();
        // An address with non-ASCII bytes is written as encoded words too: no byte
        // of 0x80 or more ever stands raw in a header line.
        const std::string_view address = r.substr(addrStart, addrEnd - addrStart);
        if (isSevenBit(address)) out.append(address);
        else appendEncoding(useQ, true, address, label, out);
        if (addressName || out.getSize() - foldMark > 40) {
            out.append("\r\n\t");
            foldMark = out.getSize();
        }
        off += addrEnd;
    }
}

void MimeField::foldPlainText(StringBuffer& out, bool foldAtBlanks, std::string_view text, LogBase&) {
    if (out.getSize() + text.size() <= 78) {
        out.append(text);
        return;
    }
    const bool isList = text.size() > 60 && text.find('@') != std::string_view::npos &&
                        text.find(',') != std::string_view::npos;
    size_t col = out.getSize();
    bool inQuotes = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') inQuotes = !inQuotes;
        const bool last = i + 1 == text.size();
        if (!m_noFold && !inQuotes) {
            if (foldAtBlanks) {
                if (c == ' ' && col >= 69 && !last) {
                    out.append("\r\n");
                    out.appendChar(c);
                    col = 0;
                    continue;
                }
            } else if (col >= 21 && ((c == ';' && !last && text[i + 1] != '>') || (isList && c == ','))) {
                out.appendChar(c);
                out.append("\r\n ");
                col = 0;
                continue;
            }
        }
        out.appendChar(c);
        ++col;
    }
}

void MimeField::foldUsAsciiValue(StringBuffer& out, bool special, LogBase& log) {
    foldUsAsciiValue(out, special, log, m_value.view());
}

void MimeField::foldUsAsciiValue(StringBuffer& out, bool special, LogBase&, std::string_view v) {
    if (out.getSize() + v.size() <= 78) {
        out.append(v);
        return;
    }
    int foldBehavior = 4;
    if (!isWhitespaceFoldName(m_name.view()) && v.size() > 60 && v.find('@') != std::string_view::npos &&
        v.find(',') != std::string_view::npos)
        foldBehavior = 1;
    size_t col = out.getSize();
    bool inQuotes = false;
    for (size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (inQuotes && c == '\\' && i + 1 < v.size()) {
            // A quoted pair (\" or \\) stays whole and does not end the quotes.
            out.appendChar(c);
            out.appendChar(v[++i]);
            col += 2;
            continue;
        }
        if (c == '"') inQuotes = !inQuotes;
        const bool last = i + 1 == v.size();
        if (!m_noFold && !inQuotes) {
            if (!special && col >= 21 &&
                ((c == ';' && !last && v[i + 1] != '>') || (foldBehavior == 1 && c == ',' && !last))) {
                out.appendChar(c);
                out.append("\r\n");
                if (!last && (v[i + 1] == ' ' || v[i + 1] == '\t')) {
                    out.appendChar(v[i + 1]);
                    ++i;
                } else {
                    out.appendChar(' ');
                }
                col = 0;
                continue;
            }
            if (special && col >= 69 && c == ' ' && !last) {
                out.append("\r\n");
                out.appendChar(c);
                col = 0;
                continue;
            }
            if (foldBehavior == 4 && col >= 61 && (c == ' ' || c == '\t') && !last) {
                out.append("\r\n");
                out.appendChar(c);
                col = 0;
                continue;
            }
        }
        out.appendChar(c);
        ++col;
    }
}
