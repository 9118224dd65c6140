// Which parts of a read archive are unpacked, and which of them is the page.
#pragma once
#include <vector>

class LogBase;
class MimeMessage2;

namespace unpackparts {
bool isHtmlDocument(MimeMessage2* part);
bool isStyleSheet(MimeMessage2* part);
bool isMultipart(MimeMessage2* part);
// True for a page part whose body is written as the HTML file: an HTML document, a
// part of no declared type (text that is no MIME message) and a multipart. A page of
// any other type (an image, a sound, plain text) is a file of its own that the HTML
// file shows.
bool isPageDocument(MimeMessage2* part);
}  // namespace unpackparts

// A part to unpack. identity is the multipart/alternative whose addresses the part
// stands for (the one it would be shown for), else null.
struct UnpackedPart {
    MimeMessage2* part;
    MimeMessage2* identity;
};

struct ArchiveLayout {
    // The part written as the HTML file; null when the page is no HTML document.
    MimeMessage2* htmlPart = nullptr;
    // A page that is no HTML document: written as a part file like the others, at
    // parts[shownIndex]; the HTML file shows it.
    MimeMessage2* shownPart = nullptr;
    int shownIndex = -1;
    // The parts unpacked, in order: the related root's sub-parts, with a multipart
    // among them replaced by the leaf parts it holds at any depth (down to
    // unpacklimits::kMaxNestedMultipartDepth; the HTML part among them is skipped where
    // the parts are written), then a shown page that lies outside the related root.
    std::vector<UnpackedPart> parts;
};

// The layout of the archive read into message: its related root (the first
// multipart/related of a mixed or alternative message, a related part nested in it
// when there is one), the page (its HTML body, else the first part, else the message
// itself) and the parts to unpack. Logs the number of related parts and a page that is
// no HTML document.
ArchiveLayout findArchiveLayout(MimeMessage2& message, LogBase& log);
