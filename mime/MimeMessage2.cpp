/*
 * Holds a tree of MIME parts, edits their headers and bodies, and writes the tree as bytes. Each
 * part has its header list plus members parsed from the content headers: setters compose a header
 * line from the members, and a changed header line is parsed back into them. Converted text bodies
 * are kept as UTF-8 and turned into the part's charset and transfer encoding on output. writeMime
 * goes through writeWhole and the recursive writeContent down to writeMimeBody for parts without
 * sub-parts. BoundaryWatch sits in front of the output, and when a boundary turns up inside its
 * own content, writeMime draws a new one and starts over.
 */
#include "mime/MimeMessage2.h"

#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "log/LogBase.h"
#include "mime/MimeParams.h"
#include "base/AsciiCase.h"
#include "base/ByteSink.h"
#include "base/ContentCoding.h"
#include "base/Random.h"
#include "text/Rfc2047.h"

namespace {

const char* orEmpty(const char* s) { return s ? s : ""; }

// Null gives an empty string. The result is a copy, so a caller may pass a member's own text and
// then overwrite that member.
std::string trimmed(const char* s) {
    StringBuffer sb(orEmpty(s));
    sb.trimWhitespace();
    return sb.str();
}

// A parameter value inside double quotes: '"' and '\' become quoted pairs.
void appendQuoted(StringBuffer& out, std::string_view v) {
    out.appendChar('"');
    for (char c : v) {
        if (c == '"' || c == '\\') out.appendChar('\\');
        out.appendChar(c);
    }
    out.appendChar('"');
}

bool allBelow80(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] >= 0x80) return false;
    return true;
}

// A byte 0xC2 or 0xC3 directly followed by a byte of 0x80 or more.
bool hasC2C3Pair(const unsigned char* p, size_t n) {
    // These two are the lead bytes UTF-8 uses for U+0080 to U+00FF, so "é" stored as C3 A9 is
    // found. The bound is i + 1 < n because n - 1 would wrap round for n = 0.
    for (size_t i = 0; i + 1 < n; ++i)
        if ((p[i] == 0xC2 || p[i] == 0xC3) && p[i + 1] >= 0x80) return true;
    return false;
}

bool isSingleByteFamily(int cp) {
    // US-ASCII, the ISO-8859 code pages from 28591 and the Windows code pages 1250 to 1258: one
    // byte per character, with ASCII at its usual values.
    return cp == CodePage::UsAscii || (cp >= 28591 && cp <= 28605) || (cp >= 1250 && cp <= 1258);
}

// Whether converting the text between that charset and UTF-8 leaves it as it is:
// true for pure ASCII in a charset that holds ASCII as ASCII, one byte each and
// without shifts. A page's body of that kind is then neither copied nor converted.
// A log that traces conversions still sees one.
bool asciiPassesThrough(int cp, std::string_view text, const LogBase& log) {
    return !log.m_verboseCharset && isSingleByteFamily(cp) &&
           allBelow80(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Text in a charset other than UTF-8 is held converted, unless it is ASCII in a
// single-byte charset, which reads the same either way.
bool textNeedsConversion(int cp, std::string_view text, const LogBase& log) {
    return cp != 0 && cp != CodePage::Utf8 && !asciiPassesThrough(cp, text, log);
}

bool beginsWithMultipart(const StringBuffer& type) { return type.beginsWithNoCase("multipart"); }

// A guess of the serialised size that is not short of it for base64 bodies, so the
// output is allocated once and never copied to grow: base64 writes 76 characters
// and CR LF for every 57 bytes, plus a line end (and an empty line) at the end.
size_t estimateSize(const MimeMessage2& m) {
    const size_t body = m.getBody().getSize();
    StringBuffer encoding;
    m.getTransferEncoding(encoding);
    // The 512 allows for the part's headers and delimiter. A base64 body of 100 bytes takes two
    // lines, so it adds (100 + 56) / 57 * 78 + 4 = 160. Other bodies get a third on top, which
    // quoted-printable text with many =XX escapes can exceed; the figure is a reserve and not a
    // limit.
    size_t n = 512;
    if (encoding.equalsNoCase("base64")) n += (body + 56) / 57 * 78 + 4;
    else n += body + body / 3;
    for (int i = 0; i < m.getNumParts(); ++i) n += estimateSize(*m.getPart(i));
    return n;
}

}  // namespace

void generateBoundary(StringBuffer& out) {
    // Gives 12 dashes and 12 pairs of '0' and a random digit, 36 characters in all. The callers
    // here append "_.REL", which makes 41, within the 70 that MIME allows. Base64 has no '-', so a
    // line of base64 cannot match.
    out.setString("------------");
    for (int i = 0; i < 12; ++i) {
        out.appendChar('0');
        out.appendChar(char('0' + Random::randomIntInRange(0, 9)));
    }
}

MimeMessage2::~MimeMessage2() { clear(); }

MimeMessage2* MimeMessage2::createNewObject() { return new (std::nothrow) MimeMessage2(); }

// newMultipartRelated reuses the object through this call, so a new member must be cleared here
// too or it would leak into the next message.
void MimeMessage2::clear() {
    m_rawText.clear();
    m_body.clear();
    m_header.clear();
    m_subParts.removeAllObjects();
    m_contentType.clear();
    m_disposition.clear();
    m_transferEncoding.clear();
    m_name.clear();
    m_filename.clear();
    m_protocol.clear();
    m_micalg.clear();
    m_charset.clear();
    m_boundary.clear();
    m_contentId.clear();
    m_smimeType.clear();
    m_typeParam.clear();
}

// The part stays owned by this message; an index out of range gives nullptr.
MimeMessage2* MimeMessage2::getPart(int index) const {
    if (index < 0 || index >= getNumParts()) return nullptr;
    return m_subParts.elementAt(size_t(index));
}

void MimeMessage2::addPart(MimeMessage2* part) {
    // Ownership passes to this message, so the caller must not delete the part afterwards.
    if (part) m_subParts.appendPtr(std::unique_ptr<MimeMessage2>(part));
}

MimeMessage2* MimeMessage2::removePart(int index) {
    if (index < 0 || index >= getNumParts()) return nullptr;
    // Ownership goes back to the caller, who has to delete the part. Later parts move down by one
    // index.
    return m_subParts.removeAt(size_t(index)).release();
}

// ---------------------------------------------------------------------------
// Header fields and content fields

void MimeMessage2::setHeaderField(const char* name, const char* value, LogBase& log) {
    if (!name) return;
    std::string n = trimmed(name);
    std::string v = trimmed(value);
    if (v.empty()) m_header.removeAllFields(n);
    else m_header.replaceField(n.c_str(), v.c_str(), log);
    // Needed after a removal as well: the reread finds no field and leaves the parsed members
    // empty, so writeMimeBody does not go on using an encoding the header no longer names.
    rereadContentFields(n.c_str(), log);
}

void MimeMessage2::addHeaderFieldRaw(const char* name, const char* value, LogBase& log) {
    if (!name || !*name) return;
    m_header.addField(name, orEmpty(value), log);
    // The reread takes the first field of the name, so when a second Content-Type is added here
    // the members still follow the first.
    rereadContentFields(name, log);
}

void MimeMessage2::rereadContentFields(const char* name, LogBase& log) {
    if (ascii::equalsNoCase(name, "content-type")) {
        rereadContentType(log);
    } else if (ascii::equalsNoCase(name, "content-disposition")) {
        rereadDisposition(log);
    } else if (ascii::equalsNoCase(name, "content-id")) {
        StringBuffer v;
        m_contentId.clear();
        if (getHeaderField("Content-ID", v, log)) {
            // Just the parsed copy is cut at the ';'. The header field keeps its full value.
            size_t semi = v.findChar(';');
            if (semi != StringBuffer::npos) v.truncateAt(semi);
            v.trimWhitespace();
            m_contentId.setString(v);
        }
    } else if (ascii::equalsNoCase(name, "content-transfer-encoding")) {
        StringBuffer v;
        m_transferEncoding.clear();
        if (getHeaderField("Content-Transfer-Encoding", v, log)) {
            // "base64; x" becomes "base64". writeMimeBody compares the whole member with the
            // encoding name, so anything left behind it would make the body go out unencoded.
            size_t semi = v.findChar(';');
            if (semi != StringBuffer::npos) v.truncateAt(semi);
            v.trimWhitespace();
            m_transferEncoding.setString(v);
        }
    }
}

void MimeMessage2::rereadContentType(LogBase& log) {
    // All of these are emptied before the early return below, so a missing header or parameter
    // cannot leave an old boundary or charset in force.
    m_contentType.clear();
    m_name.clear();
    m_protocol.clear();
    m_micalg.clear();
    m_charset.clear();
    m_boundary.clear();
    m_smimeType.clear();
    m_typeParam.clear();
    StringBuffer v;
    if (!getHeaderField("Content-Type", v, log)) return;
    const std::string& s = v.str();
    // "Text/HTML; charset=utf-8" is cut at the ';' and stored as "text/html". A blank or TAB ends
    // the type too, so "text/html charset=x" gives the same type.
    size_t k = s.find_first_of("; \t");
    StringBuffer type(std::string_view(s).substr(0, k == std::string::npos ? s.size() : k));
    type.trimWhitespace();
    type.toLowerCase();
    m_contentType.setString(type);
    MimeParamList params;
    // Parses the whole value, not the shortened type. A parameter that is absent leaves its member
    // empty.
    parseMimeParams(s, params, log);
    if (const std::string* p = params.find("charset")) m_charset.setByName(*p);
    if (const std::string* p = params.find("boundary")) m_boundary.setString(*p);
    if (const std::string* p = params.find("name")) m_name.setString(*p);
    if (const std::string* p = params.find("protocol")) m_protocol.setString(*p);
    if (const std::string* p = params.find("micalg")) m_micalg.setString(*p);
    if (const std::string* p = params.find("smime-type")) m_smimeType.setString(*p);
    if (const std::string* p = params.find("type")) m_typeParam.setString(*p);
}

void MimeMessage2::rereadDisposition(LogBase& log) {
    m_disposition.clear();
    m_filename.clear();
    StringBuffer v;
    if (!getHeaderField("Content-Disposition", v, log)) return;
    MimeParamList params;
    parseMimeParams(v.view(), params, log);
    StringBuffer d(params.mainValue);
    // The disposition is stored in lower case, while the file name below keeps its case.
    d.toLowerCase();
    m_disposition.setString(d);
    if (const std::string* p = params.find("filename")) m_filename.setString(*p);
}

void MimeMessage2::composeContentTypeImpl(bool useDefault, const char* type, const char* name,
                                          const char* protocol, const char* micalg, const _zkCharset* charset,
                                          const char* boundary, const char* smimeType, const char* typeParam,
                                          LogBase& log) {
    // Copies first: the arguments may be this part's own fields.
    const std::string t = orEmpty(type), nm = orEmpty(name), pr = orEmpty(protocol), mi = orEmpty(micalg),
                      bd = orEmpty(boundary), sm = orEmpty(smimeType), tp = orEmpty(typeParam);
    _zkCharset cs;
    if (charset) cs = *charset;
    m_contentType.setString(t);
    m_name.setString(nm);
    m_protocol.setString(pr);
    m_micalg.setString(mi);
    m_charset = cs;
    m_boundary.setString(bd);
    m_smimeType.setString(sm);
    m_typeParam.setString(tp);

    StringBuffer v(t);
    if (cs.hasCodePage()) {
        v.append("; charset=");
        // The default goes into the header text alone; m_charset is not set to it. A text part
        // composed without a charset is therefore labelled us-ascii, yet writeMimeBody converts
        // nothing for it. The type text/rfc822-headers gets no default.
        v.append(cs.getName());
    } else if (useDefault && ascii::startsWithNoCase(t, "text") && ascii::findNoCase(t, "rfc822-headers") ==
                                                                       std::string_view::npos) {
        v.append("; charset=us-ascii");
    }
    v.append(";");
    // The type parameter is written for multipart types alone, but m_typeParam keeps the value in
    // either case, so it appears once the part becomes a multipart.
    if (!tp.empty() && v.contains("multipart")) {
        v.append(" type=");
        appendQuoted(v, tp);
        v.append(";");
    }
    if (!bd.empty()) {
        // The CR LF TAB does not survive in the stored field: setNameValue deletes it, and the
        // line is folded afresh on output. The stored value reads like
        // multipart/mixed;boundary="x".
        v.append("\r\n\tboundary=");
        appendQuoted(v, bd);
        v.append(";");
    }
    if (!nm.empty()) {
        v.append("\r\n\tname=");
        appendQuoted(v, nm);
        v.append(";");
    }
    if (!pr.empty()) {
        v.append("\r\n\tprotocol=");
        appendQuoted(v, pr);
        v.append(";");
    }
    if (!mi.empty()) {
        v.append("\r\n\tmicalg=");
        v.append(mi);
        v.append(";");
    }
    if (!sm.empty()) {
        v.append("\r\n\tsmime-type=");
        v.append(sm);
        v.append(";");
    }
    v.trimWhitespace();
    // Each piece above ends with ';', so one is left over. With every argument empty the value is
    // just ";", which becomes empty here, and replaceField then removes the Content-Type header.
    if (v.lastChar() == ';') {
        v.shorten(1);
        v.trimWhitespace();
    }
    m_header.replaceField("Content-Type", v.getString(), log);
}

void MimeMessage2::composeContentType(const char* type, const char* name, const char* protocol,
                                      const char* micalg, const _zkCharset* charset, const char* boundary,
                                      const char* smimeType, const char* typeParam, LogBase& log) {
    composeContentTypeImpl(true, type, name, protocol, micalg, charset, boundary, smimeType, typeParam, log);
}

void MimeMessage2::composeContentTypeNoDefault(const char* type, const char* name, const char* protocol,
                                               const char* micalg, const _zkCharset* charset,
                                               const char* boundary, const char* smimeType,
                                               const char* typeParam, LogBase& log) {
    composeContentTypeImpl(false, type, name, protocol, micalg, charset, boundary, smimeType, typeParam, log);
}

// The setters below change one member and then rebuild the whole header line from all of them. A
// parameter that has no member, such as format=flowed, is not carried over into the new line.
void MimeMessage2::recomposeContentType(bool useDefault, LogBase& log) {
    composeContentTypeImpl(useDefault, m_contentType.getString(), m_name.getString(), m_protocol.getString(),
                           m_micalg.getString(), &m_charset, m_boundary.getString(), m_smimeType.getString(),
                           m_typeParam.getString(), log);
}

void MimeMessage2::setContentType(const char* type, LogBase& log) {
    m_contentType.setString(orEmpty(type));
    recomposeContentType(true, log);
}

void MimeMessage2::setCharset(const _zkCharset* charset, LogBase& log) {
    if (charset) m_charset = *charset;
    else m_charset.clear();
    recomposeContentType(true, log);
}

void MimeMessage2::setTypeParam(const char* value, LogBase& log) {
    m_typeParam.setString(trimmed(value));
    recomposeContentType(true, log);
}

void MimeMessage2::setName(const char* value, LogBase& log) {
    m_name.setString(trimmed(value));
    // Composed without the default, so naming a text part that has no charset does not label it
    // us-ascii.
    recomposeContentType(false, log);
}

void MimeMessage2::setBoundary(const char* value, LogBase& log) {
    m_boundary.setString(trimmed(value));
    recomposeContentType(true, log);
}

void MimeMessage2::composeDisposition(const char* disposition, const char* filename, LogBase& log) {
    const std::string d = orEmpty(disposition), f = orEmpty(filename);
    // With nothing to write the header goes away, and the reread then empties both members.
    if (d.empty() && f.empty()) {
        m_header.removeAllFields("Content-Disposition");
        rereadDisposition(log);
        return;
    }
    m_disposition.setString(d);
    m_filename.setString(f);
    StringBuffer v(d);
    if (!f.empty()) {
        v.append("; filename=");
        appendQuoted(v, f);
    }
    m_header.replaceField("Content-Disposition", v.getString(), log);
    // Parsing the stored line again makes the members equal to what a reader of the header would
    // get, with the disposition in lower case.
    rereadDisposition(log);
}

void MimeMessage2::setFilename(const char* filename, LogBase& log) {
    std::string d = trimmed(m_disposition.getString());
    const std::string f = orEmpty(filename);
    // A file name needs a disposition in front of it, so a part without one becomes an attachment.
    // An empty file name adds none, and if the disposition is empty too the header is removed.
    if (!f.empty() && d.empty()) d = "attachment";
    composeDisposition(d.c_str(), f.c_str(), log);
}

void MimeMessage2::setDisposition(const char* disposition, LogBase& log) {
    if (!disposition || !*disposition) {
        // An empty disposition drops the file name along with the header.
        composeDisposition("", "", log);
        return;
    }
    const std::string f = trimmed(m_filename.getString());
    composeDisposition(disposition, f.c_str(), log);
}

void MimeMessage2::setTransferEncoding(const char* value, LogBase& log) {
    m_transferEncoding.setString(orEmpty(value));
    m_header.replaceField("Content-Transfer-Encoding", orEmpty(value), log);
    // A blank value has removed the header by now, so this empties the member; any other value is
    // stored cut at ';' and trimmed.
    rereadContentFields("content-transfer-encoding", log);
}

// ---------------------------------------------------------------------------
// Bodies

void MimeMessage2::setBodyFromText(const StringBuffer& text, const _zkCharset* charset, LogBase& log) {
    m_body.clear();
    const int cp = charset ? charset->getCodePage() : 0;
    if (textNeedsConversion(cp, text.view(), log)) {
        EncodingConvert conv;
        conv.EncConvert(cp, CodePage::Utf8, text.getString(), text.getSize(), m_body, log);
    } else {
        m_body.append(text.getString(), text.getSize());
    }
}

void MimeMessage2::takeBodyFromText(StringBuffer& text, const _zkCharset* charset, LogBase& log) {
    const int cp = charset ? charset->getCodePage() : 0;
    if (textNeedsConversion(cp, text.view(), log)) {
        m_body.clear();
        EncodingConvert conv;
        conv.EncConvert(cp, CodePage::Utf8, text.getString(), text.getSize(), m_body, log);
        // Swapping with an empty string gives the memory back at once, where clear() could keep
        // the capacity. The source text is used up on this path as well.
        std::string().swap(text.str());
    } else {
        m_body.takeString(text.str());
    }
}

void MimeMessage2::setBodyBytes(const unsigned char* data, size_t size, const _zkCharset* charset, bool toUtf8,
                                LogBase& log) {
    m_body.clear();
    if (!data || size == 0) return;
    if (!toUtf8) {
        m_body.append(data, size);
        return;
    }
    int cp = charset ? charset->getCodePage() : 0;
    if (cp == CodePage::Utf8) {
        m_body.append(data, size);
        return;
    }
    // The 7-bit tests look at no more than the first 8192 bytes.
    const bool head7bit = allBelow80(data, size < 8192 ? size : 8192);
    if (cp == 0) {
        // Without a charset, plain ASCII and bytes that look like UTF-8 are kept. Thus C3 A9 stays
        // as it is, while a lone E9, as in Latin-1 "café", falls through and is converted to C3
        // A9.
        if (head7bit || hasC2C3Pair(data, size)) {
            m_body.append(data, size);
            return;
        }
        cp = CodePage::Latin1;
    }
    // The byte pair alone proves nothing, since C3 A9 is also valid windows-1252 text. The label
    // is overruled only if the bytes do not convert cleanly from that charset as well.
    if (isSingleByteFamily(cp) && !head7bit && hasC2C3Pair(data, size) &&
        !EncodingConvert::convertsCleanly(cp, data, size)) {
        // Already UTF-8 despite the label.
        m_body.append(data, size);
        return;
    }
    EncodingConvert conv;
    conv.EncConvert(cp, CodePage::Utf8, data, size, m_body, log);
}

void MimeMessage2::setBodyRaw(const unsigned char* data, size_t size, LogBase&) {
    // No conversion and no charset guess: the bytes are stored exactly as given.
    m_body.clear();
    if (data && size) m_body.append(data, size);
}

void MimeMessage2::getMimeBodyEncodedDb(DataBuffer& out, LogBase& log) const {
    DataBufferSink sink(out);
    writeMimeBody(sink, log);
}

bool MimeMessage2::writeMimeBody(ByteSink& out, LogBase& log) const {
    const DataBuffer* src = &m_body;
    DataBuffer converted;
    const int cp = m_charset.getCodePage();
    // Binary types skip this, since their bytes are not UTF-8 text and a conversion would change
    // them. A part without a charset, or with UTF-8, is written from m_body directly.
    if (cp != 0 && cp != CodePage::Utf8 &&
        (m_contentType.beginsWith("text/") || m_contentType.containsNoCase("application/xml")) &&
        !asciiPassesThrough(cp, m_body.view(), log)) {
        // Converted whole: a stateful charset (ISO-2022-JP) cannot be cut in pieces.
        const int target = cp == CodePage::UsAscii ? CodePage::Latin1 : cp;
        EncodingConvert conv;
        conv.EncConvert(CodePage::Utf8, target, m_body.getData(), m_body.getSize(), converted, log);
        src = &converted;
    }
    if (m_transferEncoding.equalsNoCase("base64")) {
        if (src->isEmpty()) return true;
        // Encoded a run of whole lines at a time: every line of 57 bytes ends with
        // CR LF, so the pieces join into the text of the body encoded at once.
        const size_t step = size_t(57) * 16384;
        DataBuffer piece;
        for (size_t at = 0; at < src->getSize(); at += step) {
            const size_t take = src->getSize() - at < step ? src->getSize() - at : step;
            piece.clear();
            ContentCoding::encodeBase64(src->getData() + at, take, piece, 76);
            if (!out.write(piece.getData(), piece.getSize())) return false;
        }
        // A body of 57 or 114 bytes ends on a full line, so this adds the empty line after it. It
        // is done once after the loop, because inside it each full piece would leave an empty line
        // in the middle.
        if (src->getSize() % 57 == 0) return out.write("\r\n", 2);
        return true;
    }
    if (m_transferEncoding.equalsNoCase("quoted-printable"))
        return ContentCoding::encodeQuotedPrintableTo(src->getData(), src->getSize(), out);
    return src->isEmpty() || out.write(src->getData(), src->getSize());
}

// ---------------------------------------------------------------------------
// Serialisation

void MimeMessage2::newMultipartRelated(LogBase& log) {
    clear();
    StringBuffer b;
    generateBoundary(b);
    b.append("_.REL");
    // An empty charset together with a non-text type keeps any charset parameter out of the
    // header.
    _zkCharset none;
    composeContentType("multipart/related", "", "", "", &none, b.getString(), "", "", log);
}

void MimeMessage2::assembleMimeBody(DataBuffer& out, LogBase& log) const {
    DataBufferSink sink(out);
    // Leaves out this part's own header and runs without a watch, so the boundaries are used as
    // they stand.
    writeContent(sink, nullptr, log);
}

// Passes the serialised bytes on to the output and watches the content of each
// multipart being written for a line that begins with "--" and that multipart's
// boundary: a reader could take such a line for a delimiter. Only the first bytes of
// each line are looked at, so the watch costs one look per byte and keeps no copy.
class MimeMessage2::BoundaryWatch : public ByteSink {
public:
    explicit BoundaryWatch(ByteSink& out) : m_out(out) {}

    bool write(const void* data, size_t n) override {
        // Scanned after the output has accepted the bytes, so a failed write leaves the watch
        // state untouched.
        if (!m_out.write(data, n)) return false;
        scan(static_cast<const unsigned char*>(data), n);
        return true;
    }
    // The watch itself is not reset here; writeMime makes a new one for each attempt.
    bool restart() override { return m_out.restart(); }
    // Bytes made in the output's own room are watched as they are handed over.
    char* room(size_t minBytes, size_t& size) override { return m_room = m_out.room(minBytes, size); }
    bool commit(size_t n) override {
        // The bytes are read before the commit, because afterwards the room belongs to the output
        // again and may be reused.
        if (m_room) scan(reinterpret_cast<const unsigned char*>(m_room), n);
        return m_out.commit(n);
    }

    // Content of part (a sub-part of it) starts at the start of a line.
    void open(const MimeMessage2* part) {
        // The pattern is matched as a prefix of a line. An outer boundary "ab" therefore collides
        // with an inner "abc", whose delimiter line begins "--abc". With an empty boundary the
        // pattern is "--", which matches every line starting with two dashes.
        Span span{part, "--" + part->m_boundary.str(), false};
        if (span.pattern.size() > m_longest) m_longest = span.pattern.size();
        m_open.push_back(std::move(span));
    }
    void close() {
        // Closes the span opened last, so calls must nest. A multipart opens one span per sub-part
        // and may collide in several, hence the search before it is recorded.
        const Span& span = m_open.back();
        if (span.collides && std::find(m_colliding.begin(), m_colliding.end(), span.part) == m_colliding.end())
            m_colliding.push_back(span.part);
        m_open.pop_back();
    }
    // The multiparts whose boundary occurs in their content, in the order their
    // content ended.
    const std::vector<const MimeMessage2*>& colliding() const { return m_colliding; }

private:
    struct Span {
        const MimeMessage2* part;
        std::string pattern;
        bool collides;
    };

    // The line state lives in members, so a delimiter split over two writes is still found. For
    // the pattern "--ab" the line "--abX" matches at its fourth byte, and the rest of the line is
    // then skipped.
    void scan(const unsigned char* p, size_t n) {
        size_t i = 0;
        while (i < n) {
            if (!m_live && !m_atLineStart) {
                // Nothing to see before the next line.
                while (i < n && p[i] != '\r' && p[i] != '\n') ++i;
                if (i == n) return;
                m_atLineStart = true;
                ++i;
                continue;
            }
            const unsigned char c = p[i++];
            if (m_atLineStart) {
                m_head.clear();
                m_live = !m_open.empty();
            }
            // CR and LF each end a line. In CR LF the LF counts as a line of its own, which is
            // dropped at once because it is not '-', and the next byte starts afresh.
            m_atLineStart = c == '\r' || c == '\n';
            if (!m_live) continue;
            m_head.push_back(char(c));
            // Most lines drop out at their first byte here, which keeps the span comparison below
            // rare.
            if (m_head.size() <= 2 && c != '-') {
                m_live = false;
                continue;
            }
            for (Span& span : m_open)
                if (span.pattern.size() == m_head.size() && span.pattern == m_head) span.collides = true;
            // No open pattern is longer than m_longest, so nothing more can match on this line.
            // The value is not lowered on close, which costs a few extra looks but misses nothing.
            if (m_head.size() >= m_longest) m_live = false;
        }
    }

    ByteSink& m_out;
    char* m_room = nullptr;  // the room the output gave last
    std::vector<Span> m_open;
    std::vector<const MimeMessage2*> m_colliding;
    std::string m_head;  // the start of the current line, while it may still be a delimiter
    size_t m_longest = 0;
    bool m_live = false;
    bool m_atLineStart = true;
};

bool MimeMessage2::writeContent(ByteSink& out, BoundaryWatch* watch, LogBase& log) const {
    // A part with sub-parts does not write its own m_body; its content is the sub-parts alone.
    if (m_subParts.isEmpty()) return writeMimeBody(out, log);
    StringBuffer lineBuf;
    for (const auto& sub : m_subParts) {
        lineBuf.clear();
        lineBuf.append("--");
        lineBuf.append(m_boundary);
        lineBuf.append("\r\n");
        const size_t delimiter = lineBuf.getSize();
        // Written after the delimiter line: a header of no fields takes back its line end.
        sub->m_header.getMimeHeader(lineBuf, &sub->m_charset, log);
        lineBuf.append("\r\n\r\n");
        // The delimiter goes out before the watch opens, since this multipart's own delimiter line
        // would otherwise count as a collision. Watches of enclosing multiparts are already open
        // and do see it.
        if (!out.write(lineBuf.getString(), delimiter)) return false;
        // The sub-part's header and content lie inside this multipart's content.
        if (watch) watch->open(this);
        if (!out.write(lineBuf.getString() + delimiter, lineBuf.getSize() - delimiter)) return false;
        if (!sub->writeContent(out, watch, log)) return false;
        if (watch) watch->close();
        // This CR LF belongs to the delimiter that follows and not to the sub-part, so a body
        // without a final line end is read back unchanged.
        if (!out.write("\r\n", 2)) return false;
    }
    lineBuf.clear();
    lineBuf.append("--");
    lineBuf.append(m_boundary);
    lineBuf.append("--\r\n");
    return out.write(lineBuf.getString(), lineBuf.getSize());
}

bool MimeMessage2::writeWhole(ByteSink& out, BoundaryWatch* watch, LogBase& log) const {
    StringBuffer header;
    m_header.getMimeHeader(header, &m_charset, log);
    // getMimeHeader leaves its last line without an end: the first CR LF ends that line, the
    // second makes the empty line before the content.
    header.append("\r\n\r\n");
    return out.write(header.getString(), header.getSize()) && writeContent(out, watch, log);
}

bool MimeMessage2::writeMime(ByteSink& out, LogBase& log) {
    // Each retry draws new random boundaries; a second collision is next to impossible.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // A new watch for each attempt, so collisions and line state from the discarded output do
        // not carry over.
        BoundaryWatch watch(out);
        if (!writeWhole(watch, &watch, log)) return false;
        if (watch.colliding().empty()) return true;
        for (const MimeMessage2* p : watch.colliding()) {
            StringBuffer b;
            generateBoundary(b);
            b.append("_.REL");
            // Also rewrites the part's Content-Type header, which has already been written with
            // the old boundary, so the whole output has to be made again. The new boundary stays
            // in the message after the call.
            const_cast<MimeMessage2*>(p)->setBoundary(b.getString(), log);
        }
        // An output that cannot take back its bytes ends the attempt with false.
        if (!out.restart()) return false;
    }
    return writeWhole(out, nullptr, log);
}

bool MimeMessage2::getMimeDb(DataBuffer& out, LogBase& log) {
    // Output is appended, so the bytes already in the buffer are counted as well.
    out.reserve(out.getSize() + estimateSize(*this));
    DataBufferSink sink(out);
    writeMime(sink, log);
    return true;
}

// ---------------------------------------------------------------------------
// Structure queries

bool MimeMessage2::isMultipartMixed() const { return m_contentType.equalsNoCase("multipart/mixed"); }
bool MimeMessage2::isMultipartRelated() const { return m_contentType.equalsNoCase("multipart/related"); }
bool MimeMessage2::isMultipartAlternative() const { return m_contentType.equalsNoCase("multipart/alternative"); }

bool MimeMessage2::isMultipartSigned(LogBase& log) const {
    if (!m_contentType.equalsNoCase("multipart/signed")) return false;
    StringBuffer protocol;
    // A missing protocol still counts as signed. A PGP signature is the one protocol that gives
    // false.
    if (!m_header.getFieldAttribute("Content-Type", "protocol", protocol, log)) return true;
    return !protocol.equalsNoCase("application/pgp-signature");
}

bool MimeMessage2::getHeaderField(const char* name, StringBuffer& out, LogBase& log) const {
    out.clear();
    if (!name) return false;
    MimeField* f = m_header.getFirstField(name);
    if (!f) return false;
    f->getValue(out);
    if (out.containsChar('?')) {
        // Values are decoded once when stored, so this reaches words that were encoded twice. The
        // second test looks at the result of the first, so a Q word uncovered by decoding a B word
        // is decoded too.
        if (out.contains("?B?") || out.contains("?b?")) decodeRfc2047Words(out, log);
        if (out.contains("?Q?") || out.contains("?q?")) decodeRfc2047Words(out, log);
    }
    return true;
}

// Depth first in part order, without testing this part itself: in mixed[alternative[related A],
// related B] it returns A.
MimeMessage2* MimeMessage2::findMultipartRelated() const {
    for (const auto& sub : m_subParts) {
        if (sub->isMultipartRelated()) return sub.get();
        if (beginsWithMultipart(sub->m_contentType))
            if (MimeMessage2* found = sub->findMultipartRelated()) return found;
    }
    return nullptr;
}

MimeMessage2* MimeMessage2::findHtmlBody() {
    if (isMultipartAlternative()) {
        for (const auto& sub : m_subParts) {
            // An alternative answers from its direct, non-multipart sub-parts alone. For
            // alternative[plain, related[html]] the result is nullptr.
            if (beginsWithMultipart(sub->m_contentType)) continue;
            if (sub->m_disposition.equalsNoCase("attachment")) continue;
            if (sub->m_contentType.equalsNoCase("text/html")) return sub.get();
        }
        return nullptr;
    }
    if (!m_subParts.isEmpty()) {
        for (const auto& sub : m_subParts) {
            // The first alternative or HTML sub-part in order decides, and an alternative's answer
            // is final even when it is nullptr.
            if (sub->isMultipartAlternative()) return sub->findHtmlBody();
            if (sub->m_contentType.containsNoCase("text/html")) return sub.get();
        }
        for (const auto& sub : m_subParts)
            if (beginsWithMultipart(sub->m_contentType)) return sub->findHtmlBody();
    }
    return m_contentType.equalsNoCase("text/html") ? this : nullptr;
}
