// Unpacking whole archives from disk: our own form, archives written by other
// programs (made by tests/support/mht_samples.py with python's email package) and
// hostile ones.
#include <cctype>
#include <gtest/gtest.h>

#include "log/LogBase.h"
#include "base/StringBuffer.h"
#include "base/XString.h"
#include "unpack/MhtUnpack.h"
#include "unpack/ReferenceRewriter.h"
#include "RecordingLog.h"
#include "mht_samples.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The file is read in binary mode, so CR LF pairs and NUL bytes come back as they lie on disk. A
// file that cannot be opened gives an empty string, not an error: a comparison with non-empty text
// therefore also proves that the file exists, while one with an empty string would not.
std::string readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
// An existing file is cut to nothing and rewritten, so one test can put several archives in place
// one after another. Folders are not created and a failed write is not reported; the caller makes
// the folder first.
void writeFile(const fs::path& p, const std::string& s) {
    std::ofstream f(p, std::ios::binary);
    f << s;
}
// Encodes to padded base64 on a single line, without line breaks. The 43 bytes of kGif make 14
// full groups and one byte over, thus 14 * 4 + 4 = 60 characters ending in "==". Empty input gives
// an empty string.
std::string b64(const std::string& in) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // The test is written as i + 2 < size because size() - 2 would wrap around for inputs shorter
    // than two bytes. After the loop i stands at the first byte not yet encoded, with zero, one or
    // two bytes left.
    for (; i + 2 < in.size(); i += 3) {
        // The casts matter where char is signed: a byte of 0x80 or more would turn negative, fill
        // the upper bits of v and send t[v >> 18] outside the table. With them v has 24 bits at
        // most, so v >> 18 is at most 63 and needs no mask.
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += t[v >> 18]; out += t[(v >> 12) & 63]; out += t[(v >> 6) & 63]; out += t[v & 63];
    }
    // One byte left: its 8 bits fill one character and two bits of the next, the rest of which are
    // zero, and two '=' complete the group of four.
    if (i + 1 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        out += t[v >> 18]; out += t[(v >> 12) & 63]; out += "==";
    } else if (i + 2 == in.size()) {
        // Two bytes left: 16 bits spread over three characters as 6 + 6 + 4, the last one padded
        // with two zero bits, and one '=' completes the group.
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += t[v >> 18]; out += t[(v >> 12) & 63]; out += t[(v >> 6) & 63]; out += "=";
    }
    return out;
}

// The length is given because the data holds NUL bytes, at the first of which a plain literal
// would end. The literal is broken before "D" since D is a hexadecimal digit: written together,
// "\x02D" would be read as one escape and a byte would be lost. Whoever edits the bytes must
// adjust the 43.
const std::string kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                       "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02" "D\x01\x00;", 43);

// One part of a hand-made archive.
struct Part {
    std::string headers;  // CR LF separated, without the final empty line
    // Copied into the archive as it is, so it must already be in the transfer encoding that the
    // headers name (see b64), and it must not contain the boundary line.
    std::string body;
};
// Builds a multipart/related message with the parts in the given order; the tests put the page
// first. Extra root headers come without a closing line end, which is added here. The eol argument
// applies to the lines made here, while line ends inside a part's headers or body stay as the
// caller wrote them.
std::string makeArchive(const std::string& rootHeaders, const std::vector<Part>& parts, const char* eol = "\r\n") {
    std::string b = "----=_Part_boundary_1";
    std::string out = (rootHeaders.empty() ? std::string() : rootHeaders + eol) + "Content-Type: multipart/related; boundary=\"" + b + "\"" + eol + eol;
    // A part without headers still gets the empty line that ends a header block, so its body is
    // not read as headers. The line end after the body belongs to the next delimiter in MIME,
    // which is why a body "A" is expected back as exactly "A", with no CR LF after it.
    for (auto& p : parts)
        out += "--" + b + eol + (p.headers.empty() ? std::string() : p.headers + eol) + eol + p.body + eol;
    out += "--" + b + "--" + eol;
    return out;
}

// Gives each test a temporary folder of its own: the archive goes to "in", the result to "out".
// The helpers first put an archive in place, then unpack it, then look at what lies on disk. The
// log gathers the lines of each unpacking made with it during a test, so a test that loops over
// cases and asks what was logged has to reset it.
class UnpackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal. A failure here is fatal, and googletest then skips the
        // test body.
        char tmpl[] = "/tmp/webkeep_unpack_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        fs::create_directory(root / "in");
        // The output folder is named but not created, so tests that do not create it themselves
        // also prove that the unpacker makes it.
        out = root / "out";
    }
    // Symbolic links are removed as links and not followed, so cleaning up after the link test
    // touches nothing beyond the temporary folder.
    void TearDown() override { fs::remove_all(root); }

    // Replaces the archive of an earlier call in the same test, but leaves the earlier output in
    // place. Tests that loop over cases delete the output folder first, so that no old file can
    // satisfy a check.
    bool unpack(const std::string& archive, const char* parts = "html_parts", const char* html = "default.html") {
        writeFile(root / "in" / "archive.mht", archive);
        return unpackFile(parts, html);
    }
    // Unpacks whatever lies at in/archive.mht: a written archive, a sample or a link. Mind the
    // order of arguments: the parts folder comes first here, because tests vary it more, whereas
    // unpackMhtFile takes the HTML name before the parts folder.
    bool unpackFile(const char* parts = "html_parts", const char* html = "default.html") {
        return unpackMhtFile((root / "in" / "archive.mht").c_str(), out.c_str(), html, parts, true, log);
    }
    // The archive unpacked under the default names, logging to `to`.
    bool unpackLoggingTo(const std::string& archive, bool verbose, LogBase& to) {
        writeFile(root / "in" / "archive.mht", archive);
        // The verbose argument and the log's own m_verboseLogging are separate switches. The test
        // of the verbose lines sets both, the tests of the short transcripts leave both alone.
        return unpackMhtFile((root / "in" / "archive.mht").c_str(), out.c_str(), "default.html", "html_parts",
                             verbose, to);
    }
    // Puts the sample archive of the kind in place; its manifest lines come back as
    // (name, bytes).
    std::vector<std::pair<std::string, std::string>> makeSample(const char* kind) {
        const mhtsamples::Sample& s = mhtsamples::get(kind);
        // EXPECT is used because the ASSERT macros return without a value and do not compile in a
        // function that returns one. With a missing sample an empty archive is written, and the
        // caller's own ASSERT on the unpacking then stops the test.
        EXPECT_FALSE(s.archive.empty()) << "no sample " << kind;
        writeFile(root / "in" / "archive.mht", s.archive);
        return s.manifest;
    }
    // Every file under the root other than the archive.
    std::vector<fs::path> producedFiles() {
        // Folders are left out, and so is anything directly inside "in". Files at any other depth
        // are listed, also those beside or above the output folder but still under the root, which
        // is where a name with ".." would first lead.
        std::vector<fs::path> v;
        for (auto& e : fs::recursive_directory_iterator(root))
            if (!e.is_directory() && e.path().parent_path() != root / "in") v.push_back(e.path());
        return v;
    }
    // Checks that each manifest body is exactly one distinct produced part file, named
    // as expected where the manifest names it, and that the HTML holds the "html" texts.
    void checkManifest(const std::vector<std::pair<std::string, std::string>>& m, const fs::path& partsDir) {
        // File contents are keyed by path and read once, from the top level of the parts folder. A
        // file that no manifest line claims is not reported here; a test that cares has to count
        // the files itself, as the one for hostile names does.
        std::map<fs::path, std::string> files;
        for (auto& e : fs::directory_iterator(partsDir))
            if (e.is_regular_file()) files[e.path()] = readFile(e.path());
        // Paths already claimed. With it, two manifest lines with equal bytes need two separate
        // files, and one file cannot stand for both.
        std::set<fs::path> used;
        std::string html = readFile(out / "default.html");
        // The name of a line selects the check: "html" is a text the page must contain, "*" a body
        // whose file name is left open, and anything else the exact name of a file in the parts
        // folder.
        for (auto& [name, bytes] : m) {
            if (name == "html") {
                EXPECT_NE(html.find(bytes), std::string::npos) << "HTML lacks " << bytes;
                continue;
            }
            if (name != "*") {
                fs::path p = partsDir / name;
                // An ASSERT in a helper leaves the helper but not the calling test: the remaining
                // manifest lines go unchecked, while the test runs on and is marked as failed.
                ASSERT_TRUE(fs::exists(p)) << p;
                EXPECT_EQ(files[p], bytes) << p;
                // Fails when an earlier line has claimed the file. As a "*" line takes the first
                // unclaimed file with its bytes, named lines should stand before "*" lines that
                // have the same body.
                EXPECT_TRUE(used.insert(p).second) << p;
                continue;
            }
            // Files are tried in path order, the order of the map. The first one with the right
            // bytes that is still unclaimed is taken, so equal bodies pair off one by one.
            bool found = false;
            for (auto& [p, b] : files)
                if (b == bytes && !used.count(p)) {
                    used.insert(p);
                    found = true;
                    break;
                }
            EXPECT_TRUE(found) << "no file holds part bytes of size " << bytes.size();
        }
    }
    // Every produced file lies in the unpack folder or the parts folder.
    void checkNothingOutside(const fs::path& partsDir) {
        // The parent paths are compared as text, not resolved, so the parts folder has to be given
        // in the spelling that the directory walk yields, such as out / "html_parts". A file in a
        // subfolder of the parts folder counts as stray too.
        for (auto& p : producedFiles()) {
            EXPECT_TRUE(p.parent_path() == out || p.parent_path() == partsDir) << "stray file " << p;
        }
    }

    fs::path root, out;
    RecordingLog log;
};

TEST_F(UnpackTest, OwnArchiveByLocationAndCid) {
    std::string html =
        "<html><head><title>t</title></head><body>\n"
        "<img src=\"http://site.test/pics/a.gif\"><img SRC=\"pics/a.gif\">\n"
        "<td background=\"/pics/a.gif\"><img src=\"cid:CID-1\"> <a href=\"http://site.test/pics/a.gif\">x</a>\n"
        "<img src=\"http://site.test/pics/b c.gif\"><img src='http://site.test/pics/a.gif'>\n"
        "</body></html>";
    // Six bytes with NULs at both ends and a CR LF inside: a text conversion, or a string cut at a
    // NUL, would change them.
    std::string bin("\x00\x01\x02\r\n\x00", 6);
    std::vector<Part> parts = {
        {"Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n"
         "Content-Location: http://site.test/index.html", html},
        {"Content-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Location: http://site.test/pics/a.gif", b64(kGif)},
        {"Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <CID-1>", b64(bin)},
        {"Content-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Location: http://site.test/pics/b%20c.gif", b64(kGif + "2")},
    };
    // The counter runs on through the life of the process, so the number depends on the tests that
    // ran before. It has to be read before unpacking; afterwards it already stands past the name
    // given to the part.
    int gen = unpackutil::contentNameCounter();
    ASSERT_TRUE(unpack(makeArchive("MIME-Version: 1.0", parts)));
    std::string out_html = readFile(out / "default.html");
    // A part with neither name nor location gets a generated name whose extension here is the
    // subtype of its Content-Type, application/octet-stream.
    std::string genName = "ziZuridev_" + std::to_string(gen) + ".octet-stream";

    EXPECT_EQ(readFile(out / "html_parts" / "a.gif"), kGif);
    EXPECT_EQ(readFile(out / "html_parts" / genName), bin);
    EXPECT_EQ(readFile(out / "html_parts" / "b%20c.gif"), kGif + "2");

    EXPECT_NE(out_html.find("<img src=\"html_parts/a.gif\"><img src=\"html_parts/a.gif\">"), std::string::npos) << out_html;
    EXPECT_NE(out_html.find("<td background=\"html_parts/a.gif\">"), std::string::npos) << out_html;
    EXPECT_NE(out_html.find("<img src=\"html_parts/" + genName + "\">"), std::string::npos) << out_html;
    EXPECT_NE(out_html.find("<a href=\"html_parts/a.gif\">"), std::string::npos) << out_html;
    // The file is named b%20c.gif, so the reference escapes its '%'.
    EXPECT_NE(out_html.find("src=\"html_parts/b%2520c.gif\""), std::string::npos) << out_html;
    // Single-quoted references are matched and keep their quotes.
    EXPECT_NE(out_html.find("src='html_parts/a.gif'"), std::string::npos) << out_html;
    // UTF-8 declaration added, CR LF line ends only.
    EXPECT_NE(out_html.find("<head><META http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\">"),
              std::string::npos);
    // The page above was written with bare LF, so this shows a conversion and not merely that line
    // ends were kept. The test i > 0 comes first so that an LF at the very start fails instead of
    // reading before the string.
    for (size_t i = 0; i < out_html.size(); ++i) {
        if (out_html[i] == '\n') {
            ASSERT_TRUE(i > 0 && out_html[i - 1] == '\r');
        }
    }

    // The page itself is counted: one HTML part and three resources make 4.
    EXPECT_TRUE(log.has(log.data, "numRelatedParts=4"));
    // The page's address cut after its last slash, the folder against which its relative
    // references are resolved.
    EXPECT_TRUE(log.has(log.data, "htmlOriginalDir1=http://site.test/"));
    EXPECT_TRUE(log.has(log.data, "writingFilePath3="));
    EXPECT_TRUE(log.has(log.data, "writingFilePath4="));
    EXPECT_TRUE(log.errors.empty());
    checkNothingOutside(out / "html_parts");
}

// A browser records the address it asked for; the page's text keeps the character
// references it was written with.
TEST_F(UnpackTest, ReferencesWithCharacterReferencesMatchTheirAddress) {
    // The three references spell the same '&' as a named, a decimal and a hexadecimal character
    // reference. Each has to be decoded before it is compared with the plain '&' in the part's
    // location.
    std::string html =
        "<html><head><title>t</title></head><body>\n"
        "<img src=\"http://site.test/gen.php?a=1&amp;b=2\"><img src=\"http://site.test/gen.php?a=1&#38;b=2\">\n"
        "<a href=\"http://site.test/gen.php?a=1&#x26;b=2\">x</a>\n"
        "</body></html>";
    std::vector<Part> parts = {
        {"Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n"
         "Content-Location: http://site.test/index.html", html},
        {"Content-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Location: http://site.test/gen.php?a=1&b=2", b64(kGif)},
    };
    ASSERT_TRUE(unpack(makeArchive("MIME-Version: 1.0", parts)));
    std::string out_html = readFile(out / "default.html");
    std::string name;
    // The archive has one resource, so the loop ends with the name of that one file. The name is
    // taken from disk because this test is about matching the reference, not about how a location
    // with a query is turned into a file name.
    for (const auto& e : fs::directory_iterator(out / "html_parts")) name = e.path().filename().string();
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(readFile(out / "html_parts" / name), kGif);
    // The expected reference is built with the encoder that the unpacker's own module offers, so
    // the check holds whatever characters the name contains.
    const std::string ref = "\"html_parts/" + unpackrefs::encodeReference(name) + "\"";
    EXPECT_NE(out_html.find("<img src=" + ref + "><img src=" + ref + ">"), std::string::npos) << out_html;
    EXPECT_NE(out_html.find("<a href=" + ref + ">"), std::string::npos) << out_html;
}

// The page is not the first leaf of this archive but lies in a nested alternative, so the test
// covers finding it as well as decoding it. The manifest covers the resource bytes, the checks
// below the page.
TEST_F(UnpackTest, ForeignArchiveFromEmailPackage) {
    auto m = makeSample("foreign");
    ASSERT_TRUE(unpackFile());
    checkManifest(m, out / "html_parts");
    checkNothingOutside(out / "html_parts");
    std::string html = readFile(out / "default.html");
    // The HTML came from inside the nested alternative, converted from iso-8859-1.
    EXPECT_NE(html.find("src=\"html_parts/logo.gif\""), std::string::npos) << html;
    EXPECT_NE(html.find("Caf\xc3\xa9"), std::string::npos);
    // The cid reference points at the part's generated file.
    size_t p = html.find("src=\"html_parts/ziZuridev_");
    ASSERT_NE(p, std::string::npos) << html;
    // Skips the five characters of src=" and takes everything up to the closing quote, so
    // "html_parts/ziZuridev_7.gif" would come out of an attribute with that value. It is relative
    // to the HTML file and can be joined to the output folder directly.
    std::string ref = html.substr(p + 5, html.find('"', p + 5) - p - 5);
    EXPECT_TRUE(fs::exists(out / ref)) << ref;
}

// In this mode locations are replaced as plain text wherever they occur, not just in attributes,
// which is why a link's visible text changes along with its address.
TEST_F(UnpackTest, InternetExplorerArchive) {
    auto m = makeSample("ie");
    ASSERT_TRUE(unpackFile());
    checkManifest(m, out / "html_parts");
    std::string html = readFile(out / "default.html");
    // A base tag left in place would make the browser look for html_parts/a.gif on the original
    // site instead of beside the HTML file.
    EXPECT_EQ(html.find("<base"), std::string::npos) << html;
    EXPECT_NE(html.find("<img src=\"html_parts/a.gif\"><img src=\"html_parts/b.png\">"), std::string::npos) << html;
    // Replaced wherever it stands, also as link text.
    EXPECT_NE(html.find(">html_parts/a.gif</a>"), std::string::npos) << html;
    // This line proves that the Internet Explorer path ran. The hand-made archives of the other
    // tests choose it through a From header at the root that names the program.
    EXPECT_TRUE(log.has(log.infos, "Unpacking MHT created by IE"));
    EXPECT_TRUE(log.has(log.data, "filenameMapping=a.gif --> http://ie.test/dir/a.gif"));
    EXPECT_TRUE(log.has(log.data, "writingFilePath2="));
    checkNothingOutside(out / "html_parts");
}

// Frame documents at any depth get their references pointed at the part files, relative
// to the parts folder in which they lie, in both modes.
TEST_F(UnpackTest, FrameDocumentsPointAtThePartFiles) {
    // The page is a frameset without a body. It refers to two frames, one of which holds a further
    // frame, so documents two levels below the page are covered.
    const std::string top =
        "<html><head></head><frameset><frame src=\"http://f.test/left.html\">"
        "<frame src=\"http://f.test/sub/right.html\"></frameset></html>";
    // Double-quoted, single-quoted and unquoted values side by side; each is expected back in the
    // quoting it had.
    const std::string left = "<html><head></head><body><img src=\"http://f.test/a.gif\"><img src='cid:c1'>"
                             "<img src=http://f.test/sub/b.gif></body></html>";
    // Relative to its own folder: b.gif is http://f.test/sub/b.gif, not the page's.
    const std::string right = "<html><head></head><body><img src=\"b.gif\"><img src=\"http://f.test/a.gif\">"
                              "<iframe src=\"http://f.test/sub/deep.html\"></iframe></body></html>";
    const std::string deep = "<html><head></head><body><img src=\"/a.gif\"></body></html>";
    // One run for each way of rewriting. A null rightBody marks the standard mode and also selects
    // the relative form of the deep frame; the other run uses absolute addresses, since that mode
    // replaces locations as they are written.
    struct Mode {
        const char* what;
        const char* rootHeaders;
        const char* rightBody;  // IE archives name parts by their location as written
    } modes[] = {
        {"standard", "", nullptr},
        {"ie", "From: <Saved by Microsoft Internet Explorer 11>",
         "<html><head></head><body><img src=\"http://f.test/sub/b.gif\"><img src=\"http://f.test/a.gif\">"
         "<iframe src=\"http://f.test/sub/deep.html\"></iframe></body></html>"},
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.what);
        // Without this, files left by the standard run could satisfy the checks of the second.
        fs::remove_all(out);
        std::vector<Part> parts = {
            {"Content-Type: text/html\r\nContent-Location: http://f.test/index.html", top},
            {"Content-Type: text/html\r\nContent-Location: http://f.test/left.html", left},
            {"Content-Type: text/html\r\nContent-Location: http://f.test/sub/right.html",
             mode.rightBody ? mode.rightBody : right},
            {"Content-Type: text/html\r\nContent-Location: http://f.test/sub/deep.html",
             std::string(mode.rightBody ? "<html><body><img src=\"http://f.test/a.gif\"></body></html>" : deep)},
            {"Content-Type: image/gif\r\nContent-Location: http://f.test/a.gif\r\nContent-ID: <c1>", "A"},
            {"Content-Type: image/gif\r\nContent-Location: http://f.test/sub/b.gif", "B"},
        };
        ASSERT_TRUE(unpack(makeArchive(mode.rootHeaders, parts)));
        std::string html = readFile(out / "default.html");
        // The page lies beside the parts folder, so its references carry the folder name. The
        // frames lie inside it, so theirs are bare file names: "html_parts/a.gif" in a frame would
        // point to html_parts/html_parts/a.gif.
        EXPECT_NE(html.find("<frame src=\"html_parts/left.html\"><frame src=\"html_parts/right.html\">"),
                  std::string::npos) << html;
        // A frameset page must not have a body element added, since a browser ignores a frameset
        // that follows a body.
        EXPECT_EQ(html.find("<body"), std::string::npos) << html;
        std::string l = readFile(out / "html_parts" / "left.html");
        std::string r = readFile(out / "html_parts" / "right.html");
        std::string d = readFile(out / "html_parts" / "deep.html");
        if (!mode.rightBody) {
            EXPECT_NE(l.find("<img src=\"a.gif\"><img src='a.gif'><img src=b.gif>"), std::string::npos) << l;
            EXPECT_NE(r.find("<img src=\"b.gif\"><img src=\"a.gif\"><iframe src=\"deep.html\">"), std::string::npos)
                << r;
        } else {
            // The cid reference stays as written in this mode, though a part has that Content-ID;
            // the references by location are replaced.
            EXPECT_NE(l.find("<img src=\"a.gif\"><img src='cid:c1'><img src=b.gif>"), std::string::npos) << l;
            EXPECT_NE(r.find("<img src=\"b.gif\"><img src=\"a.gif\"><iframe src=\"deep.html\">"), std::string::npos)
                << r;
        }
        EXPECT_NE(d.find("<img src=\"a.gif\">"), std::string::npos) << d;
        EXPECT_EQ(readFile(out / "html_parts" / "a.gif"), "A");
        EXPECT_EQ(readFile(out / "html_parts" / "b.gif"), "B");
    }
}

// The archive is read through an open that refuses a symbolic link: a link put in
// its place would have another file of the user's unpacked.
TEST_F(UnpackTest, ArchiveThatIsALinkIsNotRead) {
    std::vector<Part> parts = {{"Content-Type: text/html", "<html><body>secret</body></html>"}};
    // The link's target is a complete archive that would unpack if it were read, so the refusal
    // can only come from the link itself.
    writeFile(root / "in" / "real.mht", makeArchive("", parts));
    fs::create_symlink(root / "in" / "real.mht", root / "in" / "archive.mht");
    EXPECT_FALSE(unpackFile());
    EXPECT_TRUE(log.has(log.errors, "The archive is a symbolic link; it is not read."));
    EXPECT_FALSE(fs::exists(out / "default.html"));
}

// Parts named like the archive being unpacked, the HTML file or a dot-file get other
// names; an ordinary file of the same name is replaced.
TEST_F(UnpackTest, ArchiveHtmlAndDotFilesAreNeverReplaced) {
    // The output folder is filled beforehand: ".profile" stands for a file that must survive,
    // "notes.txt" for one that may be overwritten. The four parts then ask for the name of the
    // archive, of the HTML file, of the dot-file and of the ordinary file.
    fs::create_directories(out);
    writeFile(out / ".profile", "mine");
    writeFile(out / "notes.txt", "old");
    std::vector<Part> parts = {
        {"Content-Type: text/html", "<html><body><img src=\"cid:1\"><img src=\"cid:2\"><img src=\"cid:3\">"
                                    "<img src=\"cid:4\"></body></html>"},
        {"Content-Type: image/gif; name=\"archive.mht\"\r\nContent-ID: <1>", "P1"},
        {"Content-Type: image/gif; name=\"default.html\"\r\nContent-ID: <2>", "P2"},
        {"Content-Type: image/gif; name=\".profile\"\r\nContent-ID: <3>", "P3"},
        {"Content-Type: image/gif; name=\"notes.txt\"\r\nContent-ID: <4>", "P4"},
    };
    const std::string archive = makeArchive("", parts);
    // The archive lies in the folder the parts go to.
    writeFile(out / "archive.mht", archive);
    // With "." as parts folder the archive, the HTML file and the parts share one folder, so each
    // name asked for really collides.
    ASSERT_TRUE(unpackMhtFile((out / "archive.mht").c_str(), out.c_str(), "default.html", ".", false, log));
    // Compared byte for byte: the archive must still be whole after its own unpacking.
    EXPECT_EQ(readFile(out / "archive.mht"), archive);
    EXPECT_EQ(readFile(out / ".profile"), "mine");
    EXPECT_EQ(readFile(out / "notes.txt"), "P4");
    // The dot-file name is not refused but given an underscore in front, so the part's bytes are
    // still written.
    EXPECT_EQ(readFile(out / "_.profile"), "P3");
    std::string html = readFile(out / "default.html");
    // This also shows that the part asking for "default.html" did not end up in the page's place,
    // since its body "P2" holds no such tag.
    EXPECT_NE(html.find("<img src=\"./notes.txt\">"), std::string::npos) << html;
    EXPECT_TRUE(
        log.has(log.infos, "Part file name is that of the archive being unpacked; the part gets another name."));
    // The HTML file is never written over the archive either.
    EXPECT_FALSE(unpackMhtFile((out / "archive.mht").c_str(), out.c_str(), "archive.mht", "p", false, log));
    // The call above names the archive as the HTML file. It must fail as a whole and leave the
    // archive as it was, which the next check confirms.
    EXPECT_TRUE(log.has(log.errors, "The HTML file would replace the archive being unpacked; not written."));
    EXPECT_EQ(readFile(out / "archive.mht"), archive);
}

// An IE-style location of one letter for a part with a long name: the page may grow
// by its own size and a little more, not by the name at every letter.
TEST_F(UnpackTest, IeReplacementsGrowThePageBoundedly) {
    // The location is the single letter "a" and the page holds two million of them. The file name
    // has 240 + 4 = 244 characters, so replacing every letter would make 2 MiB * 244 = 488 MiB of
    // text.
    const std::string page = "<html><head></head><body>" + std::string(size_t(2) << 20, 'a') + "</body></html>";
    std::vector<Part> parts = {
        {"Content-Type: text/html", page},
        {"Content-Type: image/gif; name=\"" + std::string(240, 'n') + ".gif\"\r\nContent-Location: a", "G"},
    };
    ASSERT_TRUE(unpack(makeArchive("From: <Saved by Microsoft Internet Explorer 11>", parts)));
    // The bound is twice the page plus 2 MiB. The page has 2,097,191 bytes, so the file may reach
    // 6,291,534. The unpacking still succeeds, and the references left alone are reported as an
    // error line.
    EXPECT_LE(fs::file_size(out / "default.html"), 2 * page.size() + (size_t(2) << 20));
    EXPECT_TRUE(log.has(log.errors,
                        "References left as they were: rewriting them would have grown the HTML beyond its bound."));
}

TEST_F(UnpackTest, HostileNamesStayInside) {
    // /tmp is shared with everything else on the machine. A file that was there before says
    // nothing about the unpacker, so the check further down is made only when the path was free at
    // the start.
    bool absExisted = fs::exists("/tmp/abs");
    auto m = makeSample("hostile");
    ASSERT_TRUE(unpackFile());
    checkManifest(m, out / "html_parts");
    checkNothingOutside(out / "html_parts");
    if (!absExisted) {
        EXPECT_FALSE(fs::exists("/tmp/abs"));
    }
    // A direct test for existence also finds a folder of that name, which the walk over the
    // produced files leaves out.
    EXPECT_FALSE(fs::exists(root / "x"));
    EXPECT_FALSE(fs::exists(root / "y"));
    // Every resource part is its own file.
    size_t parts = 0;
    // Each comparison adds 0 or 1, so both loops count. "html" lines are texts inside the page and
    // have no file. Equal counts mean that nothing was written beyond what the manifest lists,
    // which checkManifest alone does not show.
    for (auto& e : fs::directory_iterator(out / "html_parts")) parts += e.is_regular_file();
    size_t expected = 0;
    for (auto& x : m) expected += x.first != "html";
    EXPECT_EQ(parts, expected);
    // Names longer than 255 bytes are cut, keeping the extension.
    for (auto& e : fs::directory_iterator(out / "html_parts")) EXPECT_LE(e.path().filename().string().size(), 255u);
    // The references point at the files written.
    std::string html = readFile(out / "default.html");
    EXPECT_NE(html.find("<img src=\"html_parts/x\"><img src=\"html_parts/abs\">"), std::string::npos) << html;
}

// Nesting beyond the limit is reported but loses nothing: the manifest still has to match, and the
// unpacking still succeeds.
TEST_F(UnpackTest, DeepNestingIsFlattened) {
    auto m = makeSample("deep");
    ASSERT_TRUE(unpackFile());
    checkManifest(m, out / "html_parts");
    EXPECT_TRUE(log.has(log.infos, "MIME nesting too deep"));
    checkNothingOutside(out / "html_parts");
}

// A part named a_1.gif comes before three named a.gif. A name made unique with a number has this
// same shape, so it must be compared with the names already given as well, or "a_1.gif" could be
// handed out twice.
TEST_F(UnpackTest, SameNamesBecomeDistinctFiles) {
    std::string html = "<html><head></head><body><img src=\"cid:a1\"><img src=\"cid:a2\"><img src=\"cid:a3\">"
                       "<img src=\"cid:a4\"></body></html>";
    std::vector<Part> parts = {
        {"Content-Type: text/html", html},
        {"Content-Type: image/gif; name=\"a_1.gif\"\r\nContent-ID: <a1>", "one"},
        {"Content-Type: image/gif; name=\"a.gif\"\r\nContent-ID: <a2>", "two"},
        {"Content-Type: image/gif; name=\"a.gif\"\r\nContent-ID: <a3>", "three"},
        {"Content-Type: image/gif; name=\"a.gif\"\r\nContent-ID: <a4>", "four"},
    };
    ASSERT_TRUE(unpack(makeArchive("", parts)));
    std::string out_html = readFile(out / "default.html");
    std::set<std::string> seen;
    size_t pos = 0;
    std::vector<std::string> refs;
    // Collects the references in page order, which is also the order of the parts. Moving on by
    // five steps over src=" and keeps the search from finding the same attribute again.
    while ((pos = out_html.find("src=\"", pos)) != std::string::npos) {
        pos += 5;
        refs.push_back(out_html.substr(pos, out_html.find('"', pos) - pos));
    }
    ASSERT_EQ(refs.size(), 4u);
    const char* bodies[] = {"one", "two", "three", "four"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(seen.insert(refs[i]).second) << refs[i];
        // Distinct names are not enough: each reference has to lead to the body of the part with
        // its Content-ID, so a mix-up between the equally named files shows here.
        EXPECT_EQ(readFile(out / refs[i]), bodies[i]) << refs[i];
    }
    // The first part to ask for a name gets it unchanged. The last two names are not spelled out
    // because their number comes from a counter that other tests also advance.
    EXPECT_EQ(refs[0], "html_parts/a_1.gif");
    EXPECT_EQ(refs[1], "html_parts/a.gif");
}

// The page and a part both want default.html in one folder. The page keeps the name, whatever the
// part calls itself, and the link in the page follows the part to its new name.
TEST_F(UnpackTest, HtmlNameIsReservedInSharedFolder) {
    std::vector<Part> parts = {
        {"Content-Type: text/html", "<html><head></head><body><a href=\"cid:p\">x</a>THE PAGE</body></html>"},
        {"Content-Type: application/octet-stream; name=\"default.html\"\r\nContent-ID: <p>", "a part"},
    };
    ASSERT_TRUE(unpack(makeArchive("", parts), "."));
    std::string html = readFile(out / "default.html");
    EXPECT_NE(html.find("THE PAGE"), std::string::npos);
    EXPECT_NE(html.find("href=\"./default_"), std::string::npos) << html;
    // The 8 is the length of href="./ so the rest up to the quote is the bare file name. The check
    // before has shown that the text is present; otherwise the sum would point to a meaningless
    // place.
    size_t p = html.find("href=\"./") + 8;
    EXPECT_EQ(readFile(out / html.substr(p, html.find('"', p) - p)), "a part");
    EXPECT_FALSE(fs::exists(out / "html_parts"));
}

// Two locations end in a.gif, and a third part brings a name with "../" steps. Names are made
// distinct and reduced to their last component here just as in the standard mode.
TEST_F(UnpackTest, IeModeNamesAreSafeAndUnique) {
    std::string html = "<html><head></head><body><img src=\"http://h/a.gif\"><img src=\"http://h/x/a.gif\">"
                       "<img src=\"http://h/e.gif\"></body></html>";
    std::vector<Part> parts = {
        {"Content-Type: text/html", html},
        {"Content-Type: image/gif\r\nContent-Location: http://h/a.gif", "A1"},
        {"Content-Type: image/gif\r\nContent-Location: http://h/x/a.gif", "A2"},
        {"Content-Type: image/gif; name=\"../../../evil.gif\"\r\nContent-Location: http://h/e.gif", "E"},
    };
    ASSERT_TRUE(unpack(makeArchive("From: <Saved by Microsoft Internet Explorer 7>", parts)));
    std::string out_html = readFile(out / "default.html");
    EXPECT_EQ(readFile(out / "html_parts" / "a.gif"), "A1");
    EXPECT_EQ(readFile(out / "html_parts" / "evil.gif"), "E");
    EXPECT_NE(out_html.find("<img src=\"html_parts/a.gif\">"), std::string::npos) << out_html;
    // The second a.gif carries a number after an underscore. The search starts at the folder name,
    // so the text cut out below is the whole reference relative to the output folder.
    size_t p = out_html.find("html_parts/a_");
    ASSERT_NE(p, std::string::npos) << out_html;
    EXPECT_EQ(readFile(out / out_html.substr(p, out_html.find('"', p) - p)), "A2");
    EXPECT_NE(out_html.find("<img src=\"html_parts/evil.gif\">"), std::string::npos) << out_html;
    checkNothingOutside(out / "html_parts");
}

// The part's header says how the bytes are to be read, the page's own meta tag how they are to be
// written. The two UTF-8 bytes C3 A9 of the accented letter therefore become the one byte E9 of
// windows-1252, and the tag stays true.
TEST_F(UnpackTest, HtmlWrittenInItsDeclaredCharset) {
    std::string html = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">"
                       "</head><body>caf\xc3\xa9</body></html>";
    ASSERT_TRUE(unpack(makeArchive("", {{"Content-Type: text/html; charset=utf-8", html}})));
    std::string out_html = readFile(out / "default.html");
    EXPECT_NE(out_html.find("caf\xe9<"), std::string::npos) << out_html;
    EXPECT_NE(out_html.find("charset=windows-1252"), std::string::npos);
}

// The accented letter exists in iso-8859-1, but the character E6 97 A5 does not. One such
// character is enough to keep the whole page in UTF-8, and the declaration has to change with it,
// or a browser would misread every non-ASCII letter.
TEST_F(UnpackTest, HtmlNotConvertibleIsWrittenAsUtf8) {
    std::string html = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">"
                       "</head><body>\xe6\x97\xa5 caf\xc3\xa9</body></html>";
    ASSERT_TRUE(unpack(makeArchive("", {{"Content-Type: text/html; charset=utf-8", html}})));
    std::string out_html = readFile(out / "default.html");
    EXPECT_NE(out_html.find("\xe6\x97\xa5 caf\xc3\xa9"), std::string::npos) << out_html;
    EXPECT_NE(out_html.find("charset=utf-8"), std::string::npos) << out_html;
    EXPECT_EQ(out_html.find("iso-8859-1"), std::string::npos) << out_html;
}

// Blanks before, after and on both sides of the equals sign. A rewritten attribute comes out
// without them and with its name in lower case, so "Href=" is expected as "href=".
TEST_F(UnpackTest, BlanksAroundEqualsSign) {
    std::string html = "<html><head></head><body><img src =\"http://h.test/a.gif\"><img Href= \"http://h.test/a.gif\">"
                       "<img src = \"http://h.test/a.gif\"></body></html>";
    std::vector<Part> parts = {
        {"Content-Type: text/html", html},
        {"Content-Type: image/gif\r\nContent-Location: http://h.test/a.gif", "A"},
    };
    ASSERT_TRUE(unpack(makeArchive("", parts)));
    std::string out_html = readFile(out / "default.html");
    EXPECT_NE(out_html.find("<img src=\"html_parts/a.gif\"><img href=\"html_parts/a.gif\">"), std::string::npos)
        << out_html;
    // Blanks on both sides are read as a browser reads them.
    EXPECT_NE(out_html.find("<img src=\"html_parts/a.gif\"></body>"), std::string::npos) << out_html;
}

TEST_F(UnpackTest, CharsetStepCases) {
    struct {
        // The charset named in the page's meta tag.
        std::string meta;
        // The charset parameter of the part's Content-Type; empty leaves the parameter out
        // altogether.
        std::string partCharset;
        std::string body;
        // The body as it must stand in the written file. In the first case the word "utf-7" in the
        // running text changes too, so the replacement is not limited to the tag.
        std::string expect;
    } cases[] = {
        // utf-7 declarations become utf-8; the bytes stay.
        {"utf-7", "utf-8", "caf\xc3\xa9 utf-7", "caf\xc3\xa9 utf-8"},
        // "utf-16" in 8-bit text is read as UTF-8, as a browser reads it: the text stays
        // UTF-8 and says so.
        {"utf-16", "", "caf\xc3\xa9", "caf\xc3\xa9"},
        // Unknown charset names declare nothing: the text stays UTF-8 and says so.
        {"x-unknown-charset", "utf-8", "caf\xc3\xa9", "caf\xc3\xa9"},
        // Capitals: UTF-8 by its code page, nothing converted.
        {"UTF-8", "utf-8", "caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (auto& c : cases) {
        std::string html = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + c.meta +
                           "\"></head><body>" + c.body + "</body></html>";
        std::string ct = "Content-Type: text/html" + (c.partCharset.empty() ? "" : "; charset=" + c.partCharset);
        ASSERT_TRUE(unpack(makeArchive("", {{ct, html}})));
        std::string out_html = readFile(out / "default.html");
        EXPECT_NE(out_html.find("<body>" + c.expect + "</body>"), std::string::npos) << c.meta << ": " << out_html;
        // Every declaration left names UTF-8.
        std::string lower = out_html;
        // The cast is needed because tolower is undefined for negative values, which the bytes of
        // the accented letter are where char is signed. Comparing in lower case lets one search
        // cover each way of writing the charset name.
        for (char& ch : lower) ch = char(std::tolower((unsigned char)ch));
        EXPECT_EQ(lower.find("utf-16"), std::string::npos) << out_html;
        EXPECT_EQ(lower.find("x-unknown"), std::string::npos) << out_html;
        EXPECT_NE(lower.find("charset=utf-8"), std::string::npos) << out_html;
    }
}

// Three Cyrillic letters travel as six UTF-8 bytes and must arrive as the three bytes CC E8 F0.
TEST_F(UnpackTest, OnlyTheWrittenCharsetIsDeclared) {
    // The first declaration decides (the HTML5 form here); the other form, naming
    // another charset, goes. The file is in windows-1251 and says only that.
    std::string html = "<html><head><meta charset=\"windows-1251\"><title>t</title>"
                       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head>"
                       "<body>\xd0\x9c\xd0\xb8\xd1\x80</body></html>";
    ASSERT_TRUE(unpack(makeArchive("", {{"Content-Type: text/html; charset=utf-8", html}})));
    std::string out_html = readFile(out / "default.html");
    EXPECT_NE(out_html.find("<body>\xcc\xe8\xf0</body>"), std::string::npos) << out_html;
    // The title is followed directly by the end of the head, so the second meta tag is gone as a
    // whole and not merely changed to the other charset.
    EXPECT_NE(out_html.find("<meta charset=\"windows-1251\"><title>t</title></head>"), std::string::npos) << out_html;
    EXPECT_EQ(out_html.find("utf-8"), std::string::npos) << out_html;
}

// The folder lies outside the output folder and neither of its two levels exists yet, so an
// absolute path is neither joined to the output folder nor expected to be there.
TEST_F(UnpackTest, AbsolutePartsFolderIsUsedAsItIs) {
    fs::path abs = root / "elsewhere" / "parts";
    std::vector<Part> parts = {
        {"Content-Type: text/html", "<html><head></head><body><img src=\"cid:q\"></body></html>"},
        {"Content-Type: image/gif; name=\"q.gif\"\r\nContent-ID: <q>", kGif},
    };
    ASSERT_TRUE(unpack(makeArchive("", parts), abs.c_str()));
    EXPECT_EQ(readFile(abs / "q.gif"), kGif);
    std::string out_html = readFile(out / "default.html");
    // The path starts with a slash, so the reference has three after "file:". It names the part by
    // its full path, and the HTML file can be moved without losing it, but the parts folder
    // cannot.
    EXPECT_NE(out_html.find("src=\"file://" + (abs / "q.gif").string() + "\""), std::string::npos) << out_html;
}

TEST_F(UnpackTest, BinaryPartsKeepTheirBytes) {
    // The literal is broken before "abc" because all three letters are hexadecimal digits and
    // would be drawn into the escape. The explicit 8 keeps the NULs, including the last one.
    std::string bin("\x00\x00\xff\x00" "abc\x00", 8);
    std::vector<Part> parts = {
        {"Content-Type: text/html", "<html><head></head><body>x</body></html>"},
        {"Content-Type: application/octet-stream; name=\"b.bin\"\r\nContent-Transfer-Encoding: binary", bin},
    };
    ASSERT_TRUE(unpack(makeArchive("", parts)));
    EXPECT_EQ(readFile(out / "html_parts" / "b.bin"), bin);
}

// With no header block to read, the whole text becomes the page, its first line included. The
// parts folder is made even though nothing goes into it.
TEST_F(UnpackTest, TextThatIsNoMimeMessage) {
    ASSERT_TRUE(unpack("just some text, no header block\r\nsecond line"));
    std::string html = readFile(out / "default.html");
    EXPECT_NE(html.find("just some text, no header block\r\nsecond line"), std::string::npos) << html;
    EXPECT_TRUE(fs::is_directory(out / "html_parts"));
}

TEST_F(UnpackTest, EmptyAndMissingFiles) {
    EXPECT_FALSE(unpack(""));
    EXPECT_FALSE(fs::exists(out / "default.html"));
    // A log of its own keeps the errors of the empty archive above out of the count. At least two
    // lines are asked for, so further detail can be logged without breaking the test.
    RecordingLog missing;
    EXPECT_FALSE(unpackMhtFile((root / "nope.mht").c_str(), out.c_str(), "default.html", "html_parts", false, missing));
    EXPECT_GE(missing.errors.size(), 2u);
}

TEST_F(UnpackTest, UnpackFolderThatCannotBeMade) {
    // A regular file stands where a parent folder would be needed. Making the folder then fails
    // for any user, whereas one blocked by permissions would still be made by root.
    writeFile(root / "blocker", "x");
    writeFile(root / "in" / "archive.mht", makeArchive("", {{"Content-Type: text/html", "<html></html>"}}));
    EXPECT_FALSE(unpackMhtFile((root / "in" / "archive.mht").c_str(), (root / "blocker" / "sub").c_str(), "default.html",
                               "html_parts", false, log));
    EXPECT_TRUE(log.has(log.errors, "Unpack directory does not exist."));
}

// Two resources in each archive lack a name and a location, and the page takes no number. Starting
// at n, the first run uses n and n + 1 and the second n + 2 and n + 3, so the counter ends at n +
// 4. A part with no type at all gets ".dat".
TEST_F(UnpackTest, GeneratedNamesCountAcrossUnpacks) {
    std::vector<Part> parts = {
        {"Content-Type: text/html", "<html><head></head><body></body></html>"},
        {"Content-Type: image/png", "p"},
        {"", "no type"},
    };
    int first = unpackutil::contentNameCounter();
    ASSERT_TRUE(unpack(makeArchive("", parts)));
    EXPECT_EQ(readFile(out / "html_parts" / ("ziZuridev_" + std::to_string(first) + ".png")), "p");
    EXPECT_EQ(readFile(out / "html_parts" / ("ziZuridev_" + std::to_string(first + 1) + ".dat")), "no type");
    ASSERT_TRUE(unpack(makeArchive("", parts)));
    EXPECT_EQ(readFile(out / "html_parts" / ("ziZuridev_" + std::to_string(first + 2) + ".png")), "p");
    EXPECT_EQ(unpackutil::contentNameCounter(), first + 4);
}

TEST_F(UnpackTest, EmptyUnpackFolderIsTheCurrentOne) {
    fs::create_directories(out);
    fs::path before = fs::current_path();
    // The current folder belongs to the whole process, so this affects everything until it is set
    // back.
    fs::current_path(out);
    std::vector<Part> parts = {
        {"Content-Type: text/html", "<html><head></head><body><img src=\"cid:e\"></body></html>"},
        {"Content-Type: image/gif; name=\"e.gif\"\r\nContent-ID: <e>", "E"},
    };
    // The archive is passed as text here and not as a path: replaceCids does the unpacking without
    // reading a file.
    StringBuffer text(makeArchive("", parts));
    bool ok = replaceCids(text, "", "default.html", "html_parts", false, log);
    // Set back before the first ASSERT. A failed one would leave the test at once, and the
    // following tests would run in a folder that TearDown has deleted.
    fs::current_path(before);
    ASSERT_TRUE(ok);
    EXPECT_EQ(readFile(out / "html_parts" / "e.gif"), "E");
    EXPECT_NE(readFile(out / "default.html").find("src=\"html_parts/e.gif\""), std::string::npos);
    EXPECT_TRUE(log.has(log.data, "creatingPartsDir=./html_parts"));
    checkNothingOutside(out / "html_parts");
}

// The part's address is exactly the page's folder, so its form relative to the page is the empty
// string. If that were searched for like any other form, every empty href and src would be pointed
// at the part; only the full address may match.
TEST_F(UnpackTest, PartAtThePageFolderLeavesEmptyValuesAlone) {
    std::string html = "<html><head></head><body><a href=\"\">self</a><img src=\"\">"
                       "<a href=\"http://h.test/dir/\">dir</a></body></html>";
    std::vector<Part> parts = {
        {"Content-Type: text/html\r\nContent-Location: http://h.test/dir/page.html", html},
        {"Content-Type: text/html; name=\"index.html\"\r\nContent-Location: http://h.test/dir/", "listing"},
    };
    ASSERT_TRUE(unpack(makeArchive("", parts)));
    std::string out_html = readFile(out / "default.html");
    EXPECT_NE(out_html.find("<a href=\"\">self</a><img src=\"\">"), std::string::npos) << out_html;
    EXPECT_NE(out_html.find("<a href=\"html_parts/index.html\">dir</a>"), std::string::npos) << out_html;
}

// The part shares the folder with the page and asks for this name. It has to be written under it
// like any other part, with the page's reference leading to it.
TEST_F(UnpackTest, PartNamedLikeThePlaceholderIsWritten) {
    std::vector<Part> parts = {
        {"Content-Type: text/html", "<html><head></head><body><img src=\"cid:h\"></body></html>"},
        {"Content-Type: image/gif; name=\"HTML_placeholder\"\r\nContent-ID: <h>", "P"},
    };
    ASSERT_TRUE(unpack(makeArchive("", parts), "."));
    EXPECT_EQ(readFile(out / "HTML_placeholder"), "P");
    EXPECT_NE(readFile(out / "default.html").find("src=\"./HTML_placeholder\""), std::string::npos);
}

// The byte E9 followed by '<' is not valid UTF-8, so the text cannot be taken as such and is
// written unchanged under the charset the page declares. That is an ordinary case and must leave
// no info or error line.
TEST_F(UnpackTest, HtmlNotInUtf8KeepsItsBytesQuietly) {
    std::string html = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">"
                       "</head><body>caf\xe9</body></html>";
    ASSERT_TRUE(unpack(makeArchive("", {{"Content-Type: text/html", html}})));
    std::string out_html = readFile(out / "default.html");
    EXPECT_NE(out_html.find("<body>caf\xe9</body>"), std::string::npos) << out_html;
    EXPECT_NE(out_html.find("charset=windows-1252"), std::string::npos) << out_html;
    // The message after << is evaluated only when the check fails, and then there is at least one
    // entry, so infos[0] never reads an empty list.
    EXPECT_TRUE(log.infos.empty()) << log.infos[0];
    EXPECT_TRUE(log.errors.empty());
}

// Joining the lines into one text makes their order and number part of a single comparison, and
// googletest shows a line-by-line difference for texts of several lines.
std::string joinLines(const std::vector<std::string>& v) {
    std::string s;
    for (auto& x : v) s += x + "\n";
    return s;
}

// The whole transcript is fixed, so an added, dropped or moved log line fails here. The location
// a%20b.gif is logged decoded as "a b.gif", the file keeps "a%20b.gif", and the reference escapes
// the '%' to "a%2520b.gif".
TEST_F(UnpackTest, StandardModeLogLinesInOrder) {
    std::string html = "<html><head></head><body><img src=\"cid:c1\"></body></html>";
    std::vector<Part> parts = {
        {"Content-Type: text/html; charset=utf-8\r\nContent-Location: http://h.test/d/p.html", html},
        {"Content-Type: image/gif\r\nContent-ID: <c1>\r\nContent-Location: http://h.test/d/a%20b.gif", "A"},
    };
    RecordingLog trace;
    ASSERT_TRUE(unpackLoggingTo(makeArchive("", parts), false, trace));
    std::string o = out.string();
    // The size logged is that of the page before rewriting. The HTML is written before the parts
    // folder is made, and the first savingPart block is empty because the page is not saved as a
    // part.
    std::vector<std::string> expected = {
        "enter:loadFileAnsi", "leave",
        "fullUnpackDir=" + o,
        "enter:loadMime", "leave",
        "numRelatedParts=2",
        "HtmlContentLocation=http://h.test/d/p.html",
        "htmlOriginalDir1=http://h.test/d/",
        "HtmlSize=" + std::to_string(html.size()),
        "enter:part_1",
        "CID=c1",
        "contentLocation=http://h.test/d/a b.gif",
        "contentLocation2=/d/a b.gif",
        "sbRelUrlFilename2=html_parts/a%2520b.gif",
        "mpartContentType=image/gif",
        "leave",
        "enter:replaceReferences", "numReplaced=1", "leave",
        "writingFilePath3=" + o + "/default.html",
        "creatingPartsDir=" + o + "/html_parts",
        "enter:savingPart", "leave",
        "enter:savingPart", "writingFilePath4=" + o + "/html_parts/a%20b.gif", "leave",
    };
    EXPECT_EQ(joinLines(trace.lines), joinLines(expected));
}

// The order differs from the standard mode: here the parts are written first and the HTML file
// last. The page's address has no path, so its folder is the address with a slash added.
TEST_F(UnpackTest, IeModeLogLinesInOrder) {
    std::string html = "<html><head><base href=\"http://h.test/\"></head><body><img src=\"http://h.test/a.gif\"></body></html>";
    std::vector<Part> parts = {
        {"Content-Type: text/html; charset=utf-8\r\nContent-Location: http://h.test", html},
        {"Content-Type: image/gif\r\nContent-Location: http://h.test/a.gif", "A"},
    };
    RecordingLog trace;
    ASSERT_TRUE(unpackLoggingTo(makeArchive("From: <Saved by Microsoft Internet Explorer 11>", parts), false, trace));
    std::string o = out.string();
    // No reference step appears between the parts and the HTML file; the mapping line with file
    // name and location takes its place. The size is again that of the page as it came, base tag
    // included.
    std::vector<std::string> expected = {
        "enter:loadFileAnsi", "leave",
        "fullUnpackDir=" + o,
        "enter:loadMime", "leave",
        "numRelatedParts=2",
        "HtmlContentLocation=http://h.test",
        "htmlOriginalDir2=http://h.test/",
        "HtmlSize=" + std::to_string(html.size()),
        "info:Unpacking MHT created by IE",
        "creatingPartsDir=" + o + "/html_parts",
        "writingFilePath1=" + o + "/html_parts/a.gif",
        "filenameMapping=a.gif --> http://h.test/a.gif",
        "writingFilePath2=" + o + "/default.html",
    };
    EXPECT_EQ(joinLines(trace.lines), joinLines(expected));
    std::string out_html = readFile(out / "default.html");
    EXPECT_NE(out_html.find("<img src=\"html_parts/a.gif\">"), std::string::npos) << out_html;
    EXPECT_EQ(out_html.find("<base"), std::string::npos) << out_html;
}

TEST_F(UnpackTest, ReferenceForms) {
    std::string html =
        "<html><head></head><body>\n"
        "<img src=\"cid:sp\"><div style=\"background:url(cid:sp)\"></div>\n"
        "<img src=\"http://h.test/d/x%20y.gif\">\n"
        "<img src=\"http://h.test/d/p+q.gif\"><img src=\"http://h.test/d/p q.gif\">\n"
        "<img src=\"n.gif\">\n"
        "<img src=\"img/r.gif\"><a href=\"/d/img/r.gif\">r</a><td background=\"http://h.test/d/img/r.gif\">\n"
        "</body></html>";
    // The parts differ in what they can be matched by: one has a Content-ID and a name, three have
    // a location, and n.gif has nothing but its name.
    std::vector<Part> parts = {
        {"Content-Type: text/html\r\nContent-Location: http://h.test/d/page.html", html},
        {"Content-Type: image/gif; name=\"a b.gif\"\r\nContent-ID: <sp>", "SP"},
        {"Content-Type: image/gif\r\nContent-Location: http://h.test/d/x%20y.gif", "XY"},
        {"Content-Type: image/gif\r\nContent-Location: http://h.test/d/p+q.gif", "PQ"},
        {"Content-Type: image/gif; name=\"n.gif\"", "N"},
        {"Content-Type: image/gif\r\nContent-Location: http://h.test/d/img/r.gif", "R"},
    };
    ASSERT_TRUE(unpack(makeArchive("", parts)));
    std::string o = readFile(out / "default.html");
    const char* expected[] = {
        // A name with a blank: the blank is percent-encoded, in attributes and in style text.
        "<img src=\"html_parts/a%20b.gif\"><div style=\"background:url(html_parts/a%20b.gif)\"></div>",
        // The blank of a decoded location also matches its "%20" form.
        "<img src=\"html_parts/x%2520y.gif\">",
        // '+' decodes to a blank on both sides: the '+' form and the blank form both match.
        "<img src=\"html_parts/p+q.gif\"><img src=\"html_parts/p+q.gif\">",
        // Reached through the name fallback.
        "<img src=\"html_parts/n.gif\">",
        // Relative, host-relative and absolute forms.
        "<img src=\"html_parts/r.gif\"><a href=\"html_parts/r.gif\">r</a><td background=\"html_parts/r.gif\">",
    };
    for (const char* e : expected) EXPECT_NE(o.find(e), std::string::npos) << e << "\n" << o;
    // The files keep the names of their parts undecoded, blank, percent sign and plus included;
    // the escaping is done in the references alone.
    EXPECT_EQ(readFile(out / "html_parts" / "a b.gif"), "SP");
    EXPECT_EQ(readFile(out / "html_parts" / "x%20y.gif"), "XY");
    EXPECT_EQ(readFile(out / "html_parts" / "p+q.gif"), "PQ");
    EXPECT_EQ(readFile(out / "html_parts" / "n.gif"), "N");
    EXPECT_EQ(readFile(out / "html_parts" / "r.gif"), "R");
}

// The backslash counts as a separator and not as part of the folder's name: the folder on disk is
// "pa", and the reference has a single forward slash.
TEST_F(UnpackTest, PartsFolderWithTrailingBackslash) {
    std::vector<Part> parts = {
        {"Content-Type: text/html", "<html><head></head><body><img src=\"cid:k\"></body></html>"},
        {"Content-Type: image/gif; name=\"k.gif\"\r\nContent-ID: <k>", "K"},
    };
    ASSERT_TRUE(unpack(makeArchive("", parts), "pa\\"));
    EXPECT_EQ(readFile(out / "pa" / "k.gif"), "K");
    EXPECT_NE(readFile(out / "default.html").find("<img src=\"pa/k.gif\">"), std::string::npos);
}

// A multipart entity: its header lines, then each child between delimiters.
std::string multipart(const std::string& type, const std::string& b, const std::vector<std::string>& children,
                      const std::string& extraHeaders = "") {
    // Unlike the root headers of makeArchive, each extra header line has to bring its own CR LF,
    // since the Content-Type follows directly.
    std::string out = extraHeaders + "Content-Type: multipart/" + type + "; boundary=\"" + b + "\"\r\n\r\n";
    // Children are complete entities, made by leaf or by this function itself. Nested levels need
    // different boundaries, or the inner closing delimiter would end the outer level as well.
    for (auto& c : children) out += "--" + b + "\r\n" + c + "\r\n";
    return out + "--" + b + "--\r\n";
}
// One entity without a closing line end; multipart adds it, so the body does not grow by a CR LF.
std::string leaf(const std::string& headers, const std::string& body) { return headers + "\r\n\r\n" + body; }

// Shows which multipart is unpacked when several are nested. In the first case the related holds
// the page and an image, hence "2", and the attachment beside it is not written. In the third the
// inner related is used, hence "1", and other.gif of the outer one is left out.
TEST_F(UnpackTest, StructureSearch) {
    const std::string page = leaf("Content-Type: text/html", "<html><head></head><body><img src=\"cid:i\">PAGE</body></html>");
    const std::string img = leaf("Content-Type: image/gif; name=\"i.gif\"\r\nContent-ID: <i>", "I");
    const std::string other = leaf("Content-Type: image/gif; name=\"other.gif\"", "O");
    struct Case {
        const char* what;
        std::string archive;
        std::vector<std::string> files;  // expected in html_parts, "gen" for the generated name's start
        // The number expected in the log line. The whole alternative counts as one entry in the
        // fourth case (alternative and image make 2), and a page on its own gives 0.
        const char* numRelated;
        // Whether the info line about a related inside a related must appear; the check below also
        // fails if it appears where it should not.
        bool nestedInfo;
    } cases[] = {
        {"mixed whose first part is related: attachments stay out",
         multipart("mixed", "m", {multipart("related", "r", {page, img}), other}), {"i.gif"}, "2", false},
        {"mixed with the related further down",
         multipart("mixed", "m", {leaf("Content-Type: text/plain", "x"),
                                  multipart("alternative", "a", {multipart("related", "r", {page, img})})}),
         {"i.gif"}, "2", false},
        {"related nested in the related root",
         multipart("related", "r", {page, other, multipart("related", "n", {img})}), {"i.gif"}, "1", true},
        {"related holding the alternative with the HTML",
         multipart("related", "r", {multipart("alternative", "a", {leaf("Content-Type: text/plain", "x"), page}), img}),
         {"gen.txt", "i.gif"}, "2", false},
        {"one text/html part and nothing else", page, {}, "0", false},
    };
    for (auto& c : cases) {
        fs::remove_all(out);
        // Without a fresh log a line from an earlier case could satisfy the checks of this one.
        log = RecordingLog();
        int gen = unpackutil::contentNameCounter();
        ASSERT_TRUE(unpack(c.archive)) << c.what;
        std::set<std::string> want;
        for (auto& f : c.files)
            want.insert(f.rfind("gen", 0) == 0 ? "ziZuridev_" + std::to_string(gen) + f.substr(3) : f);
        std::set<std::string> got;
        // The directory iterator throws if the folder is missing, so the last case, which expects
        // no files, still needs the folder to have been made.
        for (auto& e : fs::directory_iterator(out / "html_parts")) got.insert(e.path().filename().string());
        EXPECT_EQ(got, want) << c.what;
        std::string html = readFile(out / "default.html");
        EXPECT_NE(html.find("PAGE"), std::string::npos) << c.what;
        if (want.count("i.gif")) {
            EXPECT_NE(html.find("<img src=\"html_parts/i.gif\">"), std::string::npos) << c.what << html;
        }
        EXPECT_TRUE(log.has(log.data, std::string("numRelatedParts=") + c.numRelated)) << c.what;
        EXPECT_EQ(log.has(log.infos, "Found multipart/related under higher-level multipart/related."), c.nestedInfo)
            << c.what;
    }
}

// The third part has the same name as the second and neither Content-ID nor location, so it goes
// through the step that makes names unique, and no reference reaches it.
TEST_F(UnpackTest, VerboseLinesOfOnePart) {
    std::string html = "<html><head></head><body><img src=\"cid:c1\"></body></html>";
    std::vector<Part> parts = {
        {"Content-Type: text/html; charset=utf-8", html},
        {"Content-Type: image/gif; name=\"a.gif\"\r\nContent-ID: <c1>\r\nContent-Location: http://h.test/a.gif", "A"},
        {"Content-Type: image/gif; name=\"a.gif\"", "B"},
    };
    RecordingLog trace;
    trace.m_verboseLogging = true;
    // Read before unpacking, because the number in the second file name is the counter's value at
    // that moment.
    int unique = unpackutil::uniqueNameCounter();
    ASSERT_TRUE(unpackLoggingTo(makeArchive("", parts), true, trace));
    std::string events = joinLines(trace.lines);
    std::string u = std::to_string(unique);
    const std::string expected =
        "enter:part_1\nCID=c1\ncontentLocation=http://h.test/a.gif\ncontentLocation2=/a.gif\n"
        "info:prepending \"file://\"...\nsbRelUrlFilename2=html_parts/a.gif\nmpartContentType=image/gif\nleave\n"
        "enter:part_2\nCID=\ncontentLocation=\ncontentLocation2=\n"
        "info:Making filename unique...\n"
        "info:prepending \"file://\"...\nsbRelUrlFilename2=html_parts/a_" + u + ".gif\nmpartContentType=image/gif\nleave\n"
        "enter:replaceReferences\nnumReplaced=1\n"
        "enter:part_1\nreplaceStr=html_parts/a.gif\nnumReplaced=1\nleave\n"
        "enter:part_2\nreplaceStr=html_parts/a_" + u + ".gif\nnumReplaced=0\nleave\nleave\n";
    // The expected text is one unbroken stretch of the transcript. What is logged before and after
    // it is left open. The total of 1 in it is the sum of the replacements per part, 1 and 0.
    EXPECT_NE(events.find(expected), std::string::npos) << events;
}

// The folder is given with its own slash and another is added, so the reference reads "p//a.gif".
// The file system takes the double slash as one. The From header has neither angle brackets nor a
// version here and still selects this mode.
TEST_F(UnpackTest, IeModeAddsTheSeparatorAlways) {
    std::vector<Part> parts = {
        {"Content-Type: text/html", "<html><head></head><body><img src=\"http://h.test/a.gif\"></body></html>"},
        {"Content-Type: image/gif\r\nContent-Location: http://h.test/a.gif", "A"},
    };
    ASSERT_TRUE(unpack(makeArchive("From: Saved by Microsoft Internet Explorer", parts), "p/"));
    EXPECT_EQ(readFile(out / "p" / "a.gif"), "A");
    EXPECT_NE(readFile(out / "default.html").find("<img src=\"p//a.gif\">"), std::string::npos);
}

// A part whose name is 32 hexadecimal digits and ".dat" gets an underscore in front, so an archive
// cannot place a file under such a name in a folder shared with other files. The reference follows
// the new name.
TEST_F(UnpackTest, NoPartTakesTheNameOfACacheEntry) {
    const std::string entry = "900150983CD24FB0D6963F7D28E17F72.dat";
    std::vector<Part> parts = {
        {"Content-Type: text/html", "<html><head></head><body><img src=\"http://h.test/" + entry + "\"></body></html>"},
        {"Content-Type: image/gif\r\nContent-Location: http://h.test/" + entry, "planted"},
    };
    ASSERT_TRUE(unpack(makeArchive("", parts), "."));
    EXPECT_FALSE(fs::exists(out / entry));
    EXPECT_EQ(readFile(out / ("_" + entry)), "planted");
    EXPECT_NE(readFile(out / "default.html").find("src=\"./_" + entry + "\""), std::string::npos);
}

// Covers the overload that takes its paths as XString, in the same order of arguments as the
// other, with a name for the HTML file that is not the default.
TEST_F(UnpackTest, XStringEntry) {
    writeFile(root / "in" / "archive.mht", makeArchive("", {{"Content-Type: text/html", "<html>hi</html>"}}));
    XString mht((root / "in" / "archive.mht").c_str()), dir(out.c_str()), html("page.html"), parts("p");
    ASSERT_TRUE(unpackMhtFile(mht, dir, html, parts, false, log));
    EXPECT_NE(readFile(out / "page.html").find("hi"), std::string::npos);
}

// Archives of other programs: a part whose type a browser takes from the file name
// (a style sheet, a document, a script, an SVG image) is written under a name whose
// extension fits its Content-Type; other names stay as they are, and no name holds
// a character a Windows file name cannot.
TEST_F(UnpackTest, PartNamesAgreeWithTheirType) {
    // The extension is added, not exchanged: load.php sent as text/css becomes load.php.css, and
    // page.html sent as text/plain becomes page.html.txt. An image/png called pic.php keeps its
    // name. Queries are dropped, a colon becomes an underscore, and an extension that fits, such
    // as .htm or .CSS, is kept in its spelling.
    struct Named {
        std::string headers;
        const char* file;  // the file written for the part
    } named[] = {
        {"Content-Type: text/css\r\nContent-Location: http://w.test/w/load.php?modules=site&only=styles", "load.php.css"},
        {"Content-Type: text/css\r\nContent-Location: cid:css-5709b7cc-0fd4@mhtml.blink", "cid_css-5709b7cc-0fd4@mhtml.blink.css"},
        {"Content-Type: text/html; charset=utf-8\r\nContent-Location: http://w.test/frames/menu", "menu.html"},
        {"Content-Type: image/svg+xml\r\nContent-Location: http://w.test/icons/arrow", "arrow.svg"},
        {"Content-Type: application/javascript\r\nContent-Location: http://w.test/js/app.php?v=2", "app.php.js"},
        {"Content-Type: text/html\r\nContent-Location: http://w.test/frames/old.htm", "old.htm"},
        {"Content-Type: text/css; name=\"Site.CSS\"", "Site.CSS"},
        {"Content-Type: image/gif\r\nContent-Location: http://w.test/a.gif", "a.gif"},
        {"Content-Type: image/png\r\nContent-Location: http://w.test/pic.php?id=1", "pic.php"},
        {"Content-Type: image/gif; name=\"c:d.gif\"", "c_d.gif"},
        {"Content-Type: text/plain\r\nContent-Location: http://w.test/notes/page.html", "page.html.txt"},
        {"Content-Type: text/plain; charset=utf-8\r\nContent-Location: http://w.test/README.TEXT", "README.TEXT"},
    };
    std::string body = "<html><head></head><body>";
    // The page goes in first with an empty body. Its text, one image tag for each part, is known
    // only after the loop below and is then set through parts[0].
    std::vector<Part> parts = {{"Content-Type: text/html\r\nContent-Location: http://w.test/index.html", ""}};
    for (size_t k = 0; k < std::size(named); ++k) {
        std::string id = "p" + std::to_string(k);
        parts.push_back({named[k].headers + "\r\nContent-ID: <" + id + ">", "BODY" + id});
        body += "<img src=\"cid:" + id + "\">";
    }
    parts[0].body = body + "</body></html>";
    ASSERT_TRUE(unpack(makeArchive("", parts)));
    std::string html = readFile(out / "default.html");
    for (size_t k = 0; k < std::size(named); ++k) {
        SCOPED_TRACE(named[k].file);
        EXPECT_NE(readFile(out / "html_parts" / named[k].file).find("BODYp" + std::to_string(k)), std::string::npos);
        // The page's reference reaches that file.
        EXPECT_NE(html.find("src=\"html_parts/" + unpackrefs::encodeReference(named[k].file) + "\""),
                  std::string::npos) << html;
    }
    // A generated name takes the extension the type needs as well.
    int gen = unpackutil::contentNameCounter();
    // The counter is read before this second unpacking, and the old output is removed, so the file
    // found under the generated name is a new one.
    fs::remove_all(out);
    ASSERT_TRUE(unpack(makeArchive("", {{"Content-Type: text/html", "<html><body><img src=\"cid:s\"></body></html>"},
                                        {"Content-Type: image/svg+xml\r\nContent-ID: <s>", "<svg/>"}})));
    EXPECT_EQ(readFile(out / "html_parts" / ("ziZuridev_" + std::to_string(gen) + ".svg")), "<svg/>");
}

// Archives of other programs keep style sheets as parts (at cid: and .php addresses)
// and name parts relative to a base tag, to the page, to a sheet or to the root, with
// queries: every written HTML and CSS file reaches the part files, no base tag sends
// the rewritten references away, and what the archive does not hold stays as written.
TEST_F(UnpackTest, ForeignSheetsFramesAndBases) {
    const std::string page =
        "<html><head><base href=\"http://site.test/shop/\">"
        "<link rel=\"stylesheet\" type=\"text/css\" href=\"cid:css-11@mhtml.blink\" />"
        "<link rel=\"stylesheet\" href=\"/css/main.css?v35.6.18\">"
        "<link rel=\"stylesheet\" href=\"../w/load.php?modules=site&amp;only=styles\">"
        "<style>@import \"/css/more2.css\"; .s { background: url(img/b.png) }</style>"
        "<style>/* url(img/b.png) */ @import \"/css/more.css\"</style>"
        "</head><body><img src=\"img/a.png\"><iframe src=\"frame.html\"></iframe>"
        "<img src=\"http://elsewhere.test/none.png\"><img src=\"img/none.png\"></body></html>";
    // References in a sheet resolve against the sheet's own address, so "../img/c.png" in
    // /css/main.css is /img/c.png. In the last line "\63 " is a CSS escape for the letter c, with
    // the blank ending it, so the name reads c.png.
    const std::string main =
        "@import url(\"more.css\");\n@import 'more2.css';\n"
        "body { background: url( ../img/c.png ) }\n.x { background-image: url(\"/img/d.svg#icon\") }\n"
        ".m { background: url(missing.png) }\n/* url(../img/c.png) */ .q::after { content: \"url(../img/c.png)\" }\n"
        ".b{background:url(../img/c.png)} .e { background: url(../img/\\63 .png) }\n";
    // The frame's base names a host of which the archive has nothing. Its absolute reference is
    // still found, and "img/x.png", for which no part exists, stays as written.
    const std::string frame = "<html><head><base href=\"http://localhost/\" target=\"_top\"></head><body>"
                              "<img src=\"http://site.test/img/c.png\"><img src=\"img/x.png\"></body></html>";
    std::vector<Part> parts = {
        {"Content-Type: text/html\r\nContent-Location: http://site.test/shop/index.html", page},
        {"Content-Type: text/css\r\nContent-Location: cid:css-11@mhtml.blink", ".y { background: url(\"img/b.png\") }"},
        {"Content-Type: text/css\r\nContent-Location: http://site.test/css/main.css?v35.6.18", main},
        {"Content-Type: text/css\r\nContent-Location: http://site.test/css/more.css", "p { color: red }"},
        {"Content-Type: text/css\r\nContent-Location: http://site.test/css/more2.css", "p { color: blue }"},
        {"Content-Type: text/css\r\nContent-Location: http://site.test/w/load.php?modules=site&only=styles",
         ".w { background: url(http://site.test/img/c.png) }"},
        {"Content-Type: image/png\r\nContent-Location: http://site.test/shop/img/a.png", "A"},
        {"Content-Type: image/png\r\nContent-Location: http://site.test/shop/img/b.png", "B"},
        {"Content-Type: image/png\r\nContent-Location: http://site.test/img/c.png", "C"},
        {"Content-Type: image/svg+xml\r\nContent-Location: http://site.test/img/d.svg", "<svg/>"},
        {"Content-Type: text/html\r\nContent-Location: http://site.test/shop/frame.html", frame},
    };
    ASSERT_TRUE(unpack(makeArchive("From: <Saved by Blink>", parts)));
    const fs::path p = out / "html_parts";
    // What each written file must hold, and the file each reference reaches.
    struct Reach {
        fs::path file;
        std::string text;
        fs::path target;  // empty: the text stays as the archive had it
        // Empty means that the contents are not compared, not that the file has to be empty. It is
        // used for files whose text other rows examine.
        std::string bytes;
    } reaches[] = {
        {out / "default.html", "href=\"html_parts/cid_css-11@mhtml.blink.css\"", p / "cid_css-11@mhtml.blink.css",
         ".y { background: url(\"b.png\") }"},
        {out / "default.html", "href=\"html_parts/main.css\"", p / "main.css", ""},
        {out / "default.html", "href=\"html_parts/load.php.css\"", p / "load.php.css", ".w { background: url(c.png) }"},
        {out / "default.html", "@import \"html_parts/more2.css\"", p / "more2.css", "p { color: blue }"},
        {out / "default.html", "url(html_parts/b.png)", p / "b.png", "B"},
        // Read as CSS reads it: no reference in a comment, no rule without its ';'.
        {out / "default.html", "<style>/* url(img/b.png) */ @import \"/css/more.css\"</style>", {}, ""},
        {out / "default.html", "<img src=\"html_parts/a.png\">", p / "a.png", "A"},
        {out / "default.html", "<iframe src=\"html_parts/frame.html\">", p / "frame.html", ""},
        {out / "default.html", "<img src=\"http://elsewhere.test/none.png\"><img src=\"img/none.png\">", {}, ""},
        {p / "main.css", "@import url(\"more.css\");", p / "more.css", "p { color: red }"},
        {p / "main.css", "@import 'more2.css';", p / "more2.css", "p { color: blue }"},
        {p / "main.css", "url( c.png )", p / "c.png", "C"},
        {p / "main.css", "url(\"d.svg#icon\")", p / "d.svg", "<svg/>"},
        {p / "main.css", "url(missing.png)", {}, ""},
        {p / "main.css", "/* url(../img/c.png) */ .q::after { content: \"url(../img/c.png)\" }", {}, ""},
        // A url() right after the colon, and one whose name is written with an escape.
        {p / "main.css", ".b{background:url(c.png)}", p / "c.png", "C"},
        {p / "main.css", ".e { background: url(c.png) }", p / "c.png", "C"},
        {p / "frame.html", "<img src=\"c.png\"><img src=\"img/x.png\">", p / "c.png", "C"},
    };
    // Each row proves two things: the written file holds the rewritten text, and the file this
    // text names exists, with the right bytes where they are given.
    for (const Reach& r : reaches) {
        SCOPED_TRACE(r.file.string() + ": " + r.text);
        std::string written = readFile(r.file);
        EXPECT_NE(written.find(r.text), std::string::npos) << written;
        if (!r.target.empty()) {
            ASSERT_TRUE(fs::exists(r.target));
            if (!r.bytes.empty()) {
                EXPECT_EQ(readFile(r.target), r.bytes);
            }
        }
    }
    // The page's base would send its rewritten references to the site, the frame's to
    // another host: their hrefs are gone, the frame's target stays.
    std::string html = readFile(out / "default.html");
    EXPECT_EQ(html.find("<base"), std::string::npos) << html;
    std::string f = readFile(p / "frame.html");
    // Only the href is taken out of the tag; the target attribute still decides where the frame's
    // links open.
    EXPECT_NE(f.find("<base target=\"_top\">"), std::string::npos) << f;
    EXPECT_EQ(f.find("localhost"), std::string::npos) << f;
}

// A base tag stays where it sends no rewritten reference elsewhere: its href names
// the file's own folder, or nothing in the document was rewritten.
TEST_F(UnpackTest, HarmlessBaseTagsStay) {
    // In the first three cases the tag stays, in the last two it goes. With "sub/" as base the
    // rewritten html_parts/a.gif would be looked for at sub/html_parts/a.gif, where there is no
    // file. In the third case the page refers to a picture the archive does not have, so nothing
    // is rewritten.
    struct Case {
        const char* head;
        const char* body;
        const char* kept;  // the head as written, or nullptr when its base href goes
    } cases[] = {
        {"<base href=\"./\">", "<img src=\"http://b.test/a.gif\">", "<base href=\"./\">"},
        {"<base target=\"_blank\">", "<img src=\"http://b.test/a.gif\">", "<base target=\"_blank\">"},
        {"<base href=\"http://b.test/\">", "<img src=\"http://b.test/other.gif\">", "<base href=\"http://b.test/\">"},
        {"<BASE HREF='http://localhost/'>", "<img src=\"http://b.test/a.gif\">", nullptr},
        {"<base href=\"sub/\">", "<img src=\"cid:a\">", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        fs::remove_all(out);
        std::vector<Part> parts = {
            {"Content-Type: text/html\r\nContent-Location: http://b.test/index.html",
             std::string("<html><head>") + c.head + "</head><body>" + c.body + "</body></html>"},
            {"Content-Type: image/gif\r\nContent-Location: http://b.test/a.gif\r\nContent-ID: <a>", "A"},
        };
        ASSERT_TRUE(unpack(makeArchive("", parts)));
        std::string html = readFile(out / "default.html");
        if (c.kept) {
            EXPECT_NE(html.find(c.kept), std::string::npos) << html;
        } else {
            // The search distinguishes capitals, so both spellings used in the cases are looked
            // for.
            EXPECT_EQ(html.find("<base"), std::string::npos) << html;
            EXPECT_EQ(html.find("<BASE"), std::string::npos) << html;
            EXPECT_NE(html.find("<img src=\"html_parts/a.gif\">"), std::string::npos) << html;
        }
    }
}

// A frame written as a multipart/alternative inside the related root (its plain-text
// and HTML forms): its parts are written, and its HTML document is the frame's file,
// reached by the page, whether the address stands on the document or on the
// alternative, in both modes.
TEST_F(UnpackTest, AlternativeFrameIsDescended) {
    const std::string page = "<html><head></head><frameset><frame src=\"http://localhost/frame_0.html\">"
                             "</frameset></html>";
    const std::string frameDoc = "<html><body><img src=\"http://localhost/a.gif\">FRAME</body></html>";
    // Two modes and two places for the address make four runs, each with an empty output folder.
    for (const char* from : {"", "From: <Saved by Microsoft Internet Explorer 11>"}) {
        for (bool onAlternative : {false, true}) {
            SCOPED_TRACE(std::string(from) + (onAlternative ? " address on the alternative" : " address on the document"));
            fs::remove_all(out);
            const std::string loc = "Content-Location: http://localhost/frame_0.html";
            // The address is written either on the HTML document or, as an extra header, on the
            // alternative around it, never on both. In the second form the document has to take
            // its address from its container.
            std::string alternative = multipart(
                "alternative", "alt",
                {leaf("Content-Type: text/plain", "FRAME as text"),
                 leaf("Content-Type: text/html" + (onAlternative ? std::string() : "\r\n" + loc), frameDoc)},
                onAlternative ? loc + "\r\n" : "");
            // from[0] is the NUL at the end when the text is empty, and then no From line is
            // written at all.
            std::string archive = (from[0] ? std::string(from) + "\r\n" : std::string()) +
                                  multipart("related", "rel",
                                            {leaf("Content-Type: text/html\r\nContent-Location: http://localhost/", page),
                                             alternative,
                                             leaf("Content-Type: image/gif\r\nContent-Location: http://localhost/a.gif",
                                                  "GIF")});
            ASSERT_TRUE(unpack(archive));
            std::string html = readFile(out / "default.html");
            EXPECT_NE(html.find("<frame src=\"html_parts/frame_0.html\">"), std::string::npos) << html;
            std::string f = readFile(out / "html_parts" / "frame_0.html");
            EXPECT_NE(f.find("<img src=\"a.gif\">FRAME"), std::string::npos) << f;
            EXPECT_EQ(readFile(out / "html_parts" / "a.gif"), "GIF");
            bool plain = false;
            for (auto& e : fs::directory_iterator(out / "html_parts")) {
                // The alternative is a container and not a file: nothing may be named after its
                // subtype, and no empty file may be left in its place.
                EXPECT_NE(e.path().extension(), ".alternative") << e.path();
                EXPECT_GT(fs::file_size(e.path()), 0u) << e.path();
                plain = plain || readFile(e.path()) == "FRAME as text";
            }
            // The plain-text form has no address, so its file name is open and it is recognised by
            // its contents.
            EXPECT_TRUE(plain);
        }
    }
}

// The page and a frame document side by side in the multipart/alternative that is
// the related root's first part (as IE 9 writes a page with an inline frame): the
// frame is written and the page's frame names it, in both modes, and no file stands
// for the alternative itself.
TEST_F(UnpackTest, FrameBesideThePageInItsAlternativeIsWritten) {
    const std::string page = "<html><head></head><body><iframe src=\"http://localhost/frame_0.html\"></iframe>"
                             "PAGE</body></html>";
    const std::string frameDoc = "<html><body><img src=\"http://localhost/a.gif\">FRAME</body></html>";
    for (const char* from : {"", "From: <Saved by Microsoft Internet Explorer 9>"}) {
        SCOPED_TRACE(from);
        fs::remove_all(out);
        // Both children are text/html, so the type alone does not tell them apart: the first is
        // the page, the second a resource that the page reaches by its location.
        std::string alternative = multipart(
            "alternative", "alt",
            {leaf("Content-Type: text/html\r\nContent-Location: http://localhost/", page),
             leaf("Content-Type: text/html\r\nContent-Location: http://localhost/frame_0.html", frameDoc)});
        std::string archive =
            (from[0] ? std::string(from) + "\r\n" : std::string()) +
            multipart("related", "rel",
                      {alternative, leaf("Content-Type: image/gif\r\nContent-Location: http://localhost/a.gif",
                                         "GIF")});
        ASSERT_TRUE(unpack(archive));
        std::string html = readFile(out / "default.html");
        EXPECT_NE(html.find("<iframe src=\"html_parts/frame_0.html\">"), std::string::npos) << html;
        EXPECT_NE(html.find("PAGE"), std::string::npos) << html;
        std::string f = readFile(out / "html_parts" / "frame_0.html");
        EXPECT_NE(f.find("<img src=\"a.gif\">FRAME"), std::string::npos) << f;
        std::set<std::string> files;
        for (auto& e : fs::directory_iterator(out / "html_parts")) files.insert(e.path().filename().string());
        // The exact set of names shows that the page was not also saved as a part and that the
        // container left no file.
        EXPECT_EQ(files, (std::set<std::string>{"a.gif", "frame_0.html"}));
    }
}

// A page that is no HTML document (an image, a sound, a text) is written as a part
// file unchanged, and the HTML file, declared UTF-8 as every page, shows it by the
// element that fits its type, in both modes; its bytes never stand in the HTML.
TEST_F(UnpackTest, PageThatIsNoHtmlDocumentIsShown) {
    // The length is given because of the NUL bytes inside, as for kGif. They matter below, where
    // the HTML must not contain a single NUL.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR-and-more", 21);
    // Images are shown by img, sound and video by their own elements, text of any kind by an
    // iframe, and a type with no such element, here a PDF, by a link.
    struct Case {
        const char* type;
        std::string body;
        const char* name;
        const char* element;  // before the reference
    } cases[] = {
        {"image/png", png, "red.png", "<img src=\""},
        {"image/svg+xml", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "icon.svg", "<img src=\""},
        {"audio/ogg", std::string("OggS\0\x02", 6), "tune.ogg", "<audio controls src=\""},
        {"video/webm", std::string("\x1a\x45\xdf\xa3\0", 5), "clip.webm", "<video controls src=\""},
        {"text/plain", "plain <b>text</b>\r\nline two\n", "notes.txt", "<iframe src=\""},
        {"text/css", "p.zq { color: red }", "style.css", "<iframe src=\""},
        {"application/pdf", "%PDF-1.4 body", "doc.pdf", "<a href=\""},
    };
    for (const char* from : {"", "From: <Saved by Microsoft Internet Explorer 11>"}) {
        for (auto& c : cases) {
            // In a related root, and as the whole message.
            for (bool alone : {false, true}) {
                // Two modes, seven types and two positions make 28 runs; the trace names the one
                // that failed.
                SCOPED_TRACE(std::string(from) + " " + c.type + (alone ? " alone" : " in a related root"));
                fs::remove_all(out);
                log = RecordingLog();
                const std::string headers = std::string("Content-Type: ") + c.type +
                                            "\r\nContent-Transfer-Encoding: base64\r\nContent-Location: "
                                            "http://site.test/" + c.name;
                // Each body is sent as base64, so that NULs and mixed line ends pass unchanged and
                // the part file can be compared byte for byte.
                const std::string page = leaf(headers, b64(c.body));
                std::string archive = (from[0] ? std::string(from) + "\r\n" : std::string()) +
                                      (alone ? page : multipart("related", "r", {page}));
                ASSERT_TRUE(unpack(archive));
                EXPECT_EQ(readFile(out / "html_parts" / c.name), c.body);
                std::string html = readFile(out / "default.html");
                EXPECT_NE(html.find(std::string(c.element) + "html_parts/" + c.name + "\""), std::string::npos) << html;
                EXPECT_NE(html.find("<META http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\">"),
                          std::string::npos) << html;
                // The first four bytes, such as "%PDF" or "OggS", stand for the whole body. A new
                // case needs a body whose beginning does not occur in the generated markup or in
                // its file name.
                EXPECT_EQ(html.find(c.body.substr(0, 4)), std::string::npos) << html;
                EXPECT_EQ(html.find('\0'), std::string::npos);
                EXPECT_TRUE(log.has(log.infos, "The page is no HTML document; the HTML file shows it."));
            }
        }
    }
}

// IE mode: a style sheet kept as a part gets its locations replaced as the page and
// the frames do, the files lying side by side in the parts folder.
TEST_F(UnpackTest, IeModeStyleSheetsPointAtThePartFiles) {
    // The page and the sheet need different results for files in the same folder:
    // "html_parts/s.css" in the page, which lies above the folder, and a bare "a.gif" in the
    // sheet, which lies in it.
    std::vector<Part> parts = {
        {"Content-Type: text/html\r\nContent-Location: http://ie.test/",
         "<html><head><link rel=\"stylesheet\" href=\"http://ie.test/s.css\"></head><body>x</body></html>"},
        {"Content-Type: text/css\r\nContent-Location: http://ie.test/s.css",
         "body { background: url(http://ie.test/img/a.gif) }"},
        {"Content-Type: image/gif\r\nContent-Location: http://ie.test/img/a.gif", "A"},
    };
    ASSERT_TRUE(unpack(makeArchive("From: <Saved by Microsoft Internet Explorer 11>", parts)));
    EXPECT_NE(readFile(out / "default.html").find("href=\"html_parts/s.css\""), std::string::npos);
    // The whole sheet is compared, so the rest of its text must be unchanged and nothing may be
    // added to it, such as the charset tag a page gets.
    EXPECT_EQ(readFile(out / "html_parts" / "s.css"), "body { background: url(a.gif) }");
    EXPECT_EQ(readFile(out / "html_parts" / "a.gif"), "A");
}

} // namespace
