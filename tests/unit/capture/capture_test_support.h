// Fixtures shared by the capture pass tests: an engine set up for a web page, the
// table row of a pass case, and a temporary folder of files for local captures.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture/Mhtml.h"
#include "log/LogBase.h"

// An engine capturing a web page at pageUrl: the passes resolve against it and
// record what they would fetch.
struct PassEngine {
    Mhtml m;
    LogNull log;
    explicit PassEngine(const char* pageUrl = "http://h/a/page.html") {
        m.document().resetContextStack();
        m.document().setPageUrl(pageUrl);
        m.document().setRootAndBaseUrl(pageUrl, nullptr);
        m.document().pageCharset().setByCodePage(65001);
        m.document().setNetworkCapture(true);
    }
    // The addresses recorded so far, in order.
    std::vector<std::string> recorded() {
        std::vector<std::string> urls;
        MhtmlContext& ctx = m.document().topContext();
        for (size_t i = 0; i < ctx.numPairs(); ++i) urls.push_back(ctx.pairAt(i)->getKey());
        return urls;
    }
    // The Content-ID given to the i-th recorded address.
    std::string cidOf(size_t i) { return m.document().topContext().pairAt(i)->getValue(); }
};

// One row of a pass table: text in, text out, addresses recorded.
struct PassCase {
    const char* in;
    const char* out;
    std::vector<std::string> recorded;
};

// A temporary folder; the files written into it go with it.
struct TempFolder {
    std::string dir;
    std::vector<std::string> names;
    explicit TempFolder(const char* prefix) {
        std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
        dir = mkdtemp(&tmpl[0]);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    // name may hold folders ("theme/a.css"); they are made as needed.
    void write(const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(dir + "/" + name).parent_path());
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
        names.push_back(name);
    }
};
