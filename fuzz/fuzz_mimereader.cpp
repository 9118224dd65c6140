// Arbitrary bytes as an MHT archive: the MIME reader builds its tree, and the
// unpacker names, writes and references the parts in a scratch folder. Every file
// it writes must lie in the unpack folder or the parts folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "log/LogBase.h"
#include "mime/MimeMessage2.h"
#include "platform/StringBuffer.h"
#include "platform/mimereader/MimeReader.h"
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
