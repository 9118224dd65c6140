// Helpers for the disk cache tests: a log that records its lines, a temporary folder
// and whole-file reads and writes.
#pragma once
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "log/LogBase.h"

namespace cachetest {

// Records every line as "E:text", "I:text", "D:tag=value", "C:context" or "L".
class RecLog : public LogBase {
public:
    bool logError(const char* t) override { lines.push_back(std::string("E:") + t); return true; }
    bool logInfo(const char* t) override { lines.push_back(std::string("I:") + t); return true; }
    bool logData(const char* tag, const char* v) override {
        lines.push_back(std::string("D:") + tag + "=" + (v ? v : "(NULL)"));
        return true;
    }
    bool enterContext(const char* tag) override { lines.push_back(std::string("C:") + tag); return true; }
    bool leaveContext() override { lines.push_back("L"); return true; }
    // The lines without the context markers.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.rfind("C:", 0) != 0 && l != "L") out.push_back(l);
        return out;
    }
    std::vector<std::string> lines;
};

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/webkeep_cache_XXXXXX";
        char* p = mkdtemp(tmpl);
        if (p) path = p;
    }
    ~TempDir() {
        if (!path.empty()) {
            std::string cmd = "rm -rf '" + path + "'";
            int rc = std::system(cmd.c_str());
            (void)rc;
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;
};

inline std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

inline bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace cachetest
