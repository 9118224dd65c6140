/*
 * Checks how a header field becomes its written line and how such lines join into a header block.
 * A small helper encodes one name and UTF-8 value, and two table tests compare its whole output
 * with literal text, so each blank, tab and CR LF counts. The other tests cover the detection of
 * ISO-2022 shift characters, the joining of fields by MimeHeader, and complete messages read back
 * by a Python parser, which would notice lines that satisfy the tables but mislead another reader.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/LogBase.h"
#include "mime/MimeField.h"
#include "mime/MimeHeader.h"
#include "mime/MimeMessage2.h"
#include "mime_check_util.h"
#include "base/StringBuffer.h"

namespace {

// Returns the field's line as it would stand in a header block, folds included but without the
// line end that closes it. The four extra buffers are fresh for each call and their contents are
// ignored here.
std::string encodeLine(const char* name, const std::string& value, int codePage) {
    LogNull log;
    MimeField f;
    f.setNameValue(name, value.c_str(), log);
    _zkCharset cs(codePage);
    StringBuffer line, a, b, c, d;
    // Code page 0 is passed as a null charset, which is not the same as UTF-8: the value C3 A9 't'
    // C3 A9 gives a Q word with no charset and a B word with 65001.
    f.mfGetEncoded2(line, codePage ? &cs : nullptr, log, a, b, c, d);
    return line.str();
}

struct LineCase {
    const char* what;
    const char* name;
    // The unencoded value in UTF-8, whatever code page the row names; the conversion to that
    // charset is part of what is tested.
    std::string value;
    int codePage;
    std::string line;
};

// Each row fixes one choice of charset label, Q or B form, or fold position. For example, U+3042
// in code page 932 is the bytes 82 A0, written in base64 as gqA=, while e-acute has no place in
// that charset and so goes out under the utf-8 label as w6k=. Folded parameters continue here
// after CR LF and a tab.
TEST(MimeFieldEncoding, LineTable) {
    // 120 characters without a blank, ';' or ',': there is no place to fold, so the line must stay
    // whole although it is long.
    const std::string longUrl = "http://example.test/" + std::string(100, 'p');
    const std::string ninety = "application/" + std::string(78, 'x');
    // The literal with control characters is written in pieces because 'b' and 'c' are hex digits:
    // "\x01b" would be read as the single escape 0x1B.
    const LineCase cases[] = {
        {"short 7-bit on one line", "Content-Location", "http://h/x", 0, "Content-Location: http://h/x"},
        {"long URL without blanks stays whole", "Content-Location", longUrl, 65001,
         "Content-Location: " + longUrl},
        {"long main value without ; or , stays whole", "Content-Type", ninety, 0, "Content-Type: " + ninety},
        {"Accept never folds", "Accept", std::string(50, 'a') + "; " + std::string(50, 'b'), 20127,
         "Accept: " + std::string(50, 'a') + "; " + std::string(50, 'b')},
        {"subject keeps a trailing blank", "subject", "hello ", 0, "subject: hello "},
        {"other names lose it", "X-Thing", "hello ", 0, "X-Thing: hello"},
        {"text part charset on the same line", "Content-Type", "text/html; charset=utf-8", 65001,
         "Content-Type: text/html; charset=utf-8"},
        {"root type and boundary", "Content-Type",
         "multipart/related; type=\"text/html\";boundary=\"------------010203040506070809000102_.REL\"", 0,
         "Content-Type: multipart/related; type=\"text/html\";\r\n"
         "\tboundary=\"------------010203040506070809000102_.REL\""},
        {"long main value puts parameters on a continuation", "Content-Type",
         "application/vnd.example-long-name+xml; charset=utf-8", 65001,
         "Content-Type: application/vnd.example-long-name+xml;\r\n\t charset=utf-8"},
        {"pieces that fit share a line", "Content-Type", "image/gif;name=\"a.gif\";x=1", 0,
         "Content-Type: image/gif;name=\"a.gif\"; x=1"},
        {"one-character main value", "Content-Type", "x;name=\"a b\"", 0, "Content-Type: x; name=\"a b\""},
        {"windows-1252 word", "Content-Location", "http://h/caf\xC3\xA9", 1252,
         "Content-Location: =?windows-1252?Q?http=3A//h/caf=E9?="},
        {"shift_jis cannot: utf-8 B word", "X-Title", "caf\xC3\xA9", 932, "X-Title: =?utf-8?B?Y2Fmw6k=?="},
        {"shift_jis can: shift_jis B word", "X-Title", "\xE3\x81\x82", 932, "X-Title: =?shift_jis?B?gqA=?="},
        {"no charset: utf-8 Q word", "X-Title", "\xC3\xA9t\xC3\xA9", 0, "X-Title: =?utf-8?Q?=C3=A9t=C3=A9?="},
        {"utf-8 part: B word", "X-Title", "\xC3\xA9t\xC3\xA9", 65001, "X-Title: =?utf-8?B?w6l0w6k=?="},
        {"latin-1 part, latin-2 text", "X-Title", "\xC4\x85", 28591, "X-Title: =?iso-8859-2?Q?=B1?="},
        {"latin-1 part, neither: utf-8 Q", "X-Title", "\xE2\x98\x83", 28591, "X-Title: =?utf-8?Q?=E2=98=83?="},
        {"utf-16 part: utf-8 label", "X-Title", "\xC3\xA9", 1200, "X-Title: =?utf-8?B?w6k=?="},
        {"iso-2022-jp 7-bit unchanged", "X-Title", "plain", 50220, "X-Title: plain"},
        {"iso-2022-jp part: utf-8 word", "X-Title", "\xE3\x81\x82", 50220, "X-Title: =?utf-8?B?44GC?="},
        {"utf-32 part: 7-bit media type plain, utf-8 word", "Content-Type",
         "text/html; charset=utf-32;name=\"\xC3\xA9.png\"", 12000,
         "Content-Type: text/html; charset=utf-32;\r\n\tname=\"=?utf-8?B?w6kucG5n?=\""},
        {"us-ascii non-ASCII: utf-8 B", "X-Title", "\xC3\xA9", 20127, "X-Title: =?utf-8?B?w6k=?="},
        {"blanks only never encoded", "X-Title", "   ", 65001, "X-Title:"},
        {"name parameter with non-ASCII", "Content-Type", "image/png;name=\"caf\xC3\xA9.png\"", 0,
         "Content-Type: image/png; name=\"=?utf-8?Q?caf=C3=A9.png?=\""},
        {"two addresses, encoded display name", "To", "J\xC3\xA9 <a@x.test>, b@y.test", 65001,
         "To: =?utf-8?B?SsOp?= <a@x.test>, \r\n\tb@y.test"},
        {"controls become blanks", "X-Title", "a\x01" "b\x7F" "c", 0, "X-Title: a b c"},
        {"quoted pairs undone and written again", "Content-Type", "image/png;name=\"a\\\"b\\\\c.png\"", 0,
         "Content-Type: image/png; name=\"a\\\"b\\\\c.png\""},
        {"stray quote inside a value is kept", "Content-Type", "text/html; name=\"a\"b\"", 0,
         "Content-Type: text/html; name=\"a\\\"b\""},
        {"long parameter value with ';' is not folded inside", "Content-Type",
         "image/gif;name=\"" + std::string(40, 'a') + ";" + std::string(40, 'b') + ".gif\"", 0,
         "Content-Type: image/gif;\r\n\tname=\"" + std::string(40, 'a') + ";" + std::string(40, 'b') + ".gif\""},
        {"text after the closing quote is kept", "Content-Type", "text/html; name=\"a\" b", 0,
         "Content-Type: text/html; name=\"a\\\" b\""},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since all rows fail at the same source line; EXPECT
        // lets the later rows still run.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(encodeLine(c.name, c.value, c.codePage), c.line);
    }
}

// Has no code page member because the test encodes all its rows as us-ascii, 20127.
struct FoldCase {
    const char* what;
    const char* name;
    std::string value;
    std::string line;
};

// A fold at an existing blank adds only CR LF, so removing the line end restores the value; after
// a comma without a blank, one blank is added. The address row breaks after its first and third
// commas, giving lines of 26, 37 and 30 characters, so a comma is a possible break and not a
// forced one.
TEST(MimeFieldEncoding, UsAsciiFolding) {
    const FoldCase cases[] = {
        {"fits on one line", "X-A", "short value", "X-A: short value"},
        {"';' followed by a blank folds before that blank", "Content-Type",
         "text/plain; format=flowed; delsp=yes; something-long=" + std::string(30, 'v'),
         "Content-Type: text/plain;\r\n format=flowed; delsp=yes;\r\n something-long=" + std::string(30, 'v')},
        {"';' directly before '>' never folds", "X-List",
         std::string(30, 'x') + "<a;>" + std::string(30, 'y') + " " + std::string(10, 'z'),
         "X-List: " + std::string(30, 'x') + "<a;>" + std::string(30, 'y') + "\r\n " + std::string(10, 'z')},
        {"address list folds after commas", "X-Rcpt",
         "aaaaaaaaaa@x.test,bbbbbbbbbb@x.test,cccccccccc@x.test,dddddddddd@x.test,eeee@x.test",
         "X-Rcpt: aaaaaaaaaa@x.test,\r\n bbbbbbbbbb@x.test,cccccccccc@x.test,\r\n dddddddddd@x.test,eeee@x.test"},
        {"a quoted pair does not end the quotes", "Content-Type",
         "image/png;name=\"" + std::string(20, 'x') + "\\\"y;" + std::string(70, 'z') + ".png\"",
         "Content-Type: image/png;\r\n name=\"" + std::string(20, 'x') + "\\\"y;" + std::string(70, 'z') + ".png\""},
        {"subject folds at blanks", "subject",
         std::string(60, 's') + " " + std::string(10, 't') + " " + std::string(10, 'u'),
         "subject: " + std::string(60, 's') + "\r\n " + std::string(10, 't') + " " + std::string(10, 'u')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // With 20127 a continuation starts with a single blank, where the folded rows of
        // LineTable, which use other code pages, have a tab.
        EXPECT_EQ(encodeLine(c.name, c.value, 20127), c.line);
    }
}

TEST(MimeFieldEncoding, Iso2022Shift) {
    // None of the inputs holds an ESC byte, so the answer rests on the printable characters alone.
    auto t = [](const std::string& s) { return hasIso2022Shift(reinterpret_cast<const unsigned char*>(s.data()), s.size()); };
    EXPECT_TRUE(t("(B"));
    EXPECT_TRUE(t("$)"));
    EXPECT_TRUE(t("($)"));
    // This text contains "(B" from its second character on and is still refused, so a plain search
    // for the pair anywhere in the text would break this case.
    EXPECT_FALSE(t("((B"));
    EXPECT_FALSE(t("("));
    EXPECT_FALSE(t("plain"));
}

TEST(MimeFieldEncoding, HeaderBlockTrimsTrailingLineEnds) {
    LogNull log;
    MimeHeader h;
    StringBuffer out;
    h.getMimeHeader(out, nullptr, log);
    // No fields and an empty buffer give an empty result, not a lone line end.
    EXPECT_TRUE(out.isEmpty());
    // The trimming works on the whole buffer and not only on the fields just added, so a line end
    // that the caller wrote before the call disappears too.
    out.setString("--B\r\n");
    h.getMimeHeader(out, nullptr, log);
    EXPECT_EQ(out.str(), "--B") << "a part without fields loses the delimiter's line end";
    h.addField("A", "1", log);
    h.addField("B", "2", log);
    out.clear();
    _zkCharset utf7(65000);
    h.addField("X-W", "\xC3\xA9", log);
    h.getMimeHeader(out, &utf7, log);
    // CR LF stands between fields but not after the last one, so a caller must write the line end
    // and the empty line itself.
    EXPECT_EQ(out.str(), "A: 1\r\nB: 2\r\nX-W: =?utf-8?B?w6k=?=") << "UTF-7 is written as UTF-8";
}

// Header words in several charsets, read back by an independent parser.
TEST(MimeFieldEncoding, WordsReadBackByPython) {
    LogNull log;
    struct Case {
        // Used both to look up the charset and as the name the reader should report, so it has to
        // be spelled as the charset is written in the message.
        const char* charset;
        std::string location;
        std::string name;
    };
    const Case cases[] = {
        {"utf-8", "http://h/\xE6\x97\xA5\xE6\x9C\xAC/caf\xC3\xA9.html", "caf\xC3\xA9 menu.png"},
        {"windows-1252", "http://h/caf\xC3\xA9.html", "na\xC3\xAFve.png"},
        {"iso-8859-1", "http://h/\xC4\x85.html", "\xC4\x85.png"},  // falls back to iso-8859-2
        {"shift_jis", "http://h/\xE3\x81\x82.html", "\xE3\x81\x82.png"},
        {"iso-2022-jp", "http://h/\xE3\x81\x82.html", "\xE3\x81\x82.png"},
        {"gb2312", "http://h/\xE4\xBD\xA0.html", "\xE4\xBD\xA0.png"},
        {"koi8-r", "http://h/\xD0\xB0.html", "\xD0\xB0.png"},
        {"us-ascii", "http://h/caf\xC3\xA9.html", "caf\xC3\xA9.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charset);
        MimeMessage2 root;
        root.newMultipartRelated(log);
        root.setTypeParam("text/html", log);
        MimeMessage2* p = MimeMessage2::createNewObject();
        _zkCharset cs;
        // ASSERT leaves the test here when the name is unknown, as the remaining steps would
        // compare against a charset that was never set.
        ASSERT_TRUE(cs.setByName(c.charset));
        p->setContentType("text/html", log);
        p->setCharset(&cs, log);
        p->setName(c.name.c_str(), log);
        p->setTransferEncoding("base64", log);
        p->setHeaderField("Content-Location", c.location.c_str(), log);
        // The body is plain ASCII, whose bytes are the same in each charset of the table, so one
        // expected payload of 8 bytes serves all rows.
        p->setBodyRaw(reinterpret_cast<const unsigned char*>("<p>x</p>"), 8, log);
        // The root takes ownership of the part here, so the test does not delete it.
        root.addPart(p);
        DataBuffer db;
        root.getMimeDb(db, log);

        // A flat list of the tree, the root first and its child at depth 1. The headers are named
        // in the order in which the setters above created them; the root has no MIME-Version
        // because none was set.
        std::vector<mimecheck::Part> parts(2);
        parts[0].type = "multipart/related";
        parts[0].multipart = true;
        parts[0].headers = {"Content-Type"};
        parts[1].depth = 1;
        parts[1].type = "text/html";
        parts[1].charset = c.charset;
        parts[1].name = c.name;
        parts[1].filename = c.name;  // the reader falls back on the name parameter
        parts[1].location = c.location;
        parts[1].payload = "<p>x</p>";
        parts[1].headers = {"Content-Type", "Content-Transfer-Encoding", "Content-Location"};
        // The non-ASCII name parameter is an encoded word in quotes: two complaints.
        EXPECT_EQ(mimecheck::readBack(db), mimecheck::expectedJson(parts, 2)) << db.toString();
    }
}

}  // namespace
