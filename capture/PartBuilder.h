// The parts of the archive: one part per resource the passes recorded in the top page
// context (fetched once per capture, typed by its bytes before its address, named
// and encoded; a frame document converted first), the body of the HTML part, and the
// final pass that puts back the address of every image that did not become a part.
//
// It keeps the records of a capture: the resources fetched so far and the "cid:"
// keys of the images the passes pointed at a Content-ID.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "capture/CaptureLimits.h"
#include "capture/MhtmlParts.h"
#include "base/ExtPtrArray.h"
#include "base/HashMap.h"
#include "base/StringBuffer.h"

struct BodyKind;
struct CaptureOptions;
class DataBuffer;
class DocumentState;
class LogBase;
class MhtmlContext;
class MhtmlFetcher;
class MimeMessage2;
class XString;
class _zkCharset;

class PartBuilder {
public:
    // Converts a frame document (its references read from baseDir): runs the passes
    // over html, adds its resource parts to root and sets out to the rewritten HTML.
    using FrameConverter =
        std::function<void(StringBuffer& html, StringBuffer& out, MimeMessage2& root, XString& baseDir, LogBase& log)>;

    // Resources are fetched through fetcher, recorded in and resolved against doc,
    // labelled as options say; frame documents go to convertFrame.
    PartBuilder(DocumentState& doc, MhtmlFetcher& fetcher, const CaptureOptions& options,
                FrameConverter convertFrame, size_t maxFrameDocuments = capturelimits::kMaxFrameDocuments);
    ~PartBuilder();
    PartBuilder(const PartBuilder&) = delete;
    PartBuilder& operator=(const PartBuilder&) = delete;

    // One part per resource recorded in the top page context (frames recurse through
    // the frame converter). False only when a part cannot be created.
    bool addResourceParts(StringBuffer& html, MimeMessage2& root, XString& baseDir, LogBase& log);
    // The HTML part's body: html in the page's charset. The part takes the text over:
    // html is left empty.
    void fillHtmlPartBody(MimeMessage2& part, StringBuffer& html, LogBase& log);
    // Puts the web address back for every "cid:" image key left in partsByUrl, and
    // sets the HTML part's body again when anything was applied (taking html over, as
    // fillHtmlPartBody does). html is changed where it lies.
    void finalCidPass(StringBuffer& html, MimeMessage2* htmlPart, LogBase& log);

    // ---- Records of the capture ----------------------------------------------------
    // "cid:" and a Content-ID -> the address the page wrote for that image, put back
    // by the final pass unless the image became a part.
    void recordImageAddress(std::string_view cidKey, std::string_view address) { m_partsByUrl.addKey(cidKey, address); }
    const HashMap& partsByUrl() const { return m_partsByUrl; }
    void forgetImageAddresses() { m_partsByUrl.clear(); }
    // The resources fetched into parts so far, in order; each is fetched once per capture.
    const ExtPtrArray<StringBuffer>& externalContent() const { return m_externalContent; }
    // Forgets the fetched resources and frame documents, and drops what was asked
    // for ahead and not taken (a capture starts or ends).
    void forgetFetched();
    // Takes url as one of the capture's frame documents: true when it is one already
    // or the capture has room for another (at most maxFrameDocuments); false, with a
    // log line the first time, when the bound is reached.
    bool admitFrameDocument(std::string_view url, LogBase& log);

private:
    struct FetchedResource;
    struct PartText;

    // The steps of the resource loop, in its order, for one resource.
    // True for a resource that already has its part: fetched before in this capture,
    // or (a local capture) a file whose Content-ID is stored already.
    bool isStored(const std::string& url, const std::string& cid) const;
    // True, with the reason logged, for a resource left out: never named by the
    // document (notReferenced), excluded, a document that contains this one, or a
    // local file whose reference is kept.
    bool skipResource(const std::string& url, bool notReferenced, LogBase& log);
    // Fetches the resource and admits its bytes to the capture; false, with the
    // error and the time spent since start logged, when either fails.
    bool fetchResource(const std::string& url, XString& baseDir, FetchedResource& out, uint32_t start,
                       LogBase& log);
    // Records the resource as fetched into a part.
    void recordFetched(const std::string& url, const std::string& cid);
    // The part's name (and disposition and filename, as the options say).
    void namePart(MimeMessage2& part, const std::string& url, const StringBuffer& type, LogBase& log);
    // The part's transfer encoding and charset, and how its body is held (text).
    void encodePart(MimeMessage2& part, FetchedResource& fetched, const std::string& url, const StringBuffer& type,
                    const BodyKind& kind, PartText& text, LogBase& log);
    // The part's Content-Location and Content-ID headers.
    void locatePart(MimeMessage2& part, const std::string& url, const std::string& cid, XString& baseDir,
                    LogBase& log);
    // The part's body; a frame document within the capture's bounds is converted first.
    void fillPartBody(MimeMessage2& part, FetchedResource& fetched, PartText& text, const std::string& url,
                      MimeMessage2& root, XString& baseDir, LogBase& log);
    void convertFramePart(MimeMessage2& part, const XString& dirOut, PartText& text, const std::string& url,
                          MimeMessage2& root, XString& baseDir, LogBase& log);
    // Rebuilds the fetched index when the fetched list was emptied elsewhere.
    void syncFetchedIndex();
    // Settles the prefetches and partsByUrl when the page's own loop ends.
    void finishPageLoop();

    // Asks the fetcher ahead of time for every resource of ctx the loop will fetch
    // over the network, with the loop's own filters (notReferenced: left out
    // because the document never names it).
    void prefetchResources(const MhtmlContext& ctx,
                           const std::function<bool(const std::string&, const std::string&)>& notReferenced,
                           const LogBase& log);

    // The text of a frame document and the charset it is in (its part is stored in
    // it): UTF-16 and UTF-32 documents become UTF-8 text; others keep their bytes.
    void frameDocumentText(const DataBuffer& body, const StringBuffer& responseCharset, StringBuffer& text,
                           _zkCharset& charset, LogBase& log);
    DocumentState& m_doc;
    MhtmlFetcher& m_fetcher;
    const CaptureOptions& m_options;
    FrameConverter m_convertFrame;

    ExtPtrArray<StringBuffer> m_externalContent;
    // Index over m_externalContent, so a capture of many resources checks each address
    // in constant time; rebuilt whenever the list was emptied elsewhere.
    std::unordered_set<std::string> m_fetchedIndex;
    HashMap m_partsByUrl{400};
    // "cid:" keys of resources stored as parts, taken out of partsByUrl when the
    // outermost resource loop ends.
    std::unordered_set<std::string> m_storedCidKeys;
    int m_resourceLoopDepth = 0;
    // Addresses of the frame documents of the capture, at most m_maxFrameDocuments.
    const size_t m_maxFrameDocuments;
    std::unordered_set<std::string> m_frameDocuments;
    bool m_frameBoundLogged = false;
};
