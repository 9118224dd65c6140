/*
 * Keeps cache entries as files below one or more root folders. A key is hashed to a path; writing
 * puts a header and the caller's data there in one step, and reading returns the data and
 * remembers the ETag and expiry for the getLast methods and isLastEntryExpired. At least one root
 * must be added before entries can be written, read or updated. The object's own lock guards its
 * settings and the remembered entry, and must allow re-entry because locked methods call each
 * other. A second, process-wide table of paths keeps separate objects from using one entry file at
 * the same time.
 */
#include "cache/ClsCache.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "cache/CacheEntry.h"
#include "log/LogBase.h"
#include "base/DataBuffer.h"
#include "base/DateParser.h"
#include "files/AtomicWrite.h"
#include "files/FilePatch.h"
#include "files/FileRead.h"
#include "files/Folders.h"
#include "files/Paths.h"
#include "base/HashMap.h"
#include "base/Md5.h"
#include "base/SysTime.h"
#include "base/XString.h"

namespace {

const char kNoRoots[] = "No cache roots have been set.  Need to call AddRoot at least once.";

// Every separator made '/', and a final '/' added when missing.
void normaliseFolder(StringBuffer& s) {
    // Separators are unified first, so "C:\cache\" ends in '/' by the time its last character is
    // tested and gets no second one.
    s.replaceChar('\\', '/');
    if (s.lastChar() != '/') s.appendChar('/');
}

// The process-wide table of entry files in use: created on first use and kept for
// the life of the process.
struct LockTable {
    // Guards paths, in which an entry file's path is present exactly while it is locked. The value
    // stored with it carries no meaning.
    ZidavevCritSec cs;
    HashMap paths{100};
};

// The language runs the initialisation of a static local once even when threads race to it. If the
// allocation fails the pointer stays null, which both lock functions test for.
LockTable* lockTable() {
    static LockTable* table = new (std::nothrow) LockTable();
    return table;
}

// OLE date of the expiry, 0.0 for a cleared date.
double expiryValue(SysTime& expiry) {
    // A year of 0 marks a cleared date, and 0.0 is what the entry format uses for no expiry.
    if (expiry.year == 0) return 0.0;
    double v = 0.0;
    DateParser::sysTimeToVariantTime(expiry, v);
    return v;
}

}  // namespace

ClsCache::ClsCache() = default;

ClsCache::~ClsCache() {
    CritSecExitor lock(this);
    roots.removeAllObjects();
}

// Clamps to 0 to 2, the number of subfolder levels that getCacheFilePath puts between root and
// file. Entries written under another level are no longer found, since their paths differ.
void ClsCache::put_Level(int levels) {
    CritSecExitor lock(this);
    level = levels < 0 ? 0 : (levels > 2 ? 2 : levels);
}

int ClsCache::get_Level() {
    CritSecExitor lock(this);
    return level;
}

// Hands the normalised folder back through path. The number and order of roots decide where a
// key's file lies, so adding a root later sends many keys to another folder, where their existing
// entries are not found.
void ClsCache::AddRoot(XString& path) {
    CritSecExitor lock(this);
    enterMethodContext("AddRoot");
    StringBuffer root(path.utf8());
    path.clear();
    normaliseFolder(root);
    path.setFromSb(root);
    bool known = false;
    for (const auto& r : roots) {
        // Both sides are normalised by now, so "D:\Cache" and "d:/cache/" count as one root.
        if (r->equalsNoCase(root.view())) {
            known = true;
            break;
        }
    }
    if (!known) {
        std::unique_ptr<StringBuffer> p(new (std::nothrow) StringBuffer(root.view()));
        if (p) roots.appendPtr(std::move(p));
    }
    componentLog.leaveContext();
}

size_t ClsCache::get_NumRoots() {
    CritSecExitor lock(this);
    return roots.getSize();
}

void ClsCache::getRoot(size_t index, StringBuffer& out) {
    CritSecExitor lock(this);
    out.clear();
    if (StringBuffer* r = roots.elementAt(index)) out.setString(*r);
}

// The first digest byte picks the root, the second and third name the subfolders in decimal, and
// the whole digest in hex names the file. With three roots, level 2 and a digest starting 07 2A
// FF, 7 % 3 picks the second root and the path goes on 42/255/072AFF and so forth. A null key is
// treated as an empty one.
bool ClsCache::getCacheFilePath(const char* key, XString& path, LogBase& log) {
    CritSecExitor lock(this);
    path.clear();
    if (roots.isEmpty()) {
        log.logError(kNoRoots);
        return false;
    }
    std::string_view k(key ? key : "");
    unsigned char d[Md5::kDigestSize];
    if (!Md5::digest(k, d)) {
        log.logError("Failed to compute the MD5 digest of the cache key.");
        return false;
    }
    // The division is defined because an empty root list has already returned.
    StringBuffer p(*roots.elementAt(d[0] % roots.getSize()));
    normaliseFolder(p);
    if (level >= 1) {
        p.appendUint32(d[1]);
        p.appendChar('/');
    }
    if (level >= 2) {
        p.appendUint32(d[2]);
        p.appendChar('/');
    }
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char b : d) {
        p.appendChar(kHex[b >> 4]);
        p.appendChar(kHex[b & 0x0F]);
    }
    p.append(".dat");
    path.appendUtf8(p.view());
    return true;
}

// Takes no lock itself, so the caller must hold it. An empty lastKey is what the getLast methods
// read as no entry.
void ClsCache::clearLastEntry() {
    lastEtag.clear();
    lastKey.clear();
    lastExpiry = 0.0;
}

// False means that no entry is remembered; true with an empty result means that the entry has no
// ETag.
bool ClsCache::getLastEtag(StringBuffer& out) {
    CritSecExitor lock(this);
    out.clear();
    if (lastKey.isEmpty()) return false;
    out.append(lastEtag);
    return true;
}

// An entry without an expiry gives true and a default SysTime. When no entry is remembered, out is
// left as it was.
bool ClsCache::getLastExpiry(SysTime& out) {
    CritSecExitor lock(this);
    if (lastKey.isEmpty()) return false;
    if (lastExpiry == 0.0) {
        out = SysTime();
        return true;
    }
    SysTime t;
    if (!DateParser::variantTimeToSysTime(lastExpiry, t)) {
        // Not a date the calendar can show: handed back as no date at all.
        out = SysTime();
        return true;
    }
    out = t;
    return true;
}

// Without a remembered entry, or with one that has no expiry, the answer is false, so a caller
// cannot take false as proof that an entry exists.
bool ClsCache::isLastEntryExpired() {
    CritSecExitor lock(this);
    if (lastKey.isEmpty() || lastExpiry == 0.0) return false;
    SysTime now = SysTime::getCurrentLocal();
    double nowValue = 0.0;
    DateParser::sysTimeToVariantTime(now, nowValue);
    // An entry counts as expired from the very moment of its expiry on.
    return !(nowValue < lastExpiry);
}

bool ClsCache::saveToCache(XString& key, SysTime& expiry, XString& etag, DataBuffer& data, LogBase& log) {
    CritSecExitor lock(this);
    LogContextExitor ctx(log, "saveToCache");
    return writeCacheEntry(key, expiry, etag, data, log);
}

// The pieces, joined in order, are the entry data, so a caller can pass a prefix, header text and
// body from separate buffers.
bool ClsCache::saveToCache(XString& key, SysTime& expiry, XString& etag, const std::string_view* dataPieces,
                           size_t numPieces, LogBase& log) {
    CritSecExitor lock(this);
    LogContextExitor ctx(log, "saveToCache");
    return writeCacheEntry(key, expiry, etag, dataPieces, numPieces, log);
}

bool ClsCache::writeCacheEntry(XString& key, SysTime& expiry, XString& etag, DataBuffer& data, LogBase& log) {
    std::string_view piece = data.view();
    return writeCacheEntry(key, expiry, etag, &piece, 1, log);
}

// The path, folder and header are prepared before the file is locked, so their failures return
// with nothing to unlock. No return may be added between locking and unlocking, or the path would
// stay locked for the life of the process.
bool ClsCache::writeCacheEntry(XString& key, SysTime& expiry, XString& etag, const std::string_view* dataPieces,
                               size_t numPieces, LogBase& log) {
    if (roots.isEmpty()) {
        log.logError(kNoRoots);
        return false;
    }
    XString path;
    if (!getCacheFilePath(key.getUtf8(), path, log)) return false;
    StringBuffer folder;
    // Entries hold what servers sent for this user: folders and files made for the
    // owner only.
    if (!ensureParentDirectory(path.getUtf8(), folder, log, true)) return false;

    std::string header;
    if (!cacheentry::buildEntryHeader(expiryValue(expiry), etag.utf8(), header)) {
        // Such an entry could never be read back.
        log.logError("ETag too long for a cache entry.");
        // The logging call takes 32 bits, so a larger length is capped rather than wrapped.
        log.logDataLong("etagLength", int32_t(etag.getSizeUtf8() > 0x7fffffff ? 0x7fffffff : etag.getSizeUtf8()));
        return false;
    }
    if (lockCacheFiles && !lockCacheFile(path.getUtf8(), log, lockMaxWaits, lockWaitMs)) return false;
    // Header and data go into one temporary file that then takes the entry's name, so
    // the entry is replaced whole or not at all; neither is copied to join them.
    std::vector<std::string_view> pieces;
    // The pieces are views: header and the caller's buffers must stay unchanged until the write
    // returns.
    pieces.reserve(numPieces + 1);
    pieces.push_back(header);
    pieces.insert(pieces.end(), dataPieces, dataPieces + numPieces);
    bool ok = writeOwnerOnlyFile(path.getUtf8(), pieces.data(), pieces.size(), log);
    if (lockCacheFiles) unlockCacheFile(path.getUtf8(), log);
    return ok;
}

// A key without a file is an ordinary miss: it returns false without a log line from here and
// leaves data untouched. Success vouches for the entry's frame alone; the check of the body
// belongs to cacheentry::splitEntryData.
bool ClsCache::readCacheEntry(const char* key, DataBuffer& data, LogBase& log) {
    CritSecExitor lock(this);
    if (roots.isEmpty()) {
        log.logError(kNoRoots);
        return false;
    }
    // Cleared before the lookup, so after a miss or a failed read the getLast methods do not
    // report the entry before it.
    clearLastEntry();
    XString path;
    if (!getCacheFilePath(key, path, log)) return false;
    if (!fileExists(path.getUtf8())) return false;
    data.clear();

    if (lockCacheFiles && !lockCacheFile(path.getUtf8(), componentLog, lockMaxWaits, lockWaitMs)) return false;
    std::string file;
    // An entry is a regular file of its own: a link planted in the cache folder is
    // not followed.
    bool loaded = readEntireFile(path.getUtf8(), file, &log, false);
    // Unlocked before the result is tested, so a failed read does not leave the path locked. The
    // parsing below works on the copy in memory and needs no lock.
    if (lockCacheFiles) unlockCacheFile(path.getUtf8(), componentLog);
    if (!loaded) {
        log.logError("Failed to load cache file");
        return false;
    }

    double expiry = 0.0;
    std::string etag;
    if (!cacheentry::parseEntryFile(file, path.getUtf8(), expiry, etag, data, log)) {
        data.clear();
        return false;
    }
    lastEtag.setString(etag);
    lastKey.setString(key ? key : "");
    lastExpiry = expiry;
    return true;
}

// Changes the expiry inside the existing file, leaving ETag and data as they are. The check line
// still holds, as it covers the body alone. The remembered entry is not touched, so
// isLastEntryExpired goes on using the expiry that was last read.
bool ClsCache::updateExpiration(const char* key, SysTime& expiry, LogBase& log) {
    CritSecExitor lock(this);
    if (roots.isEmpty()) {
        log.logError(kNoRoots);
        return false;
    }
    XString path;
    if (!getCacheFilePath(key, path, log)) return false;
    if (lockCacheFiles && !lockCacheFile(path.getUtf8(), componentLog, lockMaxWaits, lockWaitMs)) return false;
    auto unlock = [&]() {
        if (lockCacheFiles) unlockCacheFile(path.getUtf8(), componentLog);
    };

    double v = 0.0;
    DateParser::sysTimeToVariantTime(expiry, v);
    std::string header;
    // This header serves only to encode the expiry, which has the same place and form whatever the
    // ETag. Its length word, which would be wrong for an entry with an ETag, is never written.
    cacheentry::buildEntryHeader(v, std::string_view(), header);
    // Like the reader, the update refuses a link or anything but a regular file.
    std::string failed;
    // Bytes 10 to 17 of an entry file are the expiry.
    bool ok = writeBytesInPlace(path.getUtf8(), 10, header.data() + 10, 8, failed);
    unlock();
    if (!ok) {
        log.logError(failed == "open" ? "Failed to open file" : "Failed to update cache file.");
        log.logData("filename", path.getUtf8());
        return false;
    }
    return true;
}

// Tries once and then again after each wait, so 100 waits of 50 ms mean up to 101 tries over about
// five seconds. The table does not record who holds a path: a thread that locks the same path
// twice waits out its own lock and fails.
bool ClsCache::lockCacheFile(const char* path, LogBase& log, int maxWaits, int waitMs) {
    LockTable* table = lockTable();
    if (!table) {
        log.logError("Cache file locking initialization failed.");
        return false;
    }
    std::string p(path ? path : "");
    for (int waits = 0;; ++waits) {
        {
            // The test and the insertion share one hold, so two threads cannot both find the path
            // free. The hold ends before the sleep, since the owner needs it to unlock.
            CritSecExitor hold(&table->cs);
            if (!table->paths.hasKey(p)) {
                table->paths.addKey(p, "locked");
                return true;
            }
        }
        if (waits >= maxWaits) {
            log.logError("Cache file locked.");
            log.logData("cacheFilePath", p.c_str());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    }
}

// Removes the path no matter who locked it, so call it only after lockCacheFile returned true for
// the same path.
bool ClsCache::unlockCacheFile(const char* path, LogBase& log) {
    LockTable* table = lockTable();
    if (!table) {
        log.logError("Cache file locking initialization failed.");
        return false;
    }
    CritSecExitor hold(&table->cs);
    table->paths.removeKey(path ? path : "");
    return true;
}
