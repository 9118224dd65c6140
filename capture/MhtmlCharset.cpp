// Two small decisions about a page text: is it an XML document, and which code page
// is it in when neither the server nor the page said.
#include "capture/Mhtml.h"

#include <string>
#include <vector>

#include "capture/HtmlHelpers.h"
#include "log/LogBase.h"
#include "platform/AsciiCase.h"
#include "platform/Charset.h"
#include "platform/DataBuffer.h"

bool Mhtml::isXmlDocument(const StringBuffer& html) {
    const std::string& s = html.str();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
    if (s.compare(i, 6, "<?xml ") != 0) return false;
    return s.find("<!DOCTYPE html") == std::string::npos;
}

namespace {

// A byte C2 or C3 followed by a byte of 0x80 or more: what a Latin-1 letter looks
// like once encoded as UTF-8.
bool hasUtf8LookAlike(std::string_view s) {
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        unsigned char c = (unsigned char)s[i];
        if ((c == 0xC2 || c == 0xC3) && (unsigned char)s[i + 1] >= 0x80) return true;
    }
    return false;
}

bool hasNonAscii(std::string_view s) {
    for (char c : s)
        if ((unsigned char)c >= 0x80) return true;
    return false;
}

// Converts every piece from UTF-8 to the code page; all or nothing.
bool reencodeAll(const std::vector<StringBuffer*>& pieces, int toCodePage, LogBase& log) {
    EncodingConvert conv;
    std::vector<StringBuffer> converted(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (!conv.fromUtf8(toCodePage, pieces[i]->view(), converted[i], log)) return false;
    }
    for (size_t i = 0; i < pieces.size(); ++i) pieces[i]->takeString(converted[i]);
    return true;
}

}  // namespace

int Mhtml::guessCodePage(StringBuffer& text, LogBase& log, ExtPtrArray<StringBuffer>* alsoReencode1,
                         ExtPtrArray<StringBuffer>* alsoReencode2) {
    // The page text and the pieces set aside from it are one document: decide on all
    // of them together, and re-encode all of them alike.
    std::vector<StringBuffer*> pieces{&text};
    for (ExtPtrArray<StringBuffer>* list : {alsoReencode1, alsoReencode2}) {
        if (!list) continue;
        for (size_t i = 0; i < list->getSize(); ++i) pieces.push_back(list->elementAt(i));
    }
    std::string joined;
    std::string_view whole = text.view();
    if (pieces.size() > 1) {
        size_t total = 0;
        for (StringBuffer* p : pieces) total += p->getSize();
        joined.reserve(total);
        for (StringBuffer* p : pieces) joined.append(p->str());
        whole = joined;
    }

    if (EncodingConvert::convertsCleanly(CodePage::Latin1, whole.data(), whole.size())) {
        if (!hasUtf8LookAlike(whole)) {
            // Undeclared UTF-8 with no Latin-1 look-alike (Cyrillic, CJK, ...): taking it
            // for ISO-8859-1 would turn every letter into two wrong ones.
            if (hasNonAscii(whole) && EncodingConvert::isValidUtf8(whole.data(), whole.size()))
                return CodePage::Utf8;
            return CodePage::Latin1;
        }
        if (reencodeAll(pieces, CodePage::Latin1, log)) return CodePage::Latin1;
        if (reencodeAll(pieces, CodePage::Windows1252, log)) return CodePage::Windows1252;
        return CodePage::Utf8;
    }

    struct Trial { int from; int answer; };
    static const Trial trials[] = {
        {65001, 65001}, {28592, 28592}, {932, 932},     {936, 936},     {949, 949},    {950, 950},
        {28598, 28598}, {28599, 28599}, {28595, 28595}, {28594, 28594}, {1200, 1200},
    };
    for (const Trial& t : trials)
        if (EncodingConvert::convertsCleanly(t.from, whole.data(), whole.size())) return t.answer;
    return CodePage::Utf8;
}

namespace {

constexpr unsigned char kUtf16BeMark[2] = {0xFE, 0xFF};
constexpr unsigned char kUtf16LeMark[2] = {0xFF, 0xFE};
// How much of a body is looked at to tell its byte order and read its meta tag.
constexpr size_t kUtf16Sniff = 4096;

// The byte order a UTF-16 name gives: 1201 or 1200, or 0 for a name that leaves it
// open ("utf-16", "unicode") or is no UTF-16 name at all.
int utf16OrderOfName(std::string_view name, bool& isUtf16) {
    const int cp = CodePage::fromName(name);
    isUtf16 = cp == CodePage::Utf16LE || cp == CodePage::Utf16BE;
    if (cp == CodePage::Utf16BE) return cp;
    if (ascii::equalsNoCase(name, "utf-16le") || ascii::equalsNoCase(name, "utf16le")) return CodePage::Utf16LE;
    return 0;
}

}  // namespace

int Mhtml::utf16CodePageOfBody(const DataBuffer& body, std::string_view responseCharset) {
    if (body.getSize() >= 2 && body.beginsWith(kUtf16BeMark, 2)) return CodePage::Utf16BE;
    if (body.getSize() >= 2 && body.beginsWith(kUtf16LeMark, 2)) return CodePage::Utf16LE;

    // Without a mark, ASCII markup in UTF-16 has a NUL in every other byte: at even
    // positions for big-endian, at odd ones for little-endian.
    std::string_view head = body.view().substr(0, kUtf16Sniff);
    size_t nulEven = 0, nulOdd = 0;
    for (size_t i = 0; i < head.size(); ++i)
        if (head[i] == '\0') ++(i % 2 ? nulOdd : nulEven);
    if (nulEven == 0 && nulOdd == 0) return 0;
    const int byPattern = nulEven > nulOdd ? CodePage::Utf16BE : CodePage::Utf16LE;

    bool declared = false;
    int order = utf16OrderOfName(responseCharset, declared);
    if (!declared && responseCharset.empty()) {
        // The page's own meta tag, read from the bytes that are not NUL.
        std::string ascii;
        ascii.reserve(head.size() / 2 + 1);
        for (size_t i = byPattern == CodePage::Utf16BE ? 1 : 0; i < head.size(); i += 2) ascii.push_back(head[i]);
        StringBuffer label;
        if (firstMetaCharsetLabel(ascii, label)) order = utf16OrderOfName(label.view(), declared);
    }
    if (!declared) return 0;
    return order ? order : byPattern;
}

void Mhtml::utf16PageToUtf8(const DataBuffer& body, int codePage, StringBuffer& text, LogBase& log) {
    const unsigned char* mark = codePage == CodePage::Utf16BE ? kUtf16BeMark : kUtf16LeMark;
    const size_t skip = body.getSize() >= 2 && body.beginsWith(mark, 2) ? 2 : 0;
    DataBuffer utf8;
    EncodingConvert conv;
    conv.EncConvert(codePage, CodePage::Utf8, body.getData() + skip, body.getSize() - skip, utf8, log);
    std::string_view v = utf8.view();
    while (!v.empty() && v.back() == '\0') v.remove_suffix(1);
    text.setString(v);
    // The page now says what it is in: its declarations of UTF-16 go, and one for
    // UTF-8 is added where none is left.
    if (removeOtherCharsetDeclarations(text, CodePage::Utf8) == 0) addCharsetMetaTag(text, "utf-8", log);
}
