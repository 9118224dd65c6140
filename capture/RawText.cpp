#include "capture/RawText.h"

#include <string>

#include "base/AsciiCase.h"
#include "base/ForwardRewrite.h"

namespace rawtext {

namespace {

constexpr size_t npos = std::string_view::npos;

// The elements whose content a browser reads as text, by their lower-case names.
const std::string_view kRawElements[] = {"xmp", "textarea", "title", "plaintext", "script", "style"};

// The placeholder begins so; a page's content of a few bytes grows by little more
// than its number while it is set aside.
const char kStemBase[] = "<z";

// The name of the tag whose name starts at from, in the span that ends at end.
std::string_view tagName(std::string_view s, size_t from, size_t end) {
    size_t i = from;
    while (i < end && !ascii::isSpace(s[i]) && s[i] != '/' && s[i] != '>') ++i;
    return s.substr(from, i - from);
}

// A placeholder's number is written in base 36 (digits and lower-case letters, which
// the tag-case pass leaves as they are): on a page of many elements the placeholders,
// and with them the page, stay short.
constexpr size_t kIndexBase = 36;

size_t indexDigits(size_t n) {
    size_t digits = 1;
    for (; n >= kIndexBase; n /= kIndexBase) ++digits;
    return digits;
}

void appendIndex(std::string& out, size_t n) {
    char digits[16];
    size_t k = sizeof digits;
    do {
        const size_t d = n % kIndexBase;
        digits[--k] = char(d < 10 ? '0' + d : 'a' + (d - 10));
        n /= kIndexBase;
    } while (n > 0);
    out.append(digits + k, sizeof digits - k);
}

// The value of an index digit, or kIndexBase for a byte that is none.
size_t indexDigitValue(char c) {
    if (ascii::isDigit(c)) return size_t(c - '0');
    if (c >= 'a' && c <= 'z') return size_t(c - 'a') + 10;
    return kIndexBase;
}

bool isForeignRoot(std::string_view name) {
    return ascii::equalsNoCase(name, "svg") || ascii::equalsNoCase(name, "math");
}

}  // namespace

// Where the tag whose name starts at from ends: past its '>', which a quoted
// attribute value (a quote right after '=') does not hold; the end of the text when
// no '>' closes it.
size_t SpanReader::tagEnd(size_t from) const {
    const size_t n = m_s.size();
    size_t i = from;
    while (i < n) {
        const char c = m_s[i];
        if (c == '>') return i + 1;
        ++i;
        if (c != '=') continue;
        while (i < n && ascii::isSpace(m_s[i])) ++i;
        if (i < n && (m_s[i] == '"' || m_s[i] == '\'')) {
            const size_t close = m_s.find(m_s[i], i + 1);
            if (close == npos) return n;
            i = close + 1;
        }
    }
    return n;
}

// Follows SVG and MathML nesting, and notes a raw-text element's start tag.
void SpanReader::noteStartTag(size_t lt, size_t end) {
    const bool endTag = m_s[lt + 1] == '/';
    const std::string_view name = tagName(m_s, lt + (endTag ? 2 : 1), end);
    const bool closedByGt = end >= 2 && m_s[end - 1] == '>';
    if (isForeignRoot(name)) {
        if (endTag) {
            if (m_foreignDepth > 0) --m_foreignDepth;
        } else if (closedByGt && m_s[end - 2] != '/') {
            ++m_foreignDepth;
        }
        return;
    }
    if (endTag || m_foreignDepth > 0 || !closedByGt) return;
    for (std::string_view raw : kRawElements) {
        if (ascii::equalsNoCase(name, raw)) {
            m_rawElement = raw;
            return;
        }
    }
}

bool SpanReader::next(Span& span) {
    const size_t n = m_s.size();
    if (m_pos >= n) return false;
    span = Span();
    span.begin = m_pos;

    if (!m_rawElement.empty()) {
        const std::string_view name = m_rawElement;
        m_rawElement = {};
        size_t end = n;
        bool closed = false;
        if (name != "plaintext") {
            std::string endTag = "</";
            endTag.append(name);
            for (size_t from = m_pos;;) {
                const size_t at = ascii::findNoCase(m_s, endTag, from);
                if (at == npos) break;
                const size_t after = at + endTag.size();
                if (after < n && (ascii::isSpace(m_s[after]) || m_s[after] == '/' || m_s[after] == '>')) {
                    end = at;
                    closed = true;
                    break;
                }
                from = at + 1;
            }
        }
        if (end > m_pos) {
            span.kind = SpanKind::RawContent;
            span.end = end;
            span.element = name;
            span.closed = closed;
            m_pos = end;
            return true;
        }
    }

    for (size_t from = m_pos;;) {
        const size_t lt = m_s.find('<', from);
        if (lt == npos) {
            span.kind = SpanKind::Text;
            span.end = n;
            m_pos = n;
            return true;
        }
        // Which markup, if any, begins at this '<'.
        size_t end = npos;
        bool tag = false;
        if (lt + 1 < n) {
            const char c = m_s[lt + 1];
            if (c == '!' && m_s.compare(lt, 4, "<!--") == 0) {
                // "<!-->" and "<!--->" are whole (empty) comments, as browsers read them.
                const size_t close = m_s.find("-->", lt + 2);
                end = close == npos ? n : close + 3;
            } else if (c == '!' || c == '?' || (c == '/' && lt + 2 < n && !ascii::isAlpha(m_s[lt + 2]))) {
                const size_t gt = m_s.find('>', lt + 2);
                end = gt == npos ? n : gt + 1;
            } else if (c == '/' && lt + 2 < n) {
                end = tagEnd(lt + 2);
                tag = true;
            } else if (ascii::isAlpha(c)) {
                end = tagEnd(lt + 1);
                tag = true;
            }
        }
        if (end == npos) {
            from = lt + 1;  // a '<' that opens nothing is text
            continue;
        }
        if (lt > m_pos) {
            // The text before it first; the markup is read again on the next call.
            span.kind = SpanKind::Text;
            span.end = lt;
            m_pos = lt;
            return true;
        }
        span.kind = SpanKind::Markup;
        span.end = end;
        m_pos = end;
        if (tag) noteStartTag(lt, end);
        return true;
    }
}

void RawTextSet::setAside(StringBuffer& html) {
    const std::string& s = html.str();

    // The placeholder stem: the base, when the page does not hold it; else the base
    // and a digit run longer than any the page writes after it, and '_', which keeps
    // every placeholder apart from the page's own text.
    size_t longestRun = 0;
    bool baseSeen = false;
    for (size_t at = s.find(kStemBase); at != std::string::npos; at = s.find(kStemBase, at + 1)) {
        baseSeen = true;
        size_t k = at + sizeof(kStemBase) - 1;
        const size_t digitsFrom = k;
        while (k < s.size() && ascii::isDigit(s[k])) ++k;
        if (k - digitsFrom > longestRun) longestRun = k - digitsFrom;
    }
    m_stem = kStemBase;
    if (baseSeen) {
        m_stem.append(longestRun + 1, '1');
        m_stem.push_back('_');
    }

    // The contents and their marks are made at their final sizes, each in one piece,
    // and the text is rewritten in its own buffer: a page of many small elements
    // leaves no trail of grown copies, and no second copy of the page is made.
    Span span;
    RewriteLead lead;
    size_t contentsSize = 0, contents = 0;
    for (SpanReader counter(s); counter.next(span);) {
        const size_t length = span.end - span.begin;
        if (span.kind != SpanKind::RawContent) {
            lead.step(length, length);
            continue;
        }
        lead.step(length, m_stem.size() + indexDigits(contents++) + 1);
        contentsSize += length;
    }
    if (contents == 0) return;
    m_texts.reserve(contentsSize, contents);
    m_origins.reserve(contents);
    ForwardRewrite out(html.str(), lead.lead(), lead.written());
    const std::string_view text = out.source();
    std::string placeholder;
    for (SpanReader reader(text); reader.next(span);) {
        if (span.kind != SpanKind::RawContent) {
            out.append(text.substr(span.begin, span.end - span.begin));
            out.readUpTo(span.end);
            continue;
        }
        // The content is taken before its placeholder is written over it.
        m_texts.append(text.substr(span.begin, span.end - span.begin));
        m_origins.push_back(static_cast<unsigned char>(kPending | (span.element == "style" ? kStyle : 0) |
                                                       (span.closed ? kClosed : 0)));
        placeholder = m_stem;
        appendIndex(placeholder, m_texts.size() - 1);
        placeholder.push_back('>');
        out.append(placeholder);
        out.readUpTo(span.end);
    }
    out.finish();
}

template <class Wanted>
void RawTextSet::putBack(StringBuffer& html, Wanted wanted) {
    if (m_texts.empty()) return;
    // Calls take(placeholder position, its length, content index) for each
    // placeholder of s whose content comes back now, in order.
    auto eachWanted = [&](std::string_view s, auto take) {
        size_t at = s.find(m_stem);
        while (at != npos) {
            const size_t digitsFrom = at + m_stem.size();
            size_t k = digitsFrom;
            size_t index = 0;
            // More digits than any index has cannot be a placeholder.
            while (k < s.size() && indexDigitValue(s[k]) < kIndexBase && k - digitsFrom < 12)
                index = index * kIndexBase + indexDigitValue(s[k++]);
            if (k > digitsFrom && k < s.size() && s[k] == '>' && index < m_origins.size() &&
                (m_origins[index] & kPending) && wanted(m_origins[index])) {
                take(at, k + 1 - at, index);
                at = s.find(m_stem, k + 1);
            } else {
                at = s.find(m_stem, at + 1);
            }
        }
    };
    // The text is rewritten in its own buffer, made to its final size at once: a
    // page of many elements is not held twice over.
    RewriteLead lead;
    size_t last = 0;
    bool any = false;
    eachWanted(html.view(), [&](size_t at, size_t length, size_t index) {
        lead.step(at - last, at - last);
        lead.step(length, m_texts.at(index).size());
        last = at + length;
        any = true;
    });
    if (!any) return;
    lead.step(html.getSize() - last, html.getSize() - last);
    ForwardRewrite out(html.str(), lead.lead(), lead.written());
    const std::string_view s = out.source();
    last = 0;
    eachWanted(s, [&](size_t at, size_t length, size_t index) {
        out.append(s.substr(last, at - last));
        out.append(m_texts.at(index));
        m_origins[index] &= static_cast<unsigned char>(~kPending);
        last = at + length;
        out.readUpTo(last);
    });
    out.append(s.substr(last));
    out.finish();
}

void RawTextSet::putBackClosedStyles(StringBuffer& html) {
    putBack(html, [](unsigned char o) { return (o & kStyle) && (o & kClosed); });
}

void RawTextSet::putBackAll(StringBuffer& html) {
    putBack(html, [](unsigned char) { return true; });
    // Every content is back (or its placeholder is gone): the buffer is let go.
    m_texts.clear();
    std::vector<unsigned char>().swap(m_origins);
}

void RawTextSet::pendingRuns(std::vector<std::string_view>& out) const {
    const std::string_view all = m_texts.all();
    size_t runBegin = 0, runEnd = 0;
    for (size_t i = 0; i < m_origins.size(); ++i) {
        const std::string_view text = m_texts.at(i);
        const size_t begin = size_t(text.data() - all.data());
        if (!(m_origins[i] & kPending)) {
            if (runEnd > runBegin) out.push_back(all.substr(runBegin, runEnd - runBegin));
            runBegin = runEnd = begin + text.size();
            continue;
        }
        runEnd = begin + text.size();
    }
    if (runEnd > runBegin) out.push_back(all.substr(runBegin, runEnd - runBegin));
}

namespace {

bool nameEndsAt(std::string_view s, size_t i) {
    return i >= s.size() || ascii::isSpace(s[i]) || s[i] == '>' || s[i] == '/';
}

// "<IMAGE" and "<image" are old names of the image tag and become "<img" — except
// inside inline SVG, where <image> is an element of its own that an <img> would break.
void renameImageTags(StringBuffer& html) {
    if (html.view().find("<IMAGE") == std::string_view::npos && html.view().find("<image") == std::string_view::npos)
        return;
    // Each name becomes shorter: the page is rewritten where it lies.
    ForwardRewrite out(html.str(), 0, html.getSize());
    const std::string_view t = out.source();
    size_t pos = 0;
    int svgDepth = 0;
    for (size_t i = t.find('<'); i != std::string_view::npos; i = t.find('<', i + 1)) {
        std::string_view rest = t.substr(i);
        if (ascii::startsWithNoCase(rest, "<svg") && nameEndsAt(rest, 4)) {
            // A start tag that closes itself opens nothing.
            size_t gt = rest.find('>');
            if (gt == std::string_view::npos || rest[gt - 1] != '/') ++svgDepth;
        } else if (ascii::startsWithNoCase(rest, "</svg") && nameEndsAt(rest, 5)) {
            if (svgDepth > 0) --svgDepth;
        } else if (svgDepth == 0 && (rest.substr(0, 6) == "<IMAGE" || rest.substr(0, 6) == "<image")) {
            out.append(t.substr(pos, i - pos));
            out.append("<img");
            pos = i + 6;
        }
    }
    out.append(t.substr(pos));
    out.finish();
}

// BACKGROUND-IMAGE in lower case where it is markup: in a tag (a style attribute)
// or a comment; a word of the page's text keeps its case.
void lowerBackgroundImageInMarkup(StringBuffer& html) {
    static const std::string_view kUpper = "BACKGROUND-IMAGE";
    if (html.str().find(kUpper.data(), 0, kUpper.size()) == std::string::npos) return;
    // The name keeps its length: the page is rewritten where it lies.
    ForwardRewrite out(html.str(), 0, html.getSize());
    const std::string_view s = out.source();
    SpanReader reader(s);
    Span span;
    while (reader.next(span)) {
        const std::string_view piece = s.substr(span.begin, span.end - span.begin);
        size_t from = 0;
        if (span.kind == SpanKind::Markup) {
            for (size_t at = piece.find(kUpper); at != npos; at = piece.find(kUpper, from)) {
                out.append(piece.substr(from, at - from));
                out.append("background-image");
                from = at + kUpper.size();
            }
        }
        out.append(piece.substr(from));
    }
    out.finish();
}

}  // namespace

void normaliseTagCase(StringBuffer& html) {
    static const char* const table[][2] = {
        {"<BODY", "<body"},         {"<FRAME", "<frame"},
        {"<TABLE", "<table"},       {"<TD", "<td"},
        {"<IFRAME", "<iframe"},     {"<NOSCRIPT", "<noscript"},
        {"<SCRIPT", "<script"},     {"</IFRAME", "</iframe"},
        {"</NOSCRIPT", "</noscript"}, {"</SCRIPT", "</script"},
        {"</TITLE", "</title"},     {"<TITLE", "<title"},
        {"<INPUT", "<input"},       {"<IMG", "<img"},
    };
    for (const auto& row : table) html.replaceAll(row[0], row[1]);
    renameImageTags(html);
    html.replaceAll("<LINK", "<link");
    lowerBackgroundImageInMarkup(html);
    html.replaceAll("<V:", "<v:");
}

}  // namespace rawtext
