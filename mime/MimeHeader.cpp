/*
 * Keeps an ordered list of header fields and does lookup, editing and output on it by linear scan.
 * Lookups give the first match and leave the list alone, while replaceField also drops later
 * fields of the same name. Pointers handed out stay owned by the list, so they die when their
 * field is removed. Output asks each field for its encoded line and joins the lines.
 */
#include "mime/MimeHeader.h"

#include "log/LogBase.h"
#include "mime/MimeParams.h"
#include "base/AsciiCase.h"
#include "text/Charset.h"
#include "base/StringBuffer.h"

MimeField* MimeHeader::getFirstField(std::string_view name) const {
    for (const auto& f : m_fields)
        if (ascii::equalsNoCase(f->getName(), name)) return f.get();
    return nullptr;
}

MimeField* MimeHeader::findFieldRemovingDuplicates(std::string_view name) {
    MimeField* first = nullptr;
    size_t i = 0;
    while (i < m_fields.getSize()) {
        MimeField* f = m_fields.elementAt(i);
        if (ascii::equalsNoCase(f->getName(), name)) {
            if (!first) {
                first = f;
            } else {
                // The next field slides into slot i, so i must not advance here; otherwise the
                // second of two adjacent duplicates would be skipped.
                m_fields.removeAt(i);
                continue;
            }
        }
        ++i;
    }
    return first;
}

bool MimeHeader::getFieldValue(std::string_view name, StringBuffer& out) const {
    MimeField* f = getFirstField(name);
    if (!f) return false;
    f->getValue(out);
    return true;
}

bool MimeHeader::getFieldAttribute(std::string_view name, std::string_view attr, StringBuffer& out,
                                   LogBase& log) const {
    MimeField* f = getFirstField(name);
    if (!f) return false;
    MimeParamList params;
    parseMimeParams(f->value().view(), params, log);
    const std::string* v = params.find(attr);
    if (!v) return false;
    out.append(*v);
    return true;
}

void MimeHeader::addField(const char* name, const char* value, LogBase& log) {
    std::unique_ptr<MimeField> f(MimeField::createNewObject());
    // If the allocation fails, the header stays unchanged and the caller is not told.
    if (!f) return;
    f->setNameValue(name, value, log);
    m_fields.appendPtr(std::move(f));
}

void MimeHeader::removeFirstField(std::string_view name) {
    for (size_t i = 0; i < m_fields.getSize(); ++i)
        if (ascii::equalsNoCase(m_fields.elementAt(i)->getName(), name)) {
            m_fields.removeAt(i);
            return;
        }
}

void MimeHeader::removeAllFields(std::string_view name) {
    size_t i = 0;
    while (i < m_fields.getSize()) {
        if (ascii::equalsNoCase(m_fields.elementAt(i)->getName(), name)) m_fields.removeAt(i);
        else ++i;
    }
}

void MimeHeader::replaceField(const char* name, const char* value, LogBase& log) {
    if (!name) return;
    bool blank = true;
    if (value)
        for (const char* p = value; *p; ++p)
            if (!(*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) { blank = false; break; }
    if (blank) {
        removeAllFields(name);
        return;
    }
    // Reusing the first field keeps its position in the header; removing and adding would move it
    // to the end.
    if (MimeField* f = findFieldRemovingDuplicates(name)) {
        f->setNameValue(name, value, log);
        return;
    }
    addField(name, value, log);
}

void MimeHeader::getMimeHeader(StringBuffer& out, const _zkCharset* charset, LogBase& log) const {
    LogContextExitor ctx(log, "getMimeHeader", log.m_verboseMime);
    _zkCharset utf8(CodePage::Utf8);
    const _zkCharset* cs = (charset && charset->getCodePage() == CodePage::Utf7) ? &utf8 : charset;
    StringBuffer line, s1, s2, s3, s4;
    for (const auto& f : m_fields) {
        line.clear();
        f->mfGetEncoded2(line, cs, log, s1, s2, s3, s4);
        out.append(line);
        out.append("\r\n");
    }
    while (out.lastChar() == '\n') out.shorten(2);
}
