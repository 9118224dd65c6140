/*
 * Checks how a content type is chosen for a captured resource. One route looks an extension up in
 * a fixed table, another recognises the leading bytes or markup of a body, and the combined call
 * lets a format recognised in the body win over the address. Lookup by extension appends to its
 * buffer, whereas the other two type calls replace the text when they decide. The flags in
 * BodyKind follow the body and not the address, so a type of image/gif does not imply isImage.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "capture/ContentTypes.h"
#include "base/DataBuffer.h"
#include "base/StringBuffer.h"

namespace {

std::string byExtension(const std::string& ext) {
    // Lookup appends, so the buffer must start empty for the result to be the type alone; an
    // unknown extension then gives an empty string.
    StringBuffer out;
    contentTypeFromExtension(ext, out);
    return out.str();
}

std::string bytes(std::initializer_list<int> b) {
    // Built byte by byte, so a zero in the list becomes part of the string instead of ending it,
    // as it would in a literal given without a length.
    std::string s;
    for (int c : b) s.push_back(char(c));
    return s;
}

} // namespace

TEST(ExtensionTable, Lookups) {
    // Case is ignored, but the rest of the text must match in full: a leading dot, a trailing
    // space or a query string finds nothing. Types are compared exactly, so a changed spelling in
    // the table needs the same change here.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"gif", "image/gif"},
        {"GIF", "image/gif"},
        {"Gif", "image/gif"},
        {"jpeg", "image/jpeg"},
        {"jpe", "image/jpeg"},
        {"js", "application/x-javascript"},
        {"css", "text/css"},
        {"mht", "message/rfc822"},
        {"cdf", "application/x-cdf"},
        {"nc", "application/x-netcdf"},
        {"p7m", "application/x-pkcs7-mime"},
        {"p7c", "application/x-pkcs7-mime"},
        {"acx", "application/internet-property-tream"},
        {"sh", "application/x-h"},
        {"src", "application/x-wais-ource"},
        {"pko", "application/ynd.ms-pkipko"},
        {"jfif", "image/pipeg"},
        {"movie", "video/x-gi-movie"},
        {"*", "application/octet-stream"},
        {"323", "text/h323"},
        {"xof", "x-world/x-vrml"},
        {"ico", "image/x-icon"},
        {"svg", "image/svg+xml"},
        {"SVG", "image/svg+xml"},
        {"webp", "image/webp"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"", ""},
        {".gif", ""},
        {"gif ", ""},
        {"gi", ""},
        {"png?x=1", ""},
        {"unknown", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(byExtension(c.first), c.second) << c.first;
}

TEST(ExtensionTable, AppendsAndLeavesUnchanged) {
    StringBuffer out("x:");
    contentTypeFromExtension("png", out);
    EXPECT_EQ(out.str(), "x:image/png");
    contentTypeFromExtension("nope", out);
    EXPECT_EQ(out.str(), "x:image/png");
    // The cast makes this a null char pointer, which counts as an unknown extension and leaves the
    // buffer alone.
    contentTypeFromExtension(static_cast<const char*>(nullptr), out);
    EXPECT_EQ(out.str(), "x:image/png");
}

TEST(ExtensionTable, ShapeAndFirstRowWins) {
    int rows = 0;
    std::set<std::string> types;
    std::map<std::string, std::string> firstType;
    int duplicates = 0;
    // The table is one flat list with the type at even indexes and its extension at the odd index
    // after it: row 0 is entries 0 and 1. An empty extension marks the end.
    while (contentTypeExtensionTable(2 * rows + 1)[0] != '\0') {
        std::string type = contentTypeExtensionTable(2 * rows);
        std::string ext = contentTypeExtensionTable(2 * rows + 1);
        types.insert(type);
        // On a repeated extension emplace keeps the type stored first, which is what the next
        // check compares the lookup with, even while a later duplicate row is being visited.
        if (!firstType.emplace(ext, type).second) ++duplicates;
        EXPECT_EQ(byExtension(ext), firstType[ext]) << ext << ": the first row wins";
        // The map keys are case-sensitive, so capitals in the table could hide a duplicate from
        // the count.
        for (char ch : ext) EXPECT_FALSE(ch >= 'A' && ch <= 'Z') << ext;
        ++rows;
    }
    // 197 rows of the original table and 5 for later formats (ico repeats a row).
    EXPECT_EQ(rows, 202);
    EXPECT_EQ(duplicates, 4);
    EXPECT_EQ(types.size(), 127u + 4u);
    // Indexes past the end and below zero give an empty string, not null, which is why the loop
    // above can read the first character without a check.
    EXPECT_STREQ(contentTypeExtensionTable(2 * rows), "");
    EXPECT_STREQ(contentTypeExtensionTable(2 * rows + 1), "");
    EXPECT_STREQ(contentTypeExtensionTable(2 * rows + 2), "");
    EXPECT_STREQ(contentTypeExtensionTable(-1), "");
    EXPECT_STREQ(contentTypeExtensionTable(0), "image/jpeg");
    EXPECT_STREQ(contentTypeExtensionTable(1), "jpg");
}

TEST(Signature, Text) {
    struct Case { std::string body; std::string out; };
    // At most four bytes are shown, as upper-case hex with a space after each full pair: six bytes
    // of GIF89a give only 4749 4638, and a third byte on its own gets no space after it.
    const std::vector<Case> cases = {
        {"GIF89a", "4749 4638 "},
        {bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00}), "FFD8 FFE0 "},
        {bytes({0xFF, 0xD8, 0xFF}), "FFD8 FF"},
        {"A", "41"},
        {"", ""},
    };
    for (const auto& c : cases) {
        StringBuffer out;
        bodySignatureText(reinterpret_cast<const unsigned char*>(c.body.data()), c.body.size(), out);
        EXPECT_EQ(out.str(), c.out);
    }
}

TEST(Signature, Rules) {
    // The search for a NUL covers the first 8192 bytes: one at index 8191 makes the body binary,
    // one at index 8192 goes unseen.
    std::string nulLate(9000, 'a');
    nulLate[8192] = '\0';
    std::string nulEdge(9000, 'a');
    nulEdge[8191] = '\0';
    struct Case { std::string body; bool decided; std::string type; bool image; bool pdf; bool binary; };
    // Known formats are matched first and a NUL byte is the fallback, so RIFF with WAVE, or an
    // icon header with 2 in its third byte, ends up as application/octet-stream. BM alone is too
    // weak a sign, since BMxyz stays undecided. Fonts get their own type but still count as
    // binary. For SVG a byte order mark, XML declaration, comments and DOCTYPE are skipped, and
    // the first element must then be a complete lower-case svg tag. Bodies holding a NUL are given
    // an explicit length so the literal isn't cut short.
    const std::vector<Case> cases = {
        {std::string("GIF89a\x01\x00", 8), true, "image/gif", true, false, false},
        {"GIF8", true, "image/gif", true, false, false},
        {"GIF", false, "", false, false, false},
        {bytes({0xFF, 0xD8, 0xFF}), true, "image/jpeg", true, false, false},
        {bytes({0xFF, 0xD8}), false, "", false, false, false},
        {bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), true, "image/png", true, false, false},
        {bytes({'B', 'M', 0x10, 0x00}), true, "image/bmp", true, false, false},
        {"BM", false, "", false, false, false},
        {"BMxyz", false, "", false, false, false},
        {"%PDF-1", true, "application/pdf", false, true, false},
        {"%PDF-", false, "", false, false, false},
        {bytes({'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '}), true, "image/webp", true, false, false},
        {bytes({'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'A', 'V', 'E'}), true, "application/octet-stream", false, false, true},
        {bytes({0, 0, 1, 0, 1, 0, 16, 16}), true, "image/x-icon", true, false, false},
        {bytes({0, 0, 2, 0, 1, 0}), true, "application/octet-stream", false, false, true},
        {std::string("wOFF\x00\x01\x00\x00", 8), true, "font/woff", false, false, true},
        {std::string("wOF2\x00\x01\x00\x00", 8), true, "font/woff2", false, false, true},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", true, "image/svg+xml", true, false, false},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- logo -->\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
         "\"x.dtd\" [ <!ENTITY a \"b>\"> ]>\r\n<svg width=\"1\">", true, "image/svg+xml", true, false, false},
        {"<svg>", true, "image/svg+xml", true, false, false},
        {"<svgx>", false, "", false, false, false},
        {"<SVG>", false, "", false, false, false},
        {"<html><svg></svg></html>", false, "", false, false, false},
        {"<!-- unclosed comment <svg>", false, "", false, false, false},
        {"<?xml version=\"1.0\"?><html>", false, "", false, false, false},
        {"<svg", false, "", false, false, false},
        {std::string("<html>\0</html>", 14), true, "application/octet-stream", false, false, true},
        {nulEdge, true, "application/octet-stream", false, false, true},
        {nulLate, false, "", false, false, false},
        {"<html><body>hi</body></html>", false, "", false, false, false},
        {"", false, "", false, false, false},
    };
    for (const auto& c : cases) {
        // The old text must survive an undecided call and be replaced, not extended, by a decided
        // one.
        StringBuffer out("untouched");
        BodyKind kind;
        DataBuffer body(c.body.data(), c.body.size());
        EXPECT_EQ(contentTypeFromSignature(body, out, kind), c.decided) << c.body.substr(0, 40);
        EXPECT_EQ(out.str(), c.decided ? c.type : "untouched") << c.body.substr(0, 40);
        EXPECT_EQ(kind.isImage, c.image) << c.body.substr(0, 40);
        EXPECT_EQ(kind.isPdf, c.pdf) << c.body.substr(0, 40);
        EXPECT_EQ(kind.isBinary, c.binary) << c.body.substr(0, 40);
    }
    StringBuffer out;
    BodyKind kind;
    // A null body is refused even though the length claims ten bytes.
    EXPECT_FALSE(contentTypeFromSignature(nullptr, 10, out, kind));
}

TEST(ResourceType, SignatureThenAddress) {
    const std::string gif = "GIF89a";
    const std::string text = "<html>x</html>";
    struct Case { std::string body; std::string url; std::string type; bool image; };
    // With no format recognised, the extension is taken from the path after the query and fragment
    // are cut, so view.php?f=a.css isn't CSS. An unknown or absent extension gives text/html for
    // an http address and application/octet-stream for a local path. A body with a NUL never ends
    // up with a text type: a.txt becomes application/octet-stream, while scan.tif keeps
    // image/tiff. Extension js gives application/octet-stream here, unlike the plain table lookup.
    const std::vector<Case> cases = {
        {gif, "http://h/pic.php", "image/gif", true},
        {text, "http://h/noext", "text/html", false},
        {text, "http://h/app.js?ver=6.4.2", "application/octet-stream", false},
        {text, "http://h/view.php?f=a.css", "text/html", false},
        {text, "http://h/a.gif#x.html", "image/gif", false},
        {text, "http://h.com/dir.x/", "text/html", false},
        {text, "http://h/a.CSS", "text/css", false},
        {text, "http://h/a.js", "application/octet-stream", false},
        {text, "http://h/a.css?v=2", "text/css", false},
        {text, "file:///tmp/a.css?v=2", "text/css", false},
        {text, "/tmp/a.unknown", "application/octet-stream", false},
        {text, "HTTP://h/a.unknown", "text/html", false},
        {text, "http://h/a.htm", "text/html", false},
        {text, "http://h/logo.svg", "image/svg+xml", false},
        {"<svg/>", "http://h/logo.php", "image/svg+xml", true},
        {std::string("a\0b", 3), "http://h/a.htm", "application/octet-stream", false},
        // A NUL byte makes a body binary, but the table still names its type.
        {std::string("II*\0\x08\0", 6), "http://h/scan.tif", "image/tiff", false},
        {std::string("RIFF\x24\0\0\0WAVE", 12), "http://h/s.wav?x=1", "audio/x-wav", false},
        {std::string("PK\x03\x04\0\0", 6), "http://h/f.zip", "application/zip", false},
        {std::string("a\0b", 3), "http://h/noext", "application/octet-stream", false},
        {std::string("a\0b", 3), "http://h/a.txt", "application/octet-stream", false},
        {"", "http://h/a.gif", "image/gif", false},
        {"", "", "application/octet-stream", false},
    };
    for (const auto& c : cases) {
        StringBuffer out("stale");
        BodyKind kind;
        // Set beforehand to show that the call clears flags left from an earlier resource; no row
        // here is a PDF.
        kind.isPdf = true;
        DataBuffer body(c.body.data(), c.body.size());
        contentTypeForResource(body, c.url, out, kind);
        EXPECT_EQ(out.str(), c.type) << c.url;
        EXPECT_EQ(kind.isImage, c.image) << c.url;
        EXPECT_FALSE(kind.isPdf) << c.url;
    }
}
