// The content of raw-text elements: text that looks like markup but that a browser
// shows (or runs) as it is written. The passes over a page's markup must neither read
// references in it nor change its case, so its content is set aside behind
// placeholders while they run, and put back afterwards.
//
// The raw-text elements are those a browser reads so when it shows an archive: xmp,
// textarea, title, plaintext (whose content runs to the end of the document), script
// and style. Inside SVG and MathML they are ordinary elements. A page's text is split
// into spans the way a browser's tokenizer splits it, in one forward pass: ordinary
// text, markup (tags, end tags, comments, doctypes) and raw-text content, which ends
// at the element's end tag (its name in any case, followed by white space, '/' or
// '>') or, without one, at the end of the document.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "capture/SetAsideTexts.h"
#include "base/StringBuffer.h"

namespace rawtext {

enum class SpanKind { Text, Markup, RawContent };

// One piece of a page text, [begin, end).
struct Span {
    SpanKind kind = SpanKind::Text;
    size_t begin = 0;
    size_t end = 0;
    // RawContent only: the element's name in lower case, and whether its end tag follows.
    std::string_view element;
    bool closed = false;
};

// Reads a text as consecutive spans that cover it whole, from the start; linear in
// its size. The text must outlive the reader.
class SpanReader {
public:
    explicit SpanReader(std::string_view text) : m_s(text) {}
    // The next span; false at the end of the text.
    bool next(Span& span);

private:
    std::string_view m_s;
    size_t m_pos = 0;
    // A raw-text element's start tag was the last span: its content comes next.
    std::string_view m_rawElement;
    // Depth of SVG and MathML elements: raw-text names are ordinary inside them.
    size_t m_foreignDepth = 0;

    size_t tagEnd(size_t from) const;
    void noteStartTag(size_t lt, size_t end);
};

// The contents of the raw-text elements of one document, set aside. Each content is
// replaced by a placeholder that carries its number, made of a text the document does
// not hold, so that whatever the passes do around it, or wherever a pass moves it
// (into a script or style element set aside in turn), it finds its own content again.
class RawTextSet {
public:
    // Each of these rewrites html in its own buffer, so that a large page is neither
    // copied nor held twice.
    //
    // Replaces the content of every raw-text element of html by its placeholder.
    // Empty contents are left as they are.
    void setAside(StringBuffer& html);
    // Puts back the content of the style elements that have an end tag, for the style
    // passes to read (an unclosed one stays set aside: its content runs to the end).
    void putBackClosedStyles(StringBuffer& html);
    // Puts back every content still set aside, wherever its placeholder now stands.
    void putBackAll(StringBuffer& html);

    // The contents still set aside, in document order, as few runs of one buffer (one
    // run between two contents put back): the charset decision reads them with the
    // page.
    void pendingRuns(std::vector<std::string_view>& out) const;
    size_t size() const { return m_texts.size(); }

private:
    template <class Wanted>
    void putBack(StringBuffer& html, Wanted wanted);

    // Every content in one buffer, with a few bits of where it came from: a content
    // costs its bytes and a few more, never an object of its own.
    SetAsideTexts m_texts;
    enum : unsigned char { kStyle = 1, kClosed = 2, kPending = 4 };
    std::vector<unsigned char> m_origins;
    std::string m_stem;  // the placeholder up to its number (base 36); "<z" unless the page holds it
};

// Brings the upper-case tag names that the passes look for to lower case (only the
// forms of a fixed table, "<IMAGE" and "<image" becoming "<img" outside SVG), and the
// property name BACKGROUND-IMAGE inside tags and comments; ordinary text and raw-text
// content keep their case. Runs on a text whose raw-text contents are set aside.
void normaliseTagCase(StringBuffer& html);

}  // namespace rawtext
