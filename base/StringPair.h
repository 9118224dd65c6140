// A pair of strings (name, value).
#pragma once
#include "base/StringBuffer.h"

// Keeps a name and its value as two separate buffers, both empty by default; callers can edit
// either through the non-const accessors, and a returned char pointer may dangle after such an
// edit.
class StringPair {
public:
    StringPair() = default;
    StringPair(std::string_view key, std::string_view value) : m_key(key), m_value(value) {}
    const StringBuffer& getKeyBuf() const { return m_key; }
    const StringBuffer& getValueBuf() const { return m_value; }
    StringBuffer& getKeyBuf() { return m_key; }
    StringBuffer& getValueBuf() { return m_value; }
    const char* getKey() const { return m_key.getString(); }
    const char* getValue() const { return m_value.getString(); }

private:
    StringBuffer m_key;
    StringBuffer m_value;
};
