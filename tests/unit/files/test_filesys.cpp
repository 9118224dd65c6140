/*
 * Exercises the file layer on a real disk: path and file URL handling, folder creation,
 * whole-file, in-place and streamed writes, and loads. Tests that touch the disk each get their
 * own temporary folder, and they check three things side by side: the returned result, the
 * messages kept by a recording log, and what is left on disk, including stray temporary files.
 * Cases that depend on permissions or on signals run in a forked child, which reports through its
 * exit status while the parent inspects the files. The parent waits for the child before it looks
 * at or resets anything.
 */
#include <gtest/gtest.h>

#include "log/LogBase.h"
#include "base/ByteSink.h"
#include "base/DataBuffer.h"
#include "files/FileIdentity.h"
#include "files/AtomicWrite.h"
#include "files/BufferLoaders.h"
#include "files/FilePatch.h"
#include "files/FileRead.h"
#include "files/FileUrl.h"
#include "files/Folders.h"
#include "files/Paths.h"
#include "base/StringBuffer.h"
#include "RecordingLog.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh folder and deletes it with all its contents afterwards. A test that
// takes write access away from a subfolder has to give it back before it ends, or an ordinary user
// could not delete what is inside.
class FileSysTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters with the name it chose, so the template must be
        // a writable array and not a string literal. The folder is created with mode 0700, which
        // matters to the tests whose child changes its user.
        char tmpl[] = "/tmp/webkeep_fs_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    // Reads through the standard library rather than the loaders under test, and in binary so that
    // no byte is changed. A file that cannot be opened gives an empty string, just as an empty
    // file does.
    std::string readFile(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    std::string dir;
};

// An absolute second path replaces the folder altogether, and a backslash counts as a separator on
// both sides. A drive prefix does not make a path absolute here, so "a" and "C:/x" join to
// "a/C:/x".
TEST(FileSysPaths, CombineDirAndPath) {
    struct { const char* dir; const char* path; const char* out; } cases[] = {
        {"a", "b.txt", "a/b.txt"},
        {"a/", "b.txt", "a/b.txt"},
        {"a\\b", "c\\d.txt", "a/b/c/d.txt"},
        {"a", "/abs/x", "/abs/x"},
        {"a", "\\abs\\x", "/abs/x"},
        {"a", "C:/x", "a/C:/x"},
        {"", "x", "x"},
        {"a", "", "a"},
    };
    for (auto& c : cases) EXPECT_EQ(combineDirAndPath(c.dir, c.path), c.out) << c.dir << " + " << c.path;
}

TEST(FileSysPaths, AbsoluteAndFullPath) {
    EXPECT_TRUE(isAbsolutePath("/x"));
    EXPECT_TRUE(isAbsolutePath("\\x"));
    EXPECT_FALSE(isAbsolutePath("C:/x"));
    EXPECT_FALSE(isAbsolutePath(""));
    // The path is resolved as text: "." and the doubled slash vanish and ".." takes "b" away,
    // leaving /a/c/d. At the root ".." has nothing to remove, so the result stays "/".
    EXPECT_EQ(getFullPath("/a/./b/../c//d"), "/a/c/d");
    EXPECT_EQ(getFullPath("/.."), "/");
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // A relative path is resolved against the current directory of the process, and an empty one
    // gives that directory itself, without a trailing slash.
    EXPECT_EQ(getFullPath("x/y"), std::string(cwd) + "/x/y");
    EXPECT_EQ(getFullPath(""), std::string(cwd));
}

// Only the last component is changed: "|" becomes "_" there but stays in a folder name. The device
// name con gets a leading underscore when an extension follows, while a bare "con" is left alone.
TEST(FileSysPaths, LegalOpenPathTouchesOnlyTheFileName) {
    EXPECT_EQ(legalOpenPath("dir\\sub\\con.txt"), "dir/sub/_con.txt");
    EXPECT_EQ(legalOpenPath("we|ird*dir/a|b.txt"), "we|ird*dir/a_b.txt");
    EXPECT_EQ(legalOpenPath("C:/x.txt"), "C:/x.txt");
    EXPECT_EQ(legalOpenPath("con.dir/con"), "con.dir/con");
}

// The host must be absent, empty or localhost in any letter case. "file:rel/x" yields a relative
// path, and a URL with no path at all is refused. The output is compared only for accepted URLs,
// so nothing is promised about it after a refusal.
TEST(FileSysPaths, FileUrls) {
    struct { const char* url; bool ok; const char* path; } cases[] = {
        {"file:///abs/x", true, "/abs/x"},
        {"file://localhost/abs/x", true, "/abs/x"},
        {"FILE://LocalHost/abs/x", true, "/abs/x"},
        {"file:/abs/x", true, "/abs/x"},
        {"file:rel/x", true, "rel/x"},
        {"file://otherhost/abs/x", false, ""},
        {"http://x/", false, ""},
        {"file:", false, ""},
    };
    for (auto& c : cases) {
        std::string p;
        EXPECT_EQ(fileUrlToPath(c.url, p), c.ok) << c.url;
        if (c.ok) {
            EXPECT_EQ(p, c.path) << c.url;
        }
    }
}

TEST_F(FileSysTest, EnsureDirectoryPathCreatesEveryLevel) {
    LogNull log;
    // An empty path names no folder to create and counts as success, so a bare file name needs no
    // special handling by the caller.
    EXPECT_TRUE(ensureDirectoryPath("", log));
    std::string deep = dir + "/a/b\\c/d";
    EXPECT_TRUE(ensureDirectoryPath(deep.c_str(), log));
    EXPECT_TRUE(fs::is_directory(dir + "/a/b/c/d"));
    EXPECT_TRUE(ensureDirectoryPath(deep.c_str(), log));  // already there

    // A regular file standing where a folder is needed cannot be passed through, so the call must
    // fail and say so in the log.
    std::string file = dir + "/plain";
    std::ofstream(file) << "x";
    RecordingLog rec;
    EXPECT_FALSE(ensureDirectoryPath((file + "/sub").c_str(), rec));
    EXPECT_FALSE(rec.errors.empty());

    StringBuffer folder;
    // The last component is taken as the file name and is not created; the folder part comes back
    // through the second argument, without a trailing slash.
    EXPECT_TRUE(ensureParentDirectory((dir + "/p/q/file.dat").c_str(), folder, log));
    EXPECT_EQ(folder.str(), dir + "/p/q");
    EXPECT_TRUE(fs::is_directory(dir + "/p/q"));
}

TEST_F(FileSysTest, WriteAndReadBack) {
    RecordingLog log;
    std::string p = dir + "/out.bin";
    // The explicit length keeps the zero byte inside the string; built from the literal alone it
    // would end after "a". The other bytes would show up any text conversion or line-end
    // translation on the way.
    std::string bytes("a\0b\xff\r\n", 6);
    ASSERT_TRUE(writeEntireFileUtf8(p.c_str(), bytes, log));
    EXPECT_EQ(readFile(p), bytes);
    // Replaced whole by a shorter content.
    ASSERT_TRUE(writeEntireFileUtf8(p.c_str(), std::string_view("z"), log));
    EXPECT_EQ(readFile(p), "z");
    // Empty content.
    ASSERT_TRUE(writeEntireFileUtf8(p.c_str(), nullptr, 0, log));
    EXPECT_EQ(fs::file_size(p), 0u);

    DataBuffer db;
    EXPECT_TRUE(loadFileUtf8(p.c_str(), db, &log));
    EXPECT_EQ(db.getSize(), 0u);
    writeEntireFileUtf8(p.c_str(), bytes, log);
    EXPECT_TRUE(loadFileAnsi(p.c_str(), db, &log));
    EXPECT_EQ(db.toString(), bytes);
    // No temporary file is left behind.
    int n = 0;
    for (auto& e : fs::directory_iterator(dir)) { (void)e; ++n; }
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(log.errors.empty());
}

TEST_F(FileSysTest, NewFileGetsUmaskMode) {
    LogNull log;
    // The umask belongs to the whole process, so the old value is put back right after the write.
    // With 022 a new file's 0666 loses the write bits of group and others, which gives 0644.
    mode_t old = ::umask(022);
    std::string p = dir + "/m.txt";
    ASSERT_TRUE(writeEntireFileUtf8(p.c_str(), std::string_view("x"), log));
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(FileSysTest, DeviceNamesOnlyForFilesCreated) {
    LogNull log;
    // Writing con.mht creates _con.mht, yet fileExists does not apply that renaming. Whoever looks
    // for a written file by its requested name will not find it.
    std::string p = dir + "/con.mht";
    ASSERT_TRUE(writeEntireFileUtf8(p.c_str(), std::string_view("data"), log));
    EXPECT_TRUE(fs::exists(dir + "/_con.mht"));
    EXPECT_FALSE(fs::exists(dir + "/con.mht"));
    EXPECT_FALSE(fileExists(p.c_str()));
    // A file of that name already on disk is read by its name.
    {
        std::ofstream f(dir + "/aux.html", std::ios::binary);
        f << "page";
    }
    // Loading leaves the name as it stands; with the renaming applied, a page already stored as
    // aux.html could not be opened.
    DataBuffer db;
    ASSERT_TRUE(loadFileUtf8((dir + "/aux.html").c_str(), db, &log));
    EXPECT_EQ(db.toString(), "page");
    EXPECT_TRUE(fileExists((dir + "/aux.html").c_str()));
    EXPECT_FALSE(fs::exists(dir + "/_aux.html"));
}

TEST_F(FileSysTest, OwnerOnlyFilesAndFolders) {
    LogNull log;
    std::string folder = dir + "/private/sub";
    StringBuffer made;
    // The last argument asks for owner-only folders. It applies to the levels above the last one
    // too: "private" is checked here, although the file's folder is "private/sub".
    ASSERT_TRUE(ensureParentDirectory((folder + "/f.dat").c_str(), made, log, true));
    struct stat st;
    ASSERT_EQ(::stat((dir + "/private").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string p = folder + "/f.dat";
    ASSERT_TRUE(writeEntireFileUtf8(p.c_str(), std::string_view("old"), log));
    ::chmod(p.c_str(), 0644);
    // The file was just opened up to 0644, and an ordinary replacement would keep that mode. The
    // owner-only write must end at 0600 whatever was there before.
    ASSERT_TRUE(writeOwnerOnlyFile(p.c_str(), "secret", log));
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileSysTest, InPlaceWritesRefuseLinks) {
    std::string target = dir + "/target.bin", link = dir + "/link.bin";
    {
        std::ofstream f(target, std::ios::binary);
        f << "0123456789";
    }
    // Writing through the link would change the file it points to, so the in-place write stops at
    // the open and names that step in its last argument. A missing file is not created either.
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    std::string failed;
    EXPECT_FALSE(writeBytesInPlace(link.c_str(), 2, "xy", 2, failed));
    EXPECT_EQ(failed, "open");
    EXPECT_FALSE(writeBytesInPlace((dir + "/missing").c_str(), 0, "x", 1, failed));
    // Two bytes go in at offset 2 and the rest stays: "0123456789" becomes "01xy456789", with the
    // length unchanged.
    EXPECT_TRUE(writeBytesInPlace(target.c_str(), 2, "xy", 2, failed));
    std::string s;
    LogNull log;
    ASSERT_TRUE(readEntireFile(target.c_str(), s, &log));
    EXPECT_EQ(s, "01xy456789");
    // The last argument decides whether a link is followed: with false the read through the link
    // fails, with true it reaches the target.
    EXPECT_FALSE(readEntireFile(link.c_str(), s, &log, false));
    EXPECT_TRUE(readEntireFile(link.c_str(), s, &log, true));
}

TEST_F(FileSysTest, BackslashCountsAsSeparator) {
    LogNull log;
    ensureDirectoryPath((dir + "/sub").c_str(), log);
    std::string p = dir + "\\sub\\f.txt";
    ASSERT_TRUE(writeEntireFileUtf8(p.c_str(), std::string_view("x"), log));
    EXPECT_EQ(readFile(dir + "/sub/f.txt"), "x");
}

// Opening a named pipe for reading normally waits for a writer, so a loader that did not turn it
// away would hang this test rather than fail it.
TEST_F(FileSysTest, OnlyRegularFiles) {
    RecordingLog log;
    fs::create_directory(dir + "/d");
    EXPECT_FALSE(writeEntireFileUtf8((dir + "/d").c_str(), std::string_view("x"), log));
    EXPECT_TRUE(fs::is_directory(dir + "/d"));
    ASSERT_FALSE(log.errors.empty());
    // The general message is the last one; a more exact reason may be logged before it, which is
    // why the end of the list is examined.
    EXPECT_EQ(log.errors.back(), "Failed to write complete file (1)");
    fs::create_symlink("/etc/hostname", dir + "/link");
    EXPECT_FALSE(writeEntireFileUtf8((dir + "/link").c_str(), std::string_view("x"), log));
    EXPECT_TRUE(fs::is_symlink(dir + "/link"));
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    DataBuffer db;
    EXPECT_FALSE(loadFileUtf8((dir + "/fifo").c_str(), db, &log));
    EXPECT_FALSE(loadFileUtf8((dir + "/d").c_str(), db, &log));
    EXPECT_FALSE(log.errors.empty());
}

TEST_F(FileSysTest, FailuresAreLogged) {
    RecordingLog log;
    std::string p = dir + "/missing/x.txt";
    EXPECT_FALSE(writeEntireFileUtf8(p.c_str(), std::string_view("x"), log));
    ASSERT_FALSE(log.errors.empty());
    // Here the missing folder is the cause, and the general message comes first, followed by the
    // file name as a separate data entry.
    EXPECT_EQ(log.errors[0], "Failed to write complete file (1)");
    EXPECT_EQ(log.data[0], "filename=" + p);
    DataBuffer db;
    EXPECT_FALSE(loadFileUtf8(p.c_str(), db, &log));
    EXPECT_FALSE(fileExists(p.c_str()));
}

TEST_F(FileSysTest, LoadFromFileHandlesByteOrderMarks) {
    LogNull log;
    // Each row pairs stored bytes with the expected UTF-8. FF FE 68 00 E9 00 is little-endian
    // UTF-16 for "h" and U+00E9. In the big-endian row the pair D83D DE00 combines to U+1F600,
    // four bytes in UTF-8. The lengths are given because the data contains zero bytes.
    struct { std::string bytes; std::string text; } cases[] = {
        {"\xEF\xBB\xBFhi", "hi"},
        {std::string("\xFF\xFEh\0\xE9\0", 6), "h\xC3\xA9"},
        {std::string("\xFE\xFF\0h\xD8\x3D\xDE\x00", 8), "h\xF0\x9F\x98\x80"},
        {"plain", "plain"},
    };
    for (auto& c : cases) {
        std::string p = dir + "/t.txt";
        ASSERT_TRUE(writeEntireFileUtf8(p.c_str(), c.bytes, log));
        // The buffer starts with other text to show that a load replaces the content instead of
        // appending to it.
        StringBuffer sb("old");
        ASSERT_TRUE(loadTextFile(p.c_str(), sb, &log));
        EXPECT_EQ(sb.str(), c.text);
    }
}

TEST_F(FileSysTest, TargetThatIsNotARegularFileIsRefusedSayingWhatItIs) {
    fs::create_directory(dir + "/d");
    { std::ofstream(dir + "/real.txt") << "keep"; }
    fs::create_symlink(dir + "/real.txt", dir + "/link");
    // A write that followed this link would create nowhere.txt, so the test checks afterwards that
    // the link remains and that its target still does not exist.
    fs::create_symlink(dir + "/nowhere.txt", dir + "/dangling");
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    struct { std::string path; const char* says; } cases[] = {
        {dir + "/d", "The path names a folder, not a regular file; it is not written."},
        {dir + "/link", "The path names a symbolic link, not a regular file; it is not written."},
        {dir + "/dangling", "The path names a dangling symbolic link, not a regular file; it is not written."},
        {dir + "/fifo", "The path names a named pipe, not a regular file; it is not written."},
        {"/dev/null", "The path names a character device, not a regular file; it is not written."},
    };
    for (auto& c : cases) {
        RecordingLog log;
        EXPECT_FALSE(writeEntireFileUtf8(c.path.c_str(), std::string_view("x"), log)) << c.path;
        // Exactly two errors are expected, the reason first and the general failure second. The
        // assertion stops the test before the indexing below could run past a shorter list.
        ASSERT_EQ(log.errors.size(), 2u) << c.path;
        EXPECT_EQ(log.errors[0], c.says);
        EXPECT_EQ(log.errors[1], "Failed to write complete file (1)");
    }
    EXPECT_EQ(readFile(dir + "/real.txt"), "keep");
    EXPECT_TRUE(fs::is_symlink(dir + "/dangling"));
    EXPECT_FALSE(fs::exists(dir + "/nowhere.txt"));
}

TEST_F(FileSysTest, ReplacedFileKeepsItsModeWithoutSetUserOrSetGroup) {
    std::string p = dir + "/suid.mht";
    { std::ofstream(p) << "old"; }
    // 06751 is set-user and set-group (06000) plus 0751. A replacement has new content, so it must
    // not inherit the right to run as the file's owner or group; the plain bits stay.
    ASSERT_EQ(::chmod(p.c_str(), 06751), 0);
    RecordingLog log;
    ASSERT_TRUE(writeEntireFileUtf8(p.c_str(), std::string_view("new"), log));
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(readFile(p), "new");
}

// A mode the umask would cut is still the replaced file's mode afterwards.
TEST_F(FileSysTest, ReplacedFileKeepsTheModeTheUmaskWouldCut) {
    // The umask can only be read by setting one, so a temporary value goes in and the old one is
    // restored at once.
    mode_t mask = ::umask(022);
    ::umask(mask);
    // With a umask that cuts nothing, a new file would get 0666 anyway and the test could not tell
    // a kept mode from a default one.
    if ((mask & 0666) == 0) GTEST_SKIP() << "the umask cuts no bit of 0666";
    std::string p = dir + "/open.mht";
    { std::ofstream(p) << "old"; }
    ASSERT_EQ(::chmod(p.c_str(), 0666), 0);
    RecordingLog log;
    ASSERT_TRUE(writeEntireFileUtf8(p.c_str(), std::string_view("new"), log));
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(readFile(p), "new");
}

// Pieces (empty ones, more than one system call takes at once, a large one) come out
// in order as one file, owner-only, with no temporary file left; a later write of
// other pieces replaces it whole.
TEST_F(FileSysTest, OwnerOnlyFileFromPieces) {
    std::vector<std::string> texts;
    // Piece i has i bytes, except that every seventh, starting with 0, is empty: piece 1 is "b",
    // piece 8 is eight times "i". A misplaced or lost piece therefore changes the joined result.
    // The 3 MiB piece added next makes 301 in all.
    for (int i = 0; i < 300; ++i) texts.push_back(i % 7 == 0 ? std::string() : std::string(size_t(i), char('a' + i % 26)));
    texts.push_back(std::string(3u << 20, 'z'));
    // The views are taken after the last push_back, because a growing vector moves its strings and
    // would leave earlier views dangling.
    std::vector<std::string_view> pieces(texts.begin(), texts.end());
    std::string whole;
    for (const auto& t : texts) whole += t;
    std::string p = dir + "/entry.dat";
    RecordingLog log;
    ASSERT_TRUE(writeOwnerOnlyFile(p.c_str(), pieces.data(), pieces.size(), log));
    EXPECT_EQ(readFile(p), whole);
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string_view two[] = {"head", "body"};
    ASSERT_TRUE(writeOwnerOnlyFile(p.c_str(), two, 2, log));
    EXPECT_EQ(readFile(p), "headbody");
    // A count of zero is a valid request for an empty file, even though the array pointer is not
    // null.
    ASSERT_TRUE(writeOwnerOnlyFile(p.c_str(), two, 0, log));
    EXPECT_EQ(readFile(p), "");
    int n = 0;
    for (auto& e : fs::directory_iterator(dir)) { (void)e; ++n; }
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(log.errors.empty());
}

TEST_F(FileSysTest, WritableFileInAFolderWithoutWriteAccessIsWrittenInPlace) {
    // Run in a child that gives up the right to ignore permissions when it has it.
    std::string sub = dir + "/ro";
    fs::create_directory(sub);
    std::string p = sub + "/out.mht";
    { std::ofstream(p) << "old content"; }
    ASSERT_EQ(::chmod(p.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(sub.c_str(), 0555), 0);
    // The test folder has mode 0700, so a child running under another user could not even reach
    // the file below it; 0755 lets it pass through.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Root ignores permission bits, which would make the locked folder meaningless. The group
        // is changed first because the process may no longer do so once it has given up its user.
        // Exit code 3 sets this failure apart from a failed write.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(3);
        LogNull log;
        bool ok = writeEntireFileUtf8(p.c_str(), std::string_view("new"), log);
        // _exit ends the child at once, so it neither returns into the test runner nor runs
        // TearDown, which would delete the folder under the parent.
        _exit(ok ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ::chmod(sub.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(readFile(p), "new");
    // A temporary file could not have been created in this folder, and the listing confirms that
    // the write went into the existing file alone.
    for (const auto& e : fs::directory_iterator(sub)) EXPECT_EQ(e.path().filename(), "out.mht");
}

TEST_F(FileSysTest, OutputFolderIsCheckedAsTheWriteWillMeetIt) {
    std::string file = dir + "/a-file";
    { std::ofstream(file) << "x"; }
    // A path that runs through a regular file (a-file/sub) is reported as a missing folder, while
    // a-file itself as the folder is reported as not being one. The logged folder has forward
    // slashes even when the path was given with backslashes.
    struct { std::string path; bool ok; const char* error; std::string folder; } cases[] = {
        {dir + "/out.mht", true, nullptr, ""},
        {dir + "/missing/out.mht", false, "The output file's folder does not exist.", dir + "/missing"},
        {dir + "\\missing\\out.mht", false, "The output file's folder does not exist.", dir + "/missing"},
        {file + "/sub/out.mht", false, "The output file's folder does not exist.", file + "/sub"},
        {file + "/out.mht", false, "The output file's folder is not a folder.", file},
    };
    for (const auto& c : cases) {
        RecordingLog log;
        EXPECT_EQ(checkOutputFolder(c.path.c_str(), log), c.ok) << c.path;
        if (c.ok) {
            EXPECT_TRUE(log.lines.empty()) << c.path;
            continue;
        }
        ASSERT_FALSE(log.errors.empty()) << c.path;
        EXPECT_EQ(log.errors[0], c.error) << c.path;
        ASSERT_FALSE(log.data.empty()) << c.path;
        EXPECT_EQ(log.data[0], "folder=" + c.folder) << c.path;
    }
    // The check only looks: it must not create the missing folder it complains about.
    EXPECT_FALSE(fs::exists(dir + "/missing"));

    // A folder that takes no new files: refused, unless the file is there and may be
    // written in place. Checked in a child that gives up the right to ignore
    // permissions when it has it.
    std::string sub = dir + "/ro";
    fs::create_directory(sub);
    std::string existing = sub + "/out.mht";
    { std::ofstream(existing) << "old"; }
    ASSERT_EQ(::chmod(existing.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(sub.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(3);
        RecordingLog log;
        const bool inPlace = checkOutputFolder(existing.c_str(), log);
        const bool fresh = checkOutputFolder((sub + "/new.mht").c_str(), log);
        // Both checks share one log, so exactly one error means that the existing file passed
        // without complaint and the new name was refused for the stated reason.
        const bool said = log.errors.size() == 1 && log.errors[0] == "The output file's folder does not allow new files.";
        _exit(inPlace && !fresh && said ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ::chmod(sub.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST_F(FileSysTest, SamePlaceForFileFollowsTheFolderNotTheFile) {
    fs::create_directory(dir + "/res");
    fs::create_directory_symlink(dir + "/res", dir + "/link");
    { std::ofstream(dir + "/res/other.html") << "x"; }
    fs::create_hard_link(dir + "/res/other.html", dir + "/res/hard.html");
    // The two paths need not exist as files, since the first rows name a default.html that was
    // never created. The folder part is resolved through links, and the file name is compared as a
    // write would create it, so con.html and _con.html meet in one place.
    struct Row {
        std::string a, b;
        bool same;
    } rows[] = {
        {dir + "/res/default.html", dir + "/res/default.html", true},
        {dir + "/res/./x/../default.html", dir + "\\res\\default.html", true},
        {dir + "/link/default.html", dir + "/res/default.html", true},
        {dir + "/res/con.html", dir + "/res/_con.html", true},
        {dir + "/res/default.htm", dir + "/res/default.html", false},
        {dir + "/default.html", dir + "/res/default.html", false},
        {dir + "/missing/default.html", dir + "/res/default.html", false},
        // A second name of one file is another place: a write replaces the name.
        {dir + "/res/hard.html", dir + "/res/other.html", false},
    };
    for (const Row& r : rows) EXPECT_EQ(samePlaceForFile(r.a, r.b), r.same) << r.a << " / " << r.b;
}

TEST_F(FileSysTest, StreamedWriteInPlaceIsMadeWholeInTheStagingFolderFirst) {
    // The folder takes no new files; the file may be written. Checked in a child that
    // gives up the right to ignore permissions when it has it.
    const std::string locked = dir + "/locked", staging = dir + "/staging", target = locked + "/out.mht";
    fs::create_directory(locked);
    fs::create_directory(staging);
    { std::ofstream(target) << "old archive"; }
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(staging.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    // Each row gives the staging folder handed to the write and the outcome: with one the target
    // is replaced, without one it must keep its old content, because a failure halfway through an
    // in-place write could not be undone.
    struct Row {
        const char* name;
        std::string staging;
        bool ok;
        std::string expected;
        const char* error;
    };
    const Row rows[] = {
        {"staged", staging, true, "new", nullptr},
        {"no staging folder", "", false, "old archive",
         "No other folder to make the new file in first; the file is left as it was."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(3);
            RecordingLog log;
            const bool ok = writeEntireFileStreamed(
                target.c_str(), [](ByteSink& sink) { return sink.write("new", 3); }, log, r.staging);
            // A row without an expected message demands an empty error list, so a success that
            // logs a complaint counts as a failure too.
            const bool said = r.error ? !log.errors.empty() && log.errors[0] == r.error : log.errors.empty();
            _exit(ok == r.ok && said ? 0 : 1);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 0);
        EXPECT_EQ(readFile(target), r.expected);
        // The staged copy has to be gone once the target is written. The target is then refilled
        // so that the next row starts from the same old content.
        EXPECT_TRUE(fs::is_empty(staging));
        { std::ofstream(target, std::ios::trunc) << "old archive"; }
    }
    ::chmod(locked.c_str(), 0755);
    // The whole listing is compared with a single path, so any extra file left in the locked
    // folder would show up.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(locked), fs::directory_iterator()),
              std::vector<fs::path>{fs::path(target)});
}

TEST_F(FileSysTest, IdentityNamesTheFileThroughLinks) {
    std::string a = dir + "/a.html", b = dir + "/b.html";
    { std::ofstream(a) << "a"; }
    { std::ofstream(b) << "a"; }
    fs::create_hard_link(a, dir + "/hard.html");
    fs::create_symlink(a, dir + "/soft.html");
    FileIdentity ida, idb, id;
    ASSERT_TRUE(fileIdentityOf(a.c_str(), ida));
    ASSERT_TRUE(fileIdentityOf(b.c_str(), idb));
    // Both files hold the same byte, so identity must come from the file itself and not from its
    // content.
    EXPECT_NE(ida, idb);
    for (const std::string& p : {dir + "/hard.html", dir + "/soft.html", dir + "/./a.html", dir + "\\a.html"}) {
        ASSERT_TRUE(fileIdentityOf(p.c_str(), id)) << p;
        EXPECT_EQ(id, ida) << p;
    }
    EXPECT_FALSE(fileIdentityOf((dir + "/none.html").c_str(), id));
    EXPECT_FALSE(fileIdentityOf("", id));
    // A read tells which file it read.
    DataBuffer db;
    LogNull log;
    // The load reports the identity of the file behind the link, so a caller can recognise one
    // file reached under two names without a second lookup by path.
    ASSERT_TRUE(loadFileAnsi((dir + "/soft.html").c_str(), db, &log, &id));
    EXPECT_EQ(id, ida);
    StringBuffer sb;
    ASSERT_TRUE(loadTextFile((dir + "/hard.html").c_str(), sb, &log, &id));
    EXPECT_EQ(id, ida);
}

// The signals that end the program during a write: an interrupt, a termination, a
// closed terminal and a closed pipe.
const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// In a forked child about to write: a watcher thread signals the process as soon as
// the temporary file appears in dir, while the write is still going on. The watcher
// itself never takes the signal: it reaches the writing thread, as in the program,
// which writes with no other thread running.
void signalWhenTemporaryFileAppears(const std::string& dir, int sig) {
    // The thread is detached and outlives this call, so it takes its own copies of the folder name
    // and the signal.
    std::thread([dir, sig] {
        sigset_t all;
        sigemptyset(&all);
        for (int s : kEndingSignals) sigaddset(&all, s);
        // A signal sent to a process goes to some thread that does not block it. With the ending
        // signals blocked here, the writing thread is the one left to take them.
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        // The folder is polled without any pause, because the temporary file exists only for as
        // long as the write lasts.
        for (;;) {
            for (const auto& e : fs::directory_iterator(dir))
                if (e.path().filename().string().rfind(".webkeep_tmp_", 0) == 0) {
                    ::kill(::getpid(), sig);
                    return;
                }
        }
    }).detach();
}

TEST_F(FileSysTest, TemporaryFileIsRemovedWhenSignalledDuringTheWrite) {
    for (int sig : kEndingSignals) {
        std::string p = dir + "/big.mht";
        // On a busy machine the write may end before the signal arrives; that run
        // shows nothing and is made again.
        int st = 0;
        for (int attempt = 0; attempt < 8; ++attempt) {
            { std::ofstream(p) << "old"; }
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // 256 MiB makes the write last long enough to be caught. The buffer is filled
                // before the watcher starts, so the time spent on it does not count against the
                // watcher.
                std::string bytes(size_t(256) << 20, 'x');
                signalWhenTemporaryFileAppears(dir, sig);
                LogNull log;
                writeEntireFileUtf8(p.c_str(), bytes, log);
                _exit(0);
            }
            ASSERT_EQ(waitpid(pid, &st, 0), pid);
            // A child that finished its write exits normally with 0 and the loop tries again, up
            // to eight times; one that was ended by the signal settles the matter.
            if (WIFSIGNALED(st)) break;
        }
        ASSERT_TRUE(WIFSIGNALED(st)) << "the write always ended before the signal came (signal " << sig << ")";
        // The child must die of the signal that was sent, not exit with a code of its own, so that
        // a parent process still sees the real cause. Cleaning up may not swallow the signal.
        EXPECT_EQ(WTERMSIG(st), sig);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"big.mht"});
        // The target is replaced only when the new content is complete, so an interrupted write
        // leaves the old file as it was.
        EXPECT_EQ(readFile(p), "old");
    }
}

TEST_F(FileSysTest, SignalTheProgramIgnoresLeavesTheWriteGoingOn) {
    // Started with a signal ignored (as a program run under nohup ignores SIGHUP, or
    // one started in the background ignores SIGINT), the write goes on through that
    // signal and leaves the new file, nothing else.
    for (int sig : kEndingSignals) {
        std::string p = dir + "/big.mht";
        { std::ofstream(p) << "old"; }
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::signal(sig, SIG_IGN);
            // The signal is ignored in the child only, before the write begins, so the parent
            // keeps its own handling. A write that installs its own handler without regard to an
            // ignored signal would end here.
            std::string bytes(size_t(64) << 20, 'x');
            signalWhenTemporaryFileAppears(dir, sig);
            LogNull log;
            _exit(writeEntireFileUtf8(p.c_str(), bytes, log) ? 0 : 1);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st)) << "signal " << sig << " ended the write: " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
        EXPECT_EQ(WEXITSTATUS(st), 0);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"big.mht"});
        // 64 << 20 is 67108864 bytes, the full length, so the signal neither cut the file short
        // nor left the old three bytes in place.
        EXPECT_EQ(fs::file_size(p), size_t(64) << 20);
    }
}

} // namespace

TEST_F(FileSysTest, FileLargerThanMemoryIsAFailureNotACrash) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's allocator ends the program instead of failing a huge allocation";
#endif
    // Only where the system refuses allocations it cannot back (overcommit mode 1
    // would hand out the memory and let the zero-filling exhaust it).
    std::ifstream mode("/proc/sys/vm/overcommit_memory");
    // Starting from 1 means that a system whose setting cannot be read is skipped in the same way
    // as one that overcommits.
    int m = 1;
    if (!(mode >> m) || m == 1) GTEST_SKIP() << "overcommit mode " << m;
    std::string p = dir + "/huge.mht";
    { std::ofstream(p) << ""; }
    // Extending the empty file to 1 TiB stores no data, so the disk need not have the room; only
    // the reported size is huge, and the loader tries to provide for it.
    if (::truncate(p.c_str(), off_t(1) << 40) != 0) GTEST_SKIP() << "no sparse files here";
    RecordingLog log;
    DataBuffer db;
    EXPECT_FALSE(loadFileUtf8(p.c_str(), db, &log));
    // The failed load must leave an empty buffer, not one with a size but no usable content.
    EXPECT_TRUE(db.isEmpty());
    ASSERT_FALSE(log.errors.empty());
    EXPECT_EQ(log.errors.back(), "Failed to read the entire file");
}

TEST_F(FileSysTest, StreamedWriteKeepsOnlyWhatFollowsTheLastRestart) {
    const std::string big(3 * 1024 * 1024 + 17, 'x');  // past the write buffer
    struct Row {
        const char* name;
        bool produced;
        std::string expected;
    };
    // Both rows run the same writes and differ only in what the producer returns at the end. False
    // discards the finished output and keeps the old file, although each write succeeded.
    const Row rows[] = {
        {"restarted", true, "final"},
        {"failed", false, "old content"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string p = dir + "/streamed.mht";
        { std::ofstream(p) << "old content"; }
        RecordingLog log;
        // The big block overruns the buffer, so part of it has already gone to the temporary file
        // when restart is called. Restart must drop those bytes as well as the buffered "tail";
        // otherwise the five bytes of "final" would be mixed with leftovers.
        bool ok = writeEntireFileStreamed(p.c_str(), [&](ByteSink& sink) {
            return sink.write(big.data(), big.size()) && sink.write("tail", 4) && sink.restart() &&
                   sink.write("final", 5) && r.produced;
        }, log);
        EXPECT_EQ(ok, r.produced);
        EXPECT_EQ(readFile(p), r.expected);
        for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename(), "streamed.mht");
    }
}
