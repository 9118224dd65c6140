// Two small decisions about a page text: is it an XML document, and which code page
// is it in when neither the server nor the page said.
#include "capture/Mhtml.h"

#include <algorithm>
#include <string>
#include <vector>

#include "capture/CaptureLimits.h"
#include "html/CharsetDeclarations.h"
#include "html/HtmlSkeleton.h"
#include "log/LogBase.h"
#include "base/AsciiCase.h"
#include "text/Charset.h"
#include "text/CharsetDetector.h"
#include "base/DataBuffer.h"

bool Mhtml::isXmlDocument(const StringBuffer& html) {
    const std::string& s = html.str();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    if (s.compare(i, 6, "<?xml ") != 0) return false;
    return s.find("<!DOCTYPE html") == std::string::npos;
}

namespace {

bool isHighByte(char c) { return (unsigned char)c >= 0x80; }

// Where the text stops being plain ASCII: a byte of 0x80 or more, or ESC, which the
// ISO-2022 charsets put before the letters they write in 7-bit bytes.
bool endsAscii(char c) { return isHighByte(c) || c == 0x1B; }

}  // namespace

int Mhtml::guessCodePage(StringBuffer& text, LogBase& log, const std::vector<std::string_view>& alsoSeen) {
    // The page text and the pieces set aside from it are one document: the charset
    // is decided on all of them together, read one after the other where they lie
    // (each piece begins and ends between tags, so no character spans two). Nothing
    // is re-encoded: the answer names the charset the bytes are in.
    std::vector<std::string_view> pieces;
    pieces.reserve(alsoSeen.size() + 1);
    pieces.push_back(text.view());
    pieces.insert(pieces.end(), alsoSeen.begin(), alsoSeen.end());

    // Plain ASCII reads the same in every charset the answer could name.
    size_t firstPiece = 0, first = std::string_view::npos;
    for (; firstPiece < pieces.size(); ++firstPiece) {
        const std::string_view p = pieces[firstPiece];
        const auto at = std::find_if(p.begin(), p.end(), endsAscii);
        if (at != p.end()) {
            first = size_t(at - p.begin());
            break;
        }
    }
    if (first == std::string_view::npos) return CodePage::Latin1;
    // Text that is valid UTF-8 and not 7-bit is UTF-8: other charsets make such byte
    // sequences only by rare accident.
    bool high = false, utf8 = true;
    for (size_t i = firstPiece; i < pieces.size() && utf8; ++i) {
        const std::string_view p = i == firstPiece ? pieces[i].substr(first) : pieces[i];
        if (!high) high = std::any_of(p.begin(), p.end(), isHighByte);
        utf8 = EncodingConvert::isValidUtf8(p.data(), p.size());
    }
    if (high && utf8) return CodePage::Utf8;

    // Otherwise the detector decides from the bytes after the ASCII head (which tells
    // it nothing), taking its best answer whatever its confidence.
    std::string sample;
    for (size_t i = firstPiece; i < pieces.size() && sample.size() < capturelimits::kMaxCharsetSampleBytes; ++i) {
        const std::string_view p = i == firstPiece ? pieces[i].substr(first) : pieces[i];
        sample.append(p.substr(0, capturelimits::kMaxCharsetSampleBytes - sample.size()));
    }
    const CharsetDetector::Guess guess = CharsetDetector::detect(sample.data(), sample.size());
    if (log.m_verboseCharset) {
        log.logDataLong("detectedCodePage", guess.codePage);
        log.logDataLong("detectionConfidence", guess.confidence);
    }
    // (UTF-16 or UTF-32 cannot be the charset of a text read as 8-bit bytes.)
    if (guess.codePage && !CodePage::isWide(guess.codePage)) return guess.codePage;
    // No answer: what browsers take for a page that says nothing.
    return CodePage::Windows1252;
}

namespace {

// How much of a body is looked at to tell its byte order and read its meta tag.
constexpr size_t kWideSniff = 4096;

bool isUtf16(int cp) { return cp == CodePage::Utf16LE || cp == CodePage::Utf16BE; }
bool isUtf32(int cp) { return cp == CodePage::Utf32LE || cp == CodePage::Utf32BE; }

// The code page a byte-order mark at the start of the body names, and the mark's
// length; 0 when there is none. The UTF-32 marks come first: the little-endian one
// begins with the UTF-16 one.
int codePageOfMark(std::string_view b, size_t& markLen) {
    auto starts = [&](const char* m, size_t n) { return b.size() >= n && b.compare(0, n, m, n) == 0; };
    markLen = 4;
    if (starts("\x00\x00\xFE\xFF", 4)) return CodePage::Utf32BE;
    if (starts("\xFF\xFE\x00\x00", 4)) return CodePage::Utf32LE;
    markLen = 2;
    if (starts("\xFE\xFF", 2)) return CodePage::Utf16BE;
    if (starts("\xFF\xFE", 2)) return CodePage::Utf16LE;
    markLen = 0;
    return 0;
}

// A name that states the byte order ("utf-16le", "utf-32be", ...), as opposed to
// one that leaves it open ("utf-16", "unicode", "utf-32").
bool namesByteOrder(std::string_view name, int cp) {
    if (cp == CodePage::Utf16BE || cp == CodePage::Utf32BE) return true;
    for (const char* n : {"utf-16le", "utf16le", "utf-32le"})
        if (ascii::equalsNoCase(name, n)) return true;
    return false;
}

}  // namespace

int Mhtml::wideCodePageOfBody(std::string_view body, std::string_view responseCharset) {
    size_t markLen = 0;
    if (const int byMark = codePageOfMark(body, markLen)) return byMark;

    // Without a mark, ASCII markup in UTF-16 has a NUL in every other byte (at even
    // positions for big-endian, at odd ones for little-endian); in UTF-32, three NULs
    // in every four bytes (the first three for big-endian, the last three for
    // little-endian).
    std::string_view head = body.substr(0, kWideSniff);
    size_t nulAt[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < head.size(); ++i)
        if (head[i] == '\0') ++nulAt[i % 4];
    if (nulAt[0] + nulAt[1] + nulAt[2] + nulAt[3] == 0) return 0;

    // A declaration must say the page is UTF-16 or UTF-32: the response's charset,
    // else the page's own meta tag, read from the bytes that are not NUL.
    std::string label(responseCharset);
    if (label.empty()) {
        std::string ascii;
        ascii.reserve(head.size() / 2 + 1);
        for (char c : head)
            if (c != '\0') ascii.push_back(c);
        StringBuffer meta;
        if (firstMetaCharsetLabel(ascii, meta)) label = meta.str();
    }
    const int declared = CodePage::fromName(label);
    if (isUtf16(declared)) {
        if (namesByteOrder(label, declared)) return declared;
        return nulAt[0] + nulAt[2] > nulAt[1] + nulAt[3] ? CodePage::Utf16BE : CodePage::Utf16LE;
    }
    if (isUtf32(declared)) {
        if (namesByteOrder(label, declared)) return declared;
        return nulAt[0] > nulAt[3] ? CodePage::Utf32BE : CodePage::Utf32LE;
    }
    return 0;
}

void Mhtml::widePageToUtf8(std::string_view body, int codePage, StringBuffer& text, LogBase& log) {
    size_t markLen = 0;
    const size_t skip = codePageOfMark(body, markLen) == codePage ? markLen : 0;
    DataBuffer utf8;
    EncodingConvert conv;
    conv.EncConvert(codePage, CodePage::Utf8, body.data() + skip, body.size() - skip, utf8, log);
    std::string_view v = utf8.view();
    while (!v.empty() && v.back() == '\0') v.remove_suffix(1);
    text.setString(v);
    // The page now says what it is in: its declarations of UTF-16 or UTF-32 go, and
    // one for UTF-8 is added where none is left.
    if (removeOtherCharsetDeclarations(text, CodePage::Utf8) == 0) addCharsetMetaTag(text, "utf-8", log);
}
