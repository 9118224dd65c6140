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

bool PartBuilder::addResourceParts(StringBuffer& html, MimeMessage2& root, XString& baseDir, LogBase& log) {
    LoopDepth depthGuard(m_resourceLoopDepth);

    // The fetched list is emptied by the capture around the conversion; the index
    // follows it.
    if (m_fetchedIndex.size() != m_externalContent.getSize()) {
        m_fetchedIndex.clear();
        for (const auto& sb : m_externalContent) m_fetchedIndex.insert(sb->str());
    }

    MhtmlContext* ctx = &m_doc.topContext();
    const size_t numPairs = ctx->numPairs();
    bool ok = true;

    // With Content-IDs on, a resource the document never names is left out. The
    // document does not change while its parts are added, so what it holds is
    // looked at once, not once per resource.
    bool isFrameset = false;
    std::unordered_set<std::string> cidsInDocument;
    if (m_options.useCids) {
        isFrameset = html.containsNoCase("<frameset");
        collectContentIds(html.view(), cidsInDocument);
    }
    auto occursInDocument = [&](const std::string& cid) {
        if (isContentIdText(cid)) return cidsInDocument.count(cid) != 0;
        return html.find(cid) != StringBuffer::npos;
    };

    // The loop takes its resources one after another; their requests go out ahead,
    // side by side.
    prefetchResources(*ctx, [&](const std::string& url, const std::string& cid) {
        return m_options.useCids && !isFrameset && !isPageUrl(url) && !occursInDocument(cid);
    }, log);

    for (size_t i = 0; i < numPairs && ok; ++i) {
        const StringPair* pair = ctx->pairAt(i);
        if (!pair) continue;
        const uint32_t start = LogBase::getTickCount();
        const std::string url = pair->getKeyBuf().str();
        const std::string cid = pair->getValueBuf().str();
        if (url.empty() || m_fetchedIndex.count(url)) continue;
        // A local file named in two ways has one Content-ID: its one part is found
        // by it from both references.
        if (m_doc.isLocalCapture() && m_options.useCids && m_storedCidKeys.count("cid:" + cid)) continue;

        LogContextExitor iteration(log, "externalContent");
        log.logDataUrl("contentLocation", url.c_str());
        log.logData("contentCID", cid.c_str());

        if (m_options.useCids && !isFrameset && !isPageUrl(url) && !occursInDocument(cid)) {
            log.logInfo("Skipping content because it is not referenced in the HTML.");
            continue;
        }
        if (m_options.matchesExcludePattern(url.c_str())) {
            log.logInfo("Skipping because explicitly excluded.");
            continue;
        }
        if (m_doc.isOnDocumentChain(url)) {
            log.logInfo("Skipping a document that contains this one.");
            continue;
        }
        if (m_doc.keepsLocalReference(url.c_str(), log)) continue;

        DataBuffer body;
        XString dirOut;
        StringBuffer responseCharset;
        if (!m_fetcher.getImage(url.c_str(), body, baseDir, dirOut, log, &responseCharset)) {
            log.logError("Failed to download or include external content.");
            log.logElapsedMs("contentPartTime", start);
            continue;
        }
        if (!m_fetcher.admitPartBytes(body.getSize(), log)) {
            log.logElapsedMs("contentPartTime", start);
            continue;
        }
        m_storedCidKeys.insert("cid:" + cid);
        m_externalContent.appendPtr(std::make_unique<StringBuffer>(url));
        m_fetchedIndex.insert(url);

        std::unique_ptr<MimeMessage2> part(MimeMessage2::createNewObject());
        if (!part) {
            ok = false;
            break;
        }

        // Content type: by the first bytes, else by the address.
        StringBuffer type;
        BodyKind kind;
        const bool wideText = Mhtml::wideCodePageOfBody(body.view(), responseCharset.view()) != 0;
        contentTypeForResource(body, url, type, kind, wideText);
        part->setContentType(type.getString(), log);

        // Name, fixed to the type for the common image formats.
        StringBuffer name;
        mhtparts::partNameFromUrl(urlPathOf(url), name);
        if (type.beginsWith("image")) mhtparts::fixImageName(type.view(), name);
        part->setName(name.getString(), log);
        if (m_options.useInline) part->setDisposition("inline", log);
        if (m_options.useFilename) part->setFilename(name.getString(), log);

        // Transfer encoding, charset, and whether the body is an HTML document.
        // Bodies typed by a signature of their own and binary bodies are stored as
        // they are, whatever their address says.
        const bool storedAsIs = kind.isBinary || (kind.isImage && !isClassicImageType(type));
        std::string_view ext = urlExtensionOf(url);
        bool latin1Text = false;
        _zkCharset docCharset;
        StringBuffer htmlText;
        if (storedAsIs || (ext.empty() && !type.equalsNoCase("text/html"))) {
            part->setTransferEncoding("base64", log);
        } else if (ascii::startsWithNoCase(ext, ".js")) {
            part->setTransferEncoding("quoted-printable", log);
        } else if (ascii::equalsNoCase(ext, ".css")) {
            part->setTransferEncoding("quoted-printable", log);
            _zkCharset latin1(CodePage::Latin1);
            part->setCharset(&latin1, log);
            latin1Text = true;
        } else if (!kind.isImage && !kind.isPdf &&
                   (ascii::startsWithNoCase(ext, ".ht") || ascii::startsWithNoCase(ext, ".as") ||
                    ascii::startsWithNoCase(ext, ".cf") || type.equalsNoCase("text/html"))) {
            part->setTransferEncoding("quoted-printable", log);
            frameDocumentText(body, responseCharset, htmlText, docCharset, log);
            // The document goes on as text: its bytes are not held beside it.
            if (!htmlText.isEmpty()) std::vector<unsigned char>().swap(body.bytes());
            part->setCharset(&docCharset, log);
        } else {
            part->setTransferEncoding("base64", log);
        }

        // Where the part is found from the page. A part of a local capture is found
        // by its Content-ID and labelled with its absolute address as well.
        if (m_doc.isLocalCapture()) {
            const std::string location = m_doc.isLocalPage() ? absoluteFileAddress(url, baseDir.utf8()) : url;
            part->setHeaderField("Content-Location", percentEncodedAddress(location).c_str(), log);
        }
        if (m_options.useCids) {
            StringBuffer id;
            contentIdHeaderValue(cid, id);
            part->setHeaderField("Content-ID", id.getString(), log);
        } else {
            part->setHeaderField("Content-Location", percentEncodedAddress(url).c_str(), log);
        }

        // Body. The part takes the fetched bytes (or what they become) over: a body
        // is held once, never beside a copy.
        if (latin1Text) {
            // The part is written out in its declared charset; held as the UTF-8
            // form of the bytes read as ISO-8859-1, it comes out byte for byte as
            // fetched, whatever those bytes are.
            DataBuffer utf8;
            EncodingConvert conv;
            conv.toUtf8(CodePage::Latin1, body.getData(), body.getSize(), utf8, log);
            std::vector<unsigned char>().swap(body.bytes());
            part->getBody().takeData(utf8);
        } else if (htmlText.isEmpty()) {
            part->getBody().takeData(body);
        } else if (m_doc.frameDepth() >= capturelimits::kMaxFrameDepth) {
            // Too deep to convert: the document is kept as fetched.
            log.logInfo("Frames nested too deeply; the document is stored unconverted.");
            part->setBodyFromText(htmlText, &docCharset, log);
        } else if (!admitFrameDocument(url, log)) {
            // Past the capture's bound of frame documents: kept as fetched, so that
            // nothing it names is fetched.
            part->setBodyFromText(htmlText, &docCharset, log);
        } else {
            m_doc.pushContext();
            m_doc.setRootAndBaseUrl(url.c_str(), &log);
            m_doc.setLocalPage(!ascii::startsWithNoCase(url, "http"));
            m_doc.pushFrame(url);
            const int savedCodePage = m_doc.frameCodePage();
            m_doc.setFrameCodePage(docCharset.getCodePage());

            // A local frame's relative references are read from the frame's own
            // folder, also when its address was absolute.
            XString frameDir(dirOut);
            if (m_doc.isLocalPage() && frameDir.isEmpty()) Mhtml::localDocumentFolder(url, frameDir);
            if (m_doc.isLocalPage() && !frameDir.isEmpty()) m_doc.setLocalDocumentBase(frameDir, baseDir, &log);

            StringBuffer frameOut;
            m_convertFrame(htmlText, frameOut, root, frameDir, log);

            m_doc.setFrameCodePage(savedCodePage);
            m_doc.popFrame();
            part->setBodyFromText(frameOut, &docCharset, log);
            m_doc.popContext();
            // The stack may have grown while the frame was converted.
            ctx = &m_doc.topContext();
        }

        log.logInfo("Successfully added content (2)");
        log.logData("content_type", type.getString());
        root.addPart(std::move(part));
        log.logElapsedMs("contentPartTime", start);
    }

    // Every resource asked for ahead was taken by the loop; nothing is left waiting.
    if (m_resourceLoopDepth == 1) m_fetcher.cancelPrefetches();

    // Images that became parts no longer need their address put back by the final
    // pass. Done once, when the page's own loop ends, so that the map is rebuilt
    // once per capture rather than searched per resource.
    if (m_resourceLoopDepth == 1 && !m_storedCidKeys.empty()) {
        std::vector<std::string> keys, values;
        m_partsByUrl.getKeysAndValues(keys, values);
        m_partsByUrl.clear();
        for (size_t k = 0; k < keys.size(); ++k)
            if (!m_storedCidKeys.count(keys[k])) m_partsByUrl.addKey(keys[k], values[k]);
        m_storedCidKeys.clear();
    }
    return ok;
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

void PartBuilder::fillHtmlPartBody(MimeMessage2& part, const StringBuffer& html, LogBase& log) {
    part.setBodyFromText(html, &m_doc.pageCharset(), log);
}

void PartBuilder::finalCidPass(StringBuffer& html, mhtparts::PassSource& source, MimeMessage2* htmlPart, LogBase& log) {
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

    const std::string_view s = source.take(html);
    std::string& out = html.str();
    out.reserve(s.size());
    size_t last = 0;
    size_t pos = s.find("cid:");
    while (pos != std::string_view::npos) {
        size_t matched = 0;
        for (size_t len : lengths) {
            if (pos + len > s.size()) continue;
            auto it = replacements.find(std::string(s.substr(pos, len)));
            if (it != replacements.end()) {
                out.append(s, last, pos - last);
                out.append(it->second);
                matched = len;
                break;
            }
        }
        if (matched) {
            last = pos + matched;
            pos = s.find("cid:", last);
        } else {
            pos = s.find("cid:", pos + 1);
        }
    }
    out.append(s, last, std::string_view::npos);
    source.done();

    if (htmlPart) fillHtmlPartBody(*htmlPart, html, log);
}
