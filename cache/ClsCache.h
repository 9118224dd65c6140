// The disk cache object: the root folders under which entry files lie, the number of
// hashed sub-folder levels between a root and its files, and the record of the last
// entry read. Each key (a request address) maps to exactly one entry file, named by
// the MD5 digest of the key, so no text of the key ever reaches a path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cache/CacheLimits.h"
#include "log/ClsBase.h"
#include "base/ExtPtrArray.h"
#include "base/StringBuffer.h"
#include "base/ZidavevCritSec.h"

class DataBuffer;
class LogBase;
class XString;
struct SysTime;

class ClsCache : public ClsBase, public ZidavevCritSec {
public:
    // Defaults of lockMaxWaits and lockWaitMs (cache/CacheLimits.h): a path in the
    // lock table is given up after this many waits of kLockWaitMs.
    static constexpr int kLockMaxWaits = cachelimits::kLockMaxWaits;
    static constexpr int kLockWaitMs = cachelimits::kLockWaitMs;

    ClsCache();
    ~ClsCache() override;

    // Levels of sub-folders, clamped to 0..2.
    void put_Level(int levels);
    int get_Level();
    // Adds a root folder. The caller's text is normalised in place ('\' made '/',
    // a final '/' added); a root equal to one already held (ASCII case ignored) is
    // not added again. Nothing is reported.
    void AddRoot(XString& path);
    size_t get_NumRoots();
    // The root at index, in the order added; empty past the end.
    void getRoot(size_t index, StringBuffer& out);

    // The full path of the key's entry file (key as UTF-8). False, with an error in
    // log, when no root has been added.
    bool getCacheFilePath(const char* key, XString& path, LogBase& log);

    // The record of the last entry read; each answers false while there is none.
    bool getLastEtag(StringBuffer& out);
    bool getLastExpiry(SysTime& out);
    // True when the last entry read has an expiry that is not later than now.
    bool isLastEntryExpired();

    // Writes the key's entry file: the header for expiry (a cleared date stores no
    // expiry) and etag, then data. Replaces any entry of the key.
    bool saveToCache(XString& key, SysTime& expiry, XString& etag, DataBuffer& data, LogBase& log);
    // The same for entry data in pieces (written one after another as they lie).
    bool saveToCache(XString& key, SysTime& expiry, XString& etag, const std::string_view* dataPieces,
                     size_t numPieces, LogBase& log);
    // The same without the cache's lock or a log context of its own.
    bool writeCacheEntry(XString& key, SysTime& expiry, XString& etag, DataBuffer& data, LogBase& log);
    bool writeCacheEntry(XString& key, SysTime& expiry, XString& etag, const std::string_view* dataPieces,
                         size_t numPieces, LogBase& log);
    // Reads the key's entry file: data receives the entry data, and the key, expiry
    // and ETag become the record of the last entry read. False for a missing file
    // (nothing logged) and for a file that is not a whole, valid entry.
    bool readCacheEntry(const char* key, DataBuffer& data, LogBase& log);
    // Rewrites the expiry of the key's existing entry file in place (8 bytes).
    bool updateExpiration(const char* key, SysTime& expiry, LogBase& log);

    // The process-wide table of entry files in use. A path held elsewhere is waited
    // for maxWaits times waitMs milliseconds, then given up ("Cache file locked.").
    static bool lockCacheFile(const char* path, LogBase& log, int maxWaits = kLockMaxWaits,
                              int waitMs = kLockWaitMs);
    static bool unlockCacheFile(const char* path, LogBase& log);

    // When true, every read, write and in-place update of an entry file is bracketed
    // by the lock table.
    bool lockCacheFiles = true;
    // How long this cache waits for an entry file held elsewhere in the lock table:
    // lockMaxWaits waits of lockWaitMs milliseconds each.
    int lockMaxWaits = kLockMaxWaits;
    int lockWaitMs = kLockWaitMs;

private:
    void clearLastEntry();

    ExtPtrArray<StringBuffer> roots;
    int32_t level = 0;
    StringBuffer lastKey;
    double lastExpiry = 0.0;
    StringBuffer lastEtag;
};
