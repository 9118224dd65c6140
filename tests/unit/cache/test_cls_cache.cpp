// The cache object: roots, levels and entry paths; entry files written, read and
// updated in place on disk; the record of the last entry read; the lock table.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "cache/CacheEntry.h"
#include "cache/ClsCache.h"
#include "cache_test_support.h"
#include "base/DataBuffer.h"
#include "base/DateParser.h"
#include "base/Md5.h"
#include "base/SysTime.h"
#include "base/XString.h"

using namespace cachetest;

namespace {

// The tests ask the cache for the path instead of composing it, so they stay right when roots or
// level change. EXPECT_TRUE is used because ASSERT_TRUE cannot stand in a function that returns a
// value.
std::string pathOf(ClsCache& cache, const char* key) {
    XString p;
    RecordingLog log;
    EXPECT_TRUE(cache.getCacheFilePath(key, p, log));
    return p.utf8();
}

SysTime localDate(int y, int m, int d, int h, int mi) {
    SysTime t;
    t.year = uint16_t(y);
    t.month = uint16_t(m);
    t.day = uint16_t(d);
    t.hour = uint16_t(h);
    t.minute = uint16_t(mi);
    // Marked as local so that no zone conversion takes place: 2023-03-15 12:00 is stored as
    // 45000.5 in whatever zone the tests run.
    t.isLocal = true;
    return t;
}

// An entry on disk for key, written through the cache.
void store(ClsCache& cache, const char* key, SysTime expiry, const char* etag, const std::string& data) {
    XString k(key), e(etag);
    DataBuffer d(data.data(), data.size());
    RecordingLog log;
    // A failed ASSERT leaves only this helper, not the test that called it, so the lines after a
    // failed store still run. The log is dropped; tests that examine messages call saveToCache
    // themselves.
    ASSERT_TRUE(cache.saveToCache(k, expiry, e, d, log));
}

}  // namespace

TEST(ClsCache, LevelIsClamped) {
    ClsCache c;
    // Values below 0 become 0 and values above 2 become 2. Nothing is reported, so a caller learns
    // the level in force from get_Level.
    const int cases[][2] = {{-1, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 2}, {1000, 2}};
    for (const auto& tc : cases) {
        c.put_Level(tc[0]);
        EXPECT_EQ(c.get_Level(), tc[1]) << tc[0];
    }
}

TEST(ClsCache, RootsAreNormalisedAndKeptOnce) {
    ClsCache c;
    XString a("C:\\cache\\dir");
    c.AddRoot(a);
    // AddRoot rewrites the caller's own string: backslashes become slashes and a closing slash is
    // added. Entry paths can then be made by plain appending.
    EXPECT_EQ(a.utf8(), "C:/cache/dir/");
    XString b("/tmp/Res/");
    c.AddRoot(b);
    XString again("/tmp/res");
    c.AddRoot(again);  // the same root, ASCII case ignored
    // The argument is normalised even though the root is not added again. The list keeps the first
    // spelling, which is why root 1 below is still "/tmp/Res/".
    EXPECT_EQ(again.utf8(), "/tmp/res/");
    XString empty("");
    c.AddRoot(empty);
    // An empty root is not refused; the closing slash turns it into the root of the file system.
    EXPECT_EQ(empty.utf8(), "/");
    // Four calls but three roots, since the repeated one is not counted. A root counted twice
    // would change which root an entry goes to.
    ASSERT_EQ(c.get_NumRoots(), 3u);
    StringBuffer r;
    c.getRoot(0, r);
    EXPECT_EQ(r.str(), "C:/cache/dir/");
    c.getRoot(1, r);
    EXPECT_EQ(r.str(), "/tmp/Res/");
    c.getRoot(2, r);
    EXPECT_EQ(r.str(), "/");
}

TEST(ClsCache, AddRootWritesOnlyItsOwnLog) {
    ClsCache c;
    XString a("/x");
    c.AddRoot(a);
    StringBuffer text;
    c.getLog().getLogText(text);
    EXPECT_NE(text.str().find("AddRoot"), std::string::npos);
    EXPECT_EQ(text.str().find("Success."), std::string::npos);
}

TEST(ClsCache, NoRootNoPath) {
    ClsCache c;
    XString p("old");
    RecordingLog log;
    EXPECT_FALSE(c.getCacheFilePath("abc", p, log));
    // The path is cleared on failure, so a caller that ignores the result does not go on with the
    // old one.
    EXPECT_TRUE(p.isEmpty());
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"error:No cache roots have been set.  Need to call AddRoot at least once."});
    DataBuffer d;
    RecordingLog log2;
    EXPECT_FALSE(c.readCacheEntry("abc", d, log2));
    // Reading and updating both need the path first, so they stop with the same single message and
    // nothing is added on the way out.
    EXPECT_EQ(log2.messages(), log.messages());
    SysTime t;
    RecordingLog log3;
    EXPECT_FALSE(c.updateExpiration("abc", t, log3));
    EXPECT_EQ(log3.messages(), log.messages());
}

TEST(ClsCache, EntryPathsByLevel) {
    // MD5("abc") = 900150983CD24FB0D6963F7D28E17F72: d[0] = 144, d[1] = 1, d[2] = 80.
    EXPECT_EQ(Md5::hexUpper("abc"), "900150983CD24FB0D6963F7D28E17F72");
    ClsCache c;
    XString root("/c/res");
    c.AddRoot(root);
    // The folder names are digest bytes in decimal: the third byte is 0x50, so the folder is 80
    // and not 50. Level 1 uses the second byte, level 2 the second and third.
    const char* expected[] = {"/c/res/900150983CD24FB0D6963F7D28E17F72.dat",
                              "/c/res/1/900150983CD24FB0D6963F7D28E17F72.dat",
                              "/c/res/1/80/900150983CD24FB0D6963F7D28E17F72.dat"};
    for (int level = 0; level <= 2; ++level) {
        c.put_Level(level);
        EXPECT_EQ(pathOf(c, "abc"), expected[level]);
    }
}

TEST(ClsCache, RootIsChosenByTheFirstDigestByte) {
    ClsCache c;
    for (const char* r : {"/r0", "/r1", "/r2"}) {
        XString x(r);
        c.AddRoot(x);
    }
    // 144 % 3 = 0
    EXPECT_EQ(pathOf(c, "abc"), "/r0/900150983CD24FB0D6963F7D28E17F72.dat");
    // MD5("") = D41D8CD98F00B204E9800998ECF8427E: 0xD4 = 212, 212 % 3 = 2
    EXPECT_EQ(pathOf(c, ""), "/r2/D41D8CD98F00B204E9800998ECF8427E.dat");
}

TEST(ClsCache, AddressNeverReachesThePath) {
    ClsCache c;
    XString root("/c/res");
    c.AddRoot(root);
    std::string p = pathOf(c, "http://h/../../etc/passwd?x=/..\\..");
    // The file name is the digest of the key, so slashes and dots in an address cannot lead out of
    // the root. The length confirms it: the root, 32 digits and ".dat".
    EXPECT_EQ(p.rfind("/c/res/", 0), 0u);
    EXPECT_EQ(p.size(), std::string("/c/res/").size() + 32 + 4);
}

class ClsCacheFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running; with an empty path the root
        // would become "/" and the tests would write there.
        ASSERT_FALSE(dir.path.empty());
        XString root(dir.path.c_str());
        cache.AddRoot(root);
    }
    // Declared before the cache and therefore destroyed after it, so the folder object outlives
    // the cache that uses its path.
    TempDir dir;
    ClsCache cache;
};

TEST_F(ClsCacheFiles, WriteThenReadBack) {
    SysTime exp = localDate(2023, 3, 15, 12, 0);
    DataBuffer entry;
    cacheentry::buildEntryData("Content-Type: text/plain", "hi", entry);
    store(cache, "abc", exp, "abc", entry.toString());
    std::string file = readFile(dir.path + "/900150983CD24FB0D6963F7D28E17F72.dat");
    // The header is 20 + 3 + 1 = 24 bytes, and the cache puts the entry data behind it unchanged.
    ASSERT_EQ(file.size(), 24u + entry.getSize());
    std::string header;
    ASSERT_TRUE(cacheentry::buildEntryHeader(45000.5, "abc", header));
    // Ties the date passed to saveToCache to the stored number: noon on that day is day 45000 and
    // a half.
    EXPECT_EQ(file.substr(0, 24), header);

    RecordingLog log;
    DataBuffer data;
    ASSERT_TRUE(cache.readCacheEntry("abc", data, log));
    EXPECT_EQ(data.toString(), entry.toString());
    EXPECT_TRUE(log.lines.empty());
    StringBuffer etag;
    // These getters answer from the record left by the last read, not from the file, so they have
    // to follow readCacheEntry on the same cache object.
    EXPECT_TRUE(cache.getLastEtag(etag));
    EXPECT_EQ(etag.str(), "abc");
    SysTime back;
    EXPECT_TRUE(cache.getLastExpiry(back));
    EXPECT_EQ(back.year, 2023);
    EXPECT_EQ(back.month, 3);
    EXPECT_EQ(back.day, 15);
    EXPECT_EQ(back.hour, 12);
    EXPECT_EQ(back.minute, 0);
    EXPECT_TRUE(back.isLocal);
    EXPECT_TRUE(cache.isLastEntryExpired());  // 2023 is past
}

TEST_F(ClsCacheFiles, SubfoldersAreMadeForLevels) {
    cache.put_Level(2);
    // "data" is no valid entry data, but the cache object stores and returns it as it is. Its
    // inner layout matters only to splitEntryData.
    store(cache, "abc", SysTime(), "", "data");
    EXPECT_TRUE(exists(dir.path + "/1/80/900150983CD24FB0D6963F7D28E17F72.dat"));
}

TEST_F(ClsCacheFiles, ClearedExpiryNeverExpires) {
    store(cache, "k", SysTime(), "", "data");
    std::string file = readFile(pathOf(cache, "k"));
    // A cleared date is stored as 0.0, which is eight zero bytes. The reader takes that value to
    // mean no expiry, not the day 1899-12-30.
    EXPECT_EQ(file.substr(10, 8), std::string(8, '\0'));
    DataBuffer d;
    RecordingLog log;
    ASSERT_TRUE(cache.readCacheEntry("k", d, log));
    EXPECT_FALSE(cache.isLastEntryExpired());
    SysTime t = localDate(2000, 1, 1, 0, 0);
    // The call succeeds because an entry was read, and it hands back a cleared date, overwriting
    // the year 2000 set above. A false result would mean that there is no record at all.
    EXPECT_TRUE(cache.getLastExpiry(t));
    EXPECT_EQ(t.year, 0);
    StringBuffer etag("x");
    EXPECT_TRUE(cache.getLastEtag(etag));
    EXPECT_TRUE(etag.isEmpty());
}

TEST_F(ClsCacheFiles, FutureExpiryIsFresh) {
    SysTime t = SysTime::getCurrentLocal();
    t.year = uint16_t(t.year + 1);
    // The same day a year later does not exist after 29 February: 2028-02-29 would become
    // 2029-02-29, which is not a date. Going back to the 28th keeps the test valid on that day.
    if (t.month == 2 && t.day == 29) t.day = 28;
    store(cache, "k", t, "", "data");
    DataBuffer d;
    RecordingLog log;
    ASSERT_TRUE(cache.readCacheEntry("k", d, log));
    EXPECT_FALSE(cache.isLastEntryExpired());
}

TEST_F(ClsCacheFiles, MissingFileIsASilentMissThatClearsTheRecord) {
    store(cache, "k", localDate(2001, 1, 1, 0, 0), "tag", "data");
    DataBuffer d;
    RecordingLog log;
    ASSERT_TRUE(cache.readCacheEntry("k", d, log));
    // The record must hold an expired entry first; otherwise the checks after the miss would pass
    // even if nothing had been cleared.
    ASSERT_TRUE(cache.isLastEntryExpired());
    RecordingLog log2;
    EXPECT_FALSE(cache.readCacheEntry("other", d, log2));
    EXPECT_TRUE(log2.lines.empty());
    // Without a record nothing counts as expired, so a false here does not mean a fresh entry.
    // Callers need the result of readCacheEntry as well.
    EXPECT_FALSE(cache.isLastEntryExpired());
    StringBuffer etag;
    EXPECT_FALSE(cache.getLastEtag(etag));
    SysTime t = localDate(2000, 1, 1, 0, 0);
    EXPECT_FALSE(cache.getLastExpiry(t));
    // With no record the date is left as it was, unlike the case of an entry without expiry, where
    // it is cleared.
    EXPECT_EQ(t.year, 2000);
}

TEST_F(ClsCacheFiles, InvalidFileIsAMissWithReasons) {
    // The file is there but empty, so unlike a missing file it has to give its reasons in the log.
    writeFile(pathOf(cache, "k"), "");
    DataBuffer d;
    RecordingLog log;
    EXPECT_FALSE(cache.readCacheEntry("k", d, log));
    std::vector<std::string> expected = {"error:File is empty or too small", "cacheFilePath=" + pathOf(cache, "k"),
                                         "header=(empty)", "error:Not a valid cache file. (1)"};
    EXPECT_EQ(log.messages(), expected);
    EXPECT_FALSE(cache.isLastEntryExpired());
}

TEST_F(ClsCacheFiles, UpdateExpirationChangesOnlyTheExpiryBytes) {
    store(cache, "k", localDate(2001, 1, 1, 0, 0), "\"tag\"", std::string(40, 'z'));
    std::string before = readFile(pathOf(cache, "k"));
    SysTime newExp = localDate(2023, 3, 15, 12, 0);
    RecordingLog log;
    ASSERT_TRUE(cache.updateExpiration("k", newExp, log));
    EXPECT_TRUE(log.lines.empty());
    std::string after = readFile(pathOf(cache, "k"));
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i) {
        // Bytes 10 to 17 hold the expiry. Each other byte, the ETag and the entry data included,
        // must be the same after the update in place.
        if (i >= 10 && i < 18) continue;
        EXPECT_EQ(before[i], after[i]) << i;
    }
    std::string header;
    // The expiry sits in front of the ETag, so its place does not depend on the ETag's length and
    // a header without one can supply the expected bytes.
    cacheentry::buildEntryHeader(45000.5, "", header);
    EXPECT_EQ(after.substr(10, 8), header.substr(10, 8));
}

TEST_F(ClsCacheFiles, UpdateExpirationOfAMissingEntryFails) {
    SysTime t = localDate(2023, 3, 15, 12, 0);
    RecordingLog log;
    EXPECT_FALSE(cache.updateExpiration("nothing", t, log));
    std::vector<std::string> expected = {"error:Failed to open file", "filename=" + pathOf(cache, "nothing")};
    EXPECT_EQ(log.messages(), expected);
    // An update must open the file without creating it; a new file here would hold an expiry and
    // no entry.
    EXPECT_FALSE(exists(pathOf(cache, "nothing")));
}

TEST_F(ClsCacheFiles, OverlongEtagIsNotWritten) {
    XString k("k"), e(std::string(cacheentry::kMaxEtagSize + 1, 'e').c_str());
    DataBuffer d("data", 4);
    SysTime t;
    RecordingLog log;
    EXPECT_FALSE(cache.saveToCache(k, t, e, d, log));
    // The header is refused before a file appears under the entry's name, so a failed save leaves
    // no empty or partial entry.
    EXPECT_FALSE(exists(pathOf(cache, "k")));
}

TEST_F(ClsCacheFiles, ReplacedWholeOnRewrite) {
    store(cache, "k", SysTime(), "a-long-etag-value", std::string(100, 'x'));
    store(cache, "k", SysTime(), "", "short");
    // The first file has 20 + 17 + 1 + 100 = 138 bytes and the second 26. Writing over the old
    // file without cutting it would leave its tail behind the new data.
    EXPECT_EQ(readFile(pathOf(cache, "k")).size(), 21u + 5u);
}

TEST(ClsCacheLocks, LockTableMarksPathsInUse) {
    RecordingLog log;
    // The table is static and shared by the whole process, so a path left locked by one test would
    // block another. These tests use paths of their own and release them at the end.
    EXPECT_TRUE(ClsCache::lockCacheFile("/lock/a", log));
    EXPECT_TRUE(ClsCache::lockCacheFile("/lock/b", log));
    EXPECT_TRUE(ClsCache::lockCacheFile("/lock/A", log));  // paths compare case-sensitively
    std::atomic<bool> released{false};
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // Set before the unlock. The waiting call can succeed only after the unlock, so once it
        // returns the flag is true; had it not waited, the flag would still be false.
        released = true;
        RecordingLog l;
        // A lock belongs to the path and not to the thread that took it, so this thread may
        // release what the main thread locked. It writes to its own log, as the main thread is
        // using the other one.
        ClsCache::unlockCacheFile("/lock/a", l);
    });
    // Waits until the other holder lets go.
    EXPECT_TRUE(ClsCache::lockCacheFile("/lock/a", log));
    EXPECT_TRUE(released.load());
    holder.join();
    // Releasing a path that was not locked also succeeds and logs nothing, so callers can unlock
    // without tracking the state.
    for (const char* p : {"/lock/a", "/lock/b", "/lock/A", "/lock/never-locked"})
        EXPECT_TRUE(ClsCache::unlockCacheFile(p, log));
    EXPECT_TRUE(log.lines.empty());
}

// A short wait here; the program waits kLockMaxWaits times kLockWaitMs.
constexpr int kTestLockWaits = 3;
// Three waits of 1 ms end a failing attempt at once. With the defaults checked below, 100 waits of
// 50 ms, the same attempt would take about five seconds.
constexpr int kTestLockWaitMs = 1;

TEST(ClsCacheLocks, WaitDefaultsAreTheProgramOnes) {
    ClsCache c;
    EXPECT_EQ(c.lockMaxWaits, 100);
    EXPECT_EQ(c.lockWaitMs, 50);
}

TEST(ClsCacheLocks, BusyPathIsGivenUpAfterAllWaits) {
    RecordingLog log;
    ASSERT_TRUE(ClsCache::lockCacheFile("/lock/busy", log));
    RecordingLog log2;
    // The same thread already holds the path, and asking again does not nest: it waits like anyone
    // else and then gives up.
    EXPECT_FALSE(ClsCache::lockCacheFile("/lock/busy", log2, kTestLockWaits, kTestLockWaitMs));
    EXPECT_EQ(log2.messages(), (std::vector<std::string>{"error:Cache file locked.", "cacheFilePath=/lock/busy"}));
    EXPECT_TRUE(ClsCache::unlockCacheFile("/lock/busy", log));
}

TEST_F(ClsCacheFiles, BusyEntryFileIsAMissAndIsNotWritten) {
    store(cache, "k", SysTime(), "", "data");
    std::string path = pathOf(cache, "k");
    RecordingLog held;
    // The table compares plain strings, so the lock must be taken under exactly the path the cache
    // computes for the key.
    ASSERT_TRUE(ClsCache::lockCacheFile(path.c_str(), held));
    cache.lockMaxWaits = kTestLockWaits;
    cache.lockWaitMs = kTestLockWaitMs;
    // The reader reports a busy file only in the cache's own log.
    DataBuffer d;
    RecordingLog log;
    EXPECT_FALSE(cache.readCacheEntry("k", d, log));
    EXPECT_TRUE(log.lines.empty());
    // The writer reports it in the caller's log.
    XString k("k"), e("");
    DataBuffer data("other", 5);
    SysTime t;
    RecordingLog log2;
    // The write gives up instead of going ahead without the lock, so a reader holding the file
    // does not see it change.
    EXPECT_FALSE(cache.saveToCache(k, t, e, data, log2));
    EXPECT_EQ(log2.messages(), (std::vector<std::string>{"error:Cache file locked.", "cacheFilePath=" + path}));
    ClsCache::unlockCacheFile(path.c_str(), held);
    // The file still holds the first data behind the 21-byte header, so the refused write changed
    // nothing.
    EXPECT_EQ(readFile(path).substr(21), "data");
}

TEST_F(ClsCacheFiles, EntriesAreForTheirOwnerOnly) {
    // A folder that does not exist yet, so that the cache has to create it and its mode is the
    // cache's doing. Level 1 adds a subfolder, which is checked in the same way.
    std::string sub = dir.path + "/fresh";
    ClsCache c;
    XString root(sub.c_str());
    c.AddRoot(root);
    c.put_Level(1);
    store(c, "k", SysTime(), "", "data");
    struct stat st;
    ASSERT_EQ(::stat(sub.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries. What remains is full access for
    // the owner and none for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string p = pathOf(c, "k");
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(p.substr(0, p.rfind('/')).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ClsCacheFiles, LinksInTheCacheFolderAreNotFollowed) {
    // A valid, fresh entry elsewhere, and a link to it where the key's entry would be.
    std::string elsewhere = dir.path + "/elsewhere.dat";
    std::string header;
    // An expiry of 0.0 does not run out, and the entry data below is complete. The file would be
    // accepted under its own name, so the refusal can only be due to the link.
    ASSERT_TRUE(cacheentry::buildEntryHeader(0.0, "", header));
    DataBuffer data;
    cacheentry::buildEntryData("A: b", "planted body", data);
    writeFile(elsewhere, header + data.toString());
    ASSERT_EQ(::symlink(elsewhere.c_str(), pathOf(cache, "k").c_str()), 0);

    DataBuffer d;
    RecordingLog log;
    EXPECT_FALSE(cache.readCacheEntry("k", d, log));
    EXPECT_FALSE(cache.isLastEntryExpired());
    SysTime t = localDate(2023, 3, 15, 12, 0);
    RecordingLog log2;
    EXPECT_FALSE(cache.updateExpiration("k", t, log2));
    // The update must fail without touching the target; had the link been followed, bytes 10 to 17
    // of the other file would have changed.
    EXPECT_EQ(readFile(elsewhere), header + data.toString());
    // Nor is anything but a regular file read or updated.
    ::unlink(pathOf(cache, "k").c_str());
    // Unlinking removed the link and not its target, which frees the name for the FIFO. A plain
    // blocking open for writing on a FIFO waits for a reader, so a mistake here can show as a test
    // that hangs.
    ASSERT_EQ(::mkfifo(pathOf(cache, "k").c_str(), 0600), 0);
    EXPECT_FALSE(cache.updateExpiration("k", t, log2));
}
