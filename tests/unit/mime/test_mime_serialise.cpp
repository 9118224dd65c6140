/*
 * Builds MIME message trees in memory, writes them out as text and checks the result in two ways:
 * against literal bytes, and by reading the text back into a report that must equal one generated
 * from a list of Part records. The helpers build a multipart/related root and hang an HTML page or
 * an image under it, and the tests then vary boundaries, nesting, charsets, parameter lengths and
 * transfer encodings. Writing a message can change its boundary, so a test whose content may clash
 * with the boundary asks for it after serialising. The last tests leave the tree aside and check
 * how a single body is encoded, including bodies long enough to be encoded in several pieces.
 */
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "log/LogBase.h"
#include "mime/MimeMessage2.h"
#include "mime_check_util.h"
#include "base/ContentCoding.h"
#include "base/DataBuffer.h"
#include "base/StringBuffer.h"

namespace {

using mimecheck::Part;

// The message is taken by non-const reference because getMimeDb may store a newly drawn boundary
// in it while it writes.
std::string serialise(MimeMessage2& m) {
    LogNull log;
    DataBuffer out;
    m.getMimeDb(out, log);
    return out.toString();
}

// Gives the boundary the message holds at this moment. A value fetched before serialise() can be
// stale afterwards if the content contained it.
std::string boundaryOf(const MimeMessage2& m) {
    StringBuffer b;
    m.getBoundary(b);
    return b.str();
}

// Yields 306 bytes: the 6-byte signature and 300 more. As 13 is odd, i * 13 runs through all 256
// byte values, so NUL, CR and LF are among them and the data must be passed on with its length,
// not as a C string.
std::string gifBytes() {
    std::string s = "GIF89a";
    for (int i = 0; i < 300; ++i) s.push_back(char(i * 13));
    return s;
}

// The root of a capture: multipart/related, type text/html, MIME-Version, Date.
std::unique_ptr<MimeMessage2> makeRoot(LogBase& log) {
    auto root = std::make_unique<MimeMessage2>();
    root->newMultipartRelated(log);
    root->setTypeParam("text/html", log);
    root->setHeaderField("MIME-Version", "1.0", log);
    root->setHeaderField("Date", "Wed, 06 Jan 2027 09:05:03 +0100", log);
    return root;
}

// The new part is handed to the root by addPart and not deleted here. The returned pointer is for
// further changes and is valid only while the part exists in the tree.
MimeMessage2* addHtml(MimeMessage2& root, const std::string& html, LogBase& log) {
    MimeMessage2* p = MimeMessage2::createNewObject();
    // Code page 65001 is UTF-8. It serves both as the declared charset and as the charset given
    // with the text, so the bytes of html go through unchanged.
    _zkCharset utf8(65001);
    p->setContentType("text/html", log);
    p->setCharset(&utf8, log);
    p->setTransferEncoding("quoted-printable", log);
    p->setHeaderField("Content-Location", "http://example.test/page.html", log);
    p->setBodyFromText(StringBuffer(html), &utf8, log);
    root.addPart(p);
    return p;
}

// Attaches the bytes as an inline base64 part. The name ends up as a parameter of Content-Type and
// the filename as one of Content-Disposition, so a test that changes one leaves the other as set
// here.
MimeMessage2* addImage(MimeMessage2& root, const std::string& bytes, LogBase& log) {
    MimeMessage2* p = MimeMessage2::createNewObject();
    p->setContentType("image/gif", log);
    p->setName("logo.gif", log);
    p->setDisposition("inline", log);
    p->setFilename("logo.gif", log);
    p->setTransferEncoding("base64", log);
    p->setHeaderField("Content-Location", "http://example.test/logo.gif", log);
    p->setBodyBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr, false, log);
    root.addPart(p);
    return p;
}

TEST(MimeSerialise, CaptureLayoutByteForByte) {
    LogNull log;
    auto root = makeRoot(log);
    const std::string html = "<html><body>caf\xC3\xA9 <img src=\"logo.gif\"></body></html>";
    addHtml(*root, html, log);
    const std::string gif = gifBytes();
    addImage(*root, gif, log);

    const std::string b = boundaryOf(*root);
    // Twelve dashes, twelve two-digit groups that start with 0, and "_.REL" make 12 + 24 + 5 = 41
    // characters, the length other tests check. A mismatch stops the test, since the expected text
    // below is built around this value.
    ASSERT_TRUE(std::regex_match(b, std::regex("-{12}(0[0-9]){12}_\\.REL")));

    // The expected base64 comes from the library's own encoder, so the byte comparison proves
    // where the text stands and how it ends. That it decodes to the right bytes is proved by the
    // read-back at the end.
    DataBuffer b64;
    ContentCoding::encodeBase64(gif.data(), gif.size(), b64);
    // Fields appear in the order in which they were set. The encoded page is 58 characters long,
    // below the 76 limit, so it has no soft line break; its "=" becomes "=3D" and the two bytes of
    // the accented letter become "=C3=A9". The CR LF in front of a delimiter belongs to the
    // delimiter, not to the body.
    const std::string expected =
        "Content-Type: multipart/related; type=\"text/html\";\r\n"
        "\tboundary=\"" + b + "\"\r\n"
        "MIME-Version: 1.0\r\n"
        "Date: Wed, 06 Jan 2027 09:05:03 +0100\r\n"
        "\r\n"
        "--" + b + "\r\n"
        "Content-Type: text/html; charset=utf-8\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n"
        "Content-Location: http://example.test/page.html\r\n"
        "\r\n"
        "<html><body>caf=C3=A9 <img src=3D\"logo.gif\"></body></html>\r\n"
        "--" + b + "\r\n"
        "Content-Type: image/gif; name=\"logo.gif\"\r\n"
        "Content-Disposition: inline; filename=\"logo.gif\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-Location: http://example.test/logo.gif\r\n"
        "\r\n" + b64.toString() + "\r\n"
        "--" + b + "--\r\n";
    const std::string got = serialise(*root);
    EXPECT_EQ(got, expected);
    // A boundary that does not occur in the content is kept, so a second run has no reason to draw
    // another.
    EXPECT_EQ(serialise(*root), got) << "same bytes on every serialisation";

    // Parts are listed in the order they appear in the text, with depth counting the levels below
    // the root. Payloads are the decoded bytes, hence html and gif themselves and not their
    // encoded forms. Members left unset keep the defaults of Part.
    std::vector<Part> parts(3);
    parts[0].type = "multipart/related";
    parts[0].multipart = true;
    parts[0].headers = {"Content-Type", "MIME-Version", "Date"};
    parts[1].depth = 1;
    parts[1].type = "text/html";
    parts[1].charset = "utf-8";
    parts[1].payload = html;
    parts[1].location = "http://example.test/page.html";
    parts[1].headers = {"Content-Type", "Content-Transfer-Encoding", "Content-Location"};
    parts[2].depth = 1;
    parts[2].type = "image/gif";
    parts[2].name = "logo.gif";
    parts[2].filename = "logo.gif";
    parts[2].payload = gif;
    parts[2].location = "http://example.test/logo.gif";
    parts[2].headers = {"Content-Type", "Content-Disposition", "Content-Transfer-Encoding", "Content-Location"};
    DataBuffer db;
    db.append(got);
    EXPECT_EQ(mimecheck::readBack(db), mimecheck::expectedJson(parts));
}

TEST(MimeSerialise, BoundariesAreDrawnAnew) {
    LogNull log;
    MimeMessage2 a, b;
    a.newMultipartRelated(log);
    b.newMultipartRelated(log);
    EXPECT_EQ(boundaryOf(a).size(), 41u);
    EXPECT_NE(boundaryOf(a), boundaryOf(b));
    // A fresh multipart message has just its Content-Type field; MIME-Version and Date are there
    // in other tests because makeRoot sets them. The count is asserted first so that field 0 is
    // known to exist when its name is read.
    ASSERT_EQ(a.getHeader().getNumFields(), 1u);
    EXPECT_STREQ(a.getHeader().getFieldAt(0)->getName(), "Content-Type");
}

TEST(MimeSerialise, LeafCases) {
    LogNull log;
    // No parts, empty body: header block and CR LF CR LF only.
    MimeMessage2 empty;
    // The boundary exists as soon as the type is set, but delimiter lines are written for parts,
    // and here there are none. The last header line's CR LF and the empty line give the four bytes
    // checked below.
    empty.newMultipartRelated(log);
    std::string s = serialise(empty);
    EXPECT_EQ(s.substr(s.size() - 4), "\r\n\r\n");
    EXPECT_EQ(s.find("--" + boundaryOf(empty)), std::string::npos) << "a multipart type without parts is a leaf";

    // A part with no header fields at all.
    MimeMessage2 bare;
    // With no fields the header block is empty, yet two CR LF pairs still come before the body.
    // The length 3 keeps the literal's terminating NUL out.
    bare.setBodyRaw(reinterpret_cast<const unsigned char*>("xyz"), 3, log);
    EXPECT_EQ(serialise(bare), "\r\n\r\nxyz");
}

TEST(MimeSerialise, NestedAndHeaderlessSubParts) {
    LogNull log;
    auto root = makeRoot(log);
    MimeMessage2* alt = MimeMessage2::createNewObject();
    // This call comes first to give alt a boundary; setContentType then changes the type, and the
    // result is still a single Content-Type field.
    alt->newMultipartRelated(log);
    alt->setContentType("multipart/alternative", log);
    MimeMessage2* plain = MimeMessage2::createNewObject();
    plain->setContentType("text/plain", log);
    // The length 12 is ten characters plus the body's own CR LF. That line break is content and
    // must read back in the payload, in addition to the CR LF that the following delimiter brings
    // along.
    plain->setBodyRaw(reinterpret_cast<const unsigned char*>("plain text\r\n"), 12, log);
    alt->addPart(plain);
    root->addPart(alt);
    MimeMessage2* bare = MimeMessage2::createNewObject();
    bare->setBodyRaw(reinterpret_cast<const unsigned char*>("bare"), 4, log);
    root->addPart(bare);

    const std::string got = serialise(*root);
    // Both boundaries are read after serialising, so they are the ones used in got. The pointer
    // alt still works because the part lives on inside root.
    const std::string rb = boundaryOf(*root), ab = boundaryOf(*alt);
    // The child's closing delimiter, the parent's CR LF, an empty line, the next delimiter.
    EXPECT_NE(got.find("--" + ab + "--\r\n\r\n--" + rb + "\r\n\r\nbare\r\n--" + rb + "--\r\n"), std::string::npos)
        << got;

    // The order is parent before child: alt at depth 1, its text at depth 2, then the bare part
    // back at depth 1. The text part gets us-ascii because a text type set without a charset is
    // written with that default, while the bare part has no Content-Type line and so no charset
    // and no header names.
    std::vector<Part> parts(4);
    parts[0].type = "multipart/related";
    parts[0].multipart = true;
    parts[0].headers = {"Content-Type", "MIME-Version", "Date"};
    parts[1].depth = 1;
    parts[1].type = "multipart/alternative";
    parts[1].multipart = true;
    parts[1].headers = {"Content-Type"};
    parts[2].depth = 2;
    parts[2].type = "text/plain";
    parts[2].charset = "us-ascii";
    parts[2].payload = "plain text\r\n";
    parts[2].headers = {"Content-Type"};
    parts[3].depth = 1;
    parts[3].type = "text/plain";  // the default of a part without Content-Type
    parts[3].payload = "bare";
    DataBuffer db;
    db.append(got);
    EXPECT_EQ(mimecheck::readBack(db), mimecheck::expectedJson(parts));
}

// A boundary that also occurs as a line in a body would make a reader split the message there. The
// writer has to notice the clash, draw a new boundary and use it in both the header and the
// delimiters.
TEST(MimeSerialise, BoundaryInContentIsDrawnAgain) {
    LogNull log;
    auto root = makeRoot(log);
    const std::string first = boundaryOf(*root);
    // A page that carries the delimiter line itself, unencoded and as quoted-printable.
    std::string forged = "<p>x</p>\r\n--" + first + "\r\nContent-Type: text/html\r\n\r\nforged\r\n--" + first + "--\r\n";
    // This part has no transfer encoding, so the forged lines go out as they are. The second copy
    // is quoted-printable, which leaves them readable too: dashes, digits, "_" and "." need no
    // escape, and the closing line of 45 characters is too short for a soft break.
    MimeMessage2* raw = MimeMessage2::createNewObject();
    raw->setContentType("text/plain", log);
    raw->setBodyRaw(reinterpret_cast<const unsigned char*>(forged.data()), forged.size(), log);
    root->addPart(raw);
    addHtml(*root, forged, log);

    const std::string got = serialise(*root);
    const std::string now = boundaryOf(*root);
    // The redrawn boundary is stored in the message, not just used for the output. That is why
    // boundaryOf() now differs from first, and why the second serialise() finds no clash and
    // repeats the same bytes.
    EXPECT_NE(now, first);
    EXPECT_EQ(now.size(), 41u);
    EXPECT_NE(got.find("boundary=\"" + now + "\""), std::string::npos);
    EXPECT_EQ(serialise(*root), got);

    // Three entries mean the reader saw the forged delimiters as text. Both payloads must hold the
    // forged string whole, including its last CR LF.
    std::vector<Part> parts(3);
    parts[0].type = "multipart/related";
    parts[0].multipart = true;
    parts[0].headers = {"Content-Type", "MIME-Version", "Date"};
    parts[1].depth = 1;
    parts[1].type = "text/plain";
    parts[1].charset = "us-ascii";
    parts[1].payload = forged;
    parts[1].headers = {"Content-Type"};
    parts[2].depth = 1;
    parts[2].type = "text/html";
    parts[2].charset = "utf-8";
    parts[2].payload = forged;
    parts[2].location = "http://example.test/page.html";
    parts[2].headers = {"Content-Type", "Content-Transfer-Encoding", "Content-Location"};
    DataBuffer db;
    db.append(got);
    EXPECT_EQ(mimecheck::readBack(db), mimecheck::expectedJson(parts));
}

// The delimiter line only inside a quoted-printable body (made in the output's own
// room) is seen as well.
TEST(MimeSerialise, BoundaryInQuotedPrintableContentIsDrawnAgain) {
    LogNull log;
    auto root = makeRoot(log);
    const std::string first = boundaryOf(*root);
    const std::string forged = "<p>x</p>\r\n--" + first + "--\r\n";
    // The clash is now found in the encoded text alone, as no part of the tree is written out
    // unencoded with that line in it.
    addHtml(*root, forged, log);
    const std::string got = serialise(*root);
    const std::string now = boundaryOf(*root);
    EXPECT_NE(now, first);
    EXPECT_NE(got.find("boundary=\"" + now + "\""), std::string::npos);
    // Line breaks of the page stay real CR LF pairs in quoted-printable, so the old delimiter
    // still stands on a line of its own. It is harmless to a reader because the header names
    // another boundary.
    EXPECT_NE(got.find("\r\n--" + first + "--\r\n"), std::string::npos) << "the page's own line is kept";
}

TEST(MimeSerialise, HeaderValueCannotAddHeaderLines) {
    LogNull log;
    auto root = makeRoot(log);
    MimeMessage2* p = addImage(*root, gifBytes(), log);
    // This replaces the Content-Location set by addImage, which is why the field is listed once
    // below. The value tries to start a new field and then, with an empty line, to end the header
    // block early.
    p->setHeaderField("Content-Location", "http://example.test/a.gif\r\nX-Evil: 1\r\n\r\nbody", log);
    p->setName("a\r\nX-Evil2: 2.gif", log);
    const std::string got = serialise(*root);
    // The search text is a prefix of both injected names, so it covers X-Evil from the location
    // and X-Evil2 from the name.
    EXPECT_EQ(got.find("\r\nX-Evil"), std::string::npos) << got;
    // Every CR LF inside a header block is followed by a fold blank/TAB, a field
    // name of ours, or ends the block.
    std::vector<Part> parts(2);
    parts[0].type = "multipart/related";
    parts[0].multipart = true;
    parts[0].headers = {"Content-Type", "MIME-Version", "Date"};
    DataBuffer db;
    db.append(got);
    const std::string back = mimecheck::readBack(db);
    // Position 1 is right behind the report's first character, so an empty list of defects must be
    // its first member.
    EXPECT_EQ(back.find("\"defects\":[]"), 1u) << back;
    // The closing bracket is part of the search text, so a further field after Content-Location
    // would make this fail.
    EXPECT_NE(back.find("\"headers\":[\"Content-Type\",\"Content-Disposition\",\"Content-Transfer-Encoding\","
                        "\"Content-Location\"]"),
              std::string::npos)
        << back;
    // The smuggled line breaks arrive as blanks inside the values they came with.
    EXPECT_EQ(back.find("\\r"), std::string::npos) << back;
    // The search is for a backslash followed by a letter, the form a line break takes inside a
    // JSON string, not for the control character itself.
    EXPECT_EQ(back.find("\\n"), std::string::npos) << back;
    // Every CR and every LF turns into one blank: the single line break leaves two blanks before
    // X-Evil, and the double one leaves four before body.
    EXPECT_NE(back.find("\"location\":\"http://example.test/a.gif  X-Evil: 1    body\""), std::string::npos) << back;
}

// Moves the one remaining part's type, encoding, charset and body up into the root, so that a
// multipart message becomes a plain one.
TEST(MimeSerialise, SinglePartCollapseKeepsCharsetRecord) {
    LogNull log;
    auto root = makeRoot(log);
    // A part without charset: its line shows the us-ascii default, its body is UTF-8.
    MimeMessage2* p = MimeMessage2::createNewObject();
    p->setContentType("text/html", log);
    p->setTransferEncoding("quoted-printable", log);
    const std::string html = "<p>\xE2\x82\xAC \xC3\xA9</p>";
    // Neither the call nor the part names a charset, so the text is not converted and stays UTF-8.
    p->setBodyFromText(StringBuffer(html), nullptr, log);
    root->addPart(p);

    // removePart hands the part over to the caller, and the unique_ptr frees it. It has to stay
    // alive until its charset and body have been passed to root below.
    std::unique_ptr<MimeMessage2> only(root->removePart(0));
    StringBuffer ct, cte;
    only->getHeaderField("Content-Type", ct, log);
    only->getHeaderField("Content-Transfer-Encoding", cte, log);
    // Content-Type is overwritten in place and stays the first line, which also drops the
    // multipart type and its boundary. Content-Transfer-Encoding is new to the root and is
    // therefore added after Date.
    root->setHeaderField("Content-Type", ct.getString(), log);
    root->setHeaderField("Content-Transfer-Encoding", cte.getString(), log);
    // Takes over the part's own record, which holds no charset, although the copied header line
    // reads us-ascii. The body must still come out as the UTF-8 bytes it was stored with.
    root->setCharsetRecord(&only->getCharset());
    // The stored body is unencoded and is encoded once when the root is written. Were it already
    // quoted-printable, its "=" signs would come out as "=3D".
    root->setBodyRaw(only->getBody().getData(), only->getBody().getSize(), log);

    const std::string got = serialise(*root);
    EXPECT_EQ(got,
              "Content-Type: text/html; charset=us-ascii\r\n"
              "MIME-Version: 1.0\r\n"
              "Date: Wed, 06 Jan 2027 09:05:03 +0100\r\n"
              "Content-Transfer-Encoding: quoted-printable\r\n"
              "\r\n"
              "<p>=E2=82=AC =C3=A9</p>");
}

TEST(MimeSerialise, TextBodiesInDeclaredCharsets) {
    LogNull log;
    struct Case {
        const char* charset;
        std::string utf8;
        std::string wire;  // bytes the reader decodes from the transfer encoding
    };
    // The declared name stays in the header whatever the bytes turn out to be. In the first row
    // the accented letter becomes E9 and the euro sign 80; in the second the label is still
    // us-ascii although the body holds E9.
    const Case cases[] = {
        {"windows-1252", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xE9 \x80"},
        {"us-ascii", "caf\xC3\xA9", "caf\xE9"},  // written as iso-8859-1, not '?'
        {"shift_jis", "\xE3\x81\x82", "\x82\xA0"},
        {"utf-8", "\xE3\x81\x82", "\xE3\x81\x82"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charset);
        for (const char* cte : {"quoted-printable", "base64"}) {
            auto root = makeRoot(log);
            MimeMessage2* p = MimeMessage2::createNewObject();
            _zkCharset cs;
            ASSERT_TRUE(cs.setByName(c.charset));
            p->setContentType("text/html", log);
            p->setCharset(&cs, log);
            p->setTransferEncoding(cte, log);
            // With a null charset the text is converted to the one declared by setCharset above,
            // so c.utf8 goes in and c.wire is what a reader decodes.
            p->setBodyFromText(StringBuffer(c.utf8), nullptr, log);
            root->addPart(p);
            MimeMessage2* img = MimeMessage2::createNewObject();
            img->setContentType("image/png", log);
            img->setCharset(&cs, log);  // never converted: not a text type
            img->setTransferEncoding("base64", log);
            img->setBodyRaw(reinterpret_cast<const unsigned char*>(c.utf8.data()), c.utf8.size(), log);
            root->addPart(img);

            std::vector<Part> parts(3);
            parts[0].type = "multipart/related";
            parts[0].multipart = true;
            parts[0].headers = {"Content-Type", "MIME-Version", "Date"};
            parts[1].depth = 1;
            parts[1].type = "text/html";
            parts[1].charset = c.charset;
            parts[1].payload = c.wire;
            parts[1].headers = {"Content-Type", "Content-Transfer-Encoding"};
            parts[2].depth = 1;
            parts[2].type = "image/png";
            parts[2].charset = c.charset;
            // The image declares the same charset, but its payload is compared with the original
            // UTF-8 bytes, not with c.wire.
            parts[2].payload = c.utf8;
            parts[2].headers = {"Content-Type", "Content-Transfer-Encoding"};
            DataBuffer db;
            root->getMimeDb(db, log);
            EXPECT_EQ(mimecheck::readBack(db), mimecheck::expectedJson(parts)) << db.toString();
        }
    }
}

TEST(MimeSerialise, LongParameterValuesReadBackWhole) {
    LogNull log;
    // Long 7-bit names with the characters the folding rules look at, and a long
    // non-ASCII one that becomes several encoded words.
    const std::pair<std::string, int> names[] = {
        {"logo.gif;jsessionid=" + std::string(70, 'A') + ";x=1", 0},
        {"a@b.test," + std::string(40, 'c') + "@d.test," + std::string(40, 'e') + ".png", 0},
        // The encoded words inside the two quoted values draw the counted complaints.
        {"caf\xC3\xA9 " + std::string(30, 'm') + " " + std::string(30, 'n') + " " + std::string(30, 'o') + ".png", 8},
    };
    for (const auto& [n, quotedWords] : names) {
        SCOPED_TRACE(n);
        // 0 stands for no charset: setCharset is skipped and the expected charset is empty. The
        // names must read back the same either way, since they are not bound to the declared
        // charset.
        for (int cp : {0, 65001}) {
            auto root = makeRoot(log);
            MimeMessage2* p = MimeMessage2::createNewObject();
            p->setContentType("image/gif", log);
            _zkCharset cs(cp);
            if (cp) p->setCharset(&cs, log);
            p->setName(n.c_str(), log);
            p->setDisposition("inline", log);
            p->setFilename(n.c_str(), log);
            p->setTransferEncoding("base64", log);
            p->setBodyRaw(reinterpret_cast<const unsigned char*>("GIF89a"), 6, log);
            root->addPart(p);
            std::vector<Part> parts(2);
            parts[0].type = "multipart/related";
            parts[0].multipart = true;
            parts[0].headers = {"Content-Type", "MIME-Version", "Date"};
            parts[1].depth = 1;
            parts[1].type = "image/gif";
            parts[1].charset = cp ? "utf-8" : "";
            parts[1].name = n;
            parts[1].filename = n;
            parts[1].payload = "GIF89a";
            parts[1].headers = {"Content-Type", "Content-Disposition", "Content-Transfer-Encoding"};
            DataBuffer db;
            root->getMimeDb(db, log);
            EXPECT_EQ(mimecheck::readBack(db), mimecheck::expectedJson(parts, quotedWords)) << db.toString();
        }
    }
}

TEST(MimeSerialise, Base64BodyEndings) {
    LogNull log;
    // 57 bytes fill one base64 line of 76 characters, so the sizes lie on both sides of one full
    // line and at exactly two.
    for (size_t len : {0, 1, 56, 57, 58, 114}) {
        SCOPED_TRACE(len);
        std::string body(len, 'q');
        MimeMessage2 p;
        p.setTransferEncoding("base64", log);
        p.setBodyRaw(reinterpret_cast<const unsigned char*>(body.data()), body.size(), log);
        DataBuffer out;
        p.getMimeBodyEncodedDb(out, log);
        std::string s = out.toString();
        // 0 is a multiple of 57 as well, so the empty body has to be handled before the test for
        // full lines; it gives no output, not even a line break.
        if (len == 0) {
            EXPECT_TRUE(s.empty());
            continue;
        }
        // A body that ends exactly with a full line is followed by an extra CR LF. With 58 bytes
        // the one left over, 0x71, gives "cQ==" and a single line break.
        const bool full = len % 57 == 0;
        EXPECT_EQ(s.size() >= 4 && s.substr(s.size() - 4) == "\r\n\r\n", full) << s;
        if (len == 58) {
            EXPECT_EQ(s.substr(s.size() - 6), "cQ==\r\n");
        }
    }
}

}  // namespace

// Bodies are encoded a piece at a time on their way out; the pieces must join into
// the text of the body encoded at once, at every size around the piece length.
TEST(MimeSerialise, BodiesEncodedInPiecesReadAsOne) {
    LogNull log;
    // 933888 bytes, a multiple of 57, so a cut between pieces falls between two base64 lines and
    // no padding appears in the middle. The sizes below end just before, on and just after a cut,
    // and inside a later piece.
    const size_t piece = size_t(57) * 16384;
    for (size_t size : {piece - 1, piece, piece + 1, 2 * piece + 57, 3 * piece + 5}) {
        SCOPED_TRACE(size);
        std::string body(size, '\0');
        // The piece length is a multiple of 256, so i * 7919 alone would make all pieces alike.
        // The slowly growing i / 4096 shifts each piece by 228 against the one before, and a
        // swapped or repeated piece shows up.
        for (size_t i = 0; i < size; ++i) body[i] = char((i * 7919 + i / 4096) & 0xFF);
        MimeMessage2 part;
        part.setContentType("image/png", log);
        part.setTransferEncoding("base64", log);
        part.setBodyRaw(reinterpret_cast<const unsigned char*>(body.data()), body.size(), log);
        DataBuffer got;
        part.getMimeBodyEncodedDb(got, log);
        DataBuffer whole;
        ContentCoding::encodeBase64(body.data(), body.size(), whole, 76);
        // encodeBase64 ends the last line but does not add the extra CR LF that a message body
        // gets after a full one. This concerns the sizes piece and 2 * piece + 57.
        if (size % 57 == 0) whole.append("\r\n", 2);
        EXPECT_TRUE(got.equals(whole));

        // The part keeps its body unencoded, so changing the transfer encoding is enough to encode
        // the same bytes in the other way.
        part.setTransferEncoding("quoted-printable", log);
        got.clear();
        part.getMimeBodyEncodedDb(got, log);
        whole.clear();
        // A quoted-printable line holds a varying number of source bytes, so a cut can fall in
        // mid-line. Equality with the text encoded at once shows that the cuts leave no trace in
        // the line lengths.
        ContentCoding::encodeQuotedPrintable(body.data(), body.size(), whole, 76);
        EXPECT_TRUE(got.equals(whole));
    }
}
