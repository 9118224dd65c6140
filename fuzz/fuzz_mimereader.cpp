// Arbitrary bytes as an MHT archive: the MIME reader builds its tree (from memory, and
// from a file read in blocks, which must give the same tree), and the unpacker names,
// writes and references the parts in a scratch folder. Every file it writes must lie
// in the unpack folder or the parts folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "log/LogBase.h"
#include "mime/MimeField.h"
#include "mime/MimeHeader.h"
#include "mime/MimeMessage2.h"
#include "base/StringBuffer.h"
#include "mime/reader/MimeReader.h"
#include "unpack/MhtUnpack.h"

namespace fs = std::filesystem;

namespace {

fs::path& scratchFolder() {
    static fs::path dir;
    return dir;
}

void removeScratch() {
    std::error_code ec;
    fs::remove_all(scratchFolder(), ec);
}

const fs::path& scratch() {
    fs::path& dir = scratchFolder();
    if (dir.empty()) {
        char tmpl[] = "/tmp/webkeep_fuzz_unpack_XXXXXX";
        const char* d = ::mkdtemp(tmpl);
        if (!d) std::abort();
        dir = d;
        std::atexit(removeScratch);
    }
    return dir;
}

void walkTree(MimeMessage2* m, int depth) {
    if (depth > 200) __builtin_trap();
    StringBuffer sb;
    LogNull log;
    m->getHeaderField("Content-Location", sb, log);
    m->getName(sb);
    m->getFilename(sb);
    for (int i = 0; i < m->getNumParts(); ++i) walkTree(m->getPart(i), depth + 1);
}

// Every field and body of the tree, parts after their parent.
void summary(const MimeMessage2& m, std::string& out) {
    const MimeHeader& h = m.getHeader();
    for (size_t i = 0; i < h.getNumFields(); ++i) {
        StringBuffer value;
        h.getFieldAt(i)->getValue(value);
        out += std::string(h.getFieldAt(i)->getName()) + ": " + value.str() + "\n";
    }
    out += "body: " + m.getBody().toString() + "\n[\n";
    for (int i = 0; i < m.getNumParts(); ++i) summary(*m.getPart(i), out);
    out += "]\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    LogNull log;

    {
        MimeMessage2 m;
        loadMime(m, reinterpret_cast<const char*>(data), size, true, log);
        walkTree(&m, 0);
        m.findHtmlBody();
        m.findMultipartRelated();

        // The same bytes read from a file (in blocks) must give the same tree.
        const fs::path file = scratch() / "archive.mht";
        if (FILE* f = std::fopen(file.c_str(), "wb")) {
            if (size) std::fwrite(data, 1, size, f);
            std::fclose(f);
            MimeMessage2 fromFile;
            const int fd = ::open(file.c_str(), O_RDONLY);
            if (fd >= 0) loadMimeFd(fromFile, fd, size, true, log);
            std::string want, got;
            summary(m, want);
            summary(fromFile, got);
            if (fd >= 0 && size && want != got) __builtin_trap();
            ::unlink(file.c_str());
        }
    }

    // The last byte picks the parts folder (its own or the unpack folder itself) and
    // whether the verbose lines are written, so that both roads are exercised.
    const unsigned char mode = size ? data[size - 1] : 0;
    const bool sharedFolder = mode & 1;
    LogNull runLog;
    runLog.m_verboseLogging = (mode & 2) != 0;

    const fs::path& root = scratch();
    fs::path unpackDir = root / "u";
    fs::path partsDir = sharedFolder ? unpackDir : unpackDir / "parts";
    StringBuffer text;
    text.appendBytes(data, size);
    replaceCids(text, unpackDir.c_str(), "default.html", sharedFolder ? "." : "parts", runLog.m_verboseLogging, runLog);

    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_directory()) continue;
        fs::path parent = it->path().parent_path();
        if (parent != unpackDir && parent != partsDir) __builtin_trap();
    }
    fs::remove_all(unpackDir, ec);
    return 0;
}
