/*
 * These tests feed short HTML texts to the helpers that clean a tag, read and rewrite its
 * attributes, find or remove charset declarations, complete a page's skeleton and handle base tags
 * and page addresses, and compare the exact bytes that come out. Cases sit in tables of input and
 * expected output, and the failure message carries the input so that a broken row can be found.
 * Helpers that edit work in place on a StringBuffer; readers fill one passed in, which several
 * tests load with old text first to show that a failed read empties it. For ISO-2022-JP text the
 * order matters: runs are swapped for placeholders, the text is worked on, and the same run array
 * then puts them back.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "html/AttributeValues.h"
#include "html/BaseTags.h"
#include "html/CharsetDeclarations.h"
#include "html/HtmlSkeleton.h"
#include "html/Iso2022JpRuns.h"
#include "html/PageAddress.h"
#include "html/TagCleaning.h"
#include "log/LogBase.h"
#include "base/ParseEngine.h"
#include "base/StringBuffer.h"
#include "RecordingLog.h"

namespace {

// Passes no log, so the tables check the text result alone; the log lines have a test of their own
// below.
std::string cleaned(const std::string& tag) {
    StringBuffer out;
    cleanTagText(tag, out, nullptr);
    return out.str();
}

// The run is 10 bytes: a 3-byte escape in, two 2-byte characters and a 3-byte escape out. Bytes
// 0x22 and 0x27 are halves of characters here, but code that reads single bytes takes them for
// quotes.
const std::string kRun = "\x1b$B\x24\x22\x25\x27\x1b(B";  // double-byte run holding '"' and '\''

} // namespace

// Output starts at the first '<', so text before it is dropped and input without one gives an
// empty result. Bare values gain double quotes, or single quotes when the value itself holds a
// double quote; values already quoted keep their quote sign. A missing '>' is added, and a line
// break inside a value becomes one blank, as in "a\r\nb" to "a b".
TEST(CleanTag, Table) {
    struct Case { std::string in; std::string out; };
    const std::vector<Case> cases = {
        {"<IMG SRC=a.gif\r\nborder=0>", "<IMG SRC=\"a.gif\" border=\"0\">"},
        {"<br>", "<br>"},
        {"<br />", "<br />"},
        {"<input type=checkbox checked>", "<input type=\"checkbox\" checked>"},
        {"<td   nowrap\n>", "<td nowrap>"},
        {"<a title=it\"s>", "<a title='it\"s'>"},
        {"<a onclick=\"x(\\\"y\\\")\">", "<a onclick=\"x(&quot;y&quot;)\">"},
        {"<img  src = 'a b.gif'  >", "<img src='a b.gif'>"},
        {"<img alt=\"a\r\nb\">", "<img alt=\"a b\">"},
        {"<img src=\"\" alt=x>", "<img src=\"\" alt=\"x\">"},
        {"<img src=a.gif", "<img src=\"a.gif\">"},
        {"<a href=x\\>", "<a href=\"x\">"},
        {"<x a 5>", "<x>"},
        {"  text before <p  class=a>", "<p class=\"a\">"},
        {"no tag at all", ""},
        {"", ""},
        {"<", "<>"},
        // A quote before a name is skipped; one after it stays part of the name.
        {"<img src='a.gif' \"alt\"=b>", "<img src='a.gif' alt\"=\"b\">"},
        {"<p a=1 b=2 c>", "<p a=\"1\" b=\"2\" c>"},
    };
    for (const auto& c : cases) EXPECT_EQ(cleaned(c.in), c.out) << "input: " << c.in;
}

// The limit counts attributes with values: a0 to a100 are kept and a101 to a149 vanish without an
// error. The result must still end in '>', so a tag cut at the limit stays well formed.
TEST(CleanTag, KeepsAtMost101ValuedAttributes) {
    std::string tag = "<p", expect = "<p";
    for (int i = 0; i < 150; ++i) {
        std::string attr = " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
        tag += attr;
        if (i < 101) expect += attr;
    }
    tag += ">";
    expect += ">";
    EXPECT_EQ(cleaned(tag), expect);
}

// The key of the second log line names the exit the cleaner took, so each row reaches a different
// branch, except "<br>" and "<x a 5>", which share clean_tag_3.
TEST(CleanTag, LogsTheWayOut) {
    struct Case { std::string in; std::string key; };
    std::string many = "<p";
    // 102 is one more than the 101 valued attributes the cleaner keeps, the smallest count that
    // ends at the limit's own exit.
    for (int i = 0; i < 102; ++i) many += " a=\"1\"";
    many += ">";
    const std::vector<Case> cases = {
        {"plain", "clean_tag_1"}, {"<br>", "clean_tag_3"},   {"<img >", "clean_tag_2"},
        {"<x a 5>", "clean_tag_3"}, {"<a b=c>", "clean_tag_4"}, {many, "clean_tag_5"},
        {"<a checked>", "clean_tag_6"},
    };
    for (const auto& c : cases) {
        RecordingLog log;
        StringBuffer out;
        cleanTagText(c.in, out, &log);
        // Exactly two lines are allowed: the raw input, then the result under the exit's key. For
        // "plain" the second line is "clean_tag_1=" with nothing after it, because the output is
        // empty.
        ASSERT_EQ(log.lines.size(), 2u) << c.in;
        EXPECT_EQ(log.lines[0], "cleaning_tag=" + c.in);
        EXPECT_EQ(log.lines[1], c.key + "=" + out.str()) << c.in;
    }
    // Without a log nothing is written anywhere and the result is the same.
    StringBuffer a, b;
    RecordingLog log;
    cleanTagText("<a b=c>", a, &log);
    cleanTagText("<a b=c>", b, nullptr);
    EXPECT_EQ(a, b);
}

TEST(CleanTag, CursorPlacedBeforeTag) {
    ParseEngine pe("xx <a href=y>rest");
    StringBuffer out;
    // The cursor form skips ahead to the tag by itself and stops just past its '>'. A caller can
    // therefore go on parsing from there, but the skipped "xx " is not copied to the output and
    // must be saved first if it is needed.
    cleanTagAtCursor(pe, out, nullptr);
    EXPECT_EQ(out.str(), "<a href=\"y\">");
    EXPECT_EQ(pe.rest(), "rest");
}

// Only quoted values are read, so src=a.gif gives an empty result, and so does a value whose quote
// never closes. A double-quoted occurrence is preferred to a single-quoted one even when it comes
// later, hence "second". The plain reader wants a blank before the name; the NoBlank reader also
// matches inside xsrc and turns backslashes into slashes.
TEST(AttributeValue, Table) {
    struct Case { std::string tag; std::string name; bool noBlank; std::string out; };
    const std::vector<Case> cases = {
        {"<img src=\"a.gif\">", "src", false, "a.gif"},
        {"<img SRC='a.gif'>", "src", false, "a.gif"},
        {"<img src=a.gif>", "src", false, ""},
        {"<img src=\" a.gif \r\n\">", "SRC", false, "a.gif"},
        {"<img xsrc=\"b\" src=\"a\">", "src", false, "a"},
        {"<img xsrc=\"b\" src=\"a\">", "src", true, "b"},
        {"<img src=\"a.gif>", "src", false, ""},
        {"<img src=\"\">", "src", false, ""},
        {"<img alt=\"x src=y\" src=\"a.gif\">", "src", false, "a.gif"},
        {"<img src='first' src=\"second\">", "src", false, "second"},
        {"<base href=\"a\\b\\c\">", "href", true, "a/b/c"},
        {"<base href=\"a\\b\">", "href", false, "a\\b"},
        {"", "src", false, ""},
    };
    for (const auto& c : cases) {
        // Old text in the output proves that the reader replaces it, also when the attribute is
        // missing, so a caller can take an empty result to mean that no value was found.
        StringBuffer out("stale");
        if (c.noBlank) getAttributeValueNoBlank(c.tag, c.name, out);
        else getAttributeValue(c.tag, c.name, out);
        EXPECT_EQ(out.str(), c.out) << c.tag << " / " << c.name;
    }
    StringBuffer out("stale");
    // The cast picks the overload for C strings. A null tag counts as a tag without the attribute
    // and empties the output.
    getAttributeValue(static_cast<const char*>(nullptr), "src", out);
    EXPECT_EQ(out.str(), "");
}

// Reader and writer must agree on which occurrence counts, or an address read from one place would
// be written to another. In the first row both step over the unquoted src=y inside the alt text.
// The writer keeps the quote signs and replaces everything between them, including blanks the
// reader trims, so " a " becomes "z".
TEST(AttributeValue, WriterChangesTheOccurrenceTheReaderRead) {
    struct Case { std::string tag; std::string name; std::string value; bool ok; std::string out; };
    const std::vector<Case> cases = {
        {"<img alt=\"x src=y\" src=\"a.gif\">", "src", "cid:1", true, "<img alt=\"x src=y\" src=\"cid:1\">"},
        {"<img SRC='a.gif' border=\"0\">", "src", "http://h/a.gif", true, "<img SRC='http://h/a.gif' border=\"0\">"},
        {"<img src=\" a \" src=\"b\">", "src", "z", true, "<img src=\"z\" src=\"b\">"},
        {"<img border=\"0\">", "src", "z", false, "<img border=\"0\">"},
        {"<img src=\"a", "src", "z", false, "<img src=\"a"},
    };
    for (const auto& c : cases) {
        StringBuffer tag(c.tag);
        StringBuffer before;
        getAttributeValue(tag.view(), c.name, before);
        EXPECT_EQ(replaceAttributeValue(tag, c.name, c.value), c.ok) << c.tag;
        // On failure the tag must come back byte for byte, so a caller may ignore the return value
        // without damaging the page.
        EXPECT_EQ(tag.str(), c.out) << c.tag;
        if (c.ok) {
            StringBuffer after;
            // Reading the value back closes the circle: the writer's text must be what the reader
            // now finds.
            getAttributeValue(tag.view(), c.name, after);
            EXPECT_EQ(after.str(), c.value) << c.tag;
        }
    }
}

// Names from meta tags come out in lower case, while the one from an XML declaration keeps its
// spelling, as in "EUC-JP". The XML encoding is a fallback: a meta tag that declares a charset
// beats it, and an XML encoding of UTF-16 gives nothing. When one tag carries both forms, the
// table expects the charset in the content: big5 there, not koi8-r. Tags cut off by the end of the
// text declare nothing.
TEST(MetaCharset, Table) {
    struct Case { std::string html; std::string out; };
    const std::vector<Case> cases = {
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">", "shift_jis"},
        {"<META HTTP-EQUIV=Content-Type CONTENT=\"text/html;charset=utf-8\">", "utf-8"},
        {"<meta http-equiv='content-type' content='text/html; charset=koi8-r; y'>", "koi8-r"},
        {"<meta http-equiv=\"content-type\" content=\"text/html; charset=big5 b\">", "big5"},
        {"<meta content=\"text/html; CHARSET=windows-1251\" http-equiv=\"Content-Type\">", "windows-1251"},
        // The charset attribute alone decides, written in any of the ways a browser reads.
        {"<meta charset=\"utf-8\">", "utf-8"},
        {"<META CHARSET = UTF-8 >", "utf-8"},
        {"<meta charset='Windows-1252'/>", "windows-1252"},
        {"<meta\ncharset=koi8-r>", "koi8-r"},
        {"<meta content = 'text/html;charset = \"euc-jp\"' http-equiv = content-type>", "euc-jp"},
        // The first tag that declares decides, whichever form it has.
        {"<meta charset=\"utf-8\"><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">",
         "utf-8"},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"><meta charset=\"windows-1252\">",
         "utf-8"},
        // A charset in the content counts only with http-equiv Content-Type; a charset
        // attribute counts alone and wins over the content of the same tag.
        {"<meta content=\"text/html; charset=koi8-r\"><meta charset=big5>", "big5"},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html\" charset=\"koi8-r\">", "koi8-r"},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=big5\" charset=\"koi8-r\">", "big5"},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html\"><meta charset=euc-kr>", "euc-kr"},
        // A name no charset table knows does not decide; UTF-16 in 8-bit text is UTF-8.
        {"<meta charset=\"bogus\"><meta charset=\"iso-8859-2\">", "iso-8859-2"},
        {"<meta charset=\"utf-16\">", "utf-8"},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-16be\">", "utf-8"},
        {"<meta charset=\"x-user-defined\">", "windows-1252"},
        // Comments and the attributes of other tags are stepped over.
        {"<!-- <meta charset=\"koi8-r\"> --><meta charset=\"utf-8\">", "utf-8"},
        {"<!--><meta charset=\"koi8-r\">", "koi8-r"},
        {"<div title=\"<meta charset=koi8-r>\"><meta charset=\"big5\">", "big5"},
        {"<meta name=\"a>b\" http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">", "koi8-r"},
        {"<metal charset=\"koi8-r\"><meta charset=big5>", "big5"},
        {"<meta http-equiv=\"Content-Type\" content=\"\"><meta http-equiv=\"Content-Type\" content=\"text/html; charset=big5\">", "big5"},
        {"<?xml version=\"1.0\" encoding=\"EUC-JP\"?><html>", "EUC-JP"},
        {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><html>", ""},
        {"<?xml version=\"1.0\" encoding=\"utf-16\"?><html>", ""},
        {"<?xml version=\"1.0\" encoding=\"EUC-JP?><html>", ""},
        {"<?xml version=\"1.0\" encoding=\"EUC-JP\"?><meta charset=\"big5\">", "big5"},
        {"<meta charset=\"unclosed", ""},
        {"<meta charset=", ""},
        {"<html><body>no meta</body></html>", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        StringBuffer out;
        metaCharsetOfBuffer(StringBuffer(c.html), out);
        EXPECT_EQ(out.str(), c.out) << c.html;
    }
    StringBuffer untouched("keep");
    // Null input leaves the output as it was, unlike the attribute reader above, which empties it.
    // A caller that may pass null has to set the output beforehand.
    metaCharsetOfText(static_cast<const char*>(nullptr), untouched);
    EXPECT_EQ(untouched.str(), "keep");

    StringBuffer label;
    // This reader returns the declared label itself, only in lower case: utf-16be stays utf-16be,
    // where metaCharsetOfBuffer answers utf-8 for the same declaration. It reports success as its
    // return value and empties the label when nothing is declared.
    EXPECT_TRUE(firstMetaCharsetLabel("<meta charset=UTF-16BE>", label));
    EXPECT_EQ(label.str(), "utf-16be");
    EXPECT_FALSE(firstMetaCharsetLabel("<meta name=a>", label));
    EXPECT_EQ(label.str(), "");
}

// The charset to keep is given as a Windows code page: 65001 is UTF-8 and 1252 is windows-1252.
// Names are compared by the charset they stand for, so UTF8 and Utf-8 both stay. A utf-16 label is
// removed when UTF-8 is kept, although the charset reader treats it as UTF-8. A declaration that
// is never closed is removed up to the end of the text.
TEST(RemoveOtherCharsetDeclarations, Table) {
    const std::string http1252 = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">";
    struct Case { std::string in; int keep; std::string out; size_t kept; size_t found; };
    const std::vector<Case> cases = {
        // Either form naming another charset goes; agreeing ones stay, in any spelling.
        {"<head><meta charset=\"utf-8\">" + http1252 + "<title>", 65001, "<head><meta charset=\"utf-8\"><title>", 1, 2},
        {"<head><meta charset=\"utf-8\">" + http1252 + "<title>", 1252, "<head>" + http1252 + "<title>", 1, 2},
        {"<meta charset=UTF8><META CHARSET=\"Utf-8\">", 65001, "<meta charset=UTF8><META CHARSET=\"Utf-8\">", 2, 2},
        {"a<meta charset=\"utf-16\">b<meta charset=\"bogus\">c", 65001, "abc", 0, 2},
        // Meta tags that declare nothing, and those in comments, are left.
        {"<meta name=\"a\" content=\"b\"><meta http-equiv=\"Content-Type\" content=\"text/html\">", 65001,
         "<meta name=\"a\" content=\"b\"><meta http-equiv=\"Content-Type\" content=\"text/html\">", 0, 0},
        {"<!-- <meta charset=koi8-r> -->x", 65001, "<!-- <meta charset=koi8-r> -->x", 0, 0},
        {"x<meta charset=koi8-r", 65001, "x", 0, 1},
        {"no metas", 65001, "no metas", 0, 0},
    };
    for (const auto& c : cases) {
        StringBuffer html(c.in);
        // A start value no row expects shows that the count is written even when it is 0.
        size_t found = 99;
        EXPECT_EQ(removeOtherCharsetDeclarations(html, c.keep, &found), c.kept) << c.in;
        EXPECT_EQ(found, c.found) << c.in;
        EXPECT_EQ(html.str(), c.out) << c.in;
    }
}

// In "<<meta charset=koi8-r>meta charset=big5>x" only the inner tag is a declaration at first.
// Once it is gone, the lone '<' meets "meta charset=big5>" and forms a second one, which must go
// too, leaving "x". A single pass that goes on after the removed tag would leave big5 in the page.
TEST(RemoveOtherCharsetDeclarations, JoinsThatMakeNewDeclarations) {
    // Taking a declaration out can make a new one of the text around it; the result
    // holds none of another charset however deep they nest, and ordinary pages come
    // out as they always did.
    const std::string page = "<html><head><title>t</title><meta charset=\"utf-8\">"
                             "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">"
                             "<!-- <meta charset=big5> --></head><body><p a=\"<meta charset=x>\">"
                             "x < y <b>bold</b></p></body></html>";
    const std::string pageOut = "<html><head><title>t</title><meta charset=\"utf-8\">"
                                "<!-- <meta charset=big5> --></head><body><p a=\"<meta charset=x>\">"
                                "x < y <b>bold</b></p></body></html>";
    struct Case { std::string in; int keep; std::string out; size_t kept; size_t found; };
    const std::vector<Case> cases = {
        {page, 65001, pageOut, 1, 2},
        {"<<meta charset=koi8-r>meta charset=big5>x", 65001, "x", 0, 1},
        {"<<<meta charset=a>meta charset=b>meta charset=c>tail", 65001, "tail", 0, 1},
        {"a<<<meta charset=a>META CHARSET=b>Meta charset=c>b", 65001, "ab", 0, 1},
        // A joined declaration of the kept charset stays, and counts.
        {"<<meta charset=koi8-r>meta charset=utf-8>x", 65001, "<meta charset=utf-8>x", 1, 1},
        {"<<meta charset=utf-8>meta charset=koi8-r>x", 65001, "<<meta charset=utf-8>meta charset=koi8-r>x", 1, 1},
        // Of both forms, and nested in the other form.
        {"<<meta http-equiv=content-type content='text/html;charset=big5'>meta charset=x>y", 65001, "y", 0, 1},
        // A lone '<' that the join does not make a tag stays.
        {"< <meta charset=big5>x", 65001, "< x", 0, 1},
        {"<<meta charset=big5> x", 65001, "< x", 0, 1},
        {"<<meta charset=big5>", 65001, "<", 0, 1},
        // A join that makes an end tag; one that makes a comment (closed or not) or a
        // tag: what then stands inside it is no declaration any more, and stays.
        {"<<meta charset=a>/p><meta charset=b>", 65001, "</p>", 0, 2},
        {"<<meta charset=a>!-- <meta charset=b> -->z", 65001, "<!-- <meta charset=b> -->z", 0, 2},
        {"<<meta charset=a>!-- <meta charset=b>", 65001, "<!-- <meta charset=b>", 0, 2},
        {"<<meta charset=a>p title='<meta charset=b>'>", 65001, "<p title='<meta charset=b>'>", 0, 2},
        // Declarations next to each other, and one never closed.
        {"<meta charset=a><meta charset=b><meta charset=utf-8>", 65001, "<meta charset=utf-8>", 1, 3},
        {"<<meta charset=a>meta charset=b", 65001, "", 0, 1},
        // Every charset kept: nothing to remove but unknown names.
        {"<<meta charset=bogus>meta charset=utf-8>", 0, "", 0, 1},
    };
    for (const auto& c : cases) {
        StringBuffer html(c.in);
        size_t found = 99;
        // The two counts have different bases. The found count covers declarations that stood in
        // the input, so one formed by a join is not in it; the returned count covers those of the
        // kept charset in the result, joined ones included. The koi8-r row that leaves a utf-8 tag
        // gives 1 and 1, though they are different tags.
        EXPECT_EQ(removeOtherCharsetDeclarations(html, c.keep, &found), c.kept) << c.in;
        EXPECT_EQ(found, c.found) << c.in;
        EXPECT_EQ(html.str(), c.out) << c.in;
    }
}

// The tag goes directly after the head start tag, ahead of the title, so a browser meets the
// charset before any text that depends on it. Missing html, head and body parts are created around
// the content first. "<HEAD>" is found and rewritten as "<head>", but the mixed spelling "<Head>"
// makes the call return false with the page unchanged.
TEST(AddCharsetMetaTag, Table) {
    const std::string meta = "<META http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\">";
    struct Case { std::string in; bool ok; std::string out; };
    const std::vector<Case> cases = {
        {"hello", true, "<html><head>" + meta + "</head><body>hello</body></html>"},
        {"<html><body>x</body></html>", true, "<html><head>" + meta + "</head><body>x</body></html>"},
        {"<HTML><HEAD><TITLE>t</TITLE></HEAD><BODY>x</BODY></HTML>", true,
         "<HTML><head>" + meta + "<TITLE>t</TITLE></HEAD><BODY>x</BODY></HTML>"},
        {"<html><head><title>t</title></head><body>x</body></html>", true,
         "<html><head>" + meta + "<title>t</title></head><body>x</body></html>"},
        {"<html><Head><title>t</title></Head><body>x</body></html>", false,
         "<html><Head><title>t</title></Head><body>x</body></html>"},
        // An html start tag with attributes gets its head after it, never a lone "</head>".
        {"<html lang=\"en\"><body>x</body></html>", true,
         "<html lang=\"en\"><head>" + meta + "</head><body>x</body></html>"},
        {"<html><head><title>t</title></head>text", true,
         "<html><head>" + meta + "<title>t</title></head><body>text</body></html>"},
    };
    for (const auto& c : cases) {
        StringBuffer html(c.in);
        LogNull log;
        EXPECT_EQ(addCharsetMetaTag(html, "utf-8", log), c.ok) << c.in;
        EXPECT_EQ(html.str(), c.out) << c.in;
    }
}

// Both blocks use the "<Head>" page, which is known to fail. Without verbose logging the return
// value is the only sign of the failure.
TEST(AddCharsetMetaTag, LogsOnlyWhenVerbose) {
    {
        RecordingLog log;
        StringBuffer html("<html><Head></Head><body></body></html>");
        EXPECT_FALSE(addCharsetMetaTag(html, "utf-8", log));
        EXPECT_TRUE(log.lines.empty());
    }
    {
        RecordingLog log;
        log.m_verboseLogging = true;
        StringBuffer html("<html><Head></Head><body></body></html>");
        EXPECT_FALSE(addCharsetMetaTag(html, "utf-8", log));
        // The closing "leave" must follow the error as well, so that the log's nesting stays
        // balanced on the failing path.
        const std::vector<std::string> expect = {"enter:addCharsetMetaTag", "charset=utf-8",
                                                 "error:Failed to replace HTML head tag.", "leave"};
        EXPECT_EQ(log.lines, expect);
    }
}

// Start tags the function recognises are rewritten in lower case, while an existing "</BODY>"
// keeps its spelling. A complete page comes out unchanged, so calling this twice does no harm. In
// the frameset rows a body inside noframes stays where it is and does not lead to a second one.
TEST(EnsureHtmlSkeleton, Table) {
    struct Case { std::string in; std::string out; };
    const std::vector<Case> cases = {
        {"", "<html><head></head><body></body></html>"},
        {"<html><head></head><body></body></html>", "<html><head></head><body></body></html>"},
        {"<HTML>x</HTML>", "<html><head></head><body>x</body></html>"},
        {"<html><BODY>x</BODY></html>", "<html><head></head><body>x</BODY></html>"},
        {"<html><head><title>t</title></head></html>", "<html><head><title>t</title></head><body></body></html>"},
        // A frameset document gets no body: a browser would ignore its frameset.
        {"<html><frameset><frame src=a></frameset></html>",
         "<html><head></head><frameset><frame src=a></frameset></html>"},
        {"<FRAMESET><frame src=a></FRAMESET>", "<html><head></head><FRAMESET><frame src=a></FRAMESET></html>"},
        {"<html><head></head><frameset><noframes><body>x</body></noframes></frameset></html>",
         "<html><head></head><frameset><noframes><body>x</body></noframes></frameset></html>"},
        {"<html><frameset><noframes><body>x</body></noframes></frameset></html>",
         "<html><head></head><frameset><noframes><body>x</body></noframes></frameset></html>"},
    };
    for (const auto& c : cases) {
        StringBuffer html(c.in);
        ensureHtmlSkeleton(html);
        EXPECT_EQ(html.str(), c.out) << c.in;
    }
}

// Removal works on the prefix "<base", so basefont tags go as well. A '>' inside a quoted value
// does not end the tag. If the quote never closes, the tag ends at the first '>' instead, which
// saves the "b" in the third row; with no '>' at all, the rest of the text goes.
TEST(BaseTags, RemoveAndRead) {
    struct RemoveCase { std::string in; std::string out; };
    const std::vector<RemoveCase> removes = {
        {"a<base href=\"x>y\">b<BASEFONT size=2>c", "abc"},
        {"a<base href=x", "a"},
        {"a<base href=\"x>b", "ab"},
        {"no base", "no base"},
    };
    for (const auto& c : removes) {
        StringBuffer html(c.in);
        removeBaseTags(html);
        EXPECT_EQ(html.str(), c.out) << c.in;
    }

    // Reading is stricter than removing: basefont does not count, the tag must be closed, and the
    // href must be quoted and not empty. Backslashes become slashes, as with the NoBlank reader,
    // and a false result leaves the output empty.
    struct HrefCase { std::string in; bool ok; std::string out; };
    const std::vector<HrefCase> hrefs = {
        {"<head><base href=\"http://x/dir/\"></head>", true, "http://x/dir/"},
        {"<BASE HREF=\"a\\b/\">", true, "a/b/"},
        {"<base target=\"_top\" href='/'>", true, "/"},
        {"<base href=x>", false, ""},
        {"<basefont size=2>", false, ""},
        {"<base href=\"x\"", false, ""},
        {"<base href=\"\">", false, ""},
    };
    for (const auto& c : hrefs) {
        StringBuffer out("stale");
        EXPECT_EQ(getBaseHref(StringBuffer(c.in), out), c.ok) << c.in;
        EXPECT_EQ(out.str(), c.out) << c.in;
    }
}

TEST(IsPageUrl, Table) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"page.html", true},
        {"/tmp/dir/Index.HTM", true},
        {"http://www.site.php", true},
        {"http://host.php/a.gif", false},
        {"http://x/a.gif?f=index.htm", true},
        {"http://x/a.asp", true},
        {"HTTP://X/A.PHP", true},
        {"https://x/y.jsp?q=1", true},
        {"http://x/a.cfm", true},
        {"a.gif", false},
        {"http://x/a.gif", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isPageUrl(c.first), c.second) << c.first;
    EXPECT_FALSE(isPageUrl(static_cast<const char*>(nullptr)));
}

// Each run is replaced by a numbered placeholder without quotes, blanks or angle brackets, so tag
// parsing passes over it as plain text. The array holds the original bytes in order: element 0
// belongs to CK_ISO2022_1.
TEST(Iso2022, ProtectAndRestore) {
    const std::string tag = "<img alt=" + kRun + " title=\"a" + kRun + "b\" src=a.gif>";
    StringBuffer text(tag);
    ExtPtrArray<StringBuffer> runs;
    protectIso2022Runs(text, runs);
    EXPECT_EQ(text.str(), "<img alt=CK_ISO2022_1 title=\"aCK_ISO2022_2b\" src=a.gif>");
    ASSERT_EQ(runs.getSize(), 2u);
    EXPECT_EQ(runs.elementAt(0)->str(), kRun);
    // Positions in the protected text map back to the same places in the tag.
    EXPECT_EQ(unprotectedPosition(tag, 0), 0u);
    EXPECT_EQ(unprotectedPosition(tag, 9), 9u);    // a placeholder's first byte: its run's start
    EXPECT_EQ(unprotectedPosition(tag, 10), 19u);  // inside a placeholder: past its run
    EXPECT_EQ(unprotectedPosition(tag, 21), 19u);  // the blank after it
    EXPECT_EQ(unprotectedPosition(tag, text.getSize()), tag.size());
    // Restoring needs the array that protecting filled; the placeholders hold only numbers, not
    // the bytes themselves.
    restoreIso2022Runs(text, runs);
    EXPECT_EQ(text.str(), tag);
}

// Restoring must give back the exact input in each row, including the lower-case end escape, which
// is not normalised. An unclosed run gets no placeholder, so its bytes stay open to the tag
// parser.
TEST(Iso2022, Table) {
    struct Case { std::string in; std::string protectedText; size_t runs; };
    const std::vector<Case> cases = {
        {"plain", "plain", 0},
        {kRun, "CK_ISO2022_1", 1},
        {kRun + kRun + "x", "CK_ISO2022_1CK_ISO2022_2x", 2},
        {"<a" + kRun + kRun + "'>", "<aCK_ISO2022_1CK_ISO2022_2'>", 2},    // back to back inside a tag
        {"a\x1b$Bxx", "a\x1b$Bxx", 0},                                 // unclosed run stays
        {"a\x1b$B!!\x1b(b", "aCK_ISO2022_1", 1},                      // lower-case end found too
        {"", "", 0},
    };
    for (const auto& c : cases) {
        StringBuffer text(c.in);
        ExtPtrArray<StringBuffer> runs;
        protectIso2022Runs(text, runs);
        EXPECT_EQ(text.str(), c.protectedText);
        EXPECT_EQ(runs.getSize(), c.runs);
        restoreIso2022Runs(text, runs);
        EXPECT_EQ(text.str(), c.in);
    }
}

// Numbers of two digits and digits in the text both make placeholders ambiguous: CK_ISO2022_1 is
// also the start of CK_ISO2022_10 to CK_ISO2022_12. Replacing number 1 wherever its name appears
// would destroy those three.
TEST(Iso2022, TwelveRunsFollowedByDigits) {
    std::string in;
    for (int i = 0; i < 12; ++i) in += "\x1b$B" + std::string(2, char('A' + i)) + "\x1b(B" + "5";
    StringBuffer text(in);
    ExtPtrArray<StringBuffer> runs;
    protectIso2022Runs(text, runs);
    ASSERT_EQ(runs.getSize(), 12u);
    // The first placeholder, the page's own "5" and the "C" of the next placeholder make 14
    // characters. Restoring must read this as run 1 followed by 5, not as run 15.
    EXPECT_EQ(text.view().substr(0, 14), "CK_ISO2022_15C");
    restoreIso2022Runs(text, runs);
    EXPECT_EQ(text.str(), in);
}

// The last argument turns protection on. With it the cleaner sees only a placeholder as the alt
// value, so it can join the lines and quote a.gif without touching the run.
TEST(Iso2022, CleaningKeepsRunsByteForByte) {
    const std::string tag = "<IMG alt=\"" + kRun + "\"\r\nsrc=a.gif>";
    StringBuffer out;
    cleanTagIso2022Aware(tag, out, true);
    EXPECT_EQ(out.str(), "<IMG alt=\"" + kRun + "\" src=\"a.gif\">");
    // Unprotected, the quote inside the run ends the value early.
    StringBuffer plain;
    cleanTagIso2022Aware(tag, plain, false);
    EXPECT_NE(plain.str(), out.str());
}

// Only references to ASCII characters are decoded, by name or by number; zero, empty and
// overflowing numbers stay as written. Leaving "&amp=b" and "&ampb" alone matters for addresses,
// where such text may be a query parameter whose name merely starts with amp. The semicolon is
// optional for old names such as amp and for numbers, but not for sol.
TEST(CharacterReferences, DecodedAsInAnAttributeValue) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"gen.php?a=1&amp;b=2", "gen.php?a=1&b=2"},
        {"a&#38;b&#x26;c&#X26;d", "a&b&c&d"},
        {"a&#38b", "a&b"},
        {"a&AMP;b&lt;c&gt;d&quot;e&apos;f", "a&b<c>d\"e'f"},
        {"x&sol;y&colon;z&quest;w&equals;v&num;u", "x/y:z?w=v#u"},
        // A legacy name without ';': decoded unless '=' or a letter or digit follows.
        {"a&amp-b", "a&-b"},
        {"a&amp=b", "a&amp=b"},
        {"a&ampb", "a&ampb"},
        {"a&amp", "a&"},
        // Not references, or characters above the ASCII range: as written.
        {"a&b=2", "a&b=2"},
        {"a&copy;b", "a&copy;b"},
        {"&#233;&#xE9;&#0;&#;&#x;", "&#233;&#xE9;&#0;&#;&#x;"},
        {"&sol", "&sol"},
        {"&#99999999999999999999;", "&#99999999999999999999;"},
        {"&", "&"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeCharacterReferences(c.in), c.out) << c.in;
}

// Callers work with the decoded address, since that is what a request needs, and never have to
// know how the page spelled its ampersands.
TEST(CharacterReferences, AddressAttributesReadDecodedAndWrittenInThePagesSpelling) {
    StringBuffer v;
    getAddressAttribute("<img src=\"a.php?x=1&amp;y=2\">", "src", v);
    EXPECT_EQ(v.str(), "a.php?x=1&y=2");

    StringBuffer tag("<img src=\"a.php?x=1&amp;y=2\">");
    // The new address is passed in decoded. The old value wrote "&amp;", so the writer encodes the
    // ampersand again and the page keeps one spelling.
    ASSERT_TRUE(replaceAddressAttribute(tag, "src", "http://h/a.php?x=1&y=2"));
    EXPECT_EQ(tag.str(), "<img src=\"http://h/a.php?x=1&amp;y=2\">");

    StringBuffer bare("<img src=\"a.php?x=1&y=2\">");
    // Here the old value has a bare '&', so the new one is written bare too; encoding it would
    // change the style of a page that does not use references.
    ASSERT_TRUE(replaceAddressAttribute(bare, "src", "http://h/a.php?x=1&y=2"));
    EXPECT_EQ(bare.str(), "<img src=\"http://h/a.php?x=1&y=2\">");
}
