// The string type of every component property and argument. On this platform the
// "ANSI" code page is UTF-8, so the UTF-8 and ANSI forms are the same bytes; the
// UTF-16 form is made on request.
#pragma once
#include <string>
#include <string_view>

#include "base/StringBuffer.h"

class XString {
public:
    XString() = default;
    XString(const char* utf8) { setFromUtf8(utf8); }

    void clear() { m_utf8.clear(); }
    bool isEmpty() const { return m_utf8.empty(); }
    size_t getSizeUtf8() const { return m_utf8.size(); }

    void setFromUtf8(const char* s) { m_utf8.assign(s ? s : ""); }
    void setFromUtf8(std::string_view s) { m_utf8.assign(s.data(), s.size()); }
    void setFromSb(const StringBuffer& sb) { m_utf8 = sb.str(); }
    void setFromAnsi(const char* s) { setFromUtf8(s); }
    // Text in the multibyte form of the component: UTF-8 here in both of its modes.
    void setFromMultiByte(const char* s) { setFromUtf8(s); }
    void appendUtf8(std::string_view s) { m_utf8.append(s.data(), s.size()); }
    void appendX(const XString& o) { m_utf8 += o.m_utf8; }

    const char* getUtf8() const { return m_utf8.c_str(); }
    const char* getAnsi() const { return m_utf8.c_str(); }
    const std::string& utf8() const { return m_utf8; }
    StringBuffer getUtf8Sb() const { return StringBuffer(m_utf8); }
    // Moves the text into sb, leaving this string empty.
    void takeUtf8Buffer(StringBuffer& sb) { sb.str().swap(m_utf8); m_utf8.clear(); }
    std::u16string getUtf16() const;

    bool equalsUtf8(std::string_view s) const { return m_utf8 == s; }
    bool containsSubstringUtf8(std::string_view s) const { return m_utf8.find(s) != std::string::npos; }
    bool beginsWithUtf8(std::string_view s, bool noCase) const;

private:
    std::string m_utf8;
};
