// Test helper: reads a serialised message back with python's email package
// (tests/support/mime_check.py) or GMime (gmime_check) and builds the summary the
// reader should print. Each reader runs once per test program, not once per message.
#pragma once
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../ReaderProcess.h"
#include "base/DataBuffer.h"

namespace mimecheck {

inline std::string sha256Hex(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < len; ++i) {
        s.push_back(hex[md[i] >> 4]);
        s.push_back(hex[md[i] & 15]);
    }
    return s;
}

// JSON string as python's json.dumps(ensure_ascii=True) writes it, from UTF-8.
inline std::string jsonString(const std::string& utf8) {
    std::string o = "\"";
    auto u = [&](unsigned v) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u%04x", v);
        o += buf;
    };
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': o += "\\\""; break;
            case '\\': o += "\\\\"; break;
            case '\n': o += "\\n"; break;
            case '\r': o += "\\r"; break;
            case '\t': o += "\\t"; break;
            case '\b': o += "\\b"; break;
            case '\f': o += "\\f"; break;
            default:
                if (c < 0x20) u(c);
                else o.push_back(char(c));
            }
            ++i;
            continue;
        }
        unsigned cp = 0;
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
        for (size_t k = 1; k < len && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            u(0xD800 + (cp >> 10));
            u(0xDC00 + (cp & 0x3FF));
        } else {
            u(cp);
        }
    }
    return o + "\"";
}

struct Part {
    int depth = 0;
    std::string type;
    std::string payload;  // decoded payload of a leaf (as bytes)
    std::vector<std::string> headers;
    std::string charset, name, filename, location;
    bool multipart = false;
};

// quotedWords: how many complaints about encoded words inside quoted parameter
// values the reader is expected to count (two per such parameter).
inline std::string expectedJson(const std::vector<Part>& parts, int quotedWords = 0) {
    std::string s = "{\"defects\":[],\"parts\":[";
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part& p = parts[i];
        if (i) s += ",";
        s += "{\"charset\":" + jsonString(p.charset) + ",\"depth\":" + std::to_string(p.depth) +
             ",\"filename\":" + jsonString(p.filename) + ",\"headers\":[";
        for (size_t k = 0; k < p.headers.size(); ++k) s += (k ? "," : "") + jsonString(p.headers[k]);
        s += "],\"location\":" + jsonString(p.location) + ",\"name\":" + jsonString(p.name) +
             ",\"sha256\":" + jsonString(p.multipart ? "" : sha256Hex(p.payload)) +
             ",\"type\":" + jsonString(p.type) + "}";
    }
    return s + "],\"quoted_words\":" + std::to_string(quotedWords) + "}";
}

// The independent readers: python's email package with its default policy or with
// compat32 (tests/support/mime_check.py), and GMime (tests/support/gmime_check.cpp).
enum class Reader { PythonDefault, PythonCompat32, GMime };

inline const char* readerName(Reader r) {
    return r == Reader::PythonDefault ? "python policy.default"
           : r == Reader::PythonCompat32 ? "python compat32" : "GMime";
}

// The two reader processes of the test program, one python (both policies) and one GMime.
inline ReaderProcess& pythonReader() {
    static ReaderProcess p({WEBKEEP_PYTHON, std::string(WEBKEEP_SOURCE_DIR) + "/tests/support/mime_check.py", "--batch"});
    return p;
}
inline ReaderProcess& gmimeReader() {
    static ReaderProcess p({WEBKEEP_GMIME_CHECK, "--batch"});
    return p;
}

// Writes the message to a temporary file, has the reader read it and returns its
// summary line (without the line end).
inline std::string readBack(const DataBuffer& msg, Reader reader = Reader::PythonDefault) {
    char path[] = "/tmp/mime_check_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "mkstemp failed";
    const unsigned char* p = msg.getData();
    size_t left = msg.getSize();
    while (left > 0) {
        ssize_t w = write(fd, p, left);
        if (w <= 0) break;
        p += w;
        left -= size_t(w);
    }
    close(fd);
    std::string out;
    if (reader == Reader::GMime)
        out = gmimeReader().ask(path, path);
    else
        out = pythonReader().ask(std::string(reader == Reader::PythonCompat32 ? "compat32" : "default") + "\t" + path,
                                 path);
    unlink(path);
    return out;
}

}  // namespace mimecheck
