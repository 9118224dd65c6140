/*
 * Turns path texts into absolute or joined forms and asks the system what they name. getFullPath
 * resolves ".." in the text, so after a symbolic link it drops the link's name instead of going to
 * the parent of the link's target. fileExists and fileIdentityOf follow links through stat;
 * samePlaceForFile compares texts first and folder identities after.
 */
#include "files/Paths.h"

#include "base/StringBuffer.h"
#include "base/XString.h"
#include "files/FileIdentity.h"

#include <cerrno>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isSep(char c) { return c == '/' || c == '\\'; }

// The buffer doubles from 4096 while getcwd reports ERANGE; 2 MiB is the last size tried. After
// that, or on another error, the result is "/".
std::string currentDir() {
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) return std::string(buf.data());
        if (errno != ERANGE || buf.size() > (1u << 20)) return std::string("/");
        buf.resize(buf.size() * 2);
    }
}

}  // namespace

bool isAbsolutePath(std::string_view path) { return !path.empty() && isSep(path[0]); }

std::string getFullPath(std::string_view path, Backslash backslash) {
    std::string s = backslash == Backslash::Separator ? toForwardSlashes(path) : std::string(path);
    if (!isAbsolutePath(s)) {
        std::string cwd = currentDir();
        s = s.empty() ? cwd : cwd + "/" + s;
    }
    // "/a/./b//../c" pushes a and b, pops b and pushes c, giving "/a/c". A ".." with no parts left
    // is dropped, so the result never climbs above "/".
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= s.size()) {
        size_t e = s.find('/', i);
        if (e == std::string::npos) e = s.size();
        std::string comp = s.substr(i, e - i);
        if (comp.empty() || comp == ".") {
        } else if (comp == "..") {
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(comp);
        }
        i = e + 1;
    }
    std::string out;
    for (const auto& c : parts) out += "/" + c;
    return out.empty() ? std::string("/") : out;
}

void getFullPath(const XString& path, XString& fullPath) { fullPath.setFromUtf8(getFullPath(path.utf8())); }

std::string combineDirAndPath(std::string_view dir, std::string_view path) {
    std::string p = toForwardSlashes(path);
    // Returning here for an empty dir also keeps d.back() below off an empty string.
    if (isAbsolutePath(p) || dir.empty()) return p;
    std::string d = toForwardSlashes(dir);
    if (p.empty()) return d;
    if (d.back() != '/') d.push_back('/');
    return d + p;
}

void combineDirAndPath(const char* dir, const char* path, StringBuffer& out) {
    out.setString(combineDirAndPath(dir ? dir : "", path ? path : ""));
}

bool fileExists(const char* path) {
    if (!path || !*path) return false;
    struct stat st;
    return ::stat(toForwardSlashes(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool fileIdentityOf(const char* path, FileIdentity& id) {
    if (!path || !*path) return false;
    struct stat st;
    if (::stat(toForwardSlashes(path).c_str(), &st) != 0) return false;
    // Inode numbers are unique only within one device, so both are needed.
    id.device = uint64_t(st.st_dev);
    id.inode = uint64_t(st.st_ino);
    return true;
}

bool samePlaceForFile(std::string_view a, std::string_view b) {
    const std::string fullA = getFullPath(legalOpenPath(a)), fullB = getFullPath(legalOpenPath(b));
    if (fullA == fullB) return true;
    // Full paths begin with '/', so rfind finds one. If /l links to /d, "/l/x" and "/d/x" agree on
    // "/x" and the folder identities decide; a missing folder gives false.
    const size_t slashA = fullA.rfind('/'), slashB = fullB.rfind('/');
    if (fullA.compare(slashA, std::string::npos, fullB, slashB, std::string::npos) != 0) return false;
    FileIdentity folderA, folderB;
    return fileIdentityOf(folderOf(fullA).c_str(), folderA) && fileIdentityOf(folderOf(fullB).c_str(), folderB) &&
           folderA == folderB;
}
