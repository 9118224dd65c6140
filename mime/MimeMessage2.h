// One MIME entity: header fields, their content fields in parsed form, a body and,
// for a multipart entity, owned sub-parts. The capture engine builds an archive as a
// tree of these and serialises it with getMimeDb.
//
// Building a tree from parsed MIME (the MIME reader):
//   MimeMessage2::createNewObject() / addPart(part)       new part, handed to its parent
//   addHeaderFieldRaw(name, value, log)   appends a field as read (repeats kept); a
//                                         Content-Type / -Disposition / -ID /
//                                         -Transfer-Encoding line fills the content
//                                         fields (type, charset, boundary, name, ...)
//   setHeaderField(name, value, log)      replace-or-append, same re-read
//   setBodyRaw(data, size, log)           body bytes as they are (decoded content)
//   setBodyBytes(data, size, charset, toUtf8, log)   with conversion to UTF-8
//   setCharset(&cs, log) / setContentType(type, log) recompose Content-Type
//   setCharsetRecord(&cs)                  charset record only (line untouched)
//   getRawText()                           raw text of a part, kept by the reader
// Reading a tree (the unpacker):
//   getNumParts(), getPart(i), removePart(i)
//   getContentType(), getCharsetName(), getCharsetCodePage(), getCharset()
//   getName(sb), getFilename(sb), getDisposition(sb), getTransferEncoding(sb),
//   getContentId(sb), getBoundary(sb)               (append to sb)
//   getHeaderField(name, sb, log)          decoded value of the first field of the name
//   getBody()                              body bytes (text held as UTF-8)
//   isMultipartMixed/Related/Alternative(), isMultipartSigned(log),
//   findMultipartRelated(), findHtmlBody()
#pragma once
#include <memory>
#include <vector>

#include "mime/MimeHeader.h"
#include "text/Charset.h"
#include "base/DataBuffer.h"
#include "base/ExtPtrArray.h"
#include "base/StringBuffer.h"

class ByteSink;
class LogBase;

// Replaces `out` with "------------" followed by twelve pairs of '0' and a random digit.
void generateBoundary(StringBuffer& out);

class MimeMessage2 {
public:
    MimeMessage2() = default;
    virtual ~MimeMessage2();
    MimeMessage2(const MimeMessage2&) = delete;
    MimeMessage2& operator=(const MimeMessage2&) = delete;

    // A new empty part on the heap; nullptr when the allocation fails.
    static MimeMessage2* createNewObject();
    // Back to the state right after construction (sub-parts deleted).
    void clear();

    // Sub-parts.
    int getNumParts() const { return int(m_subParts.getSize()); }
    MimeMessage2* getPart(int index) const;
    void addPart(MimeMessage2* part);  // takes ownership
    void addPart(std::unique_ptr<MimeMessage2> part) { addPart(part.release()); }
    // Takes the part out and hands its ownership to the caller; nullptr when out of range.
    MimeMessage2* removePart(int index);

    // Plain accessors. The StringBuffer getters append (out is not cleared).
    const char* getContentType() const { return m_contentType.getString(); }
    const char* getCharsetName() const { return m_charset.getName(); }
    int getCharsetCodePage() const { return m_charset.getCodePage(); }
    const _zkCharset& getCharset() const { return m_charset; }
    void getTransferEncoding(StringBuffer& out) const { out.append(m_transferEncoding); }
    void getName(StringBuffer& out) const { out.append(m_name); }
    void getFilename(StringBuffer& out) const { out.append(m_filename); }
    void getDisposition(StringBuffer& out) const { out.append(m_disposition); }
    void getContentId(StringBuffer& out) const { out.append(m_contentId); }
    void getBoundary(StringBuffer& out) const { out.append(m_boundary); }
    void getProtocol(StringBuffer& out) const { out.append(m_protocol); }
    void getMicalg(StringBuffer& out) const { out.append(m_micalg); }
    void getTypeParam(StringBuffer& out) const { out.append(m_typeParam); }
    void getSmimeType(StringBuffer& out) const { out.append(m_smimeType); }
    DataBuffer& getBody() { return m_body; }
    const DataBuffer& getBody() const { return m_body; }
    DataBuffer& getRawText() { return m_rawText; }
    MimeHeader& getHeader() { return m_header; }
    const MimeHeader& getHeader() const { return m_header; }

    // Header fields and Content-Type composition.
    void setHeaderField(const char* name, const char* value, LogBase& log);
    void addHeaderFieldRaw(const char* name, const char* value, LogBase& log);
    void composeContentType(const char* type, const char* name, const char* protocol, const char* micalg,
                            const _zkCharset* charset, const char* boundary, const char* smimeType,
                            const char* typeParam, LogBase& log);
    void composeContentTypeNoDefault(const char* type, const char* name, const char* protocol,
                                     const char* micalg, const _zkCharset* charset, const char* boundary,
                                     const char* smimeType, const char* typeParam, LogBase& log);
    void setContentType(const char* type, LogBase& log);
    void setCharset(const _zkCharset* charset, LogBase& log);
    // Sets only the charset record (how the body is written), leaving the header line
    // as it stands. The single-part collapse uses it after copying the only part's
    // Content-Type line, so that the body keeps the charset it was held in (a part
    // without charset whose line shows the us-ascii default must not be turned into
    // Latin-1 on the way out).
    void setCharsetRecord(const _zkCharset* charset) {
        if (charset) m_charset = *charset;
        else m_charset.clear();
    }
    void setTypeParam(const char* value, LogBase& log);
    void setName(const char* value, LogBase& log);
    void setBoundary(const char* value, LogBase& log);
    void composeDisposition(const char* disposition, const char* filename, LogBase& log);
    void setFilename(const char* filename, LogBase& log);
    void setDisposition(const char* disposition, LogBase& log);
    void setTransferEncoding(const char* value, LogBase& log);

    // Bodies. Text is held as UTF-8.
    void setBodyFromText(const StringBuffer& text, const _zkCharset* charset, LogBase& log);
    // The same, taking the text over: text is left empty (its memory becomes the
    // body's when it needs no conversion).
    void takeBodyFromText(StringBuffer& text, const _zkCharset* charset, LogBase& log);
    void setBodyBytes(const unsigned char* data, size_t size, const _zkCharset* charset, bool toUtf8,
                      LogBase& log);
    void setBodyRaw(const unsigned char* data, size_t size, LogBase& log);
    // Appends the body of a leaf as the archive carries it (charset and transfer encoding).
    void getMimeBodyEncodedDb(DataBuffer& out, LogBase& log) const;
    // The same into a sink, encoded a piece at a time; false when the sink fails.
    bool writeMimeBody(ByteSink& out, LogBase& log) const;

    // Serialisation.
    // Clears the part and makes it an empty multipart/related root with a fresh boundary.
    void newMultipartRelated(LogBase& log);
    // Appends the whole part: header block, CR LF CR LF, body or sub-parts. A boundary
    // that occurs at the start of a line inside its content is drawn again first.
    bool getMimeDb(DataBuffer& out, LogBase& log);
    // The same written into a sink as it is made: no copy of the whole message is
    // held, and each body is encoded on its way out. When a boundary is drawn again
    // the sink is restarted. False when the sink fails.
    bool writeMime(ByteSink& out, LogBase& log);
    // Appends the part's body (leaf) or its sub-parts between delimiter lines.
    void assembleMimeBody(DataBuffer& out, LogBase& log) const;

    // Structure queries.
    bool isMultipartMixed() const;
    bool isMultipartRelated() const;
    bool isMultipartAlternative() const;
    bool isMultipartSigned(LogBase& log) const;
    // `out` is emptied and receives the decoded value of the first field of the name;
    // false when there is none.
    bool getHeaderField(const char* name, StringBuffer& out, LogBase& log) const;
    MimeMessage2* findMultipartRelated() const;
    MimeMessage2* findHtmlBody();

private:
    void composeContentTypeImpl(bool useDefault, const char* type, const char* name, const char* protocol,
                                const char* micalg, const _zkCharset* charset, const char* boundary,
                                const char* smimeType, const char* typeParam, LogBase& log);
    void recomposeContentType(bool useDefault, LogBase& log);
    void rereadContentFields(const char* name, LogBase& log);
    void rereadContentType(LogBase& log);
    void rereadDisposition(LogBase& log);
    class BoundaryWatch;
    bool writeWhole(ByteSink& out, BoundaryWatch* watch, LogBase& log) const;
    bool writeContent(ByteSink& out, BoundaryWatch* watch, LogBase& log) const;

    DataBuffer m_rawText;
    DataBuffer m_body;
    MimeHeader m_header;
    ExtPtrArray<MimeMessage2> m_subParts;
    StringBuffer m_contentType;
    StringBuffer m_disposition;
    StringBuffer m_transferEncoding;
    StringBuffer m_name;
    StringBuffer m_filename;
    StringBuffer m_protocol;
    StringBuffer m_micalg;
    _zkCharset m_charset;
    StringBuffer m_boundary;
    StringBuffer m_contentId;
    StringBuffer m_smimeType;
    StringBuffer m_typeParam;
};
