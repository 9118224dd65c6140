// The ordered header fields of one MIME part. Field names compare ignoring ASCII case.
#pragma once
#include <memory>
#include <string_view>

#include "mime/MimeField.h"
#include "base/ExtPtrArray.h"

class LogBase;
class StringBuffer;
class _zkCharset;

class MimeHeader {
public:
    size_t getNumFields() const { return m_fields.getSize(); }
    MimeField* getFieldAt(size_t i) const { return m_fields.elementAt(i); }
    // First field of that name (nullptr when none); nothing is changed.
    MimeField* getFirstField(std::string_view name) const;
    // First field of that name; later fields of the same name are deleted.
    MimeField* findFieldRemovingDuplicates(std::string_view name);
    // Appends the stored value of the first field of that name; false when none.
    bool getFieldValue(std::string_view name, StringBuffer& out) const;
    // Appends the value of parameter `attr` of the first field `name`; false when none.
    bool getFieldAttribute(std::string_view name, std::string_view attr, StringBuffer& out, LogBase& log) const;

    // Appends a new field at the end, even when one of the same name exists (the
    // MIME reader keeps repeated fields this way).
    void addField(const char* name, const char* value, LogBase& log);
    void appendField(std::unique_ptr<MimeField> field) { if (field) m_fields.appendPtr(std::move(field)); }
    void removeFirstField(std::string_view name);
    void removeAllFields(std::string_view name);
    void clear() { m_fields.removeAllObjects(); }

    // Value null, empty or only blanks/TABs/CR/LF: every field of the name is removed.
    // Otherwise the first field of the name takes name and value (later duplicates
    // are deleted), or a new field is appended.
    void replaceField(const char* name, const char* value, LogBase& log);

    // Appends the header block: each field's encoded line followed by CR LF; then,
    // while `out` ends with LF, its last two bytes are removed (so the block has no
    // line end after its last line). UTF-7 is written as UTF-8.
    void getMimeHeader(StringBuffer& out, const _zkCharset* charset, LogBase& log) const;

private:
    ExtPtrArray<MimeField> m_fields;
};
