// Outside text in header values: stored, re-read as content fields, encoded for a
// part charset and written. No header value may start a line of its own, and no
// header line may hold a byte of 0x80 or more. The encoded words of the output are
// decoded again, and the text is cut into B words in each charset.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "log/LogBase.h"
#include "mime/MimeMessage2.h"
#include "mime/MimeParams.h"
#include "base/ContentCoding.h"
#include "text/Rfc2047.h"
#include "base/StringBuffer.h"

namespace {
const int kCodePages[] = {0,     65001, 20127, 28591, 1252,  932,   50220, 1200,  936,   65000, 51932,
                          28592, 12000, 12001, 1201,  50221, 50222, 50225, 50227, 38598, 874,   20932,
                          949,   950,   54936, 1361};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int cp = kCodePages[data[0] % (sizeof kCodePages / sizeof kCodePages[0])];
    std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string text = value.substr(0, value.find('\0'));
    LogNull log;

    MimeParamList params;
    parseMimeParams(value, params, log);
    StringBuffer words(value);
    decodeRfc2047Words(words, log);

    MimeMessage2 root;
    root.newMultipartRelated(log);
    MimeMessage2* part = MimeMessage2::createNewObject();
    _zkCharset cs(cp);
    part->setHeaderField("Content-Type", text.c_str(), log);
    part->setCharset(&cs, log);
    part->setName(text.c_str(), log);
    part->setFilename(text.c_str(), log);
    part->setHeaderField("Content-Location", text.c_str(), log);
    part->setHeaderField("To", text.c_str(), log);
    part->setHeaderField("Reply-To", text.c_str(), log);
    part->setHeaderField("Received", text.c_str(), log);
    part->setHeaderField("subject", text.c_str(), log);
    part->setTransferEncoding("base64", log);
    root.addPart(part);
    DataBuffer out;
    root.getMimeDb(out, log);

    StringBuffer bWords;
    encodeRfc2047B(text.data(), text.size(), cp, cs.getName(), bWords);
    StringBuffer back(bWords);
    decodeRfc2047Words(back, log);

    // Inside each header block every line break is a fold.
    const std::string s = out.toString();
    size_t blockStart = 0;
    while (blockStart < s.size()) {
        size_t blockEnd = s.find("\r\n\r\n", blockStart);
        if (blockEnd == std::string::npos) break;
        for (size_t i = blockStart; i < blockEnd; ++i) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == '\r' && s[i + 1] == '\n' && (s[i + 2] == ' ' || s[i + 2] == '\t')) {
                i += 2;
                continue;
            }
            if (c == '\r' || c == '\n' || c >= 0x80) std::abort();
        }
        size_t next = s.find("\r\n--", blockEnd + 4);
        if (next == std::string::npos) break;
        size_t lineEnd = s.find("\r\n", next + 2);
        if (lineEnd == std::string::npos) break;
        blockStart = lineEnd + 2;
    }
    return 0;
}
