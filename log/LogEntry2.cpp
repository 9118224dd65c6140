/*
 * Keeps a log entry as a kind letter with optional tag, value and children, and renders the tree
 * below it in three formats. The set methods choose the kind and fill the fields it needs; the
 * render methods switch on the kind, write nothing when a needed field is absent, and call
 * themselves for the children of a context. Only setContext creates a children list, so it must
 * come before addChild. Callers ask canAddChild first, because addChild does not check the limit
 * itself.
 */
#include "log/LogEntry2.h"

#include <string_view>

namespace {

constexpr const char* kCrLf = "\r\n";

// Two spaces per level, so depth 3 gives six; a depth of 0 or less gives none.
void appendIndent(StringBuffer& out, int depth) {
    if (depth > 0) out.appendCharN(' ', size_t(depth) * 2);
}

// Null becomes an empty buffer, not a null pointer. An entry set with null text therefore passes
// the null checks of the renderers and still gets its line.
std::unique_ptr<StringBuffer> copyText(const char* s) {
    return std::make_unique<StringBuffer>(s ? s : "");
}

// Writes the value of an XML element. Inside a CDATA section the sequence "]]>"
// would end the section early, so each one is split across two sections: the
// "]]" closes the first, the ">" opens the second.
void appendXmlValue(StringBuffer& out, const StringBuffer& value) {
    if (!LogEntry2::needsCdata(value.getString())) {
        out.append(value);
        return;
    }
    std::string_view v = value.view();
    out.append("<![CDATA[");
    size_t pos = 0;
    for (;;) {
        size_t hit = v.find("]]>", pos);
        if (hit == std::string_view::npos) break;
        // The piece ends after the two brackets and leaves the ">" for the next section. For
        // "a]]>b" hit is 1: "a]]" is written, the section is closed and reopened, and pos becomes
        // 3, so ">b" follows. Searching on from the ">" cannot find the same sequence again.
        out.append(v.substr(pos, hit + 2 - pos));
        out.append("]]><![CDATA[");
        pos = hit + 2;
    }
    out.append(v.substr(pos));
    out.append("]]>");
}

// A logged text on one line of the text rendering. Values come from outside (page
// text, addresses, response header fields, file names): a CR or LF in them would
// start a line of its own in the printed log, where it could pass for a line the
// tool wrote. They are shown as the two characters "\r" and "\n" instead.
void appendOneLine(StringBuffer& out, const StringBuffer& text) {
    std::string_view v = text.view();
    size_t from = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\r' && v[i] != '\n') continue;
        // Copies the run since the last line break in one piece. Between a CR and its LF the run
        // is empty, so a CR LF pair comes out as the four characters "\r\n".
        out.append(v.substr(from, i - from));
        out.append(v[i] == '\r' ? "\\r" : "\\n");
        from = i + 1;
    }
    // The rest after the last break, or the whole text when it has none.
    out.append(v.substr(from));
}

// One indented line holding the text as it is (XML rendering).
void appendRawLine(StringBuffer& out, int depth, const StringBuffer& text) {
    appendIndent(out, depth);
    out.append(text);
    out.append(kCrLf);
}

// One indented line holding the text.
void appendLine(StringBuffer& out, int depth, const StringBuffer& text) {
    appendIndent(out, depth);
    appendOneLine(out, text);
    out.append(kCrLf);
}

// One indented line "<name>value</name>".
void appendXmlElementLine(StringBuffer& out, int depth, std::string_view name, const StringBuffer& value) {
    appendIndent(out, depth);
    out.append("<");
    out.append(name);
    out.append(">");
    appendXmlValue(out, value);
    out.append("</");
    out.append(name);
    out.append(">");
    out.append(kCrLf);
}

// HTML escaping of a value: '&' first, then '<', '>' and '"'; apostrophes stay.
void appendHtmlEscaped(StringBuffer& out, const StringBuffer& value) {
    // Each source character is looked at once and the output is not scanned again, so the "&" that
    // begins a written entity is not escaped a second time.
    for (char c : value.view()) {
        switch (c) {
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        case '"': out.append("&quot;"); break;
        default: out.appendChar(c);
        }
    }
}

}  // namespace

std::unique_ptr<LogEntry2> LogEntry2::createNewObject() { return std::make_unique<LogEntry2>(); }

bool LogEntry2::isContext() const {
    // Whatever is not one of the four line kinds counts as a context, which matches the default
    // branch of the three renderers.
    return m_kind != 'E' && m_kind != 'I' && m_kind != 'X' && m_kind != 'T';
}

void LogEntry2::setContext(const char* tag) {
    m_kind = 'C';
    // Calling this on an entry already in use destroys its children, so pointers to them held
    // elsewhere become invalid.
    if (m_children)
        m_children->removeAllObjects();
    else
        m_children = std::make_unique<ExtPtrArray<LogEntry2>>();
    m_tag = copyText(tag);
    m_value.reset();
}

void LogEntry2::setData(const char* tag, const char* value) {
    m_kind = 'T';
    m_tag = copyText(tag);
    m_value = copyText(value);
}

void LogEntry2::setText(char kind, const char* text) {
    m_kind = kind;
    m_tag.reset();
    m_value = copyText(text);
}

void LogEntry2::setError(const char* text) { setText('E', text); }
void LogEntry2::setInfo(const char* text) { setText('I', text); }
void LogEntry2::setPlain(const char* text) { setText('X', text); }

bool LogEntry2::canAddChild() const { return m_children && m_children->getSize() < kMaxChildren; }

void LogEntry2::addChild(std::unique_ptr<LogEntry2> entry) {
    if (!entry || !m_children) return;
    m_children->appendPtr(std::move(entry));
}

void LogEntry2::dropEmptyLastContext() {
    if (!m_children) return;
    const LogEntry2* last = m_children->lastElement();
    // Error, info, plain and data lines have no children either; without the kind test the count
    // below would remove them as well.
    if (!last || !last->isContext()) return;
    if (last->numChildren() == 0) m_children->popLast();
}

// With tag and value gone, all three renderings of the entry write nothing until a set method
// fills it again.
void LogEntry2::resetForReuse() {
    m_tag.reset();
    m_value.reset();
    if (m_children) m_children->removeAllObjects();
}

bool LogEntry2::needsCdata(const char* text) {
    if (!text) return false;
    for (const char* p = text; *p; ++p) {
        char c = *p;
        // A double quote needs no escaping in element text, so a value holding only words and
        // quotes is written as it is, while "a<b" gets a section.
        if (c == '\n' || c == '\t' || c == '&' || c == '>' || c == '<') return true;
    }
    return false;
}

void LogEntry2::renderLogText(StringBuffer& out, int depth) const {
    switch (m_kind) {
    case 'E':
    case 'I':
    case 'X':
        if (!m_value) return;
        appendLine(out, depth, *m_value);
        return;
    case 'T':
        if (!m_tag || !m_value) return;
        appendIndent(out, depth);
        appendOneLine(out, *m_tag);
        out.append(": ");
        appendOneLine(out, *m_value);
        out.append(kCrLf);
        return;
    default:
        if (!m_children || !m_tag) return;
        // A context is printed as a block with its name at both ends. At depth 0 a context "Get"
        // holding the data line "size" with value "5" gives "Get:", then "  size: 5" indented by
        // two spaces, then "--Get".
        appendIndent(out, depth);
        appendOneLine(out, *m_tag);
        out.append(":");
        out.append(kCrLf);
        for (const auto& child : *m_children)
            if (child) child->renderLogText(out, depth + 1);
        appendIndent(out, depth);
        out.append("--");
        appendOneLine(out, *m_tag);
        out.append(kCrLf);
        return;
    }
}

void LogEntry2::renderLogXml(StringBuffer& out, int depth) const {
    switch (m_kind) {
    case 'E':
    case 'I': {
        if (!m_value) return;
        // The kind survives only as the element name, so errors and information lines can still be
        // told apart in the XML.
        appendXmlElementLine(out, depth, m_kind == 'E' ? "error" : "info", *m_value);
        return;
    }
    case 'X':
        if (!m_value) return;
        appendRawLine(out, depth, *m_value);
        return;
    case 'T':
        if (!m_tag || !m_value) return;
        // The tag serves as the element name, and the value is wrapped in a CDATA section when it
        // needs one.
        appendXmlElementLine(out, depth, m_tag->view(), *m_value);
        return;
    default:
        if (!m_children || !m_tag) return;
        appendIndent(out, depth);
        out.append("<");
        out.append(*m_tag);
        out.append(">");
        out.append(kCrLf);
        // A context without children still gets its opening and closing lines.
        for (const auto& child : *m_children)
            if (child) child->renderLogXml(out, depth + 1);
        appendIndent(out, depth);
        out.append("</");
        out.append(*m_tag);
        out.append(">");
        out.append(kCrLf);
        return;
    }
}

// No depth is passed because the nested blockquote elements make the browser do the indenting.
void LogEntry2::renderLogHtml(StringBuffer& out) const {
    switch (m_kind) {
    case 'E':
    case 'I':
    case 'X':
        if (!m_value) return;
        appendHtmlEscaped(out, *m_value);
        // The break element ends the line on the page; the CR LF after it only divides the source,
        // since HTML treats it as white space.
        out.append("<br>");
        out.append(kCrLf);
        return;
    case 'T':
        if (!m_tag || !m_value) return;
        out.append(*m_tag);
        out.append(": ");
        appendHtmlEscaped(out, *m_value);
        out.append("<br>");
        out.append(kCrLf);
        return;
    default:
        if (!m_children || !m_tag) return;
        out.append(*m_tag);
        out.append(":<blockquote>");
        out.append(kCrLf);
        for (const auto& child : *m_children)
            if (child) child->renderLogHtml(out);
        out.append("</blockquote>");
        out.append(kCrLf);
        return;
    }
}
