// Shared part of the public component objects that take and give `const char*`
// texts: the Utf8 flag that says how those texts are encoded, and a ring of ten
// buffers in which text results are returned.
#pragma once
#include <memory>

#include "component/ZkObject.h"

class ClsBase;
class ZkString;
class XString;

class ZkMultiByteBase : public ZkObject {
public:
    static constexpr int kNumResults = 10;

    ~ZkMultiByteBase() override;

    // true: every `const char*` argument and result is UTF-8; false: the system's
    // ANSI code page. Applies from the next call on.
    void put_Utf8(bool b) { m_utf8 = b; }
    bool get_Utf8() const { return m_utf8; }

    // The component's diagnostic log as text. The pointer stays valid until ten
    // further text results have been asked for, or the object is destroyed; null
    // when no result buffer could be made.
    const char* lastErrorText();

protected:
    ZkMultiByteBase();

    // Steps the ring to its next slot, creating the slot's buffer on first use.
    int nextResultIndex();
    // The buffer of a ring slot; null when it could not be made.
    ZkString* resultAt(int i) const;
    // Fills an XString from a caller's text as the Utf8 flag says (null gives "").
    void takeText(const char* s, XString& out) const;

    // The implementation seen as its ClsBase part; its log gives lastErrorText.
    ClsBase* m_base = nullptr;

private:
    bool m_utf8 = false;
    int m_resultIndex = 0;
    std::unique_ptr<ZkString> m_results[kNumResults];
};
