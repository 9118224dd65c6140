#include "unpack/ArchiveLayout.h"

#include "base/AsciiCase.h"
#include "log/LogBase.h"
#include "mime/MimeMessage2.h"
#include "unpack/UnpackLimits.h"

#include <algorithm>
#include <unordered_map>

using unpackparts::isMultipart;

namespace unpackparts {

bool isHtmlDocument(MimeMessage2* part) { return ascii::equalsNoCase(part->getContentType(), "text/html"); }
bool isStyleSheet(MimeMessage2* part) { return ascii::equalsNoCase(part->getContentType(), "text/css"); }
bool isMultipart(MimeMessage2* part) { return ascii::startsWithNoCase(part->getContentType(), "multipart/"); }

bool isPageDocument(MimeMessage2* part) {
    std::string_view type = part->getContentType();
    return type.empty() || isHtmlDocument(part) || isMultipart(part) ||
           ascii::equalsNoCase(type, "application/xhtml+xml");
}

}  // namespace unpackparts

namespace {

// The leaves of multipart, depth first in order, appended to parts. Of an
// alternative, the HTML document (else its last part, the one preferred) is what the
// alternative's addresses name.
void appendLeaves(MimeMessage2* multipart, std::vector<UnpackedPart>& parts) {
    struct Level {
        MimeMessage2* multipart;
        int next;
    };
    std::vector<Level> stack{{multipart, 0}};
    std::unordered_map<MimeMessage2*, MimeMessage2*> shownFor;
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == 0 && level.multipart->isMultipartAlternative()) {
            MimeMessage2* shown = level.multipart->findHtmlBody();
            for (int k = level.multipart->getNumParts(); !shown && k-- > 0;) {
                MimeMessage2* sub = level.multipart->getPart(k);
                if (sub && !isMultipart(sub)) shown = sub;
            }
            if (shown) shownFor.emplace(shown, level.multipart);
        }
        if (level.next >= level.multipart->getNumParts()) {
            stack.pop_back();
            continue;
        }
        MimeMessage2* sub = level.multipart->getPart(level.next++);
        if (!sub) continue;
        if (isMultipart(sub) && stack.size() < unpacklimits::kMaxNestedMultipartDepth) {
            stack.push_back({sub, 0});
            continue;
        }
        auto shown = shownFor.find(sub);
        parts.push_back({sub, shown == shownFor.end() ? nullptr : shown->second});
    }
}

// A multipart among the related root's parts is replaced by its leaves, the multipart
// that holds the page's HTML too: the page's alternative may hold a frame document
// beside it, and the page's own other forms are written as well.
std::vector<UnpackedPart> collectParts(MimeMessage2* relatedRoot) {
    std::vector<UnpackedPart> parts;
    int n = relatedRoot->getNumParts();
    for (int i = 0; i < n; ++i) {
        MimeMessage2* part = relatedRoot->getPart(i);
        if (!part || !isMultipart(part)) {
            parts.push_back({part, nullptr});
            continue;
        }
        const size_t first = parts.size();
        appendLeaves(part, parts);
        // A multipart that holds no part at all is written as it is.
        if (parts.size() == first) parts.push_back({part, nullptr});
    }
    return parts;
}

}  // namespace

ArchiveLayout findArchiveLayout(MimeMessage2& message, LogBase& log) {
    MimeMessage2* top = &message;
    MimeMessage2* relatedRoot = &message;
    if (message.isMultipartMixed() || message.isMultipartAlternative()) {
        MimeMessage2* first = message.getPart(0);
        if (first && first->isMultipartRelated()) {
            top = relatedRoot = first;
        } else if (MimeMessage2* rel = message.findMultipartRelated()) {
            top = relatedRoot = rel;
        }
    }
    if (MimeMessage2* nested = top->findMultipartRelated()) {
        log.logInfo("Found multipart/related under higher-level multipart/related.");
        relatedRoot = nested;
    }
    log.logDataLong("numRelatedParts", relatedRoot->getNumParts());

    ArchiveLayout layout;
    layout.htmlPart = top->findHtmlBody();
    if (!layout.htmlPart) layout.htmlPart = message.getPart(0);
    if (!layout.htmlPart) layout.htmlPart = &message;
    layout.parts = collectParts(relatedRoot);
    if (unpackparts::isPageDocument(layout.htmlPart)) return layout;

    log.logInfo("The page is no HTML document; the HTML file shows it.");
    log.logData("pageContentType", layout.htmlPart->getContentType());
    layout.shownPart = layout.htmlPart;
    layout.htmlPart = nullptr;
    auto at = std::find_if(layout.parts.begin(), layout.parts.end(),
                           [&layout](const UnpackedPart& p) { return p.part == layout.shownPart; });
    // The page may lie outside the related root (the message itself, or its first
    // part beside a related root further down).
    if (at == layout.parts.end()) at = layout.parts.insert(layout.parts.end(), UnpackedPart{layout.shownPart, nullptr});
    layout.shownIndex = int(at - layout.parts.begin());
    return layout;
}
