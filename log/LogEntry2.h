// One node of the diagnostic log tree: a context (a named group holding child
// entries), a data line (tag and value), or an error, information or plain line.
// The three renderings (text, XML, HTML) walk the tree depth first and append
// straight into the caller's buffer.
#pragma once
#include <cstddef>
#include <memory>

#include "log/LogLimits.h"
#include "base/ExtPtrArray.h"
#include "base/StringBuffer.h"

class LogEntry2 {
public:
    // A context never holds more than this many direct children (log/LogLimits.h).
    static constexpr size_t kMaxChildren = loglimits::kMaxChildren;

    LogEntry2() = default;
    virtual ~LogEntry2() = default;
    LogEntry2(const LogEntry2&) = delete;
    LogEntry2& operator=(const LogEntry2&) = delete;

    // A fresh entry of kind 'I' with no children list, tag or value.
    static std::unique_ptr<LogEntry2> createNewObject();

    // Kind 'C': an empty children list (an existing one is emptied), the tag copied,
    // the value released.
    void setContext(const char* tag);
    // Kind 'T': tag and value copied.
    void setData(const char* tag, const char* value);
    // Kinds 'E', 'I' and 'X': the text copied as the value, the tag released.
    void setError(const char* text);
    void setInfo(const char* text);
    void setPlain(const char* text);

    // True when the entry has a children list holding fewer than kMaxChildren.
    bool canAddChild() const;
    // Appends entry to the children list, taking ownership. Without a children
    // list (or with a null entry) nothing is taken and the entry is destroyed.
    void addChild(std::unique_ptr<LogEntry2> entry);
    // Removes the last child when it is a context with no children.
    void dropEmptyLastContext();
    // Releases tag, value and every child; keeps the (emptied) children list and the kind.
    void resetForReuse();

    // Renderings; every line ends with CR LF. The text rendering (the printed log)
    // shows a CR or LF inside a tag or value as the two characters "\r" or "\n",
    // so that no logged text starts a line of its own; XML and HTML keep them.
    void renderLogText(StringBuffer& out, int depth) const;
    void renderLogXml(StringBuffer& out, int depth) const;
    void renderLogHtml(StringBuffer& out) const;

    // True when an XML value must be wrapped in a CDATA section: it holds a line
    // feed, a TAB, '&', '<' or '>'.
    static bool needsCdata(const char* text);

    char getKind() const { return m_kind; }
    bool isContext() const;
    const StringBuffer* getTag() const { return m_tag.get(); }
    const StringBuffer* getValue() const { return m_value.get(); }
    // Null for entries that are not contexts.
    const ExtPtrArray<LogEntry2>* getChildren() const { return m_children.get(); }
    LogEntry2* lastChild() const { return m_children ? m_children->lastElement() : nullptr; }
    size_t numChildren() const { return m_children ? m_children->getSize() : 0; }

private:
    void setText(char kind, const char* text);

    std::unique_ptr<ExtPtrArray<LogEntry2>> m_children;
    char m_kind = 'I';
    std::unique_ptr<StringBuffer> m_tag;
    std::unique_ptr<StringBuffer> m_value;
};
