// The resource loop: every resource recorded in the top page context becomes one
// part of the root message, fetched once per capture, typed by its bytes before its
// address, named and encoded. A resource that is an HTML document is a frame: it is
// converted under a page context of its own, its own resources are added before it.
#include "capture/PartBuilder.h"

#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "capture/CaptureLimits.h"
#include "capture/CaptureOptions.h"
#include "capture/ContentId.h"
#include "capture/ContentTypes.h"
#include "capture/DocumentState.h"
#include "html/CharsetDeclarations.h"
#include "html/PageAddress.h"
#include "capture/Mhtml.h"
#include "capture/MhtmlFetcher.h"
#include "capture/MhtmlParts.h"
#include "html/UrlResolution.h"
#include "log/LogBase.h"
#include "mime/MimeMessage2.h"
#include "base/AsciiCase.h"
#include "text/Charset.h"
#include "base/DataBuffer.h"
#include "base/StringBuffer.h"
#include "base/TextEdits.h"
#include "base/XString.h"

namespace {

// Counts the nesting of resource loops (the page's, and the loops of the frame
// documents it converts); the outermost one settles partsByUrl when it ends.
class LoopDepth {
public:
    explicit LoopDepth(int& depth) : m_depth(depth) { ++m_depth; }
    ~LoopDepth() { --m_depth; }
    LoopDepth(const LoopDepth&) = delete;
    LoopDepth& operator=(const LoopDepth&) = delete;

private:
    int& m_depth;
};

bool isClassicImageType(const StringBuffer& type) {
    return type.equals("image/gif") || type.equals("image/jpeg") || type.equals("image/png") ||
           type.equals("image/bmp");
}

// Every Content-ID-shaped text ("CID-" and the 36 characters after it) that occurs
// in text, gathered in one pass.
void collectContentIds(std::string_view text, std::unordered_set<std::string>& out) {
    for (size_t at = text.find("CID-"); at != std::string_view::npos; at = text.find("CID-", at + 1))
        if (text.size() - at >= kContentIdLength) out.emplace(text.substr(at, kContentIdLength));
}

}  // namespace

PartBuilder::PartBuilder(DocumentState& doc, MhtmlFetcher& fetcher, const CaptureOptions& options,
                         FrameConverter convertFrame, size_t maxFrameDocuments)
    : m_doc(doc),
      m_fetcher(fetcher),
      m_options(options),
      m_convertFrame(std::move(convertFrame)),
      m_maxFrameDocuments(maxFrameDocuments) {}

PartBuilder::~PartBuilder() { m_externalContent.removeAllObjects(); }

void PartBuilder::forgetFetched() {
    m_fetcher.cancelPrefetches();
    m_externalContent.removeAllObjects();
    m_fetchedIndex.clear();
    m_frameDocuments.clear();
    m_frameBoundLogged = false;
}

bool PartBuilder::admitFrameDocument(std::string_view url, LogBase& log) {
    std::string key(url);
    if (m_frameDocuments.count(key)) return true;
    if (m_frameDocuments.size() < m_maxFrameDocuments) {
        m_frameDocuments.insert(std::move(key));
        return true;
    }
    if (!m_frameBoundLogged) {
        log.logInfo("Too many frame documents; further frames are neither fetched nor converted.");
        log.logDataInt64("maxFrameDocuments", static_cast<int64_t>(m_maxFrameDocuments));
        m_frameBoundLogged = true;
    }
    return false;
}

// What a fetched resource brings: its bytes, the folder a local document was read
// from, and the charset its response named.
struct PartBuilder::FetchedResource {
    DataBuffer body;
    XString dirOut;
    StringBuffer responseCharset;
};

// How the part's body is held: as the bytes read as ISO-8859-1 (a style sheet), as
// the text of an HTML document in its charset, or (neither) as fetched.
struct PartBuilder::PartText {
    bool latin1 = false;
    _zkCharset charset;
    StringBuffer html;
};

namespace {

// With Content-IDs on, a resource the document never names is left out. The document
// does not change while its parts are added, so what it holds is looked at once, not
// once per resource.
class NamedInDocument {
public:
    NamedInDocument(const StringBuffer& html, bool useCids) : m_html(html), m_useCids(useCids) {
        if (!useCids) return;
        m_isFrameset = html.containsNoCase("<frameset");
        collectContentIds(html.view(), m_cids);
    }
    // True for a resource left out because the document never names it.
    bool leftOut(const std::string& url, const std::string& cid) const {
        return m_useCids && !m_isFrameset && !isPageUrl(url) && !occurs(cid);
    }

private:
    bool occurs(const std::string& cid) const {
        if (isContentIdText(cid)) return m_cids.count(cid) != 0;
        return m_html.find(cid) != StringBuffer::npos;
    }
    const StringBuffer& m_html;
    const bool m_useCids;
    bool m_isFrameset = false;
    std::unordered_set<std::string> m_cids;
};

// Content type: by the first bytes, else by the address.
void typePart(MimeMessage2& part, const DataBuffer& body, const StringBuffer& responseCharset,
              const std::string& url, StringBuffer& type, BodyKind& kind, LogBase& log) {
    const bool wideText = Mhtml::wideCodePageOfBody(body.view(), responseCharset.view()) != 0;
    contentTypeForResource(body, url, type, kind, wideText);
    part.setContentType(type.getString(), log);
}

}  // namespace

bool PartBuilder::addResourceParts(StringBuffer& html, MimeMessage2& root, XString& baseDir, LogBase& log) {
    LoopDepth depthGuard(m_resourceLoopDepth);
    syncFetchedIndex();

    const size_t numPairs = m_doc.topContext().numPairs();
    const NamedInDocument named(html, m_options.useCids);

    // The loop takes its resources one after another; their requests go out ahead,
    // side by side.
    prefetchResources(m_doc.topContext(), [&named](const std::string& url, const std::string& cid) {
        return named.leftOut(url, cid);
    }, log);

    bool ok = true;
    for (size_t i = 0; i < numPairs && ok; ++i) {
        // The context stack may have grown while a frame was converted: its top is
        // looked up afresh.
        const StringPair* pair = m_doc.topContext().pairAt(i);
        if (!pair) continue;
        const uint32_t start = LogBase::getTickCount();
        const std::string url = pair->getKeyBuf().str();
        const std::string cid = pair->getValueBuf().str();
        if (isStored(url, cid)) continue;

        LogContextExitor iteration(log, "externalContent");
        log.logDataUrl("contentLocation", url.c_str());
        log.logData("contentCID", cid.c_str());
        if (skipResource(url, named.leftOut(url, cid), log)) continue;

        FetchedResource fetched;
        if (!fetchResource(url, baseDir, fetched, start, log)) continue;
        recordFetched(url, cid);

        std::unique_ptr<MimeMessage2> part(MimeMessage2::createNewObject());
        if (!part) {
            ok = false;
            break;
        }
        StringBuffer type;
        BodyKind kind;
        typePart(*part, fetched.body, fetched.responseCharset, url, type, kind, log);
        namePart(*part, url, type, log);
        PartText text;
        encodePart(*part, fetched, url, type, kind, text, log);
        locatePart(*part, url, cid, baseDir, log);
        fillPartBody(*part, fetched, text, url, root, baseDir, log);

        log.logInfo("Successfully added content (2)");
        log.logData("content_type", type.getString());
        root.addPart(std::move(part));
        log.logElapsedMs("contentPartTime", start);
    }
    if (m_resourceLoopDepth == 1) finishPageLoop();
    return ok;
}

// The fetched list is emptied by the capture around the conversion; the index
// follows it.
void PartBuilder::syncFetchedIndex() {
    if (m_fetchedIndex.size() == m_externalContent.getSize()) return;
    m_fetchedIndex.clear();
    for (const auto& sb : m_externalContent) m_fetchedIndex.insert(sb->str());
}

bool PartBuilder::isStored(const std::string& url, const std::string& cid) const {
    if (url.empty() || m_fetchedIndex.count(url)) return true;
    // A local file named in two ways has one Content-ID: its one part is found by it
    // from both references.
    return m_doc.isLocalCapture() && m_options.useCids && m_storedCidKeys.count("cid:" + cid);
}

bool PartBuilder::skipResource(const std::string& url, bool notReferenced, LogBase& log) {
    if (notReferenced) {
        log.logInfo("Skipping content because it is not referenced in the HTML.");
        return true;
    }
    if (m_options.matchesExcludePattern(url.c_str())) {
        log.logInfo("Skipping because explicitly excluded.");
        return true;
    }
    if (m_doc.isOnDocumentChain(url)) {
        log.logInfo("Skipping a document that contains this one.");
        return true;
    }
    return m_doc.keepsLocalReference(url.c_str(), log);
}

bool PartBuilder::fetchResource(const std::string& url, XString& baseDir, FetchedResource& out, uint32_t start,
                                LogBase& log) {
    if (!m_fetcher.getImage(url.c_str(), out.body, baseDir, out.dirOut, log, &out.responseCharset)) {
        log.logError("Failed to download or include external content.");
        log.logElapsedMs("contentPartTime", start);
        return false;
    }
    if (!m_fetcher.admitPartBytes(out.body.getSize(), log)) {
        log.logElapsedMs("contentPartTime", start);
        return false;
    }
    return true;
}

void PartBuilder::recordFetched(const std::string& url, const std::string& cid) {
    m_storedCidKeys.insert("cid:" + cid);
    m_externalContent.appendPtr(std::make_unique<StringBuffer>(url));
    m_fetchedIndex.insert(url);
}

// Name, fixed to the type for the common image formats.
void PartBuilder::namePart(MimeMessage2& part, const std::string& url, const StringBuffer& type, LogBase& log) {
    StringBuffer name;
    mhtparts::partNameFromUrl(urlPathOf(url), name);
    if (type.beginsWith("image")) mhtparts::fixImageName(type.view(), name);
    part.setName(name.getString(), log);
    if (m_options.useInline) part.setDisposition("inline", log);
    if (m_options.useFilename) part.setFilename(name.getString(), log);
}

// Transfer encoding, charset, and whether the body is an HTML document. Bodies typed
// by a signature of their own and binary bodies are stored as they are, whatever
// their address says.
void PartBuilder::encodePart(MimeMessage2& part, FetchedResource& fetched, const std::string& url,
                             const StringBuffer& type, const BodyKind& kind, PartText& text, LogBase& log) {
    const bool storedAsIs = kind.isBinary || (kind.isImage && !isClassicImageType(type));
    std::string_view ext = urlExtensionOf(url);
    if (storedAsIs || (ext.empty() && !type.equalsNoCase("text/html"))) {
        part.setTransferEncoding("base64", log);
    } else if (ascii::startsWithNoCase(ext, ".js")) {
        part.setTransferEncoding("quoted-printable", log);
    } else if (ascii::equalsNoCase(ext, ".css")) {
        part.setTransferEncoding("quoted-printable", log);
        _zkCharset latin1(CodePage::Latin1);
        part.setCharset(&latin1, log);
        text.latin1 = true;
    } else if (!kind.isImage && !kind.isPdf &&
               (ascii::startsWithNoCase(ext, ".ht") || ascii::startsWithNoCase(ext, ".as") ||
                ascii::startsWithNoCase(ext, ".cf") || type.equalsNoCase("text/html"))) {
        part.setTransferEncoding("quoted-printable", log);
        frameDocumentText(fetched.body, fetched.responseCharset, text.html, text.charset, log);
        // The document goes on as text: its bytes are not held beside it.
        if (!text.html.isEmpty()) fetched.body.releaseMemory();
        part.setCharset(&text.charset, log);
    } else {
        part.setTransferEncoding("base64", log);
    }
}

// Where the part is found from the page. A part of a local capture is found by its
// Content-ID and labelled with its absolute address as well.
void PartBuilder::locatePart(MimeMessage2& part, const std::string& url, const std::string& cid, XString& baseDir,
                             LogBase& log) {
    if (m_doc.isLocalCapture()) {
        const std::string location = m_doc.isLocalPage() ? absoluteFileAddress(url, baseDir.utf8()) : url;
        part.setHeaderField("Content-Location", percentEncodedAddress(location).c_str(), log);
    }
    if (m_options.useCids) {
        StringBuffer id;
        contentIdHeaderValue(cid, id);
        part.setHeaderField("Content-ID", id.getString(), log);
    } else {
        part.setHeaderField("Content-Location", percentEncodedAddress(url).c_str(), log);
    }
}

// The part takes the fetched bytes (or what they become) over: a body is held once,
// never beside a copy.
void PartBuilder::fillPartBody(MimeMessage2& part, FetchedResource& fetched, PartText& text, const std::string& url,
                               MimeMessage2& root, XString& baseDir, LogBase& log) {
    if (text.latin1) {
        // The part is written out in its declared charset; held as the UTF-8 form of
        // the bytes read as ISO-8859-1, it comes out byte for byte as fetched,
        // whatever those bytes are.
        DataBuffer utf8;
        EncodingConvert conv;
        conv.toUtf8(CodePage::Latin1, fetched.body.getData(), fetched.body.getSize(), utf8, log);
        fetched.body.releaseMemory();
        part.getBody().takeData(utf8);
    } else if (text.html.isEmpty()) {
        part.getBody().takeData(fetched.body);
    } else if (m_doc.frameDepth() >= capturelimits::kMaxFrameDepth) {
        // Too deep to convert: the document is kept as fetched.
        log.logInfo("Frames nested too deeply; the document is stored unconverted.");
        part.setBodyFromText(text.html, &text.charset, log);
    } else if (!admitFrameDocument(url, log)) {
        // Past the capture's bound of frame documents: kept as fetched, so that
        // nothing it names is fetched.
        part.setBodyFromText(text.html, &text.charset, log);
    } else {
        convertFramePart(part, fetched.dirOut, text, url, root, baseDir, log);
    }
}

// The frame document is converted under a page context of its own; its own
// resources are added to root before its part.
void PartBuilder::convertFramePart(MimeMessage2& part, const XString& dirOut, PartText& text, const std::string& url,
                                   MimeMessage2& root, XString& baseDir, LogBase& log) {
    m_doc.pushContext();
    m_doc.setRootAndBaseUrl(url.c_str(), &log);
    m_doc.setLocalPage(!ascii::startsWithNoCase(url, "http"));
    m_doc.pushFrame(url);
    const int savedCodePage = m_doc.frameCodePage();
    m_doc.setFrameCodePage(text.charset.getCodePage());

    // A local frame's relative references are read from the frame's own folder, also
    // when its address was absolute.
    XString frameDir(dirOut);
    if (m_doc.isLocalPage() && frameDir.isEmpty()) Mhtml::localDocumentFolder(url, frameDir);
    if (m_doc.isLocalPage() && !frameDir.isEmpty()) m_doc.setLocalDocumentBase(frameDir, baseDir, &log);

    StringBuffer frameOut;
    m_convertFrame(text.html, frameOut, root, frameDir, log);

    m_doc.setFrameCodePage(savedCodePage);
    m_doc.popFrame();
    part.setBodyFromText(frameOut, &text.charset, log);
    m_doc.popContext();
}

// When the page's own loop ends: every resource asked for ahead was taken by the
// loop, so nothing is left waiting; and images that became parts no longer need
// their address put back by the final pass. Done once, so that the map is rebuilt
// once per capture rather than searched per resource.
void PartBuilder::finishPageLoop() {
    m_fetcher.cancelPrefetches();
    if (m_storedCidKeys.empty()) return;
    std::vector<std::string> keys, values;
    m_partsByUrl.getKeysAndValues(keys, values);
    m_partsByUrl.clear();
    for (size_t k = 0; k < keys.size(); ++k)
        if (!m_storedCidKeys.count(keys[k])) m_partsByUrl.addKey(keys[k], values[k]);
    m_storedCidKeys.clear();
}

void PartBuilder::frameDocumentText(const DataBuffer& body, const StringBuffer& responseCharset, StringBuffer& text,
                                     _zkCharset& charset, LogBase& log) {
    // A UTF-16 or UTF-32 document is taken as UTF-8 text, as such a page is.
    if (const int wide = Mhtml::wideCodePageOfBody(body.view(), responseCharset.view())) {
        Mhtml::widePageToUtf8(body.view(), wide, text, log);
        charset.setByCodePage(CodePage::Utf8);
        return;
    }
    text.clear();
    text.appendBytes(body.getData(), body.getSize());
    while (!text.isEmpty() && text.lastChar() == '\0') text.shorten(1);

    // The charset its bytes are in: the response's, as for the page; else the one its
    // own meta tag names; else the page's, as browsers take a same-site frame that
    // says nothing to be in its page's charset.
    if (charset.setByName(responseCharset.view()) && !CodePage::isWide(charset.getCodePage())) return;
    StringBuffer meta;
    metaCharsetOfBuffer(text, meta);
    if (!meta.isEmpty() && charset.setByName(meta.view()) && !CodePage::isWide(charset.getCodePage())) return;
    charset = m_doc.pageCharset();
    if (!charset.hasCodePage()) charset.setByCodePage(CodePage::Ansi);
}

void PartBuilder::fillHtmlPartBody(MimeMessage2& part, StringBuffer& html, LogBase& log) {
    part.takeBodyFromText(html, &m_doc.pageCharset(), log);
}

void PartBuilder::finalCidPass(StringBuffer& html, MimeMessage2* htmlPart, LogBase& log) {
    std::vector<std::string> keys, values;
    m_partsByUrl.getKeysAndValues(keys, values);

    // Every key is "cid:" and a Content-ID; none contains another. So all of them are
    // replaced in one pass over the text: at each "cid:", the keys of each length in
    // use are looked up.
    std::unordered_map<std::string, std::string> replacements;
    std::set<size_t> lengths;
    bool applied = false;
    for (size_t i = 0; i < keys.size() && i < values.size(); ++i) {
        const std::string& k = keys[i];
        if (k.size() <= 4 || ascii::equalsNoCase(k, "cid:")) continue;
        applied = true;
        if (replacements.emplace(k, values[i]).second) lengths.insert(k.size());
    }
    if (!applied) return;

    // The addresses are put in where the text lies: no second copy of the page.
    const std::string_view s = html.view();
    TextEdits edits;
    size_t pos = s.find("cid:");
    while (pos != std::string_view::npos) {
        size_t matched = 0;
        for (size_t len : lengths) {
            if (pos + len > s.size()) continue;
            auto it = replacements.find(std::string(s.substr(pos, len)));
            if (it != replacements.end()) {
                edits.replaceWithBytesKept(pos, len, it->second);
                matched = len;
                break;
            }
        }
        pos = s.find("cid:", pos + (matched ? matched : 1));
    }
    edits.apply(html.str());

    if (htmlPart) fillHtmlPartBody(*htmlPart, html, log);
}
