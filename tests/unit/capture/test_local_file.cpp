// The local page entry: server-side includes, UTF-16 pages, the folder a page's and
// a frame's relative references are read from, and what the log says.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "capture/ContentId.h"
#include "capture/Mhtml.h"
#include "log/Logger.h"
#include "base/StringBuffer.h"
#include "base/XString.h"

namespace {

// Gives each test its own temporary folder, so file names can repeat between tests. Paths handed
// to the helpers are relative to that folder.
class LocalPage : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/webkeep_local_XXXXXX";
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to
        // write files with an empty folder name.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    void write(const std::string& rel, const std::string& bytes) {
        // Parent folders are created on demand. The double quotes around the dirname result keep a
        // folder name with a space, such as "odd+dir x", as one argument.
        if (rel.find('/') != std::string::npos)
            std::system(("mkdir -p \"$(dirname '" + dir + "/" + rel + "')\"").c_str());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and is complete before the converter opens it.
        std::ofstream(dir + "/" + rel, std::ios::binary) << bytes;
    }
    bool exists(const std::string& rel) { return std::ifstream(dir + "/" + rel).good(); }
    std::string dir;
};

std::string logText(Logger& log) {
    StringBuffer sb;
    log.getLogText(sb);
    return sb.str();
}

// True when the texts occur in this order.
bool inOrder(const std::string& text, const std::vector<std::string>& items) {
    // Each search starts where the previous match ended, so matches can't overlap and a text
    // listed twice must occur twice. Other text may stand between them.
    size_t at = 0;
    for (const std::string& s : items) {
        size_t p = text.find(s, at);
        if (p == std::string::npos) return false;
        at = p + s.size();
    }
    return true;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Decodes the quoted-printable bodies of an MHT text well enough to look at them.
std::string qpDecode(const std::string& s) {
    std::string out;
    // Runs over headers and base64 parts as well as quoted-printable ones. A base64 body ending in
    // "=" before a line break loses that sign, because the two look like a soft line break, so
    // base64 has to be compared in the raw text.
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '=' && i + 2 < s.size() && s[i + 1] == '\r' && s[i + 2] == '\n') {
            // A soft line break yields no output; skipping two here plus the loop's own step
            // passes all three characters.
            i += 2;
        } else if (s[i] == '=' && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2])) {
            // For "=C3" the two digits parse as 195, which is stored as the single byte 0xC3.
            // Multi-byte UTF-8 characters come back one byte at a time.
            out.push_back(char(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            // An equals sign that starts neither a soft break nor a hex pair is kept as it is.
            out.push_back(s[i]);
        }
    }
    return out;
}

std::string utf16(const std::u16string& s, bool bigEndian) {
    // The byte order mark comes first and follows the chosen order. U+20AC then becomes 20 AC in
    // big-endian and AC 20 in little-endian form.
    std::string out = bigEndian ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
    for (char16_t c : s) {
        char hi = char(c >> 8), lo = char(c & 0xFF);
        if (bigEndian) {
            out.push_back(hi);
            out.push_back(lo);
        } else {
            out.push_back(lo);
            out.push_back(hi);
        }
    }
    return out;
}

std::string cwd() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

}  // namespace

TEST_F(LocalPage, IncludeDirectives) {
    write("a.txt", "[A]");
    write("b.txt", "[B<!--#include file=\"a.txt\" -->B]");
    // Nested includes are read from the page's folder, not the including file's.
    write("sub/n.txt", "[N<!--#include file=\"a.txt\" -->N]");
    // A decoy: if the directive in sub/n.txt were resolved against its own folder, the output
    // would contain "[wrong]".
    write("sub/a.txt", "[wrong]");
    write("self.txt", "[S<!--#include file=\"self.txt\" -->S]");
    write("ping.txt", "[P<!--#include file=\"pong.txt\" -->P]");
    write("pong.txt", "[Q<!--#include file=\"ping.txt\" -->Q]");
    write("u16.txt", utf16(u"[caf\u00e9]", false));
    write("bom8.txt", "\xEF\xBB\xBF[bom]");

    struct Case {
        std::string in;
        std::string out;
    };
    // A complete directive always disappears, whether or not it brings text in: a missing file, an
    // empty name or the virtual form leaves nothing behind. Without the closing "-->" it isn't a
    // directive, and the text stays untouched. For ping.txt, pong.txt is expanded inside it, but
    // the way back to ping.txt is dropped, which leaves [P[QQ]P]. Included files are brought to
    // UTF-8 without their byte order mark before they are inserted.
    const Case cases[] = {
        {"<p>no directive</p>", "<p>no directive</p>"},
        {"x<!--#include file=\"a.txt\" -->y", "x[A]y"},
        {"x<!--#INCLUDE file=\"a.txt\"-->y", "x[A]y"},
        {"x<!--#Include file='a.txt' -->y", "x[A]y"},
        {"x<!--#include   file = \"a.txt\"  -->y", "x[A]y"},
        {"1<!--#include file=\"a.txt\" -->2<!--#include file=\"a.txt\" -->3", "1[A]2[A]3"},
        {"x<!--#include file=\"b.txt\" -->y", "x[B[A]B]y"},
        {"x<!--#include file=\"sub/n.txt\" -->y", "x[N[A]N]y"},
        {"x<!--#include file=\"" + dir + "/a.txt\" -->y", "x[A]y"},
        {"x<!--#include file=\"missing.txt\" -->y", "xy"},
        {"x<!--#include virtual=\"a.txt\" -->y", "xy"},
        {"x<!--#include file=\"\" -->y", "xy"},
        {"x<!--#include file=\"a.txt\" >y<b>z", "x<!--#include file=\"a.txt\" >y<b>z"},
        {"x<!--#include file=\"a.txt\"", "x<!--#include file=\"a.txt\""},
        // A file that includes itself comes in once; the inner directive vanishes.
        {"x<!--#include file=\"self.txt\" -->y", "x[SS]y"},
        {"x<!--#include file=\"ping.txt\" -->y", "x[P[QQ]P]y"},
        {"x<!--#include file=\"u16.txt\" -->y", "x[caf\xC3\xA9]y"},
        {"x<!--#include file=\"bom8.txt\" -->y", "x[bom]y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        Logger log;
        StringBuffer text(c.in);
        XString baseDir(dir.c_str());
        Mhtml::processIncludes(text, baseDir, log);
        EXPECT_EQ(text.str(), c.out) << logText(log);
    }
}

TEST_F(LocalPage, IncludeLogLines) {
    write("a.txt", "[A]");
    Logger log;
    StringBuffer text("<!--#include file=\"a.txt\" --><!--#include file=\"gone.txt\" -->");
    XString baseDir(dir.c_str());
    Mhtml::processIncludes(text, baseDir, log);
    EXPECT_EQ(text.str(), "[A]");
    std::string t = logText(log);
    // The log shows the directive, the name and the joined path for each include in page order.
    // The second one fails only after the first has been inserted, so a failure doesn't undo
    // earlier work.
    EXPECT_TRUE(inOrder(t, {"processIncludes:", "ssinclude: <!--#include file=\"a.txt\" -->", "filename: a.txt",
                            "loadingIncludeFile: " + dir + "/a.txt",
                            "ssinclude: <!--#include file=\"gone.txt\" -->", "filename: gone.txt",
                            "loadingIncludeFile: " + dir + "/gone.txt", "Failed to open file"}))
        << t;
}

TEST_F(LocalPage, IncludeRecursionIsBounded) {
    // A chain of 40 files, each including the next: expanded to a bounded depth,
    // with a line saying why it stopped.
    for (int i = 0; i < 40; ++i)
        write("c" + std::to_string(i) + ".txt",
              "(" + std::to_string(i) + "<!--#include file=\"c" + std::to_string(i + 1) + ".txt\" -->)");
    Logger log;
    StringBuffer text("<!--#include file=\"c0.txt\" -->");
    XString baseDir(dir.c_str());
    Mhtml::processIncludes(text, baseDir, log);
    // These two checks leave the exact limit open: the first four levels must be expanded and the
    // fortieth file must not be reached.
    EXPECT_EQ(text.str().find("(39"), std::string::npos);
    EXPECT_NE(text.str().find("(0(1(2(3"), std::string::npos);
    EXPECT_NE(logText(log).find("Include files are nested too deeply"), std::string::npos);

    Logger log2;
    // The file refers to itself under another spelling. Comparing the names as plain text would
    // miss the match and let a second "S" in, so the single "S" shows that both spellings count as
    // one file.
    write("self.txt", "S<!--#include file=\"./self.txt\" -->");
    StringBuffer text2("<!--#include file=\"self.txt\" -->");
    Mhtml::processIncludes(text2, baseDir, log2);
    EXPECT_EQ(text2.str(), "S");
    EXPECT_NE(logText(log2).find("Include file is already being included"), std::string::npos);
}

TEST_F(LocalPage, ExecIsNeverRun) {
    const std::string marker = dir + "/ran";
    const std::string directive = "<!--#exec cmd=\"touch " + marker + "\" -->";
    // The second page adds an include of a missing file, so the directive is also checked while
    // includes are being replaced. That include vanishes, which is why both pages must end up
    // equal to the directive alone.
    for (const std::string& page : {directive, directive + "<!--#include file=\"none\" -->"}) {
        Logger log;
        StringBuffer text(page);
        XString baseDir(dir.c_str());
        Mhtml::processIncludes(text, baseDir, log);
        EXPECT_EQ(text.str(), directive);
        EXPECT_NE(logText(log).find("Server-side #exec directive ignored"), std::string::npos);
        // The command would have created this file, so its absence shows that nothing was
        // executed.
        EXPECT_FALSE(exists("ran"));
    }
}

TEST_F(LocalPage, BaseDirectoryOfThePath) {
    struct Case {
        std::string path;
        std::string baseDir;
    };
    // Surrounding white space is trimmed and backslashes become slashes before the folder is split
    // off. The folder has no trailing slash except for the root and for a bare file name, which
    // gives "./".
    const Case cases[] = {
        {dir + "/site/missing.html", dir + "/site"},
        {"  " + dir + "\\site\\missing.html\t\r\n", dir + "/site"},
        {"missing-page-here.html", "./"},
        {"rel/missing.html", "rel"},
        {"/missing-at-root.html", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Mhtml m;
        Logger log;
        StringBuffer out;
        // None of these pages exists, so the call fails, but the folder is logged before the file
        // is opened and can still be checked.
        EXPECT_FALSE(m.convertFileUtf8(c.path.c_str(), "", out, log));
        EXPECT_TRUE(out.isEmpty());
        std::string t = logText(log);
        // The line end after the folder pins the whole value; without it "rel" would also match a
        // longer name that starts the same way.
        EXPECT_TRUE(inOrder(t, {"convertFileUtf8:", "convertFileUtf8_2:", "filename: ", "baseDir: " + c.baseDir + "\r\n",
                                "baseUrl: ", "Failed to open file"}))
            << t;
    }
}

TEST_F(LocalPage, Utf16PagesBecomeUtf8) {
    // The page declares utf-16 in its own meta tag, which would be false once the text has been
    // converted.
    const std::u16string page =
        u"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-16\">"
        u"<title>caf\u00e9 \u20ac</title></head><body>\u65e5\u672c</body></html>";
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        write("u16.html", utf16(page, bigEndian));
        Mhtml m;
        Logger log;
        StringBuffer out;
        ASSERT_TRUE(m.convertFileUtf8((dir + "/u16.html").c_str(), "", out, log)) << logText(log);
        std::string body = qpDecode(out.str());
        // Looked for in the raw output, where quoted-printable writes the equals sign of the
        // page's meta tag as "=3D", so a match has to come from a part header.
        EXPECT_NE(out.str().find("charset=utf-8"), std::string::npos) << out.str();
        // The new tag sits directly after the head tag, and the check below that no "utf-16" is
        // left shows that the page's old declaration was removed.
        EXPECT_NE(body.find("<head><META http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\">"),
                  std::string::npos)
            << body;
        EXPECT_EQ(body.find("utf-16"), std::string::npos) << body;
        EXPECT_NE(body.find("<title>caf\xC3\xA9 \xE2\x82\xAC</title>"), std::string::npos) << body;
        EXPECT_NE(body.find("<body>\xE6\x97\xA5\xE6\x9C\xAC</body>"), std::string::npos) << body;
        // The byte order mark must be dropped and not carried over as its UTF-8 form EF BB BF.
        EXPECT_EQ(body.find("\xEF\xBB\xBF"), std::string::npos);
    }
}

TEST_F(LocalPage, Utf8MarkIsDroppedAndOwnMetaKept) {
    write("u8.html",
          "\xEF\xBB\xBF<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
          "<title>caf\xC3\xA9</title></head><body>x</body></html>");
    Mhtml m;
    Logger log;
    StringBuffer out;
    ASSERT_TRUE(m.convertFileUtf8((dir + "/u8.html").c_str(), "", out, log)) << logText(log);
    std::string body = qpDecode(out.str());
    EXPECT_EQ(body.find("\xEF\xBB\xBF"), std::string::npos);
    // Only the mark goes. The page's own tag already names the right charset, so it keeps its
    // lower-case name and its spacing, unlike the tag put into UTF-16 pages.
    EXPECT_NE(body.find("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("caf\xC3\xA9"), std::string::npos);
}

TEST_F(LocalPage, FramesReadTheirResourcesFromTheirOwnFolder) {
    // Frames in sub-folders, named relatively and absolutely, whose images are named
    // relative to the frame; the page's own image of the same name is another file,
    // and a folder name holds characters that local addresses escape.
    write("site/pic.gif", "GIF89a-page");
    write("site/sub/frame.html", "<html><head><title>f</title></head><body><img src=\"pic.gif\"></body></html>");
    write("site/sub/pic.gif", "GIF89a-frame");
    write("abs/frame2.html", "<html><head><title>g</title></head><body><img src=\"pic2.gif\"></body></html>");
    write("abs/pic2.gif", "GIF89a-abs");
    write("site/odd+dir x/frame3.html", "<html><head><title>h</title></head><body><img src=\"pic3.gif\"></body></html>");
    write("site/odd+dir x/pic3.gif", "GIF89a-odd");
    // A frame in the page's own folder names the page's image: stored once.
    write("site/same.html", "<html><head><title>s</title></head><body><img src=\"pic.gif\"></body></html>");
    // The last frame address is percent-encoded: %2B and %20 must be decoded to find the folder
    // "odd+dir x" on disk.
    write("site/page.html", "<html><head><title>p</title></head><body><img src=\"pic.gif\">"
                            "<iframe src=\"same.html\"></iframe>"
                            "<iframe src=\"sub/frame.html\"></iframe>"
                            "<iframe src=\"" + dir + "/abs/frame2.html\"></iframe>"
                            "<iframe src=\"odd%2Bdir%20x/frame3.html\"></iframe>"
                            "<!--#include file=\"part.inc\" --></body></html>");
    write("site/part.inc", "<p>included</p>");

    // Taken before the conversions so the end of each round can show that the process is still in
    // the same working directory.
    const std::string before = cwd();
    // The same page is named once with slashes and once with backslashes, and both must give the
    // same addresses and log lines.
    for (const std::string& path : {dir + "/site/page.html", dir + "\\site\\page.html"}) {
        SCOPED_TRACE(path);
        Mhtml m;
        Logger log;
        StringBuffer out;
        ASSERT_TRUE(m.convertFileUtf8(path.c_str(), "", out, log)) << logText(log);
        const std::string& mht = out.str();
        std::string t = logText(log);
        // base64 of the four bodies, each labelled with its file's absolute address
        // as a browser writes it, and found by its Content-ID.
        struct Part {
            std::string location;
            const char* base64;
        };
        // In the last address the space is escaped again as %20 while the plus stays as it is, so
        // it matches neither the reference in the page nor the name on disk.
        const Part parts[] = {
            {"file://" + dir + "/site/pic.gif", "R0lGODlhLXBhZ2U="},                 // GIF89a-page
            {"file://" + dir + "/site/sub/pic.gif", "R0lGODlhLWZyYW1l"},             // GIF89a-frame
            {"file://" + dir + "/abs/pic2.gif", "R0lGODlhLWFicw=="},                 // GIF89a-abs
            {"file://" + dir + "/site/odd+dir%20x/pic3.gif", "R0lGODlhLW9kZA=="},    // GIF89a-odd
        };
        std::string text = qpDecode(mht);
        for (const Part& p : parts) {
            // The line break after the address stops a match on a longer path, and the Content-ID
            // header must follow at once.
            const std::string label = "Content-Location: " + p.location + "\r\nContent-ID: <";
            size_t at = mht.find(label);
            ASSERT_NE(at, std::string::npos) << p.location << "\n" << mht;
            // Stored once, though the page and a frame in its folder both name it.
            EXPECT_EQ(mht.find(label, at + 1), std::string::npos) << p.location;
            const std::string cid = mht.substr(at + label.size(), kContentIdLength);
            // The closing bracket followed by a blank line means that the id has the expected
            // length and is the last header of the part.
            EXPECT_EQ(mht.compare(at + label.size() + cid.size(), 5, ">\r\n\r\n"), 0) << p.location;
            // Compared in the raw output, starting four characters after the start of the blank
            // line, where the body begins. Only as many characters as the expected text has are
            // compared.
            EXPECT_EQ(mht.compare(mht.find("\r\n\r\n", at) + 4, std::string(p.base64).size(), p.base64), 0)
                << p.location;
            // The document that names the image finds it by its Content-ID.
            EXPECT_NE(text.find("<img src=\"cid:" + cid + "\">"), std::string::npos) << cid << "\n" << text;
        }
        EXPECT_NE(text.find("Content-Location: file://" + dir + "/site/page.html\r\n"), std::string::npos);
        // A file address left in a src attribute would tie the archive to this machine's folders.
        EXPECT_EQ(text.find("src=\"file:"), std::string::npos) << text;
        EXPECT_NE(text.find("<p>included</p>"), std::string::npos);
        // The page's own image is logged under loadingFile1 and the frames' images under
        // loadingFile2. The log names the decoded path with its space, as opened on disk, not the
        // escaped address.
        EXPECT_TRUE(inOrder(t, {"loadingFile1: " + dir + "/site/pic.gif",
                                "loadingFile2: " + dir + "/site/sub/pic.gif",
                                "loadingFile2: " + dir + "/abs/pic2.gif",
                                "loadingFile2: " + dir + "/site/odd+dir x/pic3.gif"}))
            << t;
        EXPECT_EQ(t.find("Failed"), std::string::npos) << t;
        EXPECT_EQ(cwd(), before);
    }
}

TEST(LocalDocumentFolder, AddressForms) {
    struct Case {
        const char* url;
        bool ok;
        const char* folder;
    };
    // Here the folder keeps its trailing slash, and a host of localhost is dropped. Backslashes
    // turn into slashes before percent-decoding, so a raw one separates folders while %5C becomes
    // a backslash inside a folder name. A plus is never read as a space. An http or https address,
    // or a name without a folder, is refused.
    const Case cases[] = {
        {"/a/b/frame.html", true, "/a/b/"},
        {"sub/frame.html", true, "sub/"},
        {"sub\\in\\frame.html", true, "sub/in/"},
        {"file:///a/b/frame.html", true, "/a/b/"},
        {"FILE://localhost/a/frame.html", true, "/a/"},
        {"file:/a/frame.html", true, "/a/"},
        {"/a/my%20dir/frame.html", true, "/a/my dir/"},
        {"/a/b+c%5Cd/frame.html", true, "/a/b+c\\d/"},
        {"/frame.html", true, "/"},
        {"frame.html", false, ""},
        {"http://host/a/frame.html", false, ""},
        {"HTTPS://host/a/frame.html", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // Filled beforehand because a refused address must also empty the result, so a caller
        // can't go on with an old folder.
        XString folder("stale");
        EXPECT_EQ(Mhtml::localDocumentFolder(c.url, folder), c.ok);
        EXPECT_EQ(std::string(folder.getUtf8()), c.folder);
    }
}
