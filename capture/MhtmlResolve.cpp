// The page context stack and the resolution of references against its top.
#include "capture/Mhtml.h"

#include <memory>
#include <string>

#include "capture/UrlResolution.h"
#include "log/LogBase.h"
#include "platform/AsciiCase.h"

void Mhtml::resetContextStack() {
    contextStack.removeAllObjects();
    contextStack.appendPtr(std::make_unique<MhtmlContext>());
}

MhtmlContext& Mhtml::topContext() {
    if (contextStack.isEmpty()) resetContextStack();
    return *contextStack.lastElement();
}

void Mhtml::pushContext() {
    auto ctx = std::make_unique<MhtmlContext>();
    ctx->savedLocalPage = localPage;
    contextStack.appendPtr(std::move(ctx));
}

void Mhtml::popContext() {
    std::unique_ptr<MhtmlContext> top = contextStack.popLast();
    if (top && !contextStack.isEmpty()) localPage = top->savedLocalPage;
}

void Mhtml::resolveUrl(const char* ref, StringBuffer& out, LogBase& log) {
    MhtmlContext& ctx = topContext();
    resolveUrlAgainst(ref, ctx.baseUrl, ctx.rootUrl, out, log);
}

bool Mhtml::refusesLocalReference(const char* resolvedUrl, LogBase& log) const {
    if (!networkCapture || !resolvedUrl) return false;
    std::string_view url(resolvedUrl);
    if (isHttpUrl(url)) return false;
    if (!isVerbatimReference(url)) {
        log.logInfo("Local file reference in a page from the network is left as written.");
        log.logDataUrl("localReference", resolvedUrl);
    }
    return true;
}

void Mhtml::setRootAndBaseUrl(const char* url, LogBase* log) {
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
