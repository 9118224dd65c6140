// The MIME reader over an archive file (read in large blocks) builds the same tree as
// over the same text in memory: archives whose parts straddle the blocks, nest,
// embed a message, or are no MIME at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "RecordingLog.h"
#include "mime/MimeField.h"
#include "mime/MimeHeader.h"
#include "mime/MimeMessage2.h"
#include "mime/reader/MimeReader.h"
#include "base/StringBuffer.h"
#include "mime/reader/MimeReaderLimits.h"

namespace {

// Every field and body of the tree, parts indented under their parent.
void summary(const MimeMessage2& m, int depth, std::string& out) {
    // Two spaces for each level, so a part attached to the wrong parent changes the text even when
    // its fields and body are right.
    const std::string indent(size_t(depth) * 2, ' ');
    const MimeHeader& h = m.getHeader();
    for (size_t i = 0; i < h.getNumFields(); ++i) {
        const MimeField* f = h.getFieldAt(i);
        StringBuffer value;
        f->getValue(value);
        out += indent + f->getName() + ": " + value.str() + "\n";
    }
    // The size goes before the content because a body may itself contain line breaks or text that
    // looks like a field line.
    out += indent + "body " + std::to_string(m.getBody().getSize()) + ": " + m.getBody().toString() + "\n";
    for (int i = 0; i < m.getNumParts(); ++i) summary(*m.getPart(i), depth + 1, out);
}

// Turns each three bytes into four characters and pads a short last group with "=": the single
// byte "a" (0x61) gives the indexes 24 and 16, hence "YQ==".
std::string base64(const std::string& in) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t col = 0;
    for (size_t i = 0; i < in.size(); i += 3) {
        // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the
        // other bits of v.
        unsigned v = unsigned((unsigned char)in[i]) << 16;
        if (i + 1 < in.size()) v |= unsigned((unsigned char)in[i + 1]) << 8;
        if (i + 2 < in.size()) v |= unsigned((unsigned char)in[i + 2]);
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += i + 1 < in.size() ? t[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? t[v & 63] : '=';
        // 76 characters are 19 groups, so a full line carries 57 input bytes.
        if ((col += 4) == 76) {
            out += "\r\n";
            col = 0;
        }
    }
    return out + "\r\n";
}

// Pseudo-random but repeatable: the same n and seed give the same bytes, so a test can rebuild the
// expected body instead of storing it. The unsigned arithmetic wraps by definition; seed 1 gives
// 0xC6 first.
std::string bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = char(seed >> 16);
    }
    return s;
}

// Already quoted-printable, with a soft line break after "amet=". Whole units are appended, so the
// result is usually somewhat longer than n.
std::string text(size_t n) {
    std::string s;
    while (s.size() < n) s += "caf=C3=A9 lorem ipsum dolor <p class=3D\"x\">sit</p> amet=\r\n consectetur\r\n";
    return s;
}

// Writes no delimiter; callers put one before and after. The final CRLF is the line break that
// belongs to the delimiter that follows.
std::string part(const char* type, const char* encoding, const std::string& location, const std::string& body) {
    return std::string("Content-Type: ") + type + "\r\nContent-Transfer-Encoding: " + encoding +
           "\r\nContent-Location: " + location + "\r\n\r\n" + body + "\r\n";
}

std::string archives(const std::string& which) {
    // Sizes are derived from the reader's own block size, so the parts still cross block borders
    // if that constant changes.
    const size_t block = mimereaderlimits::kReadBlockSize;
    std::string a = "From: <saved by webkeep>\r\nSubject: t\r\nMIME-Version: 1.0\r\n";
    if (which == "small") {
        a += "Content-Type: multipart/related; boundary=\"B1\"\r\n\r\n--B1\r\n" +
             part("text/html; charset=\"utf-8\"", "quoted-printable", "http://h/", "<p>caf=C3=A9</p>") +
             "--B1\r\n" + part("image/gif", "base64", "http://h/a.gif", base64(bytes(100, 1))) + "--B1--\r\n";
    } else if (which == "straddling") {
        a += "Content-Type: multipart/related; boundary=\"B1\"\r\n\r\n--B1\r\n" +
             part("text/html; charset=\"iso-8859-1\"", "quoted-printable", "http://h/", text(block + 3000)) +
             "--B1\r\nContent-Type: multipart/alternative; boundary=\"B2\"\r\n\r\n--B2\r\n" +
             part("image/png", "base64", "http://h/a.png", base64(bytes(block / 2 + 17, 2))) + "--B2\r\n" +
             part("image/png", "base64", "http://h/b.png", base64(bytes(block + 1, 3))) + "--B2--\r\n" +
             "--B1\r\n" + part("application/octet-stream", "8bit", "http://h/c.bin", std::string(block - 5, 'x')) +
             "--B1\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\nContent-Type: text/plain\r\n\r\n" +
             text(2000) + "\r\n--B1--\r\n";
    } else if (which == "not mime") {
        // Replaces the header lines set above, so the text starts without any field and runs past
        // two blocks.
        a = text(2 * block + 100);
    } else if (which == "no end boundary") {
        a += "Content-Type: multipart/related; boundary=\"B1\"\r\n\r\n--B1\r\n" +
             part("image/gif", "base64", "http://h/a.gif", base64(bytes(block + 999, 4)));
    } else if (which == "closing delimiter ends the file") {
        // No line break after the closing delimiter; the CRLF before it straddles two
        // blocks.
        a += "Content-Type: multipart/related; boundary=\"B1\"\r\n\r\n--B1\r\n"
             "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
        // The filler brings the text to block - 1 bytes, so the CR is the last byte of the first
        // block and the LF the first byte of the second. The lines before it must stay shorter
        // than block - 1, or the unsigned subtraction would wrap.
        a += std::string(block - 1 - a.size(), 'y') + "\r\n--B1--";
    }
    return a;
}

}  // namespace

TEST(MimeReaderFile, SameTreeAsFromMemory) {
    char dir[] = "/tmp/webkeep_mimefile_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    for (const std::string which : {"small", "straddling", "not mime", "no end boundary",
                                    "closing delimiter ends the file"}) {
        SCOPED_TRACE(which);
        const std::string archive = archives(which);
        const std::string path = std::string(dir) + "/a.mht";
        {
            // The inner scope closes the stream, which flushes the file before it is opened for
            // reading below.
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            f.write(archive.data(), std::streamsize(archive.size()));
        }
        MimeMessage2 fromMemory, fromFile;
        RecordingLog memLog, fileLog;
        ASSERT_TRUE(loadMime(fromMemory, archive.data(), archive.size(), true, memLog));
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(loadMimeFd(fromFile, fd, archive.size(), true, fileLog));
        std::string want, got;
        summary(fromMemory, 0, want);
        summary(fromFile, 0, got);
        EXPECT_EQ(got, want);
        // Both ways of reading must also report the same things, not just build the same tree.
        EXPECT_EQ(fileLog.lines, memLog.lines);
        if (which == "straddling") {
            ASSERT_EQ(fromFile.getNumParts(), 4);
            ASSERT_EQ(fromFile.getPart(1)->getNumParts(), 2);
            // Checked against the generated bytes, since the comparison above would miss an error
            // that both readers share.
            EXPECT_EQ(fromFile.getPart(1)->getPart(1)->getBody().toString(),
                      bytes(mimereaderlimits::kReadBlockSize + 1, 3));
        }
        if (which == "closing delimiter ends the file") {
            ASSERT_EQ(fromFile.getNumParts(), 1);
            const std::string body = fromFile.getPart(0)->getBody().toString();
            // The 8 bytes after the body are CR LF and the six characters of "--B1--".
            EXPECT_EQ(body.size(), archive.size() - archive.find("yyyy") - 8);
            EXPECT_EQ(body.find_first_not_of('y'), std::string::npos);
        }
        ::unlink(path.c_str());
    }
    ::rmdir(dir);
}
