/*
 * Turns the stored UTF-8 bytes into UTF-16 on request and tests the text for a prefix. Neither
 * method changes the string.
 */
#include "base/XString.h"
#include "base/AsciiCase.h"

std::u16string XString::getUtf16() const {
    // A plain UTF-8 decoder; malformed sequences become U+FFFD.
    std::u16string out;
    const std::string& s = m_utf8;
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = (unsigned char)s[i];
        uint32_t cp;
        size_t len;
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c >> 5) == 6) { cp = c & 0x1F; len = 2; }
        else if ((c >> 4) == 14) { cp = c & 0x0F; len = 3; }
        else if ((c >> 3) == 30) { cp = c & 0x07; len = 4; }
        else { out.push_back(0xFFFD); ++i; continue; }
        if (i + len > n) { out.push_back(0xFFFD); ++i; continue; }
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
            unsigned char d = (unsigned char)s[i + k];
            if ((d >> 6) != 2) { ok = false; break; }
            cp = (cp << 6) | (d & 0x3F);
        }
        // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh: E2
        // 41 gives U+FFFD and then 'A'.
        if (!ok) { out.push_back(0xFFFD); ++i; continue; }
        i += len;
        if (cp >= 0x10000) {
            // Code points above U+FFFF need a surrogate pair: U+1F600 leaves 0xF600, whose upper
            // bits 0x3D and lower ten bits 0x200 give D83D DE00.
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

bool XString::beginsWithUtf8(std::string_view s, bool noCase) const {
    if (noCase) return ascii::startsWithNoCase(m_utf8, s);
    return m_utf8.compare(0, s.size(), s.data(), s.size()) == 0 && m_utf8.size() >= s.size();
}
