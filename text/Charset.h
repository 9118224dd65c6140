// Charsets and charset conversion.
//
// Charsets are named by their Windows code page numbers throughout the system
// (65001 UTF-8, 1200 UTF-16LE, 28591 ISO-8859-1, ...). `_zkCharset` is the record a
// part or a page keeps: a code page (0 = none) and the charset's canonical lower-case
// name. `EncodingConvert` converts bytes between two code pages over glibc iconv.
//
// Conversion contract (every function below that converts):
//   - The converted bytes are APPENDED to `out`; `out` is never cleared.
//   - A byte sequence that is invalid in the source charset becomes U+FFFD; a
//     character the target charset cannot represent becomes '?' (encoded in the
//     target charset, so a stateful target such as iso-2022-jp stays well formed).
//     The conversion then goes on to the end of the input: nothing is ever truncated.
//   - The result is true only when every character converted exactly; any
//     substitution makes it false (callers that test for failure, such as the charset
//     guess, see it; callers that don't still get the whole text).
//   - An unknown code page (or 0) on either side: the input is appended unchanged
//     and the result is false.
//   - Equal code pages: the input is appended unchanged and the result is true.
//   - The single-byte Windows code pages (874, 1250-1258) decode the bytes that
//     have no character assigned as U+0080..U+009F, as the Windows converter does.
//   - The log is written only when its charset flag is on (contexts and details).
//
// The "ANSI" code page on this platform is UTF-8.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class DataBuffer;
class StringBuffer;
class LogBase;

namespace CodePage {
constexpr int None = 0;
constexpr int Utf8 = 65001;
constexpr int Utf7 = 65000;
constexpr int Utf16LE = 1200;
constexpr int Utf16BE = 1201;
constexpr int Utf32LE = 12000;
constexpr int Utf32BE = 12001;
constexpr int UsAscii = 20127;
constexpr int Latin1 = 28591;
constexpr int Latin2 = 28592;
constexpr int Windows1252 = 1252;
constexpr int Iso2022Jp = 50220;
constexpr int Ansi = 65001;  // the system's "ANSI" code page

// Code page for a charset name or alias (ASCII case ignored, surrounding blanks and
// quotes ignored); 0 when the name is unknown.
int fromName(std::string_view name);
// Canonical lower-case name of a code page ("utf-8", "windows-1252", ...);
// nullptr when the code page is unknown.
const char* canonicalName(int codePage);
// True when the code page is in the table (and so can be converted).
bool isKnown(int codePage);
// True for a code page of the table whose 7-bit text is the same bytes as in ASCII,
// with no shift state: false for UTF-16/32 (either order), UTF-7 and ISO-2022-*.
// Text in any other charset must never stand as plain text in a header line.
bool isAsciiCompatible(int codePage);
// True for UTF-16 and UTF-32, either order: two or four bytes a character, so text in
// them is never read as 8-bit bytes.
bool isWide(int codePage);
// True when an RFC 2047 encoded word may be labelled with this charset: it is ASCII
// compatible, a word of it decodes on its own, and common readers know its name.
bool labelsEncodedWords(int codePage);
}  // namespace CodePage

// A charset record: code page (0 for none) and canonical name ("" for none). The page,
// each MIME part and each converted text carry one, so that a label written out and
// the bytes it labels always come from the same record.
class _zkCharset {
public:
    _zkCharset() = default;
    explicit _zkCharset(int codePage) { setByCodePage(codePage); }

    // Sets from a charset name or alias. Unknown names leave the record empty
    // (code page 0) and answer false.
    bool setByName(std::string_view name);
    // Sets from a code page number. Unknown code pages (and 0) leave the record
    // empty and answer false.
    bool setByCodePage(int codePage);
    void clear() { m_codePage = 0; m_name.clear(); }

    int getCodePage() const { return m_codePage; }
    const char* getName() const { return m_name.c_str(); }
    bool hasCodePage() const { return m_codePage != 0; }
    bool isUtf8() const { return m_codePage == CodePage::Utf8; }

    bool operator==(const _zkCharset& o) const { return m_codePage == o.m_codePage; }
    bool operator!=(const _zkCharset& o) const { return m_codePage != o.m_codePage; }

private:
    int m_codePage = 0;
    std::string m_name;
};

class EncodingConvert {
public:
    // Converts n bytes at `in` from one code page to another, appending to `out`.
    // See the contract at the top of this file.
    bool EncConvert(int fromCodePage, int toCodePage, const void* in, size_t n,
                    DataBuffer& out, LogBase& log);
    bool convert(int fromCodePage, int toCodePage, const void* in, size_t n,
                 DataBuffer& out, LogBase& log) {
        return EncConvert(fromCodePage, toCodePage, in, n, out, log);
    }

    // Helpers over EncConvert with the same contract.
    bool toUtf8(int fromCodePage, const void* in, size_t n, DataBuffer& out, LogBase& log);
    bool fromUtf8(int toCodePage, const void* in, size_t n, DataBuffer& out, LogBase& log);
    bool toUtf8(int fromCodePage, const void* in, size_t n, StringBuffer& out, LogBase& log);
    bool fromUtf8(int toCodePage, std::string_view utf8, StringBuffer& out, LogBase& log);

    // True when the bytes convert from the code page without any substitution
    // (nothing is kept).
    static bool convertsCleanly(int fromCodePage, const void* in, size_t n);
    // True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
    static bool isValidUtf8(const void* in, size_t n);
    // Marks where the characters of text in the code page begin: `starts` gets n + 1
    // entries, starts[i] true when a character begins at byte i, and starts[n] true.
    // A byte that does not decode is a character of its own; an unknown code page
    // makes every byte one. Time linear in n.
    static void markCharStarts(int codePage, const void* in, size_t n, std::vector<bool>& starts);
};
