// One header field. The value is stored unfolded, with its RFC 2047 encoded words
// decoded to UTF-8; it is encoded and folded afresh every time the line is written.
#pragma once
#include <memory>
#include <string_view>

#include "base/StringBuffer.h"

class LogBase;
class _zkCharset;

class MimeField {
public:
    MimeField() = default;
    virtual ~MimeField() = default;

    static MimeField* createNewObject() { return new (std::nothrow) MimeField(); }

    // Stores name and value: encoded words decoded, CR LF TAB deleted, CR LF before a
    // blank deleted (the blank stays). "user-agent", "accept" and "accept-charset"
    // are never folded on output.
    void setNameValue(const char* name, const char* value, LogBase& log);

    const char* getName() const { return m_name.getString(); }
    bool nameEquals(const char* text) const;
    // Appends the stored value.
    void getValue(StringBuffer& out) const { out.append(m_value); }
    const StringBuffer& value() const { return m_value; }
    bool isNoFold() const { return m_noFold; }

    // `line` receives the whole encoded header line "Name: value" without a line end,
    // encoded for the charset of the part the header belongs to (null = none). The
    // only line breaks in it are folds (CR LF followed by a blank or TAB); any other
    // control character of the value is written as a blank.
    // Its name is the log context it opens (verbose MIME logging): the header line encoded.
    void mfGetEncoded2(StringBuffer& line, const _zkCharset* charset, LogBase& log, StringBuffer& s1,
                       StringBuffer& s2, StringBuffer& s3, StringBuffer& s4);

private:
    void encodeValueForCharset(StringBuffer& line, const _zkCharset* charset, LogBase& log, StringBuffer& s1,
                               StringBuffer& s2, StringBuffer& s3, StringBuffer& s4);
    void encodeStructuredValue(bool useQ, const unsigned char* data, size_t n, const _zkCharset* label,
                               StringBuffer& line, LogBase& log, StringBuffer& current, StringBuffer& pending,
                               StringBuffer& valueBuf, StringBuffer& scratch);
    void encodeParameters(bool useQ, const unsigned char* data, size_t n, const _zkCharset* label,
                          StringBuffer& line, StringBuffer& current, StringBuffer& pending, LogBase& log,
                          StringBuffer& valueBuf, StringBuffer& scratch);
    void encodeWords(bool useQ, bool isParameter, bool foldAtBlanks, const unsigned char* data, size_t n,
                     const _zkCharset* label, StringBuffer& out, LogBase& log, StringBuffer& scratch);
    void foldPlainText(StringBuffer& out, bool foldAtBlanks, std::string_view text, LogBase& log);
    void foldUsAsciiValue(StringBuffer& out, bool special, LogBase& log);
    void foldUsAsciiValue(StringBuffer& out, bool special, LogBase& log, std::string_view value);
    void appendEncoding(bool useQ, bool commaVariant, std::string_view text, const _zkCharset* label,
                        StringBuffer& out);

    bool m_noFold = false;
    StringBuffer m_name;
    StringBuffer m_value;
};

// True when the bytes hold an ISO-2022 shift marker: "(B", "$)" (also "($)").
bool hasIso2022Shift(const unsigned char* data, size_t n);
