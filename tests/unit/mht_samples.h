// Test helper: the archives of tests/support/mht_samples.py (written the way other
// programs write them). One run of the script makes every kind, the first time a
// sample is asked for; the test program keeps them in memory.
#pragma once
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mhtsamples {

struct Sample {
    std::string archive;  // the bytes of archive.mht; empty when the script failed
    // The manifest lines as (expected file name or "*" or "html", bytes).
    std::vector<std::pair<std::string, std::string>> manifest;
};

inline std::string readWhole(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline std::string unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(char(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::map<std::string, Sample> makeAll() {
    namespace fs = std::filesystem;
    std::map<std::string, Sample> all;
    char tmpl[] = "/tmp/webkeep_samples_XXXXXX";
    if (!::mkdtemp(tmpl)) return all;
    const fs::path dir = tmpl;
    const std::string cmd = std::string("'") + WEBKEEP_PYTHON + "' '" + WEBKEEP_SOURCE_DIR +
                            "/tests/support/mht_samples.py' all '" + dir.string() + "'";
    if (std::system(cmd.c_str()) == 0) {
        for (const auto& e : fs::directory_iterator(dir)) {
            if (!e.is_directory()) continue;
            Sample& s = all[e.path().filename().string()];
            s.archive = readWhole(e.path() / "archive.mht");
            std::ifstream f(e.path() / "manifest.txt");
            std::string line;
            while (std::getline(f, line)) {
                size_t tab = line.find('\t');
                if (tab != std::string::npos) s.manifest.emplace_back(line.substr(0, tab), unhex(line.substr(tab + 1)));
            }
        }
    }
    fs::remove_all(dir);
    return all;
}

// The sample of one kind (foreign, ie, hostile, deep); an empty one when the script
// failed or does not know the kind.
inline const Sample& get(const std::string& kind) {
    static const std::map<std::string, Sample> all = makeAll();
    static const Sample none;
    auto it = all.find(kind);
    return it == all.end() ? none : it->second;
}

}  // namespace mhtsamples
