#include "unpack/PartFileNames.h"

#include "base/AsciiCase.h"
#include "base/StringBuffer.h"
#include "base/WindowsFilename.h"
#include "log/LogBase.h"
#include "mime/MimeMessage2.h"
#include "unpack/PartFileTypes.h"
#include "unpack/UnpackFolders.h"
#include "unpack/UnpackLimits.h"

namespace {

// Process-wide name counters: the generated-name number and the uniqueness number.
// Both start at 1 and only grow; unpacks run one at a time on the caller's thread.
int g_contentNameCounter = 1;
int g_uniqueNameCounter = 1;

using unpacklimits::kMaxNameBytes;

// Start of a UTF-8 sequence (or a plain byte): a place where text may be cut.
bool isCutPoint(std::string_view s, size_t pos) {
    return pos >= s.size() || (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80;
}

size_t cutPointAtOrBefore(std::string_view s, size_t pos) {
    if (pos >= s.size()) return s.size();
    while (pos > 0 && !isCutPoint(s, pos)) --pos;
    return pos;
}

std::string lastComponent(std::string_view s) {
    size_t p = s.find_last_of("/\\");
    return std::string(p == std::string_view::npos ? s : s.substr(p + 1));
}

// "ziZuridev_" + number + "." + subtype (".dat" without one; for a type a browser
// takes from the name, the extension it needs: ".svg", not ".svg+xml"). The subtype
// loses any separator so that the name stays one component.
std::string generatedName(MimeMessage2* part) {
    std::string name = "ziZuridev_" + std::to_string(g_contentNameCounter++);
    std::string ct = part ? part->getContentType() : "";
    size_t slash = ct.find('/');
    std::string_view typed = partfiletypes::typedExtension(ct);
    if (!typed.empty()) {
        name += std::string(typed);
    } else if (slash == std::string::npos) {
        name += ".dat";
    } else {
        std::string sub = ct.substr(slash + 1);
        for (char& c : sub)
            if (c == '/' || c == '\\') c = '_';
        name += "." + sub;
    }
    return name;
}

}  // namespace

namespace unpackutil {

std::string cutName(std::string_view name, size_t maxBytes) {
    if (name.size() <= maxBytes) return std::string(name);
    size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0 && name.size() - dot < maxBytes) {
        std::string_view ext = name.substr(dot);
        size_t keep = cutPointAtOrBefore(name, maxBytes - ext.size());
        if (keep > 0) return std::string(name.substr(0, keep)) + std::string(ext);
    }
    return std::string(name.substr(0, cutPointAtOrBefore(name, maxBytes)));
}

std::string numberedName(std::string_view name, int n) {
    std::string suffix = "_" + std::to_string(n);
    size_t dot = name.find('.');
    std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
    std::string_view rest = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    if (stem.size() + suffix.size() + rest.size() > kMaxNameBytes) {
        size_t over = stem.size() + suffix.size() + rest.size() - kMaxNameBytes;
        if (over < stem.size()) {
            stem = stem.substr(0, cutPointAtOrBefore(stem, stem.size() - over));
        } else {
            // The rest alone is too long: cut it instead, keeping the number.
            std::string whole = std::string(stem.substr(0, 1)) + suffix + std::string(rest);
            return cutName(whole, kMaxNameBytes);
        }
    }
    return std::string(stem) + suffix + std::string(rest);
}

std::string safeFileName(std::string_view raw) {
    std::string name = lastComponent(raw);
    for (char& c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        // ':' as well: a name is one component, so no colon of it is a drive's.
        if (u < 0x20 || u == 0x7F || c == ':') c = '_';
    }
    makeWindowsFilenameLegal(name, true);
    name = cutName(name, kMaxNameBytes);
    if (name.empty() || name == "." || name == "..") return std::string();
    // A name beginning with '.' would be a hidden file and could replace one
    // (.bashrc): it is written behind a '_'.
    if (name[0] == '.') name = cutName("_" + name, kMaxNameBytes);
    return name;
}

bool looksLikeCacheEntryName(std::string_view name) {
    if (name.size() != 36 || !ascii::endsWithNoCase(name, ".dat")) return false;
    for (size_t i = 0; i < 32; ++i)
        if (!ascii::isHexDigit(name[i])) return false;
    return true;
}

int contentNameCounter() { return g_contentNameCounter; }
int uniqueNameCounter() { return g_uniqueNameCounter; }

} // namespace unpackutil

void getPartFilename(MimeMessage2* part, StringBuffer& out, LogBase& log) {
    if (!part) return;
    StringBuffer name;
    part->getName(name);
    if (name.isEmpty()) {
        StringBuffer loc;
        part->getHeaderField("Content-Location", loc, log);
        loc.truncateAt(999);
        size_t q = loc.findChar('?');
        if (q != StringBuffer::npos) loc.truncateAt(q);
        size_t h = loc.findChar('#');
        if (h != StringBuffer::npos) loc.truncateAt(h);
        size_t slash = loc.findLastChar('/');
        if (slash != StringBuffer::npos) name.setString(loc.view().substr(slash + 1));
        else name.setString(loc);
    }
    if (name.isEmpty()) part->getFilename(name);
    name.trimWhitespace();
    if (name.isEmpty()) name.setString(generatedName(part));
    out.append(name);
}

std::string PartNamer::nameFor(MimeMessage2* part, MimeMessage2* identity) {
    StringBuffer raw;
    // A part that stands for its alternative and has no name of its own is named by
    // the alternative's location.
    MimeMessage2* namedBy = part;
    if (identity) {
        StringBuffer own, location;
        part->getName(own);
        if (own.isEmpty()) part->getHeaderField("Content-Location", own, m_log);
        if (own.isEmpty()) part->getFilename(own);
        identity->getHeaderField("Content-Location", location, m_log);
        if (own.isEmpty() && !location.isEmpty()) namedBy = identity;
    }
    getPartFilename(namedBy, raw, m_log);
    std::string name = unpackutil::safeFileName(raw.view());
    if (name.empty()) name = unpackutil::safeFileName(generatedName(part));
    // A browser takes the type of some files from their names alone.
    const char* type = part->getContentType();
    if (!partfiletypes::nameFitsType(name, type))
        name = unpackutil::cutName(name + std::string(partfiletypes::typedExtension(type)));
    // A part never takes a name that the disk cache reads as an entry: the parts
    // folder may be a cache root.
    if (unpackutil::looksLikeCacheEntryName(name)) name.insert(0, 1, '_');
    for (;;) {
        if (m_usedNames.count(name)) {
            if (m_verbose) m_log.logInfo("Making filename unique...");
        } else if (const char* why = m_folders.protectedName(name)) {
            m_log.logInfo(why);
            m_log.logData("name", name.c_str());
        } else {
            break;
        }
        name = unpackutil::numberedName(name, g_uniqueNameCounter++);
    }
    m_usedNames.insert(name);
    return name;
}
