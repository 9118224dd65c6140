// What the capture knows about the document being converted: the page's address
// and charset, whether it came over the network or from a file, the stack of page
// contexts (the page's, then one per frame document being converted inside it),
// and the chain of frame documents around the current one. Every reference of a
// document is resolved here, against the top context.
//
// One object per engine; a capture resets it when it starts.
#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "capture/MhtmlContext.h"
#include "text/Charset.h"
#include "files/FileIdentity.h"
#include "base/ExtPtrArray.h"
#include "base/StringBuffer.h"

class LogBase;
class XString;

class DocumentState {
public:
    DocumentState();
    ~DocumentState();
    DocumentState(const DocumentState&) = delete;
    DocumentState& operator=(const DocumentState&) = delete;

    // ---- The page ------------------------------------------------------------------
    // The page's address as the archive labels its HTML part; empty for a local page.
    const StringBuffer& pageUrl() const { return m_pageUrl; }
    void setPageUrl(std::string_view url) { m_pageUrl.setString(url); }
    // The charset the page's HTML part is stored in; the capture settles it while
    // it reads the page and may change it when the page names none.
    _zkCharset& pageCharset() { return m_pageCharset; }
    const _zkCharset& pageCharset() const { return m_pageCharset; }
    // The document being converted is a local file (its references name files).
    bool isLocalPage() const { return m_localPage; }
    void setLocalPage(bool v) { m_localPage = v; }
    // Set for the duration of a capture whose page came over http(s).
    bool isNetworkCapture() const { return m_networkCapture; }
    void setNetworkCapture(bool v) { m_networkCapture = v; }
    // Set for the duration of a capture whose page is a local file. A browser shows
    // no file: resource inside an archive, so such an archive finds every resource
    // by its Content-ID; parts and page are labelled with their file: addresses.
    bool isLocalCapture() const { return m_localCapture; }
    void setLocalCapture(bool v) { m_localCapture = v; }
    // The file: address of a local page, as a browser writes it (empty otherwise).
    const std::string& pageFileAddress() const { return m_pageFileAddress; }
    void setPageFileAddress(std::string_view address) { m_pageFileAddress.assign(address); }

    // ---- Page context stack --------------------------------------------------------
    void resetContextStack();
    MhtmlContext& topContext();
    StringBuffer& getBaseUrl() { return topContext().baseUrl; }
    StringBuffer& getRootUrl() { return topContext().rootUrl; }
    // A new context for a frame document; popContext gives back the local-page flag
    // that held when it was pushed.
    void pushContext();
    void popContext();
    size_t contextDepth() const { return m_contextStack.getSize(); }

    // ---- Frame chain ---------------------------------------------------------------
    // Frame documents being converted, outermost first (the page not included).
    void pushFrame(std::string_view url) { m_frameChain.emplace_back(url); }
    void popFrame() { m_frameChain.pop_back(); }
    size_t frameDepth() const { return m_frameChain.size(); }
    // True when url is the page or a frame document being converted around the
    // current one (scheme and host compared ignoring case).
    bool isOnDocumentChain(std::string_view url) const;
    // Code page of the document being converted when it is a frame stored in its own
    // charset; 0 while the page itself is converted.
    int frameCodePage() const { return m_frameCodePage; }
    void setFrameCodePage(int cp) { m_frameCodePage = cp; }
    // True when tags are cleaned with ISO-2022-JP runs set aside (the document's code
    // page is 50220).
    bool cleansIso2022() const;

    // ---- URL resolution ------------------------------------------------------------
    // Resolves a reference against the top page context; out is expected empty.
    void resolveUrl(const char* ref, StringBuffer& out, LogBase& log);
    // Root (scheme and host) and base (folder) of an address, into the top context.
    void setRootAndBaseUrl(const char* url, LogBase* log);
    // For a local frame in another folder than the document that names it: makes
    // the frame's folder the root and base of the top page context, as a file:
    // address of the absolute folder, so that the frame's references are recorded
    // under addresses of their own (a name the page uses for another file stays
    // apart). A frame in the same folder keeps the addresses as written, so a file
    // both name is stored once.
    void setLocalDocumentBase(const XString& folder, const XString& parentFolder, LogBase* log);
    // The address a reference of the current document stands for.
    void resolveRef(const char* ref, StringBuffer& out, LogBase& log);
    // The address as the archive writes it for a link, a form or a resource's label:
    // for a local document of a local capture, the absolute file: address of a local
    // file (its query and fragment kept); anything else unchanged.
    std::string writtenAddress(std::string_view address);
    // The form of a page address under which it is recorded, fetched and labelled:
    // UTF-8 here. False when it is the same text as the page's own.
    bool fetchFormOfAddress(const StringBuffer& pageForm, StringBuffer& fetchForm, LogBase& log);
    // Nothing that came over the network makes the tool read a local file: true
    // (with an information line) when the text being read came from http(s) (the
    // page of a web capture, a web frame, a web style sheet or what it imports) and
    // the address is not an http(s) address. Only a local page and the local files
    // it names may name local files. The passes leave such a reference as written
    // and record nothing; the fetcher refuses it as well.
    bool refusesLocalReference(const char* resolvedUrl, LogBase& log) const;
    // The style text being read is that of a sheet fetched over http(s) (counted, as
    // such a sheet's imports are read inside it).
    void enterNetworkSheet() { ++m_networkSheetDepth; }
    void leaveNetworkSheet() { --m_networkSheetDepth; }
    // True when the text being read came from the network.
    bool readsNetworkContent() const;
    // True (with an information line) when a document from the network names a
    // non-network address: the reference stays as written and nothing is recorded.
    bool keepsLocalReference(const char* url, LogBase& log) const;

    // ---- Local files read ----------------------------------------------------------
    // Every local file the capture read (the page, its includes, frames, images and
    // style sheets), by identity, with the path it was read under: the archive is
    // never written over one of them.
    void noteLocalFileRead(const FileIdentity& id, std::string_view path);
    // The path under which the capture read the file id names; nullptr when it read
    // no such file.
    const std::string* localFileRead(const FileIdentity& id) const;
    void clearLocalFilesRead() { m_localFilesRead.clear(); }

    // ---- Recorded resources --------------------------------------------------------
    // The Content-ID of url in the top page context, recorded when new: the one url
    // got in another document of this capture, or a new one. One address has one
    // Content-ID in the whole capture, so that every document naming a resource
    // finds the one part it is stored in. The address is recorded without its
    // fragment; a local document's file is one resource however its name is
    // escaped.
    void getCidForUrl(const char* url, StringBuffer& cidOut);

private:
    // The form under which an address is recorded once per capture.
    std::string captureKey(std::string_view address);

    StringBuffer m_pageUrl;
    _zkCharset m_pageCharset;
    bool m_localPage = false;
    bool m_networkCapture = false;
    bool m_localCapture = false;
    int m_networkSheetDepth = 0;
    std::string m_pageFileAddress;
    // Comparison form of every address recorded in this capture -> its Content-ID.
    std::unordered_map<std::string, std::string> m_captureCids;
    ExtPtrArray<MhtmlContext> m_contextStack;
    std::vector<std::string> m_frameChain;
    int m_frameCodePage = 0;
    std::map<FileIdentity, std::string> m_localFilesRead;
};
