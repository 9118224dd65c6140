// Archives whose parts are declared in each charset the system knows, read back by
// three independent readers: python's email package (default policy and compat32)
// and GMime. Each must find the part's name, file name, Content-Location and body as
// they were set, and report nothing wrong with the header lines.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "log/LogBase.h"
#include "mime/MimeMessage2.h"
#include "mime_check_util.h"
#include "text/Charset.h"
#include "base/DataBuffer.h"
#include "base/StringBuffer.h"

namespace {

using mimecheck::Part;
using mimecheck::Reader;

const Reader kReaders[] = {Reader::PythonDefault, Reader::PythonCompat32, Reader::GMime};

// Every code page of the charset table.
std::vector<int> tableCodePages() {
    std::vector<int> cps;
    for (int cp = 1; cp < 70000; ++cp)
        if (CodePage::isKnown(cp)) cps.push_back(cp);
    return cps;
}

// Non-ASCII texts of several scripts; a row uses the first one its charset holds.
const char* const kSamples[] = {
    "caf\xC3\xA9 na\xC3\xAFve",                    // Latin
    "\xC5\xBC\xC3\xB3\xC5\x82w",                   // Polish
    // Japanese / Chinese: in Shift_JIS and Big5 the second byte of the first two
    // characters is 0x5C, the backslash.
    "\xE8\xA1\xA8\xE5\x8A\x9F\xE8\x83\xBD\xE6\x97\xA5\xE6\x9C\xAC",
    "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4",        // Korean
    "\xD0\xB4\xD0\xBE\xD0\xBC",                    // Cyrillic
    "\xCE\xB1\xCE\xB2\xCE\xB3",                    // Greek
    "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",            // Hebrew
    "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85",            // Arabic
    "\xE0\xB8\x81\xE0\xB8\xB2\xE0\xB8\xA3",        // Thai
    "\xC4\x9F\xC3\xBC\xC5\x9F",                    // Turkish
    "\xC4\x81\xC4\xB7\xC5\xA1",                    // Baltic
    "\xC4\x89\xC4\x9D",                            // Esperanto (iso-8859-3)
    "\xE1\xBB\x87t",                               // Vietnamese
    "\xE2\x95\x94\xE2\x95\x97",                    // box drawing (DOS code pages)
    "\xC3\xA9",
};

// The first sample that the code page holds (checked by converting it there and
// back), or "" when none.
std::string sampleFor(int cp) {
    LogNull log;
    EncodingConvert conv;
    for (const char* s : kSamples) {
        DataBuffer there;
        if (!conv.fromUtf8(cp, s, std::strlen(s), there, log)) continue;
        DataBuffer back;
        if (conv.toUtf8(cp, there.getData(), there.getSize(), back, log) && back.toString() == s) return s;
    }
    return "";
}

// The reader's summary without the count of encoded words inside quoted parameter
// values (the archive writes non-ASCII parameter values that way; only the default
// policy counts them, and how many depends on how many words a value needs).
std::string withoutQuotedCount(const std::string& json) {
    return std::regex_replace(json, std::regex(",\"quoted_words\":[0-9]+\\}$"), "}");
}

// Each header line: only printable ASCII, TAB, and CR LF where a fold follows.
void expectCleanHeaderBlocks(const std::string& msg) {
    size_t pos = 0;
    bool inHeader = true;
    while (pos < msg.size()) {
        size_t eol = msg.find("\r\n", pos);
        if (eol == std::string::npos) eol = msg.size();
        const std::string line = msg.substr(pos, eol - pos);
        if (inHeader) {
            if (line.empty()) {
                inHeader = false;
            } else {
                for (unsigned char c : line)
                    EXPECT_TRUE((c >= 0x20 && c < 0x7F) || c == '\t') << "byte " << int(c) << " in: " << line;
                EXPECT_LE(line.size(), 998u) << line;
            }
        } else if (line.rfind("--", 0) == 0) {
            inHeader = true;  // a delimiter: the next lines are a part's header
            if (line.size() > 4 && line.compare(line.size() - 2, 2, "--") == 0) inHeader = false;
        }
        pos = eol + 2;
    }
}

struct Row {
    _zkCharset charset;  // the part's declared charset (none: code page 0)
    std::string name;
    std::string filename;  // "" for no Content-Disposition
    std::string location;
    std::string body;  // UTF-8
    const char* type = "text/html";
    const char* transferEncoding = "quoted-printable";
};

// Writes a capture-like archive with one part as the row has it, reads it back with
// every reader and compares what they found with what was set.
void checkRow(const Row& r, const std::string& what) {
    SCOPED_TRACE(what);
    LogNull log;
    MimeMessage2 root;
    root.newMultipartRelated(log);
    root.setTypeParam("text/html", log);
    root.setHeaderField("MIME-Version", "1.0", log);
    MimeMessage2* p = MimeMessage2::createNewObject();
    p->setContentType(r.type, log);
    if (r.charset.hasCodePage()) p->setCharset(&r.charset, log);
    p->setName(r.name.c_str(), log);
    if (!r.filename.empty()) {
        p->setDisposition("inline", log);
        p->setFilename(r.filename.c_str(), log);
    }
    p->setTransferEncoding(r.transferEncoding, log);
    p->setHeaderField("Content-Location", r.location.c_str(), log);
    p->setBodyRaw(reinterpret_cast<const unsigned char*>(r.body.data()), r.body.size(), log);
    root.addPart(p);
    DataBuffer db;
    root.getMimeDb(db, log);
    const std::string msg = db.toString();
    expectCleanHeaderBlocks(msg);

    // The body as the archive must carry it: in the declared charset for text.
    const int cp = r.charset.getCodePage();
    std::string payload = r.body;
    if (cp != 0 && cp != 65001 && std::string(r.type).rfind("text/", 0) == 0) {
        DataBuffer conv;
        EncodingConvert().fromUtf8(cp == 20127 ? 28591 : cp, r.body.data(), r.body.size(), conv, log);
        payload = conv.toString();
    }
    std::vector<Part> parts(2);
    parts[0].type = "multipart/related";
    parts[0].multipart = true;
    parts[0].headers = {"Content-Type", "MIME-Version"};
    parts[1].depth = 1;
    parts[1].type = r.type;
    parts[1].charset = r.charset.hasCodePage() ? r.charset.getName() : "";
    parts[1].name = r.name;
    parts[1].filename = r.filename.empty() ? r.name : r.filename;
    parts[1].location = r.location;
    parts[1].payload = payload;
    parts[1].headers = {"Content-Type"};
    if (!r.filename.empty()) parts[1].headers.push_back("Content-Disposition");
    parts[1].headers.push_back("Content-Transfer-Encoding");
    parts[1].headers.push_back("Content-Location");
    const std::string expected = withoutQuotedCount(mimecheck::expectedJson(parts));
    // The three readers run side by side.
    std::vector<std::future<std::string>> back;
    for (Reader reader : kReaders)
        back.push_back(std::async(std::launch::async, [&db, reader] { return mimecheck::readBack(db, reader); }));
    for (size_t i = 0; i < back.size(); ++i)
        EXPECT_EQ(withoutQuotedCount(back[i].get()), expected)
            << mimecheck::readerName(kReaders[i]) << "\n"
            << msg.substr(0, msg.find("\r\n\r\n--", msg.find("--") + 2) + 400);
}

TEST(MimeCodePages, EveryCodePageReadsBack) {
    const std::vector<int> cps = tableCodePages();
    ASSERT_GE(cps.size(), 40u);
    for (int cp : cps) {
        Row r;
        r.charset.setByCodePage(cp);
        std::string s = sampleFor(cp);
        const std::string text = s.empty() ? std::string("caf\xC3\xA9") : s;
        // Long enough to need several encoded words, with blanks, '@' and ','.
        r.name = text + " " + text + " Fot\xC3\xB3@2x," + text + " " + text + ".png";
        r.location = "http://h.test/" + text + "/" + text + ".html";
        r.body = "<html><body><p>" + (s.empty() ? std::string("plain") : s) + "</p></body></html>\r\n";
        checkRow(r, std::string("code page ") + std::to_string(cp) + " " + r.charset.getName());
    }
}

TEST(MimeCodePages, FileNamesWithAtAndComma) {
    const char* const names[] = {
        "Fot\xC3\xB3@2x,1.png",      // the usual high-density image naming
        "Foto@2x,\xC3\xB3.png",      // non-ASCII after the comma
        "a@b,c.png",                 // 7-bit
        "x <a@b>, \xC3\xA9.png",     // looks like an address with a display name
        "\xE6\x97\xA5@2x,\xE6\x9C\xAC.png",
    };
    const int cps[] = {0, 65001, 1252, 20127, 932, 1200, 50220};
    for (const char* n : names)
        for (int cp : cps) {
            Row r;
            r.charset.setByCodePage(cp);
            r.type = "image/png";
            r.transferEncoding = "base64";
            r.name = n;
            r.filename = n;
            r.location = "http://h.test/img.png";
            r.body = "\x89PNG\r\n\x1a\n";
            checkRow(r, std::string(n) + " in code page " + std::to_string(cp));
        }
}

}  // namespace
