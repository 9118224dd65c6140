/*
 * Returns texts through a ring of reused buffers: lastErrorText takes the next slot, clears it,
 * has the log fill it through m_base and returns its characters in the encoding the Utf8 flag
 * selects.
 */
#include "component/ZkMultiByteBase.h"

#include <new>

#include "component/ZkString.h"
#include "log/ClsBase.h"
#include "base/XString.h"

ZkMultiByteBase::ZkMultiByteBase() = default;
ZkMultiByteBase::~ZkMultiByteBase() = default;

int ZkMultiByteBase::nextResultIndex() {
    ++m_resultIndex;
    // The index steps before use, so the first result lands in slot 1, and slot 0 follows slot 9.
    if (m_resultIndex >= kNumResults) m_resultIndex = 0;
    if (!m_results[m_resultIndex]) m_results[m_resultIndex].reset(new (std::nothrow) ZkString());
    return m_resultIndex;
}

ZkString* ZkMultiByteBase::resultAt(int i) const {
    if (i < 0 || i >= kNumResults) return nullptr;
    return m_results[i].get();
}

void ZkMultiByteBase::takeText(const char* s, XString& out) const {
    if (m_utf8) out.setFromUtf8(s);
    else out.setFromAnsi(s);
}

const char* ZkMultiByteBase::lastErrorText() {
    ZkString* slot = resultAt(nextResultIndex());
    if (!slot) return nullptr;
    slot->clear();
    if (m_base) m_base->LastErrorText(slot->x());
    else slot->x().setFromUtf8("m_base is NULL.");
    return slot->getString(m_utf8);
}
