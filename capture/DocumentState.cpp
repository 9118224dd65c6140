// The document under conversion: its context stack, and the resolution of its
// references against the top context.
#include "capture/DocumentState.h"

#include <memory>
#include <string>

#include "capture/ContentId.h"
#include "capture/MhtmlParts.h"
#include "html/UrlResolution.h"
#include "log/LogBase.h"
#include "base/AsciiCase.h"
#include "text/Charset.h"
#include "files/Paths.h"
#include "base/XString.h"

DocumentState::DocumentState() = default;

DocumentState::~DocumentState() { m_contextStack.removeAllObjects(); }

void DocumentState::resetContextStack() {
    m_captureCids.clear();
    m_contextStack.removeAllObjects();
    m_contextStack.appendPtr(std::make_unique<MhtmlContext>());
}

void DocumentState::noteLocalFileRead(const FileIdentity& id, std::string_view path) {
    m_localFilesRead.emplace(id, std::string(path));
}

const std::string* DocumentState::localFileRead(const FileIdentity& id) const {
    auto found = m_localFilesRead.find(id);
    return found == m_localFilesRead.end() ? nullptr : &found->second;
}

MhtmlContext& DocumentState::topContext() {
    if (m_contextStack.isEmpty()) resetContextStack();
    return *m_contextStack.lastElement();
}

void DocumentState::pushContext() {
    auto ctx = std::make_unique<MhtmlContext>();
    ctx->savedLocalPage = m_localPage;
    m_contextStack.appendPtr(std::move(ctx));
}

void DocumentState::popContext() {
    std::unique_ptr<MhtmlContext> top = m_contextStack.popLast();
    if (top && !m_contextStack.isEmpty()) m_localPage = top->savedLocalPage;
}

void DocumentState::resolveUrl(const char* ref, StringBuffer& out, LogBase& log) {
    MhtmlContext& ctx = topContext();
    resolveUrlAgainst(ref, ctx.baseUrl, ctx.rootUrl, out, log);
}

bool DocumentState::readsNetworkContent() const {
    // A web frame inside a local capture is read from the network too.
    return m_networkCapture || m_networkSheetDepth > 0 || (m_localCapture && !m_localPage);
}

bool DocumentState::refusesLocalReference(const char* resolvedUrl, LogBase& log) const {
    if (!resolvedUrl || !readsNetworkContent()) return false;
    std::string_view url(resolvedUrl);
    if (isHttpUrl(url)) return false;
    if (!isVerbatimReference(url)) {
        log.logInfo("Local file reference in a page from the network is left as written.");
        log.logDataUrl("localReference", resolvedUrl);
    }
    return true;
}

void DocumentState::setRootAndBaseUrl(const char* url, LogBase* log) {
    std::string text(url ? url : "");
    if (isHttpUrl(text)) {
        // A web document: its references resolve against its whole address (a query
        // or an empty reference keeps its path), never with a login.
        std::string base = withoutUserinfo(text);
        size_t hash = base.find('#');
        if (hash != std::string::npos) base.resize(hash);
        UrlReference parts;
        splitUrlReference(base, parts);
        std::string root = base;
        if (parts.hasAuthority)
            root.resize(size_t(parts.authority.data() - base.data()) + parts.authority.size());
        getRootUrl().setString(root);
        if (log) log->logDataUrl("root_url", root.c_str());
        getBaseUrl().setString(base);
        if (log) log->logDataUrl("base_url", base.c_str());
        return;
    }
    size_t cut = text.find('?');
    if (cut != std::string::npos) text.resize(cut);
    cut = text.find('#');
    if (cut != std::string::npos) text.resize(cut);

    // Where the path begins: after "scheme://" and the host. An address with no path
    // (http://localhost:8080) has no last segment to drop.
    size_t pathStart = 0;
    size_t sep = text.find("://");
    if (sep != std::string::npos) {
        pathStart = text.find('/', sep + 3);
        if (pathStart == std::string::npos) pathStart = text.size();
    }

    // A last segment without a dot is a folder.
    if (!text.empty() && text.back() != '/') {
        size_t last = text.rfind('/');
        if (last != std::string::npos && last >= pathStart && text.find('.', last) == std::string::npos)
            text.resize(last + 1);
    }

    // Root: up to the first single '/' (not part of "//"), unless it is the first character.
    std::string root = text;
    size_t p = text.find('/');
    while (p != std::string::npos && p + 1 < text.size() && text[p + 1] == '/') p = text.find('/', p + 2);
    if (p != std::string::npos && p != 0) root = text.substr(0, p);
    getRootUrl().setString(root);
    if (log) log->logDataUrl("root_url", root.c_str());

    // Base: the text before the last '/' after the scheme.
    size_t skip = 0;
    if (ascii::startsWithNoCase(text, "http://")) skip = 7;
    else if (ascii::startsWithNoCase(text, "https://")) skip = 8;
    size_t last = text.rfind('/');
    std::string base = (last != std::string::npos && last >= skip) ? text.substr(0, last) : text;
    getBaseUrl().setString(base);
    if (log) log->logDataUrl("base_url", base.c_str());
}

bool DocumentState::cleansIso2022() const {
    int cp = m_frameCodePage ? m_frameCodePage : m_pageCharset.getCodePage();
    return cp == CodePage::Iso2022Jp;
}

void DocumentState::resolveRef(const char* ref, StringBuffer& out, LogBase& log) {
    if (!ref) return;
    StringBuffer& base = getBaseUrl();
    std::string_view r(ref);
    const bool namesHost = r.size() >= 2 && r[0] == '/' && r[1] == '/';
    if (m_localPage && !namesHost && !isVerbatimReference(r) && urlSchemeOf(r).size() < 2 &&
        (base.isEmpty() || !base.beginsWithNoCase("file:///"))) {
        // A local document: the reference names a file, read relative to the
        // document's folder when it is relative. A base tag with a relative folder
        // ("sub/") puts that folder in front of relative references.
        out.setString(ref);
        out.replaceAll("\\/", "/");
        out.replaceChar('\\', '/');
        if (out.getSize() >= 2 && out.charAt(1) == ':') {
            out.prepend("file://");
        } else if (!base.isEmpty() && out.charAt(0) != '/') {
            size_t slash = base.findLastChar('/');
            if (slash != StringBuffer::npos) out.prepend(base.view().substr(0, slash + 1));
        }
        return;
    }
    resolveUrl(ref, out, log);
}

void DocumentState::getCidForUrl(const char* url, StringBuffer& cidOut) {
    if (!url) return;
    std::string_view u = stripEnclosingSingleQuotes(url);
    // A fragment names a place inside the resource: with or without one, an address
    // is one resource, fetched once and stored in one part.
    u.remove_suffix(urlFragmentOf(u).size());
    MhtmlContext& ctx = topContext();
    if (const StringBuffer* cid = ctx.findCid(u)) {
        cidOut.setString(*cid);
        return;
    }
    const std::string key = captureKey(u);
    auto known = m_captureCids.find(key);
    if (known != m_captureCids.end()) {
        ctx.addPair(u, known->second);
        cidOut.setString(known->second);
        return;
    }
    StringBuffer cid;
    makeContentId(cid);
    ctx.addPair(u, cid.view());
    m_captureCids.emplace(key, cid.str());
    cidOut.setString(cid);
}

std::string DocumentState::captureKey(std::string_view address) {
    // A local document's reference names the file it opens, whatever escapes it
    // writes: "a%20b.png" and "a b.png" are one file and so one resource. Its query
    // stays part of the key, as for any other address.
    std::string path;
    if (m_localPage && !(path = localPathOfAddress(address, topContext().documentFolder)).empty()) {
        const size_t query = address.find('?');
        if (query != std::string_view::npos) path.append(address.substr(query));
        return "file:" + path;
    }
    return urlIndexKey(address);
}

std::string DocumentState::writtenAddress(std::string_view address) {
    if (!m_localPage || !m_localCapture) return std::string(address);
    return absoluteFileAddress(address, topContext().documentFolder);
}

bool DocumentState::fetchFormOfAddress(const StringBuffer& pageForm, StringBuffer& fetchForm, LogBase& log) {
    fetchForm.setString(pageForm);
    int cp = m_frameCodePage ? m_frameCodePage : m_pageCharset.getCodePage();
    if (cp == 0 || cp == CodePage::Ansi || !mhtparts::needsCharsetConversion(pageForm.view())) return false;
    StringBuffer converted;
    EncodingConvert conv;
    conv.toUtf8(cp, pageForm.getString(), pageForm.getSize(), converted, log);
    if (converted == pageForm) return false;
    fetchForm.takeString(converted);
    return true;
}

bool DocumentState::keepsLocalReference(const char* url, LogBase& log) const {
    if (!url) return true;
    if (refusesLocalReference(url, log)) return true;
    // A frame that came over the network inside a local capture: the same rule.
    if (!m_localPage && !isHttpUrl(url)) {
        log.logInfo("Local file reference in a page from the network is left as written.");
        log.logDataUrl("localReference", url);
        return true;
    }
    return false;
}

bool DocumentState::isOnDocumentChain(std::string_view url) const {
    if (url.empty()) return false;
    const std::string key = urlIndexKey(url);
    if (!m_pageUrl.isEmpty() && urlIndexKey(m_pageUrl.view()) == key) return true;
    for (const std::string& f : m_frameChain)
        if (urlIndexKey(f) == key) return true;
    return false;
}

void DocumentState::setLocalDocumentBase(const XString& folder, const XString& parentFolder, LogBase* log) {
    std::string full = getFullPath(folder.utf8(), Backslash::InName);
    if (!parentFolder.isEmpty() && full == getFullPath(parentFolder.utf8(), Backslash::InName)) return;

    // The fetcher decodes '%' escapes in a local address and takes a '\' written in
    // it for a separator; those characters (and those that end an address's path)
    // are escaped in the folder.
    StringBuffer base("file://");
    static const char hex[] = "0123456789ABCDEF";
    for (char c : full) {
        if (c == '%' || c == '\\' || c == '?' || c == '#' || c == ' ') {
            base.appendChar('%');
            base.appendChar(hex[(unsigned char)c >> 4]);
            base.appendChar(hex[(unsigned char)c & 0x0F]);
        } else {
            base.appendChar(c);
        }
    }
    while (base.getSize() > 8 && base.lastChar() == '/') base.shorten(1);
    // "/x" in a local document names x in the root folder.
    getRootUrl().setString("file:///");
    getBaseUrl().setString(base);
    if (log) log->logDataSb("localBaseUrl", base);
}
