#include "mime/MimeMessage2.h"

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "log/LogBase.h"
#include "mime/MimeParams.h"
#include "platform/AsciiCase.h"
#include "platform/ContentCoding.h"
#include "platform/Random.h"
#include "platform/Rfc2047.h"

namespace {

const char* orEmpty(const char* s) { return s ? s : ""; }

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
    for (size_t i = 0; i + 1 < n; ++i)
        if ((p[i] == 0xC2 || p[i] == 0xC3) && p[i + 1] >= 0x80) return true;
    return false;
}

bool isSingleByteFamily(int cp) {
    return cp == CodePage::UsAscii || (cp >= 28591 && cp <= 28605) || (cp >= 1250 && cp <= 1258);
}

bool beginsWithMultipart(const StringBuffer& type) { return type.beginsWithNoCase("multipart"); }

// A guess of the serialised size that is not short of it for base64 bodies, so the
// output is allocated once and never copied to grow: base64 writes 76 characters
// and CR LF for every 57 bytes, plus a line end (and an empty line) at the end.
size_t estimateSize(const MimeMessage2& m) {
    const size_t body = m.getBody().getSize();
    StringBuffer encoding;
    m.getTransferEncoding(encoding);
    size_t n = 512;
    if (encoding.equalsNoCase("base64")) n += (body + 56) / 57 * 78 + 4;
    else n += body + body / 3;
    for (int i = 0; i < m.getNumParts(); ++i) n += estimateSize(*m.getPart(i));
    return n;
}

}  // namespace

void generateBoundary(StringBuffer& out) {
    out.setString("------------");
    for (int i = 0; i < 12; ++i) {
        out.appendChar('0');
        out.appendChar(char('0' + Random::randomIntInRange(0, 9)));
    }
}

struct MimeMessage2::ContentSpan {
    const MimeMessage2* part;  // the multipart whose delimiters enclose the span
    size_t begin;
    size_t end;
};

MimeMessage2::~MimeMessage2() { clear(); }

MimeMessage2* MimeMessage2::createNewObject() { return new (std::nothrow) MimeMessage2(); }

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

MimeMessage2* MimeMessage2::getPart(int index) const {
    if (index < 0 || index >= getNumParts()) return nullptr;
    return m_subParts.elementAt(size_t(index));
}

void MimeMessage2::addPart(MimeMessage2* part) {
    if (part) m_subParts.appendPtr(std::unique_ptr<MimeMessage2>(part));
}

MimeMessage2* MimeMessage2::removePart(int index) {
    if (index < 0 || index >= getNumParts()) return nullptr;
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
    rereadContentFields(n.c_str(), log);
}

void MimeMessage2::addHeaderFieldRaw(const char* name, const char* value, LogBase& log) {
    if (!name || !*name) return;
    m_header.addField(name, orEmpty(value), log);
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
            size_t semi = v.findChar(';');
            if (semi != StringBuffer::npos) v.truncateAt(semi);
            v.trimWhitespace();
            m_contentId.setString(v);
        }
    } else if (ascii::equalsNoCase(name, "content-transfer-encoding")) {
        StringBuffer v;
        m_transferEncoding.clear();
        if (getHeaderField("Content-Transfer-Encoding", v, log)) {
            size_t semi = v.findChar(';');
            if (semi != StringBuffer::npos) v.truncateAt(semi);
            v.trimWhitespace();
            m_transferEncoding.setString(v);
        }
    }
}

void MimeMessage2::rereadContentType(LogBase& log) {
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
    size_t k = s.find_first_of("; \t");
    StringBuffer type(std::string_view(s).substr(0, k == std::string::npos ? s.size() : k));
    type.trimWhitespace();
    type.toLowerCase();
    m_contentType.setString(type);
    MimeParamList params;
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
        v.append(cs.getName());
    } else if (useDefault && ascii::startsWithNoCase(t, "text") && ascii::findNoCase(t, "rfc822-headers") ==
                                                                       std::string_view::npos) {
        v.append("; charset=us-ascii");
    }
    v.append(";");
    if (!tp.empty() && v.contains("multipart")) {
        v.append(" type=");
        appendQuoted(v, tp);
        v.append(";");
    }
    if (!bd.empty()) {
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
    recomposeContentType(false, log);
}

void MimeMessage2::setBoundary(const char* value, LogBase& log) {
    m_boundary.setString(trimmed(value));
    recomposeContentType(true, log);
}

void MimeMessage2::composeDisposition(const char* disposition, const char* filename, LogBase& log) {
    const std::string d = orEmpty(disposition), f = orEmpty(filename);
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
    rereadDisposition(log);
}

void MimeMessage2::setFilename(const char* filename, LogBase& log) {
    std::string d = trimmed(m_disposition.getString());
    const std::string f = orEmpty(filename);
    if (!f.empty() && d.empty()) d = "attachment";
    composeDisposition(d.c_str(), f.c_str(), log);
}

void MimeMessage2::setDisposition(const char* disposition, LogBase& log) {
    if (!disposition || !*disposition) {
        composeDisposition("", "", log);
        return;
    }
    const std::string f = trimmed(m_filename.getString());
    composeDisposition(disposition, f.c_str(), log);
}

void MimeMessage2::setTransferEncoding(const char* value, LogBase& log) {
    m_transferEncoding.setString(orEmpty(value));
    m_header.replaceField("Content-Transfer-Encoding", orEmpty(value), log);
    rereadContentFields("content-transfer-encoding", log);
}

// ---------------------------------------------------------------------------
// Bodies

void MimeMessage2::setBodyFromText(const StringBuffer& text, const _zkCharset* charset, LogBase& log) {
    m_body.clear();
    const int cp = charset ? charset->getCodePage() : 0;
    if (cp != 0 && cp != CodePage::Utf8) {
        EncodingConvert conv;
        conv.EncConvert(cp, CodePage::Utf8, text.getString(), text.getSize(), m_body, log);
    } else {
        m_body.append(text.getString(), text.getSize());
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
        if (head7bit || hasC2C3Pair(data, size)) {
            m_body.append(data, size);
            return;
        }
        cp = CodePage::Latin1;
    }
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
    m_body.clear();
    if (data && size) m_body.append(data, size);
}

void MimeMessage2::getMimeBodyEncodedDb(DataBuffer& out, LogBase& log) const {
    const DataBuffer* src = &m_body;
    DataBuffer converted;
    const int cp = m_charset.getCodePage();
    if (cp != 0 && cp != CodePage::Utf8 &&
        (m_contentType.beginsWith("text/") || m_contentType.containsNoCase("application/xml"))) {
        const int target = cp == CodePage::UsAscii ? CodePage::Latin1 : cp;
        EncodingConvert conv;
        conv.EncConvert(CodePage::Utf8, target, m_body.getData(), m_body.getSize(), converted, log);
        src = &converted;
    }
    if (m_transferEncoding.equalsNoCase("base64")) {
        if (src->isEmpty()) return;
        ContentCoding::encodeBase64(src->getData(), src->getSize(), out, 76);
        if (src->getSize() % 57 == 0) out.append("\r\n", 2);
    } else if (m_transferEncoding.equalsNoCase("quoted-printable")) {
        ContentCoding::encodeQuotedPrintable(src->getData(), src->getSize(), out, 76);
    } else {
        out.append(*src);
    }
}

// ---------------------------------------------------------------------------
// Serialisation

void MimeMessage2::newMultipartRelated(LogBase& log) {
    clear();
    StringBuffer b;
    generateBoundary(b);
    b.append("_.REL");
    _zkCharset none;
    composeContentType("multipart/related", "", "", "", &none, b.getString(), "", "", log);
}

void MimeMessage2::assembleMimeBody(DataBuffer& out, LogBase& log) const { assembleRecording(out, log, nullptr); }

void MimeMessage2::assembleRecording(DataBuffer& out, LogBase& log, std::vector<ContentSpan>* spans) const {
    if (m_subParts.isEmpty()) {
        getMimeBodyEncodedDb(out, log);
        return;
    }
    StringBuffer lineBuf;
    for (const auto& sub : m_subParts) {
        lineBuf.clear();
        lineBuf.append("--");
        lineBuf.append(m_boundary);
        lineBuf.append("\r\n");
        const size_t contentStart = out.getSize() + lineBuf.getSize();
        sub->m_header.getMimeHeader(lineBuf, &sub->m_charset, log);
        lineBuf.append("\r\n\r\n");
        out.append(lineBuf.getString(), lineBuf.getSize());
        sub->assembleRecording(out, log, spans);
        if (spans) spans->push_back({this, contentStart, out.getSize()});
        out.append("\r\n", 2);
    }
    out.append("--", 2);
    out.append(m_boundary.getString(), m_boundary.getSize());
    out.append("--\r\n", 4);
}

// A content line that begins with "--" and the boundary could be taken for a
// delimiter by a reader; such a boundary is replaced by a fresh one.
bool MimeMessage2::redrawCollidingBoundaries(const DataBuffer& out, const std::vector<ContentSpan>& spans,
                                             LogBase& log) {
    const std::string_view all = out.view();
    std::vector<const MimeMessage2*> redrawn;
    for (const auto& span : spans) {
        bool already = false;
        for (const MimeMessage2* p : redrawn)
            if (p == span.part) already = true;
        if (already) continue;
        std::string pattern = "--" + span.part->m_boundary.str();
        std::string_view region = all.substr(span.begin, span.end - span.begin);
        size_t pos = 0;
        bool collides = false;
        while ((pos = region.find(pattern, pos)) != std::string_view::npos) {
            size_t abs = span.begin + pos;
            if (pos == 0 || all[abs - 1] == '\n' || all[abs - 1] == '\r') {
                collides = true;
                break;
            }
            ++pos;
        }
        if (collides) redrawn.push_back(span.part);
    }
    for (const MimeMessage2* p : redrawn) {
        StringBuffer b;
        generateBoundary(b);
        b.append("_.REL");
        const_cast<MimeMessage2*>(p)->setBoundary(b.getString(), log);
    }
    return !redrawn.empty();
}

bool MimeMessage2::getMimeDb(DataBuffer& out, LogBase& log) {
    const size_t start = out.getSize();
    out.bytes().reserve(start + estimateSize(*this));
    std::vector<ContentSpan> spans;
    StringBuffer header;
    // Each retry draws new random boundaries; a second collision is next to impossible.
    for (int attempt = 0; attempt < 20; ++attempt) {
        header.clear();
        m_header.getMimeHeader(header, &m_charset, log);
        header.append("\r\n\r\n");
        out.append(header.getString(), header.getSize());
        spans.clear();
        assembleRecording(out, log, &spans);
        if (!redrawCollidingBoundaries(out, spans, log)) return true;
        out.bytes().resize(start);
    }
    header.clear();
    m_header.getMimeHeader(header, &m_charset, log);
    header.append("\r\n\r\n");
    out.append(header.getString(), header.getSize());
    assembleRecording(out, log, nullptr);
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
        if (out.contains("?B?") || out.contains("?b?")) decodeRfc2047Words(out, log);
        if (out.contains("?Q?") || out.contains("?q?")) decodeRfc2047Words(out, log);
    }
    return true;
}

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
            if (beginsWithMultipart(sub->m_contentType)) continue;
            if (sub->m_disposition.equalsNoCase("attachment")) continue;
            if (sub->m_contentType.equalsNoCase("text/html")) return sub.get();
        }
        return nullptr;
    }
    if (!m_subParts.isEmpty()) {
        for (const auto& sub : m_subParts) {
            if (sub->isMultipartAlternative()) return sub->findHtmlBody();
            if (sub->m_contentType.containsNoCase("text/html")) return sub.get();
        }
        for (const auto& sub : m_subParts)
            if (beginsWithMultipart(sub->m_contentType)) return sub->findHtmlBody();
    }
    return m_contentType.equalsNoCase("text/html") ? this : nullptr;
}
