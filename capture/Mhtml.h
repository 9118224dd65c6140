// The capture engine: one object, owned by the MHT component, the face of a capture.
// It reads the page, runs the reference passes over each document in their fixed
// order and builds the archive, with four collaborators it owns:
//   DocumentState  the page and the document under conversion: address, charset,
//                  page contexts, frame chain, reference resolution;
//   MhtmlFetcher   the requests: HTTP settings, connection pool, local files;
//   StyleInliner   style elements, fetched and imported sheets, style images;
//   PartBuilder    resource parts, the HTML part's body, the final Content-ID pass.
// The settings the component hands over are kept in a CaptureOptions.
//
// Most methods open a log context of their own name (convertHtml2, getImage, ...):
// the log a user sends in shows those names, so they are kept as they are even where
// a plainer name would read better.
//
// Engine entries for the component:
//
//   bool Mhtml::convertHttpGetUtf8(const char* url, MhtOutput& out, LogBase& log);
//       Captures an http: or https: page; out receives the archive's root message,
//       which the caller writes (MhtOutput::write into the output file's sink, so the
//       MHT text is made while it is written). False when the page could not be
//       fetched (status outside 200-299, network failure, empty body, address too
//       long); the log tells why. With a StringBuffer the MHT text is APPENDED to it.
//
//   bool Mhtml::convertFileUtf8(const char* path, const char* baseUrl, MhtOutput& out,
//                               LogBase& log);
//       The same for a page that is a local file.
//
// The resources a capture keeps are bounded altogether by
// capturelimits::kMaxTotalPartBytes (MhtmlFetcher::admitPartBytes).
#pragma once
#include <string_view>
#include <vector>

#include "capture/CaptureOptions.h"
#include "capture/DocumentState.h"
#include "capture/MhtmlFetcher.h"
#include "capture/MhtmlParts.h"
#include "capture/PartBuilder.h"
#include "capture/SetAsideTexts.h"
#include "capture/StyleInliner.h"
#include "base/ExtPtrArray.h"
#include "base/StringBuffer.h"

class DataBuffer;
class DiskCacheHooks;
class HttpConnPool;
class HttpControl;
class LogBase;
class MhtOutput;
class MimeMessage2;
class XString;

class Mhtml {
public:
    Mhtml();
    virtual ~Mhtml();
    Mhtml(const Mhtml&) = delete;
    Mhtml& operator=(const Mhtml&) = delete;

    // ---- HTTP settings and connections (owned) ----------------------------------
    // The component writes the read time-out, the SOCKS settings and the disk cache
    // settings here directly.
    HttpControl& getHttpControl() { return m_fetcher.httpControl(); }
    const HttpControl& getHttpControl() const { return m_fetcher.httpControl(); }
    HttpConnPool& getConnPool() { return m_fetcher.connPool(); }
    // The disk cache installed into the HTTP settings (its settings and cache object);
    // null while a page fetch has taken the cache hooks out.
    DiskCacheHooks* getDiskCache();

    // ---- Settings the component hands over ---------------------------------------
    void addExtraStyleSheet(const char* url);
    void addExcludePattern(const char* pattern);
    // True when the address matches an exclusion pattern: as a '*' wildcard pattern
    // ignoring ASCII case, or by containing the pattern's text (case-sensitive).
    bool matchesExcludePattern(const char* url) const;
    void setNoScripts(bool v) { m_options.noScripts = v; }
    void setLogTagCleaning(bool v) { m_options.logTagCleaning = v; }
    // Web-site login: domain, login and password for the site being captured. The
    // HTTP client offers it only to the scheme, host and port of the page.
    void setSiteAuth(const XString& domain, const XString& login, const XString& password);
    // HTTP proxy "host:port" for the engine's requests (empty: none). Its login and
    // password are set on the HTTP settings directly.
    void setProxy(const XString& hostPort);
    void setKeepActiveContent(bool v) { m_options.keepActiveContent = v; }
    void setEmbedImages(bool embed, bool localOnly) {
        m_options.embedImages = embed;
        m_options.embedLocalOnly = localOnly;
    }
    void setKeepScriptsWithNoscript(bool v) { m_options.keepScriptsWithNoscript = v; }
    void setUseCids(bool v) { m_options.useCids = v; }
    bool getUseCids() const { return m_options.useCids; }
    bool getUseFilename() const { return m_options.useFilename; }
    bool getUseInline() const { return m_options.useInline; }
    void closeAllHttpConnections(LogBase& log);

    // ---- Capture entries ---------------------------------------------------------
    // Fetches the web page at url (following a meta refresh once) and leaves its
    // archive in out, to be written from there; false, with the reason logged, when
    // the page cannot be had.
    bool convertHttpGetUtf8(const char* url, MhtOutput& out, LogBase& log);
    // The same, with the MHT text appended to out.
    bool convertHttpGetUtf8(const char* url, StringBuffer& out, LogBase& log);
    // Entry for a local page: opens its log context and hands over to convertFileUtf8_2.
    bool convertFileUtf8(const char* path, const char* baseUrl, MhtOutput& out, LogBase& log);
    bool convertFileUtf8(const char* path, const char* baseUrl, StringBuffer& out, LogBase& log);
    // Reads the local page at path (BOM dropped, UTF-16 turned into UTF-8, includes
    // expanded; its folder is the base of relative references, baseUrl the base address)
    // and leaves its archive in out; false when the file cannot be read (logged).
    // Its name is the log context it opens: the local page read and converted.
    bool convertFileUtf8_2(const char* path, const char* baseUrl, MhtOutput& out, LogBase& log);
    // Expands the server-side include directives of a local page in place. Only
    // "file" names a file (read relative to baseDir); nothing is ever run. A file that
    // is being included already, or a nesting too deep, is not included again.
    static void processIncludes(StringBuffer& text, XString& baseDir, LogBase& log);
    // The folder of a local document's address (ending with '/'), from which its
    // relative references are read. False (folder empty) for a web address or an
    // address without a folder. The process's current directory is never changed.
    static bool localDocumentFolder(std::string_view url, XString& folder);

    // ---- The document under conversion ---------------------------------------------
    // Page address and charset, page contexts, frame chain, reference resolution.
    DocumentState& document() { return m_doc; }
    const DocumentState& document() const { return m_doc; }

    // ---- Requests ------------------------------------------------------------------
    // The page and its resources, the HTTP settings and the connection pool.
    MhtmlFetcher& fetcher() { return m_fetcher; }

    // ---- Charset -----------------------------------------------------------------
    static bool isXmlDocument(const StringBuffer& html);
    // Guesses the code page of a page that named none: plain ASCII is ISO-8859-1,
    // valid UTF-8 is UTF-8, anything else is what the charset detector answers
    // (windows-1252 when it has no answer). The texts in alsoSeen (scripts, styles
    // and raw-text contents set aside from the same page) are taken into the
    // decision, after the text and in their order. No text is changed.
    int guessCodePage(StringBuffer& text, LogBase& log, const std::vector<std::string_view>& alsoSeen = {});
    // The UTF-16 or UTF-32 code page (1200, 1201, 12000, 12001) a page body is in, or
    // 0 when it is neither: a byte-order mark decides, else a declaration of UTF-16 or
    // UTF-32 (the response's charset, else the page's meta tag) over bytes that hold
    // NULs, with the byte order the name gives or the NULs show.
    static int wideCodePageOfBody(std::string_view body, std::string_view responseCharset);
    // A UTF-16 or UTF-32 page (in codePage, its byte-order mark if any) as UTF-8 text
    // that declares only UTF-8.
    static void widePageToUtf8(std::string_view body, int codePage, StringBuffer& text, LogBase& log);

    // ---- Conversion --------------------------------------------------------------
    // Turns the page's HTML (base href applied) into a whole archive: builds the
    // multipart/related root, runs convertHtml2, and leaves the root in out (even
    // when a part failed). The page's text is let go once it is in the HTML part
    // (html is left empty). False when the root or a part cannot be made (logged).
    // Its name is the log context it opens: the whole page into one archive.
    bool convertHtml1(StringBuffer& html, MhtOutput& out, XString& baseDir, LogBase& log);
    // Runs the passes over one document (the page, or a frame when isFrame) and adds
    // its HTML part and resource parts to root; a frame's rewritten HTML goes to
    // frameHtmlOut. For the page, the HTML part takes the text over (html is left
    // empty once it has one) and root's type parameter is set from the finished text.
    // False only when a part cannot be created (logged).
    // Its name is the log context it opens: one document's passes and parts.
    bool convertHtml2(StringBuffer& html, StringBuffer& frameHtmlOut, bool isFrame, MimeMessage2& root,
                      XString& baseDir, LogBase& log);

    // Script and style elements set aside behind placeholders while the passes run.
    void extractScripts(StringBuffer& html, SetAsideTexts& scripts, LogBase& log);
    void restoreScripts(StringBuffer& html, SetAsideTexts& scripts);
    void restoreStyles(StringBuffer& html, ExtPtrArray<StringBuffer>& styles);

    // ---- Passes of the conversion, in the order convertHtml2 runs them -------------
    void updateSrcRefs(const char* tag, StringBuffer& html, LogBase& log);
    void getFrameUrlsAndUpdate(const char* tag, StringBuffer& html, LogBase& log);
    // Its name is the log context it opens: points the SRC of each tag beginning with tag at its image.
    void getImageUrlsAndUpdate2(const char* tag, StringBuffer& html, LogBase& log);
    void makeAbsoluteUrls(const char* tag, const char* attr, StringBuffer& html, LogBase& log);
    // makeAbsoluteUrls for several kinds of tag at once, from one scan of the page: the
    // same text and log as running it for each kind in turn.
    struct AbsoluteUrlKind { const char* tag; const char* attr; };
    void makeAbsoluteUrls(const AbsoluteUrlKind* kinds, size_t count, StringBuffer& html, LogBase& log);
    // Appends the tag to html with its attr address made absolute (makeAbsoluteUrls);
    // scratch holds the working buffers from one tag to the next.
    struct AbsoluteUrlScratch { StringBuffer cleaned, value, address; };
    void absoluteUrlTag(const StringBuffer& tag, const char* attr, AbsoluteUrlScratch& scratch, StringBuffer& html,
                        LogBase& log);
    void updateMouseOvers(StringBuffer& html, LogBase& log);
    void updateLinkHrefs(StringBuffer& html, XString& baseDir, LogBase& log);
    void updateTagBackgroundImage2(const char* tag, StringBuffer& html, LogBase& log);

    // ---- Pieces the reference passes share ----------------------------------------
    // The tag in its cleaned form (ISO-2022-JP runs kept byte for byte on such a page).
    void cleanTagForDocument(const char* tag, StringBuffer& out, LogBase& log);
    // Replaces, in a cleaned tag, the value of exactly the attribute occurrence that
    // getAttributeValue reads (an address: its '&' written as the page wrote its
    // own). The tag is unchanged when there is none.
    static void replaceAttrValue(StringBuffer& tag, const char* attr, const char* value);
    // Records the resource at fetchForm in the top page context and sets refOut to
    // what stands for it in the page: "cid:" and its Content-ID when Content-IDs are
    // on, else its absolute address.
    void recordedReference(const StringBuffer& fetchForm, const StringBuffer& address, StringBuffer& refOut);

    // ---- Style text -----------------------------------------------------------------
    // Style elements, imported and fetched sheets, background images in style text.
    StyleInliner& styles() { return m_styles; }

    // ---- Parts ---------------------------------------------------------------------
    // Resource parts, the HTML part's body, the final Content-ID pass and the
    // records of what the capture fetched.
    PartBuilder& parts() { return m_parts; }

private:
    CaptureOptions m_options;
    DocumentState m_doc;
    MhtmlFetcher m_fetcher;
    StyleInliner m_styles;
    PartBuilder m_parts;
};
