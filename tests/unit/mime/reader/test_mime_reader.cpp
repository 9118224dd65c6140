// The MIME reader: archives as other programs write them, mapped onto MimeMessage2.
#include <gtest/gtest.h>

#include "log/LogBase.h"
#include "mime/MimeMessage2.h"
#include "base/StringBuffer.h"
#include "mime/reader/MimeReader.h"
#include "RecordingLog.h"
#include "mht_samples.h"

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// The name is matched without regard to case: a test below asks for "from" and gets the field that
// the archive writes as "From".
std::string field(const MimeMessage2& m, const char* name) {
    StringBuffer sb;
    LogNull log;
    m.getHeaderField(name, sb, log);
    return sb.str();
}
std::string body(MimeMessage2* m) { return m->getBody().toString(); }

// The length comes from text.size(), not from a terminating NUL, so bodies holding NUL bytes reach
// the reader whole.
bool load(MimeMessage2& m, const std::string& text, LogBase& log) { return loadMime(m, text.data(), text.size(), false, log); }

// Returns an empty string when the sample script failed or does not know the kind, so callers
// assert that the text is not empty before they load it; otherwise the failure would look like a
// reader error.
std::string sample(const char* kind) { return mhtsamples::get(kind).archive; }

TEST(MimeReader, ForeignArchive) {
    std::string text = sample("foreign");
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.find('\r'), std::string::npos);  // LF line ends only
    MimeMessage2 m;
    LogNull log;
    ASSERT_TRUE(load(m, text, log));
    EXPECT_TRUE(m.isMultipartRelated());
    StringBuffer boundary;
    m.getBoundary(boundary);
    EXPECT_EQ(boundary.str(), "=_foreign_boundary_1");
    // Folded header fields come back unfolded.
    EXPECT_EQ(field(m, "Subject"),
              "A saved page with a rather long subject line that the writer folds over more than one line of the "
              "header block");
    // The count is asserted, not just expected, because the lines below dereference parts 0 to 4
    // by index.
    ASSERT_EQ(m.getNumParts(), 5);

    MimeMessage2* alt = m.getPart(0);
    EXPECT_TRUE(alt->isMultipartAlternative());
    ASSERT_EQ(alt->getNumParts(), 2);
    // The literal is split before the "e" because a hex escape takes every hex digit that follows:
    // "\x9fe" would be read as one escape.
    EXPECT_EQ(body(alt->getPart(0)), "Gr\xc3\xbc\xc3\x9f" "e");
    // The search starts at the root and has to go down into the nested alternative. Comparing
    // pointers shows that it returns the node in the tree itself, not an equal copy.
    MimeMessage2* html = m.findHtmlBody();
    ASSERT_EQ(html, alt->getPart(1));
    // 28591 is the Windows code page number of iso-8859-1. It still tells the declared charset
    // although the body has already been converted to UTF-8.
    EXPECT_EQ(html->getCharsetCodePage(), 28591);
    // Quoted-printable undone, iso-8859-1 converted to UTF-8.
    EXPECT_NE(body(html).find("<title>Caf\xc3\xa9</title>"), std::string::npos) << body(html);
    EXPECT_NE(body(html).find("<img src=\"http://example.test/img/logo.gif\">"), std::string::npos);
    EXPECT_EQ(field(*html, "content-location"), "http://example.test/index.html");

    EXPECT_EQ(std::string(m.getPart(1)->getContentType()), "image/gif");
    EXPECT_EQ(body(m.getPart(1)).substr(0, 6), "GIF89a");
    EXPECT_EQ(field(*m.getPart(2), "Content-ID"), "<pic-1@example.test>");
    // RFC 2231 file name.
    StringBuffer fn;
    m.getPart(3)->getFilename(fn);
    EXPECT_EQ(fn.str(), "r\xc3\xa9sum\xc3\xa9.png");
    EXPECT_EQ(body(m.getPart(4)), "body { background: url(\"x.gif\") } /* caf\xc3\xa9 */\n");
}

TEST(MimeReader, PartsWithoutContentTypeAndRepeatedFields) {
    // The s suffix makes this a std::string of the literal's full length. As a plain char pointer
    // the text would end at the \x00 in the first part's body.
    std::string text =
        "Received: one\r\nReceived: two\r\nSubject: =?utf-8?B?w6k=?=\r\n"
        "Content-Type: multipart/related; boundary=\"xx\"\r\n\r\n"
        "preamble\r\n--xx\r\nContent-Location: a.bin\r\n\r\nraw\x01\x00\xff\r\n"
        "--xx\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\ncaf\xe9\r\n--xx--\r\n"s;
    MimeMessage2 m;
    LogNull log;
    ASSERT_TRUE(load(m, text, log));
    ASSERT_EQ(m.getNumParts(), 2);
    // A missing Content-Type is reported as an empty string; no default type is filled in.
    EXPECT_EQ(std::string(m.getPart(0)->getContentType()), "");
    // The explicit length 6 (three letters and three binary bytes) keeps the NUL and the \xff in
    // the expected value. It also shows that a part without a declared type gets no charset
    // conversion.
    EXPECT_EQ(body(m.getPart(0)), std::string("raw\x01\x00\xff", 6));
    // 8-bit bytes in a part declared us-ascii are read as iso-8859-1.
    EXPECT_EQ(body(m.getPart(1)), "caf\xc3\xa9");
    // The encoded word is decoded on the way: base64 "w6k=" gives the bytes C3 A9.
    EXPECT_EQ(field(m, "Subject"), "\xc3\xa9");
    // Counts by walking the fields, since a lookup by name would not show whether both were kept.
    // Each comparison adds 0 or 1.
    size_t received = 0;
    for (size_t i = 0; i < m.getHeader().getNumFields(); ++i)
        received += std::string(m.getHeader().getFieldAt(i)->getName()) == "Received";
    EXPECT_EQ(received, 2u);
}

TEST(MimeReader, TopLevelFieldsOnceEachInOrder) {
    // Content-Type is folded twice, once with a tab and once with a space. X-Last follows it to
    // show that both continuation lines are taken into the field and that the next field still
    // starts correctly.
    std::string text =
        "From: <Saved by Microsoft Internet Explorer 11>\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/related;\r\n\tboundary=\"bb\";\r\n type=\"text/html\"\r\nX-Last: z\r\n\r\n"
        "--bb\r\nContent-Type: text/html\r\nContent-Location: a.htm\r\n\r\n<html></html>\r\n--bb--\r\n"s;
    MimeMessage2 m;
    LogNull log;
    ASSERT_TRUE(load(m, text, log));
    std::vector<std::string> names;
    for (size_t i = 0; i < m.getHeader().getNumFields(); ++i) names.push_back(m.getHeader().getFieldAt(i)->getName());
    EXPECT_EQ(names, (std::vector<std::string>{"From", "Subject", "MIME-Version", "Content-Type", "X-Last"}));
    EXPECT_EQ(field(m, "from"), "<Saved by Microsoft Internet Explorer 11>");
    EXPECT_TRUE(m.isMultipartRelated());
    ASSERT_EQ(m.getNumParts(), 1);
    // A part's header holds just its own fields, in the order written, with nothing carried over
    // from the message around it.
    std::vector<std::string> partNames;
    for (size_t i = 0; i < m.getPart(0)->getHeader().getNumFields(); ++i)
        partNames.push_back(m.getPart(0)->getHeader().getFieldAt(i)->getName());
    EXPECT_EQ(partNames, (std::vector<std::string>{"Content-Type", "Content-Location"}));
}

TEST(MimeReader, NoMimeMessageAtAll) {
    MimeMessage2 m;
    LogNull log;
    // The first line has no colon and so cannot be a header field. Loading still succeeds, and the
    // whole text, that line included, becomes the body of a message without parts.
    std::string text = "no header here\njust text\n";
    ASSERT_TRUE(load(m, text, log));
    EXPECT_EQ(m.getNumParts(), 0);
    EXPECT_EQ(body(&m), text);
    // Empty input is the case that fails, unlike text that merely lacks a header.
    EXPECT_FALSE(loadMime(m, "", 0, false, log));
}

TEST(MimeReader, ExplicitLengthIsRespected) {
    std::string text = "Content-Type: text/plain\r\n\r\nabcdef";
    MimeMessage2 m;
    LogNull log;
    // Three bytes fewer than the buffer holds: the reader must stop after "abc" although "def"
    // follows in memory.
    ASSERT_TRUE(loadMime(m, text.data(), text.size() - 3, false, log));
    EXPECT_EQ(body(&m), "abc");
}

// The line break before a delimiter belongs to the delimiter: the last part's body is
// exactly its bytes however the archive ends (closing delimiter with or without a line
// break after it, or none at all), in each transfer encoding, with CRLF or LF lines.
TEST(MimeReader, LastBodyIsExactlyItsBytesHoweverTheArchiveEnds) {
    struct Encoding { const char* name; std::string encoded; };
    // All three encoded forms stand for the same bytes, "ab", CR LF, "cd": =62 is "b", and
    // YWINCmNk decodes to 61 62 0D 0A 63 64.
    const std::vector<Encoding> encodings = {
        {"7bit", "ab\r\ncd"}, {"quoted-printable", "a=62\r\ncd"}, {"base64", "YWINCmNk"}};
    struct Ending { const char* name; std::string text; };
    // Each ending starts with the line break that belongs to the delimiter, except the empty one,
    // where the body runs to the end of the input.
    const std::vector<Ending> endings = {{"closing delimiter, no line break", "\r\n--xx--"},
                                         {"closing delimiter and line break", "\r\n--xx--\r\n"},
                                         {"closing delimiter and epilogue", "\r\n--xx--\r\n\r\nepilogue\r\n"},
                                         {"no closing delimiter", ""},
                                         {"delimiter, no line break", "\r\n--xx"}};
    for (bool lf : {false, true}) {
        // Derives the LF variant by dropping every CR, so both variants come from one set of
        // literals.
        auto eol = [lf](std::string s) {
            if (!lf) return s;
            std::string out;
            for (char c : s)
                if (c != '\r') out += c;
            return out;
        };
        for (const Encoding& enc : encodings) {
            for (const Ending& ending : endings) {
                std::string text = eol("Content-Type: multipart/related; boundary=\"xx\"\r\n\r\n"
                                       "--xx\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
                                       "--xx\r\nContent-Type: application/octet-stream\r\n"
                                       "Content-Transfer-Encoding: ") +
                                   enc.name + eol("\r\n\r\n" + enc.encoded + ending.text);
                // A base64 body decodes to the same bytes whatever the archive's line ends.
                std::string want = eol("ab\r\ncd");
                if (std::string(enc.name) == "base64") want = "ab\r\ncd";
                // Names the failing combination, one of 2 line ends x 3 encodings x 5 endings.
                SCOPED_TRACE(testing::Message() << (lf ? "LF " : "CRLF ") << enc.name << ", " << ending.name);
                MimeMessage2 m;
                LogNull log;
                ASSERT_TRUE(load(m, text, log));
                ASSERT_EQ(m.getNumParts(), 2);
                EXPECT_EQ(body(m.getPart(0)), "first");
                EXPECT_EQ(body(m.getPart(1)), want);
            }
        }
    }
    // A CR of the body's own before the delimiter's line break stays.
    MimeMessage2 m;
    LogNull log;
    // The body is followed by CR CR LF. Only the final CR LF goes with the delimiter, so "cd" and
    // one CR remain. The empty line right after the delimiter means that the part has no header
    // fields.
    ASSERT_TRUE(load(m, "Content-Type: multipart/related; boundary=\"xx\"\r\n\r\n--xx\r\n\r\ncd\r\r\n--xx--", log));
    ASSERT_EQ(m.getNumParts(), 1);
    EXPECT_EQ(body(m.getPart(0)), "cd\r");
}

// Counts the steps from m to a leaf, taking the last part at each level; a message without parts
// gives 0. Nesting under an earlier sibling is not counted.
int depthOf(MimeMessage2* m) {
    int d = 0;
    while (m->getNumParts() > 0) {
        m = m->getPart(m->getNumParts() - 1);
        ++d;
    }
    return d;
}

TEST(MimeReader, DeepNestingIsBoundedAndKeepsTheLeaf) {
    std::string text = sample("deep");
    ASSERT_FALSE(text.empty());
    MimeMessage2 m;
    RecordingLog log;
    ASSERT_TRUE(load(m, text, log));
    // The limit bounds the levels that the reader opens; the tree may be one step deeper for the
    // part in which it stops.
    EXPECT_LE(depthOf(&m), kMimeMaxDepth + 1);
    // Takes the same last-part path as depthOf, so the leaf checked here is the one whose depth
    // was measured. Its body and name must survive even though the nesting was cut short.
    MimeMessage2* p = &m;
    while (p->getNumParts() > 0) p = p->getPart(p->getNumParts() - 1);
    EXPECT_EQ(body(p), "LEAF");
    StringBuffer name;
    p->getName(name);
    EXPECT_EQ(name.str(), "leaf.bin");
    // Asserted first because the next line reads infos[0].
    ASSERT_FALSE(log.infos.empty());
    EXPECT_NE(log.infos[0].find("nesting too deep"), std::string::npos);
}

}  // namespace
