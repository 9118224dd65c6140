// Public string object: one XString, handed out as UTF-8 or ANSI text.
#pragma once
#include "component/ZkObject.h"
#include "base/XString.h"

class ZkString : public ZkObject {
public:
    ZkString() = default;
    ~ZkString() override = default;

    XString& x() { return m_str; }
    const XString& x() const { return m_str; }

    void clear() { m_str.clear(); }
    const char* getUtf8() const { return m_str.getUtf8(); }
    const char* getAnsi() const { return m_str.getAnsi(); }
    // The text in the form a caller asked for: UTF-8 when utf8 is true, else ANSI.
    const char* getString(bool utf8) const { return utf8 ? getUtf8() : getAnsi(); }

private:
    XString m_str;
};
