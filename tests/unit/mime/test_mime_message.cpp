/*
 * Exercises a MIME message from its part tree to its written bytes. Setters compose the
 * Content-Type and Content-Disposition lines, and setting such a line as a whole runs the other
 * way and refreshes the values behind the getters. Text brought in through a charset is held as
 * UTF-8 and converted back only on writing, so the body tests look at held and written bytes
 * separately. Parts are made on the heap and belong to their parent once added; removing one hands
 * it back to the caller.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "log/LogBase.h"
#include "mime/MimeMessage2.h"
#include "base/StringBuffer.h"

namespace {

std::string field(const MimeMessage2& m, const char* name) {
    LogNull log;
    StringBuffer sb;
    if (!m.getHeaderField(name, sb, log)) return "<none>";
    return sb.str();
}

// Joins the names in stored order, so a single comparison checks spelling, number and order of the
// fields.
std::string names(const MimeMessage2& m) {
    std::string s;
    for (size_t i = 0; i < m.getHeader().getNumFields(); ++i) {
        if (i) s += ",";
        s += m.getHeader().getFieldAt(i)->getName();
    }
    return s;
}

// The caller owns the new part until it is passed to addPart; the raw pointer then stays useful
// for checking which part a search returned.
MimeMessage2* typed(const char* type) {
    LogNull log;
    MimeMessage2* p = MimeMessage2::createNewObject();
    p->setContentType(type, log);
    return p;
}

// ---------------------------------------------------------------------------
// The part tree

TEST(MimeTree, GetAndRemoveParts) {
    MimeMessage2 root;
    MimeMessage2* a = typed("text/html");
    MimeMessage2* b = typed("image/png");
    root.addPart(a);
    root.addPart(b);
    EXPECT_EQ(root.getNumParts(), 2);
    // Indexes just outside the range, below and above, give null, and a failed removal leaves the
    // number of parts as it was.
    EXPECT_EQ(root.getPart(-1), nullptr);
    EXPECT_EQ(root.getPart(2), nullptr);
    EXPECT_EQ(root.removePart(2), nullptr);
    EXPECT_EQ(root.removePart(-1), nullptr);
    EXPECT_EQ(root.getNumParts(), 2);
    // The removed part no longer belongs to the root, so the unique_ptr has to delete it.
    std::unique_ptr<MimeMessage2> first(root.removePart(0));
    EXPECT_EQ(first.get(), a);
    // The parts behind a removed one move down: b was at index 1 and is now at 0. A loop that
    // removes parts has to allow for this.
    EXPECT_EQ(root.getPart(0), b);
    EXPECT_EQ(root.getNumParts(), 1);
}

// Counts live parts so the test can see what a destructor deleted.
int g_live = 0;
// Parts are deleted through MimeMessage2 pointers, so the count depends on a virtual destructor in
// the base; the override below would not compile without one.
struct Counted : MimeMessage2 {
    Counted() { ++g_live; }
    ~Counted() override { --g_live; }
};

TEST(MimeTree, ClearDeletesTheWholeTreeButNotRemovedParts) {
    g_live = 0;
    // The root is a plain MimeMessage2 and is not counted: the 4 are mid, its two children and the
    // second direct part.
    auto root = std::make_unique<MimeMessage2>();
    auto* mid = new Counted;
    mid->addPart(new Counted);
    mid->addPart(new Counted);
    root->addPart(mid);
    root->addPart(new Counted);
    EXPECT_EQ(g_live, 4);
    // Taken out before clear, so it must outlive both clear and the root itself.
    std::unique_ptr<MimeMessage2> kept(root->removePart(1));
    root->clear();
    EXPECT_EQ(root->getNumParts(), 0);
    // clear deleted mid together with its two children, 4 - 3 = 1; the one left is the part held
    // by kept.
    EXPECT_EQ(g_live, 1);
    root.reset();
    EXPECT_EQ(g_live, 1);
    kept.reset();
    EXPECT_EQ(g_live, 0);
}

// These getters add to the buffer, unlike getHeaderField, which replaces what it held. Code that
// reuses one buffer for several of them must clear it in between.
TEST(MimeTree, AppendingGettersKeepWhatOutHeld) {
    LogNull log;
    MimeMessage2 p;
    p.setName("n.gif", log);
    p.setFilename("f.gif", log);
    p.setTransferEncoding("base64", log);
    StringBuffer a("x:"), b("y:"), c("z:");
    p.getName(a);
    p.getFilename(b);
    p.getTransferEncoding(c);
    EXPECT_EQ(a.str(), "x:n.gif");
    EXPECT_EQ(b.str(), "y:f.gif");
    EXPECT_EQ(c.str(), "z:base64");
}

// ---------------------------------------------------------------------------
// Header fields and Content-Type composition

TEST(MimeHeaderFields, RootComposition) {
    LogNull log;
    MimeMessage2 root;
    // Empty strings and a null charset leave their parameters out. The type parameter is written
    // before the boundary although it is passed after it.
    root.composeContentType("multipart/related", "", "", "", nullptr, "------------010203040506070809000102_.REL",
                            "", "text/html", log);
    EXPECT_EQ(field(root, "Content-Type"),
              "multipart/related; type=\"text/html\";boundary=\"------------010203040506070809000102_.REL\"");
    EXPECT_STREQ(root.getContentType(), "multipart/related");
}

struct ComposeCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything and each
    // builds the charset it needs itself.
    void (*build)(MimeMessage2&, LogBase&);
    const char* contentType;
    const char* disposition;
};

// The spacing is part of the expected text: charset and type follow "; " while name, boundary and
// protocol follow a bare ';'. A text type with neither charset nor name is given us-ascii, except
// text/rfc822-headers. A file name without a disposition brings in "attachment", but an earlier
// "inline" is kept.
const ComposeCase kCompose[] = {
    {"image with name", [](MimeMessage2& m, LogBase& l) { m.setContentType("image/gif", l); m.setName("logo.gif", l); },
     "image/gif;name=\"logo.gif\"", "<none>"},
    {"text default charset", [](MimeMessage2& m, LogBase& l) { m.setContentType("text/html", l); },
     "text/html; charset=us-ascii", "<none>"},
    {"setName drops the default",
     [](MimeMessage2& m, LogBase& l) { m.setContentType("text/html", l); m.setName("a.htm", l); },
     "text/html;name=\"a.htm\"", "<none>"},
    {"rfc822-headers gets no default", [](MimeMessage2& m, LogBase& l) { m.setContentType("text/rfc822-headers", l); },
     "text/rfc822-headers", "<none>"},
    {"charset given", [](MimeMessage2& m, LogBase& l) {
         // The charset object ends with the lambda, before the test reads the fields, so the
         // message must not rely on it afterwards.
         _zkCharset cs(1252);
         m.setContentType("text/html", l);
         m.setCharset(&cs, l);
     },
     "text/html; charset=windows-1252", "<none>"},
    {"type param only on multipart",
     [](MimeMessage2& m, LogBase& l) { m.setContentType("text/css", l); m.setTypeParam("text/html", l); },
     "text/css; charset=us-ascii", "<none>"},
    {"only a charset", [](MimeMessage2& m, LogBase& l) { _zkCharset cs(65001); m.setCharset(&cs, l); },
     "; charset=utf-8", "<none>"},
    {"empty type: no line", [](MimeMessage2& m, LogBase& l) { m.setContentType("", l); }, "<none>", "<none>"},
    {"filename without disposition",
     [](MimeMessage2& m, LogBase& l) { m.setFilename("a.png", l); }, "<none>", "attachment; filename=\"a.png\""},
    {"inline then filename",
     [](MimeMessage2& m, LogBase& l) { m.setDisposition("inline", l); m.setFilename("a.png", l); }, "<none>",
     "inline; filename=\"a.png\""},
    {"empty disposition removes the line",
     [](MimeMessage2& m, LogBase& l) { m.setFilename("a.png", l); m.setDisposition("", l); }, "<none>", "<none>"},
    {"quotes and backslashes become quoted pairs",
     [](MimeMessage2& m, LogBase& l) { m.setContentType("image/png", l); m.setName("a\"b\\c.png", l); },
     "image/png;name=\"a\\\"b\\\\c.png\"", "<none>"},
    {"protocol micalg smime-type order", [](MimeMessage2& m, LogBase& l) {
         // The written order is fixed by the composition and not by the arguments: boundary comes
         // before protocol here. The micalg and smime-type values are written without quotes.
         m.composeContentType("multipart/signed", "", "application/pkcs7-signature", "sha1", nullptr, "BB",
                              "signed-data", "", l);
     },
     "multipart/signed;boundary=\"BB\";protocol=\"application/pkcs7-signature\";micalg=sha1;smime-type=signed-data",
     "<none>"},
};

TEST(MimeHeaderFields, CompositionTable) {
    for (const auto& c : kCompose) {
        SCOPED_TRACE(c.name);
        LogNull log;
        MimeMessage2 m;
        c.build(m, log);
        // Both lines are checked for each row, so a setter that touches the wrong one of them is
        // noticed as well.
        EXPECT_EQ(field(m, "Content-Type"), c.contentType);
        EXPECT_EQ(field(m, "Content-Disposition"), c.disposition);
    }
}

// The us-ascii default appears only in the composed line. The getters go on reporting code page 0
// and an empty name, which lets a caller tell a default from a charset that was really set.
TEST(MimeHeaderFields, DefaultCharsetIsNotARecord) {
    LogNull log;
    MimeMessage2 m;
    m.setContentType("text/html", log);
    EXPECT_EQ(m.getCharsetCodePage(), 0);
    EXPECT_STREQ(m.getCharsetName(), "");
}

TEST(MimeHeaderFields, QuotedNameReadsBack) {
    LogNull log;
    MimeMessage2 m;
    m.setContentType("image/png", log);
    m.setName("a\"b\\c.png", log);
    StringBuffer n;
    m.getName(n);
    // The line holds a\"b\\c.png with quoted pairs; reading the name must undo exactly those and
    // return the text that was set.
    EXPECT_EQ(n.str(), "a\"b\\c.png");
}

TEST(MimeHeaderFields, OrderReplaceAndRemove) {
    LogNull log;
    MimeMessage2 m;
    m.setHeaderField("X-One", "1", log);
    m.setHeaderField("X-Two", "2", log);
    // Names match without regard to case. The field keeps its place but takes the new spelling
    // along with the new value.
    m.setHeaderField("x-one", "again", log);
    EXPECT_EQ(names(m), "x-one,X-Two");
    EXPECT_EQ(field(m, "X-ONE"), "again");
    // A value of nothing but blanks, tabs and line ends counts as empty and removes the field.
    m.setHeaderField("X-One", " \t\r\n", log);
    EXPECT_EQ(names(m), "X-Two");
    // The old place is gone after the removal, so the field returns at the end.
    m.setHeaderField("X-One", "back", log);
    EXPECT_EQ(names(m), "X-Two,X-One");
    // A null name is ignored and changes nothing.
    m.setHeaderField(nullptr, "v", log);
    EXPECT_EQ(names(m), "X-Two,X-One");
}

TEST(MimeHeaderFields, ResourcePartFieldOrder) {
    LogNull log;
    MimeMessage2 m;
    m.setContentType("image/gif", log);
    m.setDisposition("inline", log);
    m.setTransferEncoding("base64", log);
    m.setHeaderField("Content-Location", "http://h/a.gif", log);
    _zkCharset cs(65001);
    m.setCharset(&cs, log);  // rewrites Content-Type where it stands
    EXPECT_EQ(names(m), "Content-Type,Content-Disposition,Content-Transfer-Encoding,Content-Location");
}

// The stored line loses only its outer blanks and keeps its letter case, while the values read
// from it are normalised: the type becomes lower case and the charset name resolves to code page
// 28591.
TEST(MimeHeaderFields, SettingContentTypeByNameRereadsFields) {
    LogNull log;
    MimeMessage2 m;
    m.setHeaderField("content-type", "  Text/HTML; Charset=\"ISO-8859-1\"; name=\"x.htm\"; boundary=abc  ", log);
    EXPECT_EQ(field(m, "Content-Type"), "Text/HTML; Charset=\"ISO-8859-1\"; name=\"x.htm\"; boundary=abc");
    EXPECT_STREQ(m.getContentType(), "text/html");
    EXPECT_EQ(m.getCharsetCodePage(), 28591);
    StringBuffer n, b;
    m.getName(n);
    m.getBoundary(b);
    EXPECT_EQ(n.str(), "x.htm");
    EXPECT_EQ(b.str(), "abc");

    // This is the extended parameter form: charset, an empty language between the two apostrophes,
    // then percent-escaped bytes, so %C3%A9 becomes the two UTF-8 bytes of e-acute.
    m.setHeaderField("Content-Disposition", "ATTACHMENT; filename*=utf-8''caf%C3%A9.txt", log);
    StringBuffer d, f;
    m.getDisposition(d);
    m.getFilename(f);
    EXPECT_EQ(d.str(), "attachment");
    EXPECT_EQ(f.str(), "caf\xC3\xA9.txt");

    // Only the part up to the closing '>' counts as the id; the blanks around it and the text
    // after it are dropped.
    m.setHeaderField("Content-ID", " <id@x>; junk ", log);
    StringBuffer id;
    m.getContentId(id);
    EXPECT_EQ(id.str(), "<id@x>");

    // An empty value must also reset what was read from the earlier line, or the old type and
    // charset would live on without a header field.
    m.setHeaderField("Content-Type", "", log);
    EXPECT_STREQ(m.getContentType(), "");
    EXPECT_EQ(m.getCharsetCodePage(), 0);
}

TEST(MimeHeaderFields, Rfc2231ContinuationsJoin) {
    LogNull log;
    MimeMessage2 m;
    // The pieces join in the order of their numbers. Only the one whose number is followed by '*'
    // is percent-decoded; the others are taken as quoted text.
    m.setHeaderField("Content-Type", "image/png; name*0=\"long\"; name*1*=%C3%A9; name*2=\".png\"", log);
    StringBuffer n;
    m.getName(n);
    EXPECT_EQ(n.str(), "long\xC3\xA9.png");
}

TEST(MimeHeaderFields, StoredValuesAreUnfoldedAndDecoded) {
    LogNull log;
    struct Case {
        const char* in;
        const char* stored;
    };
    // CR LF with a tab vanishes completely, but after CR LF a blank is kept. This fits the writer,
    // whose tab is added at a fold, as in ";" CR LF tab "boundary", while a blank may belong to
    // the value. A lone LF is no fold, and encoded words are turned into UTF-8, so E9 in
    // iso-8859-1 is stored as C3 A9.
    const Case cases[] = {
        {"a\r\n\tb", "ab"},
        {"long value\r\n with a fold", "long value with a fold"},  // the blank stays
        {"lone\nLF", "lone\nLF"},
        {"=?utf-8?B?w6k=?=", "\xC3\xA9"},
        {"x =?iso-8859-1?Q?=E9?= y", "x \xC3\xA9 y"},
    };
    for (const auto& c : cases) {
        MimeField f;
        f.setNameValue("X-Test", c.in, log);
        StringBuffer v;
        f.getValue(v);
        EXPECT_EQ(v.str(), c.stored) << c.in;
    }
}

// ---------------------------------------------------------------------------
// Bodies

struct BodyCase {
    const char* name;
    int codePage;
    // When false the bytes are stored untouched even though a charset is given.
    bool toUtf8;
    std::string in;
    std::string held;
};

// Without a charset, valid UTF-8 is kept and a lone E9 becomes C3 A9. A UTF-8 label is not
// checked, so the invalid pair E9 FF stays. Under latin-1 each byte is a character of its own, so
// C3 A9 turns into C3 83 C2 A9, while us-ascii cannot convert those bytes and leaves them as they
// are.
TEST(MimeBodies, SetBodyBytesConversionRules) {
    const BodyCase cases[] = {
        {"no conversion asked", 28591, false, "\xE9", "\xE9"},
        {"utf-8 kept", 65001, true, "\xE9\xFF", "\xE9\xFF"},
        {"no charset, ascii", 0, true, "plain", "plain"},
        {"no charset, already utf-8", 0, true, "caf\xC3\xA9", "caf\xC3\xA9"},
        {"no charset, latin-1", 0, true, "caf\xE9", "caf\xC3\xA9"},
        {"windows-1252", 1252, true, "\x80", "\xE2\x82\xAC"},
        {"us-ascii label over utf-8 text", 20127, true, "caf\xC3\xA9", "caf\xC3\xA9"},
        {"latin-1 label over utf-8 text converts (latin-1 never fails)", 28591, true, "\xC3\xA9",
         "\xC3\x83\xC2\xA9"},
        {"shift_jis", 932, true, "\x82\xA0", "\xE3\x81\x82"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogNull log;
        MimeMessage2 m;
        // Code page 0 is passed here as a charset object without a code page, not as a null
        // pointer; the next test covers null.
        _zkCharset cs(c.codePage);
        m.setBodyBytes(reinterpret_cast<const unsigned char*>(c.in.data()), c.in.size(), &cs, c.toUtf8, log);
        EXPECT_EQ(m.getBody().toString(), c.held);
    }
}

TEST(MimeBodies, AsciiHeadLooksOnlyAtFirst8192Bytes) {
    LogNull log;
    // The only non-ASCII byte stands at index 9000, beyond the 8192 bytes that are looked at. In a
    // short text the same byte would be converted to C3 A9.
    std::string in(9000, 'a');
    in += "\xE9";
    MimeMessage2 m;
    m.setBodyBytes(reinterpret_cast<const unsigned char*>(in.data()), in.size(), nullptr, true, log);
    EXPECT_EQ(m.getBody().toString(), in) << "7-bit head: kept as it is";
}

TEST(MimeBodies, TextRoundTripThroughDeclaredCharset) {
    LogNull log;
    MimeMessage2 m;
    _zkCharset cs(1252);
    m.setContentType("text/html", log);
    m.setCharset(&cs, log);
    m.setBodyFromText(StringBuffer("caf\xE9"), &cs, log);
    // The single byte E9 is held as C3 A9; writing the body turns it back into E9 because the part
    // declares windows-1252.
    EXPECT_EQ(m.getBody().toString(), "caf\xC3\xA9");
    DataBuffer out;
    m.getMimeBodyEncodedDb(out, log);
    EXPECT_EQ(out.toString(), "caf\xE9");
    // The transfer encoding takes effect when the body is written, so it can be set after the
    // body. It is applied to the converted bytes, hence =E9 and not =C3=A9.
    m.setTransferEncoding("quoted-printable", log);
    out.clear();
    m.getMimeBodyEncodedDb(out, log);
    EXPECT_EQ(out.toString(), "caf=E9");
}

// Taking the text over holds what setBodyFromText holds and leaves the text empty;
// where no conversion is needed, the body is the text's own memory, not a copy.
TEST(MimeBodies, TakeBodyFromTextHoldsWhatSetBodyFromTextHolds) {
    struct TakeCase {
        const char* name;
        int codePage;  // 0: no charset
        std::string text;
        std::string held;
        // Whether the body must end up at the very address the text had, which is possible only
        // when no byte needs converting.
        bool sameMemory;
    };
    // The non-ASCII bytes follow 4096 ASCII ones, so a check that looked only at the start of the
    // text would take the memory over where a conversion is needed.
    const std::string a(4096, 'a');
    const TakeCase cases[] = {
        {"no charset", 0, a + "caf\xC3\xA9", a + "caf\xC3\xA9", true},
        {"utf-8", 65001, a + "caf\xC3\xA9", a + "caf\xC3\xA9", true},
        {"windows-1252, ascii only", 1252, a, a, true},
        {"windows-1252 converts", 1252, a + "caf\xE9", a + "caf\xC3\xA9", false},
        {"shift_jis converts", 932, a + "\x82\xA0", a + "\xE3\x81\x82", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogNull log;
        _zkCharset cs(c.codePage);
        const _zkCharset* charset = c.codePage ? &cs : nullptr;
        MimeMessage2 copied;
        copied.setBodyFromText(StringBuffer(c.text), charset, log);
        EXPECT_EQ(copied.getBody().toString(), c.held);

        StringBuffer text(c.text);
        // Remembered before the call, since the text gives its memory away; afterwards the pointer
        // is only compared and never read through.
        const char* textMemory = text.getString();
        MimeMessage2 taken;
        // The body starts with content so that the test fails if the new text is added behind it
        // instead of replacing it.
        taken.getBody().append("left from before");
        taken.takeBodyFromText(text, charset, log);
        EXPECT_EQ(taken.getBody().toString(), c.held);
        EXPECT_TRUE(text.isEmpty());
        EXPECT_EQ(reinterpret_cast<const char*>(taken.getBody().getData()) == textMemory, c.sameMemory);
    }
}

TEST(MimeBodies, QuotedPrintableEndings) {
    LogNull log;
    MimeMessage2 m;
    // The mixed case shows that the encoding name is recognised regardless of case.
    m.setTransferEncoding("Quoted-Printable", log);
    m.setBodyRaw(reinterpret_cast<const unsigned char*>("ends with blank "), 16, log);
    DataBuffer out;
    m.getMimeBodyEncodedDb(out, log);
    // Quoted-printable does not allow a bare blank at the end of a line, as transport may strip
    // it, so the last of the 16 bytes is written as =20.
    EXPECT_EQ(out.toString(), "ends with blank=20");
}

// Both parts hold the same two UTF-8 bytes and declare latin-1, so the media type alone decides:
// XML is written as the one byte E9, while converting the image would damage binary data.
TEST(MimeBodies, XmlIsConvertedImagesAreNot) {
    LogNull log;
    _zkCharset cs(28591);
    MimeMessage2 xml, png;
    xml.setContentType("application/xml", log);
    xml.setCharset(&cs, log);
    xml.setBodyRaw(reinterpret_cast<const unsigned char*>("\xC3\xA9"), 2, log);
    png.setContentType("image/png", log);
    png.setCharset(&cs, log);
    png.setBodyRaw(reinterpret_cast<const unsigned char*>("\xC3\xA9"), 2, log);
    DataBuffer a, b;
    xml.getMimeBodyEncodedDb(a, log);
    png.getMimeBodyEncodedDb(b, log);
    EXPECT_EQ(a.toString(), "\xE9");
    EXPECT_EQ(b.toString(), "\xC3\xA9");
}

// ---------------------------------------------------------------------------
// Structure queries

TEST(MimeQueries, MultipartKinds) {
    LogNull log;
    MimeMessage2 m;
    m.setHeaderField("Content-Type", "Multipart/Related; boundary=x", log);
    EXPECT_TRUE(m.isMultipartRelated());
    EXPECT_FALSE(m.isMultipartMixed());
    // The whole type has to match; a comparison of the first characters only would accept this
    // value.
    m.composeContentType("multipart/relatedx", "", "", "", nullptr, "", "", "", log);
    EXPECT_FALSE(m.isMultipartRelated());

    struct SignedCase {
        const char* value;
        bool isSigned;
    };
    // A missing protocol still counts as signed, but a PGP protocol does not, in whatever case it
    // is written. The last row shows that the protocol alone is not enough without
    // multipart/signed.
    const SignedCase cases[] = {
        {"multipart/signed; protocol=\"application/pkcs7-signature\"; boundary=b", true},
        {"multipart/signed; protocol=\"Application/PGP-Signature\"; boundary=b", false},
        {"multipart/signed; boundary=b", true},
        {"multipart/mixed; protocol=\"application/pkcs7-signature\"", false},
    };
    for (const auto& c : cases) {
        MimeMessage2 s;
        s.setHeaderField("Content-Type", c.value, log);
        EXPECT_EQ(s.isMultipartSigned(log), c.isSigned) << c.value;
    }
}

TEST(MimeQueries, GetHeaderField) {
    LogNull log;
    MimeMessage2 m;
    // Starts with content to show that a lookup that finds nothing empties the buffer, so a caller
    // cannot mistake an older value for the field's.
    StringBuffer out("old");
    EXPECT_FALSE(m.getHeaderField("X-Missing", out, log));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_FALSE(m.getHeaderField(nullptr, out, log));
    m.getHeader().addField("X-Plain", "no words here", log);
    EXPECT_TRUE(m.getHeaderField("x-plain", out, log));
    EXPECT_EQ(out.str(), "no words here");
}

// The pointers returned point into the tree and stay owned by it, so the test only compares them.
TEST(MimeQueries, FindHtmlBody) {
    LogNull log;
    {
        // mixed: image, then alternative(text/plain, text/html)
        MimeMessage2 root;
        root.setContentType("multipart/mixed", log);
        root.addPart(typed("image/png"));
        MimeMessage2* alt = typed("multipart/alternative");
        alt->addPart(typed("text/plain"));
        MimeMessage2* html = typed("text/html");
        alt->addPart(html);
        root.addPart(alt);
        // The search passes over the image and goes down into the alternative, where the plain
        // text part is passed over too.
        EXPECT_EQ(root.findHtmlBody(), html);
    }
    {
        // alternative: attachment html passed over
        MimeMessage2 alt;
        alt.setContentType("multipart/alternative", log);
        MimeMessage2* att = typed("text/html");
        // The type alone would make this part a match; the attachment disposition is what rules it
        // out.
        att->setDisposition("attachment", log);
        alt.addPart(att);
        MimeMessage2* html = typed("text/html");
        alt.addPart(html);
        EXPECT_EQ(alt.findHtmlBody(), html);
    }
    {
        // related whose first part is an alternative without html: null
        MimeMessage2 root;
        root.setContentType("multipart/related", log);
        MimeMessage2* alt = typed("multipart/alternative");
        alt->addPart(typed("text/plain"));
        root.addPart(alt);
        root.addPart(typed("text/html"));
        // Within multipart/related the first part decides. The HTML part beside it is not
        // considered, even though the first one led to nothing.
        EXPECT_EQ(root.findHtmlBody(), nullptr);
    }
    {
        // a capture: html first; xml gives null; single-part html is the root itself
        MimeMessage2 root;
        root.newMultipartRelated(log);
        MimeMessage2* html = typed("text/html");
        root.addPart(html);
        root.addPart(typed("image/gif"));
        EXPECT_EQ(root.findHtmlBody(), html);
        MimeMessage2 xmlRoot;
        xmlRoot.newMultipartRelated(log);
        xmlRoot.addPart(typed("text/xml"));
        EXPECT_EQ(xmlRoot.findHtmlBody(), nullptr);
        MimeMessage2 single;
        single.setContentType("text/html", log);
        EXPECT_EQ(single.findHtmlBody(), &single);
    }
}

TEST(MimeQueries, FindMultipartRelated) {
    LogNull log;
    MimeMessage2 root;
    root.setContentType("multipart/mixed", log);
    MimeMessage2* alt = typed("multipart/alternative");
    alt->addPart(typed("text/plain"));
    // This branch holds no related part, so the search has to come back from it and go on with the
    // next sibling.
    root.addPart(alt);
    MimeMessage2* rel = typed("multipart/related");
    root.addPart(rel);
    EXPECT_EQ(root.findMultipartRelated(), rel);
    EXPECT_EQ(rel->findMultipartRelated(), nullptr) << "never the part itself";
    MimeMessage2 outer;
    outer.setContentType("multipart/mixed", log);
    MimeMessage2* mixed = typed("multipart/mixed");
    MimeMessage2* inner = typed("multipart/related");
    mixed->addPart(inner);
    outer.addPart(mixed);
    outer.addPart(typed("multipart/related"));
    // The nested part wins over the related part directly below outer, because the first child's
    // whole branch is searched before the second child is looked at.
    EXPECT_EQ(outer.findMultipartRelated(), inner) << "depth first";
}

}  // namespace
