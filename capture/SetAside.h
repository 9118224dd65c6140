// Setting elements of a page aside behind a placeholder text, so that the passes
// over the page's markup do not read inside them.
#pragma once
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "base/AsciiCase.h"
#include "base/ExtPtrArray.h"
#include "base/ForwardRewrite.h"
#include "base/StringBuffer.h"

namespace setaside {

// An output that keeps only its length: a scan into it tells how much the scan sets
// aside before anything is made to hold it.
struct LengthOnly {
    size_t length = 0;
    size_t size() const { return length; }
    void reserve(size_t) {}
    void append(std::string_view text, size_t pos = 0, size_t count = std::string_view::npos) {
        length += std::min(count, text.size() - pos);
    }
    void readUpTo(size_t) {}
};

// Writes s to out (a ForwardRewrite over s, or a LengthOnly) with every element from openTag
// through closeTag (ASCII case ignored) replaced by the placeholder; put(text,
// literal) receives, in order, each element's text (literal false) and each
// placeholder text the page held already (literal true): such a text is set aside
// like an element, so that each placeholder gets its own text back. An element with
// no closing tag after it is not set aside: its text up to keepUnclosed(start) is
// copied as it is, and from then on only placeholder texts are set aside. Every
// search only moves forward, so the scan stays linear. Room in out is the caller's
// to make: what is written is never longer than s.
template <class Out, class KeepUnclosed, class Put>
void setAsideElementsWith(std::string_view s, std::string_view openTag, std::string_view closeTag,
                          std::string_view placeholder, Out& out, KeepUnclosed keepUnclosed, Put put) {
    constexpr size_t npos = std::string::npos;
    size_t pos = 0;
    size_t literal = s.find(placeholder.data(), 0, placeholder.size());
    size_t start = ascii::findNoCase(s, openTag, 0);
    bool closeLeft = true;  // false once no closing tag is left after the position
    while (pos < s.size()) {
        out.readUpTo(pos);
        if (start != npos && start < pos) start = ascii::findNoCase(s, openTag, pos);
        if (literal != npos && literal < pos) literal = s.find(placeholder.data(), pos, placeholder.size());
        if (literal != npos && (start == npos || literal < start)) {
            out.append(s, pos, literal - pos);
            put(placeholder, true);
            out.append(placeholder);
            pos = literal + placeholder.size();
            continue;
        }
        if (start == npos) break;
        out.append(s, pos, start - pos);
        size_t close = closeLeft ? ascii::findNoCase(s, closeTag, start + openTag.size()) : npos;
        if (close == npos) {
            closeLeft = false;
            size_t upTo = keepUnclosed(start);
            out.append(s, start, upTo - start);
            pos = upTo;
            continue;
        }
        size_t end = close + closeTag.size();
        put(s.substr(start, end - start), false);
        out.append(placeholder);
        pos = end;
    }
    if (pos < s.size()) out.append(s, pos, npos);
}

// The same over text itself, into a list: items receives what takeElement makes of
// each element's text, and a copy of each placeholder text the page held. The text
// left is written into a fresh buffer while the text read goes back, so that the page
// and its elements are not both held whole; keepUnclosed reads the text as it was.
template <class KeepUnclosed, class TakeElement>
void setAsideElements(std::string& text, std::string_view openTag, std::string_view closeTag,
                      std::string_view placeholder, ExtPtrArray<StringBuffer>& items, KeepUnclosed keepUnclosed,
                      TakeElement takeElement) {
    ForwardRewrite out(text, 0, text.size(), ForwardRewrite::Buffer::Fresh);
    setAsideElementsWith(out.source(), openTag, closeTag, placeholder, out, keepUnclosed,
                         [&](std::string_view element, bool literal) {
                             if (literal) items.appendPtr(std::make_unique<StringBuffer>(element));
                             else items.appendPtr(takeElement(element));
                         });
    out.finish();
}

}  // namespace setaside
