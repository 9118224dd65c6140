/*
 * Maps charset names to code pages and converts bytes between code pages by way of UTF-32. Names
 * and numbers are resolved through two constant tables, and _zkCharset keeps the result of such a
 * lookup. EncConvert decodes the source to native UTF-32 with one iconv descriptor and hands the
 * code points to an Encoder, which puts '?' for what the target cannot hold; the other converting
 * helpers go through EncConvert. The decoder has to be flushed before the encoder is finished,
 * since the flush can still yield characters. The code point buffer is shared by calls on the same
 * thread.
 */
#include "text/Charset.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>

#include "log/LogBase.h"
#include "base/AsciiCase.h"
#include "base/DataBuffer.h"
#include "base/StringBuffer.h"

namespace {

// The two names can differ: 932 is shift_jis to callers but is converted as CP932. Two rows may
// also share an iconv name, as 28598 and 38598 do, and still keep separate canonical names.
struct CodePageEntry {
    int codePage;
    const char* name;   // canonical, lower case
    const char* iconv;  // glibc iconv name
};

// Canonical names are the ones the archive writes in charset parameters and
// encoded words.
const CodePageEntry kCodePages[] = {
    {65001, "utf-8", "UTF-8"},
    {65000, "utf-7", "UTF-7"},
    {1200, "utf-16le", "UTF-16LE"},
    {1201, "utf-16be", "UTF-16BE"},
    {12000, "utf-32", "UTF-32LE"},
    {12001, "utf-32be", "UTF-32BE"},
    {20127, "us-ascii", "ANSI_X3.4-1968"},
    {28591, "iso-8859-1", "ISO-8859-1"},
    {28592, "iso-8859-2", "ISO-8859-2"},
    {28593, "iso-8859-3", "ISO-8859-3"},
    {28594, "iso-8859-4", "ISO-8859-4"},
    {28595, "iso-8859-5", "ISO-8859-5"},
    {28596, "iso-8859-6", "ISO-8859-6"},
    {28597, "iso-8859-7", "ISO-8859-7"},
    {28598, "iso-8859-8", "ISO-8859-8"},
    {28599, "iso-8859-9", "ISO-8859-9"},
    {28603, "iso-8859-13", "ISO-8859-13"},
    {28605, "iso-8859-15", "ISO-8859-15"},
    {38598, "iso-8859-8-i", "ISO-8859-8"},
    {1250, "windows-1250", "CP1250"},
    {1251, "windows-1251", "CP1251"},
    {1252, "windows-1252", "CP1252"},
    {1253, "windows-1253", "CP1253"},
    {1254, "windows-1254", "CP1254"},
    {1255, "windows-1255", "CP1255"},
    {1256, "windows-1256", "CP1256"},
    {1257, "windows-1257", "CP1257"},
    {1258, "windows-1258", "CP1258"},
    {874, "windows-874", "CP874"},
    {932, "shift_jis", "CP932"},
    {936, "gb2312", "CP936"},
    {949, "ks_c_5601-1987", "CP949"},
    {950, "big5", "CP950"},
    {1361, "johab", "JOHAB"},
    {50220, "iso-2022-jp", "ISO-2022-JP"},
    {50221, "csiso2022jp", "ISO-2022-JP"},
    {50222, "iso-2022-jp-2", "ISO-2022-JP-2"},
    {50225, "iso-2022-kr", "ISO-2022-KR"},
    {50227, "iso-2022-cn", "ISO-2022-CN"},
    {51932, "euc-jp", "EUC-JP"},
    {51936, "euc-cn", "EUC-CN"},
    {54936, "gb18030", "GB18030"},
    {20866, "koi8-r", "KOI8-R"},
    {21866, "koi8-u", "KOI8-U"},
    {10000, "macintosh", "MACINTOSH"},
    {437, "ibm437", "IBM437"},
    {850, "ibm850", "IBM850"},
    {866, "cp866", "CP866"},
    {20932, "euc-jp-ms", "EUC-JP-MS"},
};

struct AliasEntry {
    const char* alias;  // lower case
    int codePage;
};

// fromName returns these numbers without looking them up again, so each must have a row in
// kCodePages. An alias is compared with a name already in lower case, so one written with a
// capital would not match.
const AliasEntry kAliases[] = {
    {"utf8", 65001}, {"unicode-1-1-utf-8", 65001}, {"x-unicode20utf8", 65001},
    {"unicode-2-0-utf-8", 65001},
    {"utf7", 65000}, {"unicode-1-1-utf-7", 65000}, {"x-unicode2-0-utf-7", 65000},
    {"utf-16", 1200}, {"utf16", 1200}, {"unicode", 1200}, {"ucs-2", 1200}, {"utf16le", 1200},
    {"unicodefffe", 1201}, {"utf16be", 1201},
    {"utf-32le", 12000}, {"utf32", 12000},
    {"ascii", 20127}, {"ansi_x3.4-1968", 20127}, {"ansi_x3.4-1986", 20127}, {"us", 20127},
    {"iso646-us", 20127}, {"iso-ir-6", 20127}, {"cp367", 20127}, {"ibm367", 20127},
    {"csascii", 20127},
    {"latin1", 28591}, {"latin-1", 28591}, {"l1", 28591}, {"iso8859-1", 28591},
    {"iso_8859-1", 28591}, {"iso_8859-1:1987", 28591}, {"iso-ir-100", 28591},
    {"cp819", 28591}, {"ibm819", 28591}, {"csisolatin1", 28591}, {"iso8859_1", 28591},
    {"latin2", 28592}, {"l2", 28592}, {"iso8859-2", 28592}, {"iso_8859-2", 28592},
    {"csisolatin2", 28592},
    {"latin3", 28593}, {"iso8859-3", 28593}, {"iso_8859-3", 28593},
    {"latin4", 28594}, {"iso8859-4", 28594}, {"iso_8859-4", 28594},
    {"cyrillic", 28595}, {"iso8859-5", 28595}, {"iso_8859-5", 28595},
    {"arabic", 28596}, {"iso8859-6", 28596}, {"iso_8859-6", 28596},
    {"greek", 28597}, {"iso8859-7", 28597}, {"iso_8859-7", 28597},
    {"hebrew", 28598}, {"iso8859-8", 28598}, {"iso_8859-8", 28598}, {"visual", 28598},
    {"latin5", 28599}, {"iso8859-9", 28599}, {"iso_8859-9", 28599},
    {"iso8859-13", 28603}, {"iso_8859-13", 28603},
    {"latin-9", 28605}, {"latin9", 28605}, {"l9", 28605}, {"iso8859-15", 28605},
    {"iso_8859-15", 28605},
    {"logical", 38598},
    {"cp1250", 1250}, {"x-cp1250", 1250}, {"cp1251", 1251}, {"x-cp1251", 1251},
    {"cp1252", 1252}, {"x-cp1252", 1252}, {"cp1253", 1253}, {"cp1254", 1254},
    {"cp1255", 1255}, {"cp1256", 1256}, {"cp1257", 1257}, {"cp1258", 1258},
    {"cp874", 874}, {"tis-620", 874}, {"x-windows-874", 874},
    {"shift-jis", 932}, {"sjis", 932}, {"x-sjis", 932}, {"cp932", 932}, {"ms_kanji", 932},
    {"windows-31j", 932}, {"csshiftjis", 932}, {"x-ms-cp932", 932},
    {"gbk", 936}, {"cp936", 936}, {"x-gbk", 936}, {"csgb2312", 936}, {"gb_2312-80", 936},
    {"chinese", 936}, {"ms936", 936}, {"windows-936", 936},
    {"euc-kr", 949}, {"ks_c_5601", 949}, {"ks_c_5601-1989", 949}, {"ksc_5601", 949},
    {"ksc5601", 949}, {"korean", 949}, {"cp949", 949}, {"uhc", 949}, {"csksc56011987", 949},
    {"windows-949", 949}, {"cseuckr", 949},
    {"cp950", 950}, {"big5", 950}, {"x-x-big5", 950}, {"csbig5", 950}, {"cn-big5", 950},
    {"iso-2022-jp-1", 50221}, {"x-cp50220", 50220}, {"x-cp50221", 50221},
    {"iso-2022-kr-7", 50225}, {"csiso2022kr", 50225},
    {"x-euc-jp", 51932}, {"eucjp", 51932}, {"x-euc", 51932}, {"cseucpkdfmtjapanese", 51932},
    {"x-euc-cn", 51936}, {"euccn", 51936},
    {"gb-18030", 54936},
    {"koi8", 20866}, {"koi8r", 20866}, {"cskoi8r", 20866}, {"koi", 20866},
    {"koi8u", 21866}, {"koi8-ru", 21866},
    {"mac", 10000}, {"x-mac-roman", 10000}, {"macroman", 10000},
    {"cp437", 437}, {"437", 437}, {"cp850", 850}, {"ibm866", 866}, {"866", 866},
};

const CodePageEntry* findEntry(int codePage) {
    if (codePage <= 0) return nullptr;
    for (const auto& e : kCodePages)
        if (e.codePage == codePage) return &e;
    return nullptr;
}

bool isWindowsSingleByte(int cp) { return cp == 874 || (cp >= 1250 && cp <= 1258); }

// Charsets whose 7-bit text is not plain ASCII bytes: two or four bytes per
// character, or shift states (UTF-7's '+', the escapes and SO/SI of ISO-2022).
bool isAsciiIncompatible(int cp) {
    // The ISO-2022 pages belong here though their bytes are 7-bit: after an escape the same bytes
    // stand for other characters, so a plain ASCII scan would misread them.
    switch (cp) {
    case 65000: case 1200: case 1201: case 12000: case 12001:
    case 50220: case 50221: case 50222: case 50225: case 50227:
        return true;
    default:
        return false;
    }
}

// Names that common mail readers do not know as the charset of an encoded word.
bool isNameUnknownToReaders(int cp) { return cp == 874 || cp == 38598 || cp == 20932 || cp == 50227; }

// The byte order is named because plain "UTF-32" makes iconv write a byte order mark, and because
// the code points are read and written as uint32_t in memory.
const char* kUtf32Native =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    "UTF-32BE";
#else
    "UTF-32LE";
#endif

// Owns one conversion descriptor. Copying is disabled since two owners would close it twice. A
// failed iconv_open leaves -1 in m_cd, so ok() has to be tested before get() is used.
class Iconv {
public:
    Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(m_cd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
};

// Encodes code points into the target charset, substituting '?' for what the
// target cannot hold.
class Encoder {
public:
    // Owns neither the descriptor nor out, so both must outlive the encoder. The descriptor must
    // read native UTF-32.
    Encoder(iconv_t cd, DataBuffer& out) : m_cd(cd), m_out(out) {}

    // iconv is handed a few code points at a time. After a character that the
    // target cannot hold, glibc's conversion goes over everything it was handed in
    // that call once more to find where it stopped, so one call over a long run of
    // text would cost time in proportion to the run for every such character.
    void put(const uint32_t* cps, size_t count) {
        constexpr size_t kBatch = 64;
        while (count > 0) {
            const size_t k = count < kBatch ? count : kBatch;
            putBatch(cps, k);
            cps += k;
            count -= k;
        }
    }
    // Call once after the last put. A null input makes iconv write what returns the target to its
    // initial state, such as ESC ( B when iso-2022-jp text ends in Japanese; without it the output
    // would end in a shifted state.
    void finish() {
        char* o = m_buf;
        size_t oLeft = sizeof m_buf;
        iconv(m_cd, nullptr, nullptr, &o, &oLeft);
        m_out.append(m_buf, sizeof m_buf - oLeft);
    }
    bool clean() const { return m_clean; }

private:
    void putBatch(const uint32_t* cps, size_t count) {
        char* inp = reinterpret_cast<char*>(const_cast<uint32_t*>(cps));
        size_t inLeft = count * 4;
        while (inLeft > 0) {
            char* o = m_buf;
            size_t oLeft = sizeof m_buf;
            size_t r = iconv(m_cd, &inp, &inLeft, &o, &oLeft);
            m_out.append(m_buf, sizeof m_buf - oLeft);
            if (r != static_cast<size_t>(-1)) break;
            if (errno == E2BIG) continue;
            // Not representable in the target (or a lone surrogate): '?' instead.
            m_clean = false;
            putQuestionMark();
            // iconv leaves inp at the code point it could not encode. Without this step of 4 bytes
            // the loop would meet the same character again and not end.
            inp += 4;
            inLeft = inLeft >= 4 ? inLeft - 4 : 0;
        }
    }

    // The '?' goes through the same descriptor rather than being appended as a byte, so it comes
    // out right for the target: 3F 00 in UTF-16LE, or after the escape back to ASCII when
    // iso-2022-jp is in a Japanese shift state.
    void putQuestionMark() {
        uint32_t q = '?';
        char* inp = reinterpret_cast<char*>(&q);
        size_t inLeft = 4;
        char tmp[64];
        char* o = tmp;
        size_t oLeft = sizeof tmp;
        if (iconv(m_cd, &inp, &inLeft, &o, &oLeft) != static_cast<size_t>(-1))
            m_out.append(tmp, sizeof tmp - oLeft);
    }

    iconv_t m_cd;
    DataBuffer& m_out;
    bool m_clean = true;
    char m_buf[4096];
};

// Trims blanks and quotes in any mix from both ends and lowers ASCII letters, so "UTF-8" with its
// quotes gives utf-8. A name made up of nothing else gives an empty string, which fromName turns
// into 0.
std::string normaliseName(std::string_view name) {
    size_t b = 0, e = name.size();
    auto skip = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\''; };
    while (b < e && skip(name[b])) ++b;
    while (e > b && skip(name[e - 1])) --e;
    std::string s(name.substr(b, e - b));
    for (char& c : s) c = ascii::toLower(c);
    return s;
}

}  // namespace

namespace CodePage {

// Tries canonical names, then aliases, then a number after a known prefix. The aliases come before
// the number so that cp819, whose number has no row, still gives 28591.
int fromName(std::string_view name) {
    std::string n = normaliseName(name);
    if (n.empty()) return 0;
    for (const auto& e : kCodePages)
        if (n == e.name) return e.codePage;
    for (const auto& a : kAliases)
        if (n == a.alias) return a.codePage;
    // "windows-NNNN" / "cpNNNN" for any code page of the table.
    std::string_view digits;
    if (n.rfind("windows-", 0) == 0) digits = std::string_view(n).substr(8);
    else if (n.rfind("cp", 0) == 0) digits = std::string_view(n).substr(2);
    // At most five digits keep v at 99999 or less, so it cannot overflow. "cp28592" gives 28592,
    // while "windows-99999" gives 0 because findEntry has no row for it.
    if (!digits.empty() && digits.size() <= 5) {
        int v = 0;
        for (char c : digits) {
            if (!ascii::isDigit(c)) return 0;
            v = v * 10 + (c - '0');
        }
        if (findEntry(v)) return v;
    }
    return 0;
}

const char* canonicalName(int codePage) {
    const CodePageEntry* e = findEntry(codePage);
    return e ? e->name : nullptr;
}

bool isKnown(int codePage) { return findEntry(codePage) != nullptr; }

bool isAsciiCompatible(int codePage) { return findEntry(codePage) && !isAsciiIncompatible(codePage); }

bool isWide(int codePage) {
    return codePage == Utf16LE || codePage == Utf16BE || codePage == Utf32LE || codePage == Utf32BE;
}

bool labelsEncodedWords(int codePage) {
    return isAsciiCompatible(codePage) && !isNameUnknownToReaders(codePage);
}

}  // namespace CodePage

// An unknown name becomes 0, which setByCodePage rejects, so a failed set also clears what the
// record held before.
bool _zkCharset::setByName(std::string_view name) { return setByCodePage(CodePage::fromName(name)); }

bool _zkCharset::setByCodePage(int codePage) {
    const CodePageEntry* e = findEntry(codePage);
    if (!e) {
        clear();
        return false;
    }
    m_codePage = e->codePage;
    m_name = e->name;
    return true;
}

bool EncodingConvert::EncConvert(int fromCodePage, int toCodePage, const void* in, size_t n,
                                 DataBuffer& out, LogBase& log) {
    LogContextExitor ctx(log, "EncConvert", log.m_verboseCharset);
    if (!in || n == 0) return true;
    // A plain copy with no check of the bytes: malformed UTF-8 sent from 65001 to 65001 passes
    // unchanged and gives true.
    if (fromCodePage == toCodePage) {
        out.append(in, n);
        return true;
    }
    const CodePageEntry* from = findEntry(fromCodePage);
    const CodePageEntry* to = findEntry(toCodePage);
    if (!from || !to) {
        if (log.m_verboseCharset) {
            log.logError("Unknown code page");
            log.logDataLong("fromCodePage", fromCodePage);
            log.logDataLong("toCodePage", toCodePage);
        }
        out.append(in, n);
        return false;
    }
    // UTF-32 stands between the two charsets so that the errors of each side can be told apart:
    // dec fails on bad source bytes, enc on characters the target lacks.
    Iconv dec(kUtf32Native, from->iconv);
    Iconv enc(to->iconv, kUtf32Native);
    if (!dec.ok() || !enc.ok()) {
        if (log.m_verboseCharset) log.logError("iconv_open failed");
        out.append(in, n);
        return false;
    }

    out.reserve(out.getSize() + n + n / 4 + 16);
    Encoder encoder(enc.get(), out);
    bool clean = true;
    const bool singleByteWin = isWindowsSingleByte(fromCodePage);
    // How far to step over input that does not decode. In UTF-16 and UTF-32 a step of one byte
    // would put the rest out of alignment and garble the text after it.
    const size_t unit = (fromCodePage == 1200 || fromCodePage == 1201) ? 2
                        : (fromCodePage == 12000 || fromCodePage == 12001) ? 4 : 1;

    static thread_local uint32_t cps[16384];
    char* inp = const_cast<char*>(static_cast<const char*>(in));
    size_t inLeft = n;
    while (inLeft > 0) {
        char* o = reinterpret_cast<char*>(cps);
        size_t oLeft = sizeof cps;
        size_t r = iconv(dec.get(), &inp, &inLeft, &o, &oLeft);
        size_t produced = (sizeof cps - oLeft) / 4;
        if (produced) encoder.put(cps, produced);
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // An invalid or truncated sequence in the source.
        unsigned char b = static_cast<unsigned char>(*inp);
        uint32_t sub = 0xFFFD;
        // A byte such as 0x81 in windows-1252 becomes U+0081, and the result can still be true.
        // Otherwise U+FFFD goes in, and a target without that character, such as iso-8859-1, gets
        // '?' from the encoder.
        if (singleByteWin && b >= 0x80 && b <= 0x9F) sub = b;
        else clean = false;
        encoder.put(&sub, 1);
        size_t skip = unit < inLeft ? unit : inLeft;
        inp += skip;
        inLeft -= skip;
    }
    {
        // Some decoders (windows-1255, windows-1258) hold the last character back
        // in case a combining mark follows; the end of the input releases it.
        char* o = reinterpret_cast<char*>(cps);
        size_t oLeft = sizeof cps;
        iconv(dec.get(), nullptr, nullptr, &o, &oLeft);
        size_t produced = (sizeof cps - oLeft) / 4;
        if (produced) encoder.put(cps, produced);
    }
    // Has to follow the flush above, whose characters may still change the shift state that this
    // closes.
    encoder.finish();
    bool ok = clean && encoder.clean();
    if (!ok && log.m_verboseCharset) {
        log.logInfo("Characters were substituted in the conversion.");
        log.logDataLong("fromCodePage", fromCodePage);
        log.logDataLong("toCodePage", toCodePage);
    }
    return ok;
}

bool EncodingConvert::toUtf8(int fromCodePage, const void* in, size_t n, DataBuffer& out, LogBase& log) {
    return EncConvert(fromCodePage, CodePage::Utf8, in, n, out, log);
}

bool EncodingConvert::fromUtf8(int toCodePage, const void* in, size_t n, DataBuffer& out, LogBase& log) {
    return EncConvert(CodePage::Utf8, toCodePage, in, n, out, log);
}

bool EncodingConvert::toUtf8(int fromCodePage, const void* in, size_t n, StringBuffer& out, LogBase& log) {
    DataBuffer tmp;
    bool ok = EncConvert(fromCodePage, CodePage::Utf8, in, n, tmp, log);
    out.appendBytes(tmp.getData(), tmp.getSize());
    return ok;
}

bool EncodingConvert::fromUtf8(int toCodePage, std::string_view utf8, StringBuffer& out, LogBase& log) {
    DataBuffer tmp;
    bool ok = EncConvert(CodePage::Utf8, toCodePage, utf8.data(), utf8.size(), tmp, log);
    out.appendBytes(tmp.getData(), tmp.getSize());
    return ok;
}

// UTF-8 needs its own branch: source and target would be equal, and EncConvert would answer true
// unchecked. For other pages the target is UTF-8, which can hold any character, so false points at
// the source bytes or an unknown page.
bool EncodingConvert::convertsCleanly(int fromCodePage, const void* in, size_t n) {
    if (fromCodePage == CodePage::Utf8) return isValidUtf8(in, n);
    LogNull log;
    DataBuffer tmp;
    EncodingConvert conv;
    return conv.EncConvert(fromCodePage, CodePage::Utf8, in, n, tmp, log);
}

bool EncodingConvert::isValidUtf8(const void* in, size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(in);
    size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) { ++i; continue; }
        size_t len;
        uint32_t cp;
        // C0 and C1 could begin only overlong forms, and F5 upwards only values past U+10FFFF, so
        // they are refused here along with stray continuation bytes.
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
        else return false;
        if (n - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Catches what the lead byte alone does not: E0 9F BF comes to 0x7FF, an overlong form; ED
        // A0 80 to 0xD800, a surrogate; F4 90 80 80 to 0x110000, past the last code point.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

void EncodingConvert::markCharStarts(int codePage, const void* in, size_t n, std::vector<bool>& starts) {
    // All true at first, so the early returns for no input, an unknown code page or a failed
    // iconv_open leave every byte as a character.
    starts.assign(n + 1, true);
    const unsigned char* p = static_cast<const unsigned char*>(in);
    if (!p || n == 0) return;
    if (codePage == CodePage::Utf8) {
        for (size_t i = 0; i < n; ++i) starts[i] = (p[i] & 0xC0) != 0x80;
        return;
    }
    const CodePageEntry* from = findEntry(codePage);
    if (!from) return;
    Iconv dec(kUtf32Native, from->iconv);
    if (!dec.ok()) return;
    // One character at a time: an output room of one code point stops iconv after
    // each, and where the input then stands is where the next one begins.
    starts.assign(n + 1, false);
    starts[n] = true;
    char* inp = const_cast<char*>(reinterpret_cast<const char*>(p));
    size_t inLeft = n;
    while (inLeft > 0) {
        const size_t at = n - inLeft;
        // In Shift_JIS 82 A0 41 the first call takes two bytes and the second starts at 2, so
        // entry 1 stays false.
        starts[at] = true;
        uint32_t cp = 0;
        char* o = reinterpret_cast<char*>(&cp);
        size_t oLeft = sizeof cp;
        size_t r = iconv(dec.get(), &inp, &inLeft, &o, &oLeft);
        // A failure after some input was taken needs no step, as when the full output room stops
        // iconv; the next pass starts at the new position.
        if (r == static_cast<size_t>(-1) && n - inLeft == at) {
            // Nothing taken: a byte that does not decode (or a truncated end).
            ++inp;
            --inLeft;
        }
    }
}
