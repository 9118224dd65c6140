// The reference-rewriting pattern as the frame and image passes use it: tags in,
// rewritten tags out, and what each pass records; then the resource loop over local
// files: part order, types, names, encodings, charsets and Content-IDs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "capture/CaptureLimits.h"
#include "capture/ContentId.h"
#include "capture/Mhtml.h"
#include "capture/MhtmlParts.h"
#include "capture_test_support.h"
#include "log/LogBase.h"
#include "mime/MimeMessage2.h"
#include "base/StringBuffer.h"
#include "base/XString.h"
#include "RecordingLog.h"

namespace {

// Both helpers copy the text into a buffer, let the pass edit it in place and return the result.
// What a pass records stays in the engine, so a second call on the same engine adds to the list
// that recorded() returns.
struct Engine : PassEngine {
    using PassEngine::PassEngine;
    // The tag text has no trailing blank, so the pass also takes up longer names that begin the
    // same way, such as <imgx.
    std::string images(const std::string& html) {
        StringBuffer sb(html);
        m.getImageUrlsAndUpdate2("<img", sb, log);
        return sb.str();
    }
    // The blank that ends the tag text matters: with "<frame " it keeps <frameset> out, and also a
    // <frame that is followed by a line break.
    std::string frames(const std::string& html, const char* tag = "<iframe ") {
        StringBuffer sb(html);
        m.getFrameUrlsAndUpdate(tag, sb, log);
        return sb.str();
    }
};

using Case = PassCase;

}  // namespace

TEST(RefPass, ImageTagsRewrittenWithAbsoluteAddresses) {
    const std::vector<Case> cases = {
        {"<p><img src=\"x.gif\"></p>", "<p><img src=\"http://h/a/x.gif\"></p>", {"http://h/a/x.gif"}},
        {"<IMG SRC=x.gif border=0>", "<IMG SRC=\"http://h/a/x.gif\" border=\"0\">", {"http://h/a/x.gif"}},
        {"<img src='c.png' alt=\"c\">", "<img src='http://h/a/c.png' alt=\"c\">", {"http://h/a/c.png"}},
        {"<img src=\"/abs.gif\">", "<img src=\"http://h/abs.gif\">", {"http://h/abs.gif"}},
        {"<img src=\"http://o/x.png\">", "<img src=\"http://o/x.png\">", {"http://o/x.png"}},
        // The value the reader reads is the one the writer changes.
        {"<img alt=\"x src=y\" src=\"a.gif\">", "<img alt=\"x src=y\" src=\"http://h/a/a.gif\">",
         {"http://h/a/a.gif"}},
        {"<img alt=\"see src='q.gif'\" src=\"a.gif\">", "<img alt=\"see src='q.gif'\" src=\"http://h/a/a.gif\">",
         {"http://h/a/a.gif"}},
        // Only the first of two attributes of the same name.
        {"<img src=\"a.gif\" src=\"b.gif\">", "<img src=\"http://h/a/a.gif\" src=\"b.gif\">", {"http://h/a/a.gif"}},
        // No reference: the tag stays byte for byte.
        {"<img  alt = \"x\"\n  width=3>", "<img  alt = \"x\"\n  width=3>", {}},
        {"<img src=\"\" alt=x>", "<img src=\"\" alt=x>", {}},
        {"<img src=x.gif>", "<img src=\"http://h/a/x.gif\">", {"http://h/a/x.gif"}},
        // A lone backslash: the tag goes, the text around it stays.
        {"a<img src=\"\\ \">b", "ab", {}},
        // Not resource addresses: kept as written.
        {"<img src=\"data:image/gif;base64,R0lG\">", "<img src=\"data:image/gif;base64,R0lG\">", {}},
        {"<img src='about:blank'>", "<img src='about:blank'>", {}},
        {"<img src=\"blob:http://h/1\">", "<img src=\"blob:http://h/1\">", {}},
        {"<img src=\"javascript:void(0)\">", "<img src=\"javascript:void(0)\">", {}},
        {"<img src=\"cid:CID-1\">", "<img src=\"cid:CID-1\">", {}},
        {"<img src=\"#top\">", "<img src=\"#top\">", {}},
        // A page from the network never names a local file.
        {"<img src=\"file:///etc/passwd\">", "<img src=\"file:///etc/passwd\">", {}},
        {"<img src=\"C:\\x.gif\">", "<img src=\"C:\\x.gif\">", {}},
        // A tag cut off by the end of the text is closed, and nothing follows it.
        {"x<img src=\"a.gif\"", "x<img src=\"http://h/a/a.gif\">", {"http://h/a/a.gif"}},
        // Same address twice: one record; scheme and host in another case are the
        // same address, a path in another case another file.
        {"<img src=\"a.gif\"><img src=\"HTTP://H/a/a.gif\">", "<img src=\"http://h/a/a.gif\"><img src=\"HTTP://H/a/a.gif\">",
         {"http://h/a/a.gif"}},
        {"<img src=\"a.gif\"><img src=\"A.GIF\">", "<img src=\"http://h/a/a.gif\"><img src=\"http://h/a/A.GIF\">",
         {"http://h/a/a.gif", "http://h/a/A.GIF"}},
        // Character references in the value: the address is decoded; the page keeps
        // its own spelling of the '&'.
        {"<img src=\"gen.php?a=1&amp;b=2\">", "<img src=\"http://h/a/gen.php?a=1&amp;b=2\">",
         {"http://h/a/gen.php?a=1&b=2"}},
        {"<img src=\"gen.php?a=1&#38;b=2&#x26;c=3\">", "<img src=\"http://h/a/gen.php?a=1&amp;b=2&amp;c=3\">",
         {"http://h/a/gen.php?a=1&b=2&c=3"}},
        {"<img src=\"gen.php?a=1&b=2\">", "<img src=\"http://h/a/gen.php?a=1&b=2\">", {"http://h/a/gen.php?a=1&b=2"}},
        // Queries stay, dot segments in a query stay.
        {"<img src=\"pic.php?p=/a/../b\">", "<img src=\"http://h/a/pic.php?p=/a/../b\">",
         {"http://h/a/pic.php?p=/a/../b"}},
        {"<img src=\"x.png?id=5\">", "<img src=\"http://h/a/x.png?id=5\">", {"http://h/a/x.png?id=5"}},
        // The tag text is matched at the start of longer names; other tags are not touched.
        {"<imgx src=\"a.gif\"><image src=\"b.gif\">", "<imgx src=\"http://h/a/a.gif\"><image src=\"b.gif\">",
         {"http://h/a/a.gif"}},
    };
    // Each row needs an engine of its own, because the comparison is with the full record and
    // addresses left by an earlier row would show up in it.
    for (const Case& c : cases) {
        Engine e;
        EXPECT_EQ(e.images(c.in), c.out) << c.in;
        EXPECT_EQ(e.recorded(), c.recorded) << c.in;
    }
}

TEST(RefPass, ImagesNotEmbeddedKeepTheirReference) {
    Engine e;
    // With embedding off the relative address is not even made absolute, and neither the record
    // nor the lookup by Content-ID gets an entry.
    e.m.setEmbedImages(false, false);
    EXPECT_EQ(e.images("<img src=\"x.gif\">"), "<img src=\"x.gif\">");
    EXPECT_TRUE(e.recorded().empty());
    EXPECT_EQ(e.m.parts().partsByUrl().getCount(), 0u);
}

TEST(RefPass, ImagesWithContentIds) {
    Engine e;
    e.m.setUseCids(true);
    // Three tags name two addresses, so the first two tags must share one Content-ID and b.png
    // must get another.
    std::string out = e.images("<img src=\"a.gif\"><img src=\"a.gif\"><img src=\"b.png\">");
    ASSERT_EQ(e.recorded(), (std::vector<std::string>{"http://h/a/a.gif", "http://h/a/b.png"}));
    MhtmlContext& ctx = e.m.document().topContext();
    // The context keeps a pair for each recorded address, in order of first use. The pair's value
    // is the bare Content-ID, without the "cid:" that the tag and the lookup key carry.
    std::string cidA = ctx.pairAt(0)->getValue(), cidB = ctx.pairAt(1)->getValue();
    EXPECT_NE(cidA, cidB);
    EXPECT_EQ(out, "<img src=\"cid:" + cidA + "\"><img src=\"cid:" + cidA + "\"><img src=\"cid:" + cidB + "\">");
    StringBuffer addr;
    // The lookup leads from "cid:" plus the Content-ID back to the address. It holds two entries
    // for three tags, since the repeated a.gif adds none.
    ASSERT_TRUE(e.m.parts().partsByUrl().lookupSb("cid:" + cidA, addr));
    EXPECT_EQ(addr.str(), "http://h/a/a.gif");
    EXPECT_EQ(e.m.parts().partsByUrl().getCount(), 2u);
}

TEST(RefPass, ContentIdForm) {
    Engine e;
    // The length checked below follows from this form: 4 characters for "CID-", 32 hex digits and
    // 4 inner hyphens make 40. Hex letters must be lower case.
    const std::regex form("CID-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    std::vector<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        StringBuffer cid;
        e.m.document().getCidForUrl(("http://h/" + std::to_string(i)).c_str(), cid);
        EXPECT_EQ(cid.getSize(), 40u);
        EXPECT_TRUE(std::regex_match(cid.str(), form)) << cid.str();
        // Every new Content-ID is compared with all earlier ones, so a repeat anywhere among the
        // 200 addresses fails the test, not just one between neighbours.
        for (const std::string& s : seen) EXPECT_NE(s, cid.str());
        seen.push_back(cid.str());
    }
    // The same address, in other case or in single quotes, keeps its Content-ID.
    StringBuffer again, quoted;
    e.m.document().getCidForUrl("HTTP://H/0", again);
    e.m.document().getCidForUrl("'http://h/0'", quoted);
    EXPECT_EQ(again.str(), seen[0]);
    EXPECT_EQ(quoted.str(), seen[0]);
}

TEST(RefPass, FrameTagsAlwaysGetTheAbsoluteAddress) {
    // Image tags change to "cid:" references when Content-IDs are on. Frame tags must not, so both
    // settings have to give the same text and the same record.
    for (bool cids : {false, true}) {
        Engine e;
        e.m.setUseCids(cids);
        EXPECT_EQ(e.frames("<iframe src=\"f.html\" width=\"1\"></iframe>"),
                  "<iframe src=\"http://h/a/f.html\" width=\"1\"></iframe>");
        EXPECT_EQ(e.recorded(), std::vector<std::string>{"http://h/a/f.html"});
    }
    // This one engine serves all the calls that follow, and the check of the record at the end
    // covers them together.
    Engine e;
    // The tag name is matched in any case, but it needs the blank after it. The second tag has a
    // line break there, so its src stays relative and x.htm is missing from the record below.
    EXPECT_EQ(e.frames("<FRAME SRC=left.htm><frame\nsrc=\"x.htm\"><frameset>", "<frame "),
              "<FRAME SRC=\"http://h/a/left.htm\"><frame\nsrc=\"x.htm\"><frameset>");
    EXPECT_EQ(e.frames("a<frame src=\"\\ \">b", "<frame "), "ab");
    EXPECT_EQ(e.frames("<iframe src=\"about:blank\">"), "<iframe src=\"about:blank\">");
    EXPECT_EQ(e.frames("<iframe src=\"javascript:''\">"), "<iframe src=\"javascript:''\">");
    EXPECT_EQ(e.frames("<iframe src=\"file:///etc/passwd\">"), "<iframe src=\"file:///etc/passwd\">");
    // A tag cut off by the end of the text is still rewritten and recorded, and the pass adds the
    // missing '>'.
    EXPECT_EQ(e.frames("<iframe src=\"f.html\""), "<iframe src=\"http://h/a/f.html\">");
    // Two addresses remain from all the calls above: the tag with the lone backslash was removed,
    // and the about:, javascript: and file: references were kept without being recorded.
    EXPECT_EQ(e.recorded(), (std::vector<std::string>{"http://h/a/left.htm", "http://h/a/f.html"}));
}

TEST(RefPass, FramesOnTheirOwnChainAreNotRecorded) {
    Engine e;
    e.m.document().pushFrame("http://h/a/outer.html");
    // page.html is the page itself and outer.html the frame pushed above it, so both are already
    // on the chain. Their tags still get absolute addresses, but recording them would make a
    // document include itself again and again. Only new.html is recorded.
    EXPECT_EQ(e.frames("<iframe src=\"page.html\"><iframe src=\"outer.html\"><iframe src=\"new.html\">"),
              "<iframe src=\"http://h/a/page.html\"><iframe src=\"http://h/a/outer.html\">"
              "<iframe src=\"http://h/a/new.html\">");
    EXPECT_EQ(e.recorded(), std::vector<std::string>{"http://h/a/new.html"});
}

TEST(RefPass, FrameNestingIsBounded) {
    Engine e;
    // Each pushed name is different, so it is the depth of the chain that stops the next frame and
    // not a repeated address.
    for (size_t i = 0; i < capturelimits::kMaxFrameDepth; ++i)
        e.m.document().pushFrame("http://h/a/f" + std::to_string(i) + ".html");
    EXPECT_EQ(e.frames("<iframe src=\"deeper.html\">"), "<iframe src=\"http://h/a/deeper.html\">");
    EXPECT_TRUE(e.recorded().empty());
    // One level less is enough: the same tag that was rewritten without a record at the limit is
    // now recorded. This pins the limit from both sides.
    e.m.document().popFrame();
    e.frames("<iframe src=\"deeper.html\">");
    EXPECT_EQ(e.recorded(), std::vector<std::string>{"http://h/a/deeper.html"});
}

TEST(RefPass, AddressFetchedInUtf8AndWrittenInThePagesCodePage) {
    Engine e;
    e.m.document().pageCharset().setByCodePage(1252);
    // The escape ends at the dot, which is no hex digit. A letter from a to f in that place would
    // be read as part of the character's code.
    std::string page = "<img src=\"caf\xE9.gif\">";
    EXPECT_EQ(e.images(page), "<img src=\"http://h/a/caf\xE9.gif\">");
    // The é is the single byte E9 in code page 1252 and the two bytes C3 A9 in UTF-8. The record
    // used for fetching has the UTF-8 form, while the rewritten tag keeps the page's byte.
    EXPECT_EQ(e.recorded(), std::vector<std::string>{"http://h/a/caf\xC3\xA9.gif"});
    StringBuffer addr;
    // The lookup entry exists although Content-IDs were not turned on here, and it holds the
    // address in the page's spelling, unlike the record.
    ASSERT_TRUE(e.m.parts().partsByUrl().lookupSb(std::string("cid:") + e.m.document().topContext().pairAt(0)->getValue(), addr));
    EXPECT_EQ(addr.str(), "http://h/a/caf\xE9.gif");
}

TEST(RefPass, LocalPageReferences) {
    Engine e("");
    e.m.document().setNetworkCapture(false);
    e.m.document().setLocalPage(true);
    e.m.document().setPageUrl("");
    e.m.document().getBaseUrl().clear();
    e.m.document().getRootUrl().clear();
    EXPECT_EQ(e.images("<img src=\"img\\a.gif\"><img src=\"C:\\pics\\b.gif\">"),
              "<img src=\"img/a.gif\"><img src=\"file://C:/pics/b.gif\">");
    EXPECT_EQ(e.recorded(), (std::vector<std::string>{"img/a.gif", "file://C:/pics/b.gif"}));
}

TEST(RefPass, WriterChangesOnlyTheAttributeItReads) {
    struct W { const char* tag; const char* attr; const char* value; const char* out; };
    // The attribute name is matched without regard to case, but as a whole name: xsrc is not src.
    // A changed value keeps the kind of quotes it had, and a tag without the attribute comes back
    // unchanged.
    const std::vector<W> table = {
        {"<img src=\"a\">", "SRC", "b", "<img src=\"b\">"},
        {"<img alt=\"x src=y\" src=\"a\">", "src", "b", "<img alt=\"x src=y\" src=\"b\">"},
        // Double-quoted values are read first, so that is the one written.
        {"<img src='a' src=\"c\">", "src", "b", "<img src='a' src=\"b\">"},
        {"<img src='a' alt=\"c\">", "src", "b", "<img src='b' alt=\"c\">"},
        {"<img alt=\"a\">", "src", "b", "<img alt=\"a\">"},
        {"<img xsrc=\"a\">", "src", "b", "<img xsrc=\"a\">"},
    };
    for (const W& w : table) {
        StringBuffer tag(w.tag);
        Mhtml::replaceAttrValue(tag, w.attr, w.value);
        EXPECT_EQ(tag.str(), w.out) << w.tag;
    }
}

TEST(RefPass, PartNames) {
    struct N { const char* url; const char* type; const char* name; };
    // The name starts from the last part of the path, and ';' and '=' drop out, so x;y=1 gives
    // xy1. For an image the ending then has to suit the type: img.php sent as image/png becomes
    // img.png, photo gains .jpeg, and a.b.JPG becomes a.jpg, keeping just the text before its
    // first dot.
    const std::vector<N> table = {
        {"http://h/a/b.gif", "image/gif", "b.gif"},
        {"http://h/a/a.b.JPG", "image/jpeg", "a.jpg"},
        {"http://h/a/photo", "image/jpeg", "photo.jpeg"},
        {"http://h/img.php?id=3", "image/png", "img.png"},
        {"http://h/x;y=1", "text/html", "xy1"},
        {"http://h/a/logo.svg", "image/svg+xml", "logo.svg"},
        {"noslash", "text/html", "noslash"},
        {"http://h/b.bmp", "image/bmp", "b.bmp"},
    };
    for (const N& n : table) {
        StringBuffer name;
        mhtparts::partNameFromUrl(n.url, name);
        // The ending is adjusted for image types alone. A text/html name such as "noslash" stays
        // without one.
        if (std::string(n.type).compare(0, 5, "image") == 0) mhtparts::fixImageName(n.type, name);
        EXPECT_EQ(name.str(), n.name) << n.url;
    }
}

// ---- The resource loop over local files --------------------------------------------

namespace {

// The length is given because the data holds zero bytes, at the first of which a plain literal
// would end. The literal is split before the D because D is a hex digit and would otherwise join
// the \x02 escape. The count must be kept in step with the bytes: here 35.
const std::string kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff,\x00\x00\x00\x00\x01\x00\x01"
                       "\x00\x00\x02\x02" "D\x01\x00;", 35);
const std::string kPng("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR", 16);
const std::string kSvg("<?xml version=\"1.0\"?>\n<!-- x -->\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n");
// The name blob.htm and the tags suggest a page, but the zero byte and the control characters mark
// it as binary. The tests expect application/octet-stream for it.
const std::string kBlob("<html>\x00\x01\x02 not a page</html>", 27);
// The é is one byte, as the declared iso-8859-1 has it. The frame names a.gif, which the outer
// page names too, and c.png, which is reached through the frame alone.
const std::string kFrame(
    "<html><head><title>f</title><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">"
    "</head><body>caf\xe9<img src=\"a.gif\"><img src=\"c.png\"></body></html>");

// missing.gif is left out on purpose, so that one fetch fails. unref.gif exists but no text here
// names it, so a test that wants it must record it itself.
struct LocalSite : TempFolder {
    LocalSite() : TempFolder("refpass") {
        write("a.gif", kGif);
        write("c.png", kPng);
        write("logo.svg", kSvg);
        write("blob.htm", kBlob);
        write("frame.htm", kFrame);
        write("unref.gif", kGif);
    }
};

struct LocalCapture {
    Mhtml m;
    LogNull log;
    MimeMessage2 root;
    XString baseDir;
    StringBuffer html;
    // The order counts: the context and the fetched list are cleared before anything is recorded,
    // the Content-ID setting is made before the passes write their references, and the root is a
    // multipart before parts can be added to it.
    explicit LocalCapture(const LocalSite& site, bool cids) {
        m.document().resetContextStack();
        m.parts().forgetFetched();
        m.document().setLocalPage(true);
        m.document().setNetworkCapture(false);
        m.document().pageCharset().setByCodePage(65001);
        m.setUseCids(cids);
        baseDir.setFromUtf8(site.dir + "/");
        root.newMultipartRelated(log);
        html.setString("<iframe src=\"frame.htm\"></iframe><img src=\"a.gif\"><img src=\"logo.svg\">"
                       "<img src=\"blob.htm\"><img src=\"missing.gif\"><img src=\"a.gif\">");
        // The frame pass runs before the image pass, so frame.htm is recorded ahead of the page's
        // own images. The order of the parts depends on this.
        m.getFrameUrlsAndUpdate("<iframe ", html, log);
        m.getImageUrlsAndUpdate2("<img", html, log);
    }
    // A header that is not there gives an empty string, and the tests use that to check for
    // absence. The index must be below getNumParts(), as the part is used without a check.
    std::string field(int i, const char* name) {
        StringBuffer v;
        root.getPart(i)->getHeaderField(name, v, log);
        return v.str();
    }
};

}  // namespace

TEST(ResourceParts, LocalFilesInRecordedOrderFramesFirstWithTheirOwnResources) {
    LocalSite site;
    LocalCapture c(site, false);
    ASSERT_TRUE(c.m.parts().addResourceParts(c.html, c.root, c.baseDir, c.log));

    struct Want { const char* location; const char* type; const char* name; const char* cte; };
    // The page records frame.htm, a.gif, logo.svg, blob.htm and missing.gif. Converting the frame
    // first adds what it needs, a.gif and c.png, and then the frame itself. When the page's own
    // a.gif comes up it is already stored, so no second part appears, and missing.gif yields none.
    const std::vector<Want> want = {
        {"a.gif", "image/gif", "a.gif", "base64"},
        {"c.png", "image/png", "c.png", "base64"},
        {"frame.htm", "text/html", "frame.htm", "quoted-printable"},
        {"logo.svg", "image/svg+xml", "logo.svg", "base64"},
        {"blob.htm", "application/octet-stream", "blob.htm", "base64"},
    };
    // This has to stop the test on a mismatch, because the loop below fetches parts by index.
    ASSERT_EQ(c.root.getNumParts(), int(want.size()));
    for (size_t i = 0; i < want.size(); ++i) {
        MimeMessage2* p = c.root.getPart(int(i));
        EXPECT_EQ(c.field(int(i), "Content-Location"), want[i].location);
        EXPECT_EQ(std::string(p->getContentType()), want[i].type) << want[i].location;
        StringBuffer name, cte;
        p->getName(name);
        p->getTransferEncoding(cte);
        EXPECT_EQ(name.str(), want[i].name);
        EXPECT_EQ(cte.str(), want[i].cte) << want[i].location;
        EXPECT_FALSE(c.field(int(i), "Content-ID").size()) << want[i].location;
    }
    EXPECT_EQ(c.root.getPart(0)->getBody().toString(), kGif);
    EXPECT_EQ(c.root.getPart(3)->getBody().toString(), kSvg);
    EXPECT_EQ(c.root.getPart(4)->getBody().toString(), kBlob);
    EXPECT_EQ(c.root.getPart(4)->getCharsetCodePage(), 0);
    // The frame's part declares the charset it is written in, and its text (held as
    // UTF-8) is the converted document.
    MimeMessage2* frame = c.root.getPart(2);
    EXPECT_EQ(std::string(frame->getCharsetName()), "iso-8859-1");
    std::string text = frame->getBody().toString();
    EXPECT_NE(text.find("caf\xc3\xa9"), std::string::npos) << text;

    // Each address stored once; the failed one stays for the final pass.
    EXPECT_EQ(c.m.parts().externalContent().getSize(), 5u);
    // The values are the addresses still waiting. A stored resource loses its entry, so logo.svg
    // must be gone while missing.gif remains.
    std::vector<std::string> keys, values;
    c.m.parts().partsByUrl().getKeysAndValues(keys, values);
    EXPECT_NE(std::find(values.begin(), values.end(), "missing.gif"), values.end());
    EXPECT_EQ(std::find(values.begin(), values.end(), "logo.svg"), values.end());
}

TEST(ResourceParts, ContentIdsAndTheUnreferencedSkip) {
    LocalSite site;
    LocalCapture c(site, true);
    // A recorded resource the text never names is left out.
    StringBuffer cid;
    // Asking for a Content-ID is what records the address. The ID never reaches the HTML, so the
    // loop finds it nowhere in the text and skips the file, although it exists on disk.
    c.m.document().getCidForUrl("unref.gif", cid);
    ASSERT_TRUE(c.m.parts().addResourceParts(c.html, c.root, c.baseDir, c.log));
    ASSERT_EQ(c.root.getNumParts(), 5);
    for (int i = 0; i < c.root.getNumParts(); ++i) {
        std::string id = c.field(i, "Content-ID");
        // The two characters beyond the ID's own length are the angle brackets of the header's
        // form.
        ASSERT_EQ(id.size(), kContentIdLength + 2) << id;
        EXPECT_EQ(id.front(), '<');
        EXPECT_EQ(id.back(), '>');
        EXPECT_TRUE(isContentIdText(id.substr(1, kContentIdLength))) << id;
        // With Content-IDs on, a part is found by its ID and carries no Content-Location, the
        // reverse of the test before.
        EXPECT_TRUE(c.field(i, "Content-Location").empty());
    }
    for (const auto& sb : c.m.parts().externalContent()) EXPECT_NE(sb->str(), "unref.gif");
}

TEST(ResourceParts, UnreferencedResourcesOfAFramesetAreKept) {
    // A frameset names its documents only through their addresses, so with
    // Content-IDs on nothing it recorded is left out, named in its text or not.
    struct Case { const char* extra; int parts; bool unrefStored; };
    // Five parts are the usual result, and the sixth is unref.gif. The capitals in FRAMESET show
    // that the tag is found in any case. A null text stands for a comment holding the Content-ID,
    // which is not known until the address has been recorded.
    const std::vector<Case> cases = {
        {"", 5, false},
        {"<FRAMESET cols=\"50%\">", 6, true},
        // The Content-ID written out somewhere else in the text still counts.
        {nullptr, 6, true},
    };
    for (const Case& k : cases) {
        LocalSite site;
        LocalCapture c(site, true);
        StringBuffer cid;
        c.m.document().getCidForUrl("unref.gif", cid);
        // The text is added after the passes have run, so it can affect nothing but the loop's
        // search for references.
        if (k.extra) c.html.append(k.extra);
        else c.html.append("<!-- " + cid.str() + " -->");
        ASSERT_TRUE(c.m.parts().addResourceParts(c.html, c.root, c.baseDir, c.log));
        EXPECT_EQ(c.root.getNumParts(), k.parts) << (k.extra ? k.extra : "cid in a comment");
        bool stored = false;
        for (const auto& sb : c.m.parts().externalContent()) stored = stored || sb->str() == "unref.gif";
        EXPECT_EQ(stored, k.unrefStored);
    }
}

TEST(ResourceParts, ADocumentFromTheNetworkNeverStoresALocalFile) {
    LocalSite site;
    LocalCapture c(site, false);
    // The switch comes after the constructor, so the addresses were recorded as those of a local
    // page, and the loop itself has to refuse them.
    c.m.document().setLocalPage(false);
    c.m.document().setNetworkCapture(true);
    StringBuffer cid;
    c.m.document().getCidForUrl(("file://" + site.dir + "/a.gif").c_str(), cid);
    c.m.document().getCidForUrl((site.dir + "/c.png").c_str(), cid);
    XString noBase;
    ASSERT_TRUE(c.m.parts().addResourceParts(c.html, c.root, noBase, c.log));
    EXPECT_EQ(c.root.getNumParts(), 0);
}

// ---- What the passes and the loop write to the log ----------------------------------

TEST(RefPass, LogLinesOfTheFrameAndImagePasses) {
    Engine e;
    RecordingLog log;
    log.dropValueOf("contentPartTime");  // an elapsed time: differs from run to run
    // The input covers an image with an address, one without, which writes no line, a complete
    // frame and a frame cut off by the end of the text.
    StringBuffer html("<img src=\"a.gif\"><img alt=x><iframe src=\"f.html\"></iframe><iframe src=\"g.html\"");
    e.m.getImageUrlsAndUpdate2("<img", html, log);
    e.m.getFrameUrlsAndUpdate("<iframe ", html, log);
    // The cut-off frame is handled first and reported afterwards, so its frameUrl line stands
    // before the error. Both passes use the same buffer and log, which puts the image lines first.
    const std::vector<std::string> want = {
        "enter:getImageUrlsAndUpdate2",
        "imageUrl=http://h/a/a.gif",
        "toBeEmbedded=1",
        "leave",
        "enter:getFrameUrlsAndUpdate",
        "frameUrl=http://h/a/f.html",
        "frameUrl=http://h/a/g.html",
        "error:Unclosed FRAME or IFRAME tag!",
        "leave",
    };
    EXPECT_EQ(log.lines, want);
    EXPECT_EQ(html.str(),
              "<img src=\"http://h/a/a.gif\"><img alt=x><iframe src=\"http://h/a/f.html\"></iframe>"
              "<iframe src=\"http://h/a/g.html\">");
}

TEST(ResourceParts, LogLinesOfTheLoop) {
    LocalSite site;
    Mhtml m;
    RecordingLog log;
    log.dropValueOf("contentPartTime");  // an elapsed time: differs from run to run
    m.document().resetContextStack();
    m.parts().forgetFetched();
    m.document().setLocalPage(true);
    m.document().pageCharset().setByCodePage(65001);
    XString baseDir;
    baseDir.setFromUtf8(site.dir + "/");
    MimeMessage2 root;
    // The set-up of the root writes to a log of its own, so that its lines do not mix with those
    // under test.
    LogNull quiet;
    root.newMultipartRelated(quiet);
    StringBuffer cidA, cidB;
    m.document().getCidForUrl("a.gif", cidA);
    m.document().getCidForUrl("missing.gif", cidB);
    // a.gif is asked for a second time and keeps its Content-ID and its single record. The loop
    // therefore handles it once, and cidA is still right for the expected lines.
    m.document().getCidForUrl("a.gif", cidA);
    StringBuffer html("<img src=\"a.gif\"><img src=\"missing.gif\">");
    ASSERT_TRUE(m.parts().addResourceParts(html, root, baseDir, log));

    // The fetch writes lines of its own; the loop's lines come in this order.
    std::vector<std::string> loop;
    // Searching backwards from position 0 can match at the start alone, so these tests mean
    // "begins with". Lines outside the list, the closing "leave" among them, are dropped.
    for (const std::string& l : log.lines)
        if (l == "enter:externalContent" || l.rfind("contentLocation=", 0) == 0 || l.rfind("contentCID=", 0) == 0 ||
            l == "info:Successfully added content (2)" || l.rfind("content_type=", 0) == 0 ||
            l == "contentPartTime" || l == "error:Failed to download or include external content.")
            loop.push_back(l);
    // A failed resource has no content_type line, but its time is logged like that of a stored
    // one. contentPartTime stands without a value because the log was told to drop it.
    const std::vector<std::string> want = {
        "enter:externalContent",
        "contentLocation=a.gif",
        "contentCID=" + cidA.str(),
        "info:Successfully added content (2)",
        "content_type=image/gif",
        "contentPartTime",
        "enter:externalContent",
        "contentLocation=missing.gif",
        "contentCID=" + cidB.str(),
        "error:Failed to download or include external content.",
        "contentPartTime",
    };
    EXPECT_EQ(loop, want);
    // One resource failed, yet the loop returned true and kept the part it could make.
    EXPECT_EQ(root.getNumParts(), 1);
}
