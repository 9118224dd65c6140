/*
 * Cleans path text byte by byte in a fixed order: colons, the other refused characters, line
 * breaks, then device names. To get a name for creating a file, legalOpenPath makes the separators
 * '/', cuts off the final component, passes only that through makeWindowsFilenameLegal and joins
 * it to the folder text again. The XString overload copies the text out, runs the same pass and
 * stores the result back.
 */
#include "base/WindowsFilename.h"

#include "base/AsciiCase.h"
#include "base/XString.h"

#include <string_view>

namespace {

void replaceAllChars(std::string& s, char from, char to) {
    for (char& c : s)
        if (c == from) c = to;
}

// Characters (UTF-8 code points) before byte position pos.
size_t charIndexOf(const std::string& s, size_t pos) {
    size_t n = 0;
    // UTF-8 continuation bytes (10xxxxxx) are not counted: a colon right after "é" is at byte 2
    // but at character 1.
    for (size_t i = 0; i < pos && i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++n;
    return n;
}

size_t finalComponentStart(const std::string& s) {
    size_t p = s.find_last_of("/\\");
    return p == std::string::npos ? 0 : p + 1;
}

// The dot is part of each match, so "CON.txt" is caught and "console.txt" is not. The size test
// guards the reads of name[3] and name[4].
bool startsWithDeviceName(std::string_view name) {
    static const char* const four[] = {"nul.", "aux.", "prn.", "con."};
    for (const char* d : four)
        if (ascii::startsWithNoCase(name, d)) return true;
    if (ascii::startsWithNoCase(name, "clock$.")) return true;
    if (name.size() >= 5 && (ascii::startsWithNoCase(name, "lpt") || ascii::startsWithNoCase(name, "com")) &&
        ascii::isDigit(name[3]) && name[4] == '.')
        return true;
    return false;
}

} // namespace

std::string getFilenamePart(const std::string& path) { return path.substr(finalComponentStart(path)); }

std::string folderOf(const std::string& path) {
    size_t p = path.rfind('/');
    if (p == std::string::npos) return std::string();
    if (p == 0) return std::string("/");
    return path.substr(0, p);
}

void makeWindowsFilenameLegal(std::string& s, bool checkDeviceNames) {
    // A colon near the start is a drive colon (also behind the "\\?\" prefix) and stays;
    // any other colon becomes '_'. A path that starts with ':' is left alone.
    size_t colon = s.find(':');
    if (colon != std::string::npos) {
        size_t p = charIndexOf(s, colon);
        // In "C:a:b" the first colon is character 1, so it stays and the text becomes "C:a_b".
        if (p >= 1 && p <= 7) {
            for (size_t i = colon + 1; i < s.size(); ++i)
                if (s[i] == ':') s[i] = '_';
        } else if (p >= 8) {
            replaceAllChars(s, ':', '_');
        }
    }

    replaceAllChars(s, '|', '_');

    // The '?' of the first long-path prefix stays; every other one goes.
    size_t keep = s.find("\\\\?");
    // Without a prefix keep stays npos, which no index equals, so every '?' is replaced.
    if (keep != std::string::npos) keep += 2;
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '?' && i != keep) s[i] = '_';

    replaceAllChars(s, '*', '_');
    replaceAllChars(s, '<', '_');
    replaceAllChars(s, '>', '_');
    replaceAllChars(s, '"', '_');

    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '\r' && c != '\n') out.push_back(c);
    s.swap(out);

    // This must follow the removal of line breaks, which can join the pieces of a device name
    // split by one.
    if (checkDeviceNames) {
        size_t start = finalComponentStart(s);
        if (startsWithDeviceName(std::string_view(s).substr(start))) s.insert(start, 1, '_');
    }
}

void makeWindowsFilenameLegal(XString& path, bool checkDeviceNames) {
    std::string s = path.utf8();
    makeWindowsFilenameLegal(s, checkDeviceNames);
    path.setFromUtf8(s);
}

std::string toForwardSlashes(std::string_view path) {
    std::string s(path);
    replaceAllChars(s, '\\', '/');
    return s;
}

std::string legalOpenPath(std::string_view path) {
    std::string s = toForwardSlashes(path);
    size_t start = s.rfind('/');
    start = (start == std::string::npos) ? 0 : start + 1;
    std::string name = s.substr(start);
    // Only the name is passed on, so "a:b\con.txt" gives "a:b/_con.txt" with the folder's colon
    // kept.
    makeWindowsFilenameLegal(name, true);
    s.resize(start);
    s += name;
    return s;
}
