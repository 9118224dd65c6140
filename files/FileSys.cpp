#include "files/FileSys.h"

#include "files/FileIdentity.h"

#include "log/LogBase.h"
#include "base/AsciiCase.h"
#include "base/ByteSink.h"
#include "base/DataBuffer.h"
#include "base/Random.h"
#include "base/StringBuffer.h"
#include "base/Utf8.h"
#include "files/WindowsFilename.h"
#include "base/XString.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

bool isSep(char c) { return c == '/' || c == '\\'; }

std::string currentDir() {
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) return std::string(buf.data());
        if (errno != ERANGE || buf.size() > (1u << 20)) return std::string("/");
        buf.resize(buf.size() * 2);
    }
}

// Folder part of a path text ('/' separators): everything before the last '/', "/"
// for a file in the root, "" when there is no separator.
std::string folderOf(const std::string& path) {
    size_t p = path.rfind('/');
    if (p == std::string::npos) return std::string();
    if (p == 0) return std::string("/");
    return path.substr(0, p);
}

void logOsError(LogBase* log) {
    if (log) log->logLastWindowsError();
}

// One failed file operation in the log: the file, what failed and, when the system
// gave a reason, its error text (errno as it was when the operation failed).
void logFileFailure(LogBase* log, const std::string& file, const char* msg, bool osError) {
    if (!log) return;
    int saved = errno;
    log->logData("filename", file.c_str());
    log->logError(msg);
    errno = saved;
    if (osError) logOsError(log);
}

// The process's umask, read once: the program never changes it while it runs. It
// tells whether a file created with a mode came out with all of it (reading it
// anew costs two system calls, more than the fchmod it would spare).
mode_t processUmask() {
    static const mode_t kUmask = [] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return kUmask;
}

bool writeAll(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Writes the pieces one after another, straight from where they lie (one writev for
// as many pieces as it takes, again for what a short write left).
bool writePieces(int fd, const std::string_view* pieces, size_t numPieces) {
    constexpr size_t kMaxIov = 64;
    size_t i = 0;
    size_t skip = 0;  // bytes of pieces[i] already written
    while (i < numPieces) {
        struct iovec iov[kMaxIov];
        size_t n = 0;
        for (size_t k = i; k < numPieces && n < kMaxIov; ++k) {
            std::string_view piece = k == i ? pieces[k].substr(skip) : pieces[k];
            if (piece.empty()) continue;
            iov[n].iov_base = const_cast<char*>(piece.data());
            iov[n].iov_len = piece.size();
            ++n;
        }
        if (n == 0) return true;
        ssize_t w = ::writev(fd, iov, int(n));
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Past the pieces written whole, to where the next write starts.
        size_t done = size_t(w);
        while (i < numPieces && done >= pieces[i].size() - skip) {
            done -= pieces[i].size() - skip;
            skip = 0;
            ++i;
        }
        skip += done;
    }
    return true;
}

// What a path that is not a regular file names, for the log.
std::string notRegularFileText(const std::string& path, const struct stat& st) {
    const char* kind = "special file";
    if (S_ISDIR(st.st_mode)) kind = "folder";
    else if (S_ISLNK(st.st_mode)) {
        struct stat to;
        kind = ::stat(path.c_str(), &to) == 0 ? "symbolic link" : "dangling symbolic link";
    } else if (S_ISCHR(st.st_mode)) kind = "character device";
    else if (S_ISBLK(st.st_mode)) kind = "block device";
    else if (S_ISFIFO(st.st_mode)) kind = "named pipe";
    else if (S_ISSOCK(st.st_mode)) kind = "socket";
    return std::string("The path names a ") + kind + ", not a regular file; it is not written.";
}

// The temporary file of a write in progress, removed when a signal ends the process
// during the write: SIGINT and SIGTERM, SIGHUP (the terminal or session went away)
// and SIGPIPE (the output the program was run into closed). The handler only unlinks
// the recorded name and then lets the signal take its default course. A signal the
// program was started with ignored (nohup, a background job) stays ignored. The
// writing thread holds the signals back while the file is made and its name
// recorded; the program writes with no other thread running, so no signal is taken
// in between.
constexpr int kCleanedUpSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr size_t kNumCleanedUpSignals = sizeof kCleanedUpSignals / sizeof kCleanedUpSignals[0];

char g_tempPath[4096];
volatile sig_atomic_t g_tempActive = 0;

extern "C" void removeTempFileOnSignal(int sig) {
    if (g_tempActive) ::unlink(g_tempPath);
    g_tempActive = 0;
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Opens a new file (never one that exists) under the path, whose last six characters
// are replaced by random letters and digits, again for each name already taken.
int openNewFile(char* path, mode_t mode) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr size_t kNameChars = 6;
    size_t len = std::strlen(path);
    if (len < kNameChars) {
        errno = EINVAL;
        return -1;
    }
    for (int attempt = 0; attempt < 1000; ++attempt) {
        unsigned char r[kNameChars];
        Random::randomBytes(r, sizeof r);
        for (size_t i = 0; i < kNameChars; ++i) path[len - kNameChars + i] = kChars[r[i] % (sizeof kChars - 1)];
        int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

class TempFileGuard {
public:
    explicit TempFileGuard(const std::string& tmpl) : m_tmpl(tmpl) {}
    ~TempFileGuard() { restore(); }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;

    // Creates the file, with the mode (less the umask) and a name of its own made from
    // the template's final "XXXXXX", with the signal handlers in place; -1 on failure.
    int create(mode_t mode) {
        if (m_tmpl.size() >= sizeof g_tempPath) {
            errno = ENAMETOOLONG;
            return -1;
        }
        sigset_t all, old;
        sigemptyset(&all);
        for (int sig : kCleanedUpSignals) sigaddset(&all, sig);
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = removeTempFileOnSignal;
        // One handler runs at a time: a second signal waits until the first has
        // removed the file.
        sa.sa_mask = all;
        // The name is recorded before a signal can see it.
        ::sigprocmask(SIG_BLOCK, &all, &old);
        for (size_t i = 0; i < kNumCleanedUpSignals; ++i) {
            m_installed[i] = false;
            if (::sigaction(kCleanedUpSignals[i], nullptr, &m_old[i]) != 0) continue;
            if (m_old[i].sa_handler == SIG_IGN && !(m_old[i].sa_flags & SA_SIGINFO)) continue;
            m_installed[i] = ::sigaction(kCleanedUpSignals[i], &sa, nullptr) == 0;
        }
        m_anyInstalled = true;
        std::memcpy(g_tempPath, m_tmpl.c_str(), m_tmpl.size() + 1);
        int fd = openNewFile(g_tempPath, mode);
        int saved = errno;
        if (fd >= 0) g_tempActive = 1;
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        if (fd < 0) {
            restore();
            errno = saved;
        }
        return fd;
    }
    const char* path() const { return g_tempPath; }
    // The file became the target: nothing to remove any more.
    void release() { g_tempActive = 0; }
    void remove() {
        if (g_tempActive) ::unlink(g_tempPath);
        g_tempActive = 0;
    }

private:
    void restore() {
        if (!m_anyInstalled) return;
        g_tempActive = 0;
        for (size_t i = 0; i < kNumCleanedUpSignals; ++i)
            if (m_installed[i]) ::sigaction(kCleanedUpSignals[i], &m_old[i], nullptr);
        m_anyInstalled = false;
    }

    std::string m_tmpl;
    bool m_anyInstalled = false;
    bool m_installed[kNumCleanedUpSignals] = {};
    struct sigaction m_old[kNumCleanedUpSignals] {};
};

// Writes into an open file through a buffer of its own, so that content made piece by
// piece reaches the disk in large writes; a restart empties the file. A writer that
// makes its bytes in place gets room in that buffer itself.
class FileSink : public ByteSink {
public:
    explicit FileSink(int fd) : m_fd(fd) {}
    bool write(const void* data, size_t n) override {
        if (!m_ok) return false;
        const unsigned char* p = static_cast<const unsigned char*>(data);
        if (m_used + n > kBufferSize) {
            if (!flush()) return false;
            if (n >= kBufferSize) return m_ok = writeAll(m_fd, p, n);
        }
        ensureBuffer(kBufferSize);
        std::memcpy(m_buf.get() + m_used, p, n);
        m_used += n;
        return true;
    }
    bool restart() override {
        m_used = 0;
        if (!m_ok) return false;
        return m_ok = ::ftruncate(m_fd, 0) == 0 && ::lseek(m_fd, 0, SEEK_SET) == 0;
    }
    char* room(size_t minBytes, size_t& size) override {
        size = 0;
        if (!m_ok) return nullptr;
        if (m_used + minBytes > m_size && !flush()) return nullptr;
        ensureBuffer(minBytes > kBufferSize ? minBytes : kBufferSize);
        size = m_size - m_used;
        return reinterpret_cast<char*>(m_buf.get() + m_used);
    }
    bool commit(size_t n) override {
        if (!m_ok) return false;
        m_used += n;
        return true;
    }
    bool flush() {
        if (m_ok && m_used != 0) m_ok = writeAll(m_fd, m_buf.get(), m_used);
        m_used = 0;
        return m_ok;
    }

private:
    static constexpr size_t kBufferSize = size_t(1) << 20;
    // The buffer, made when first needed (left as it comes: every byte is written
    // before it is read) and only ever made larger, while empty.
    void ensureBuffer(size_t size) {
        if (m_size >= size) return;
        m_buf.reset(new unsigned char[size]);
        m_size = size;
    }
    int m_fd;
    bool m_ok = true;
    std::unique_ptr<unsigned char[]> m_buf;
    size_t m_size = 0;
    size_t m_used = 0;
};

// Puts the whole content into a file just opened for writing; false on any failure
// (errno tells why when the system said).
using FileWriter = std::function<bool(int fd)>;

// Writes content over an existing file in place, handed its size and its writer once
// the content stands whole somewhere (in memory, or in a file made elsewhere).
using Overwrite = std::function<bool(uint64_t size, const FileWriter& write)>;
// Makes the content whole for a write in place, then hands it to overwrite.
using InPlaceContent = std::function<bool(const Overwrite& overwrite, LogBase* log)>;

// Holds the signals that end a write back while a file is written in place, so that
// no signal stops the copy half-way; a signal that came meanwhile is taken when the
// hold ends. The program writes with no other thread running.
class HeldSignals {
public:
    HeldSignals() {
        sigemptyset(&m_set);
        for (int sig : kCleanedUpSignals) sigaddset(&m_set, sig);
        ::sigprocmask(SIG_BLOCK, &m_set, &m_old);
    }
    ~HeldSignals() { ::sigprocmask(SIG_SETMASK, &m_old, nullptr); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

    // True when one of the held signals has come (and waits).
    bool anyWaiting() const {
        sigset_t waiting;
        if (::sigpending(&waiting) != 0) return false;
        for (int sig : kCleanedUpSignals)
            if (sigismember(&m_set, sig) && sigismember(&waiting, sig) && !sigismember(&m_old, sig)) return true;
        return false;
    }

private:
    sigset_t m_set;
    sigset_t m_old;
};

// Writes the content over an existing regular file itself (its folder refuses new
// files, so no temporary file can stand beside it). The old bytes are touched only
// once the room for the new content is reserved and the signals that end a write
// are held: a lack of room, or a signal that comes first, leaves the file as it was.
// Past that point only a failing disk, or the process killed outright, can cut it.
bool overwriteInPlace(const std::string& target, uint64_t size, const FileWriter& write, LogBase* log) {
    auto fail = [&](const char* msg) {
        logFileFailure(log, target, msg, errno != 0);
        return false;
    };
    int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail("Failed to write complete file (1)");
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = 0;
        return fail("Failed to write complete file (1)");
    }
    const off_t oldSize = st.st_size;
    bool ok = true;
    {
        HeldSignals held;
        // The room beyond the old end is taken first (the old bytes stay as they are);
        // a failure gives back what was taken.
        if (uint64_t(oldSize) < size) {
            const int err = ::posix_fallocate(fd, oldSize, off_t(size - uint64_t(oldSize)));
            if (err != 0) {
                (void)::ftruncate(fd, oldSize);
                ::close(fd);
                if (log) log->logError(err == ENOSPC || err == EDQUOT || err == EFBIG
                                           ? "There is no room for the new file; the file is left as it was."
                                           : "No room could be reserved for the new file; the file is left as it was.");
                errno = err;
                return fail("Failed to write complete file (7)");
            }
        }
        if (held.anyWaiting()) {
            // Stopped before any old byte changed: the signal is taken as the hold ends.
            (void)::ftruncate(fd, oldSize);
            ::close(fd);
            errno = 0;
            ok = false;
        } else {
            errno = 0;
            ok = ::lseek(fd, 0, SEEK_SET) == 0 && write(fd) && ::ftruncate(fd, off_t(size)) == 0;
            // A set-user or set-group bit does not survive new content (the system drops
            // it on a write by anyone else; the owner's copy is cleared here).
            if (ok && (st.st_mode & (S_ISUID | S_ISGID)))
                (void)::fchmod(fd, st.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID));
            if (ok) ok = ::fsync(fd) == 0 || errno == EINVAL;
            int saved = errno;
            if (::close(fd) != 0 && ok) {
                ok = false;
                saved = errno;
            }
            errno = saved;
            if (!ok) return fail("Failed to write complete file (7)");
            return true;
        }
    }
    // Still running after a signal that came before the write (one with a handler of
    // its own that returned).
    if (log) log->logError("The write was interrupted by a signal; the file is left as it was.");
    return fail("Failed to write complete file (7)");
}

// The content of a file made elsewhere, copied from its start (through a buffer
// made here, before any byte of the target is touched).
FileWriter copiedFrom(int sourceFd) {
    constexpr size_t kBufferSize = size_t(1) << 20;
    std::shared_ptr<unsigned char[]> buf(new unsigned char[kBufferSize]);
    return [sourceFd, buf](int fd) {
        for (off_t at = 0;;) {
            ssize_t r = ::pread(sourceFd, buf.get(), kBufferSize, at);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return false;
            if (r == 0) return true;
            if (!writeAll(fd, buf.get(), size_t(r))) return false;
            at += r;
        }
    };
}

// Writes over the file in place with the content made whole first (see
// overwriteInPlace).
bool writeInPlace(const std::string& target, const InPlaceContent& content, LogBase* log) {
    if (log) log->logInfo("The folder does not allow new files: the file is written in place.");
    return content([&](uint64_t size, const FileWriter& write) { return overwriteInPlace(target, size, write, log); },
                   log);
}

} // namespace

bool isAbsolutePath(std::string_view path) { return !path.empty() && isSep(path[0]); }

std::string toForwardSlashes(std::string_view path) {
    std::string s(path);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

std::string legalOpenPath(std::string_view path) {
    std::string s = toForwardSlashes(path);
    size_t start = s.rfind('/');
    start = (start == std::string::npos) ? 0 : start + 1;
    std::string name = s.substr(start);
    makeWindowsFilenameLegal(name, true);
    s.resize(start);
    s += name;
    return s;
}

std::string getFullPath(std::string_view path, Backslash backslash) {
    std::string s = backslash == Backslash::Separator ? toForwardSlashes(path) : std::string(path);
    if (!isAbsolutePath(s)) {
        std::string cwd = currentDir();
        s = s.empty() ? cwd : cwd + "/" + s;
    }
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
    if (isAbsolutePath(p) || dir.empty()) return p;
    std::string d = toForwardSlashes(dir);
    if (p.empty()) return d;
    if (d.back() != '/') d.push_back('/');
    return d + p;
}

void combineDirAndPath(const char* dir, const char* path, StringBuffer& out) {
    out.setString(combineDirAndPath(dir ? dir : "", path ? path : ""));
}

bool ensureDirectoryPath(const char* dirPath, LogBase& log, bool ownerOnly) {
    std::string s = toForwardSlashes(dirPath ? dirPath : "");
    if (s.empty()) return true;
    struct stat st;
    if (::stat(s.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;

    // Walk the components from the start, creating each missing one.
    size_t pos = 0;
    while (pos <= s.size()) {
        size_t e = s.find('/', pos);
        if (e == std::string::npos) e = s.size();
        if (e > 0 && e > pos) {
            std::string prefix = s.substr(0, e);
            if (::stat(prefix.c_str(), &st) == 0) {
                if (!S_ISDIR(st.st_mode)) {
                    log.logError("Path component exists and is not a directory.");
                    log.logData("dirPath", prefix.c_str());
                    return false;
                }
            } else if (::mkdir(prefix.c_str(), ownerOnly ? 0700 : 0777) != 0 && errno != EEXIST) {
                log.logError("Failed to create directory.");
                log.logData("dirPath", prefix.c_str());
                logOsError(&log);
                return false;
            }
        }
        pos = e + 1;
    }
    return ::stat(s.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ensureParentDirectory(const char* filePath, StringBuffer& folderOut, LogBase& log, bool ownerOnly) {
    std::string folder = folderOf(toForwardSlashes(filePath ? filePath : ""));
    folderOut.setString(folder);
    return ensureDirectoryPath(folder.c_str(), log, ownerOnly);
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
    id.device = uint64_t(st.st_dev);
    id.inode = uint64_t(st.st_ino);
    return true;
}

bool samePlaceForFile(std::string_view a, std::string_view b) {
    const std::string fullA = getFullPath(legalOpenPath(a)), fullB = getFullPath(legalOpenPath(b));
    if (fullA == fullB) return true;
    const size_t slashA = fullA.rfind('/'), slashB = fullB.rfind('/');
    if (fullA.compare(slashA, std::string::npos, fullB, slashB, std::string::npos) != 0) return false;
    FileIdentity folderA, folderB;
    return fileIdentityOf(folderOf(fullA).c_str(), folderA) && fileIdentityOf(folderOf(fullB).c_str(), folderB) &&
           folderA == folderB;
}

bool checkOutputFolder(const char* path, LogBase& log) {
    const std::string target = legalOpenPath(path ? path : "");
    std::string folder = folderOf(target);
    if (folder.empty()) folder = ".";
    auto refuse = [&](const char* msg, bool osError) {
        const int saved = errno;
        log.logError(msg);
        log.logData("folder", getFullPath(folder).c_str());
        errno = saved;
        if (osError) logOsError(&log);
        return false;
    };
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return refuse("The output file's folder does not exist.", false);
        return refuse("The output file's folder does not allow new files.", true);
    }
    if (!S_ISDIR(st.st_mode)) {
        errno = 0;
        return refuse("The output file's folder is not a folder.", false);
    }
    // The rights of the user the program runs as, as the write will meet them.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return true;
    const int saved = errno;
    // A file the user may write is written in place when its folder refuses new files.
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0)
        return true;
    errno = saved;
    return refuse("The output file's folder does not allow new files.", true);
}

namespace {

// inPlace: the content for a write in place, when the folder refuses new files but the
// file may be written; null where the file is never written in place.
bool writeWholeFile(const char* path, const FileWriter& writeContent, LogBase* log, bool ownerOnly,
                    const InPlaceContent* inPlace) {
    std::string target = legalOpenPath(path ? path : "");
    auto fail = [&](const char* msg) {
        logFileFailure(log, target, msg, errno != 0);
        return false;
    };
    errno = 0;
    if (target.empty() || target.back() == '/') return fail("Failed to write complete file (1)");

    // A new file takes what open() gives under the umask; an owner-only file 0600.
    mode_t mode = ownerOnly ? 0600 : 0666;
    bool exists = false;
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            // A folder, link or device is never replaced: the file cannot be opened.
            if (log) log->logError(notRegularFileText(target, st).c_str());
            errno = 0;
            return fail("Failed to write complete file (1)");
        }
        exists = true;
        // The replacement keeps the file's permissions, but never a set-user or
        // set-group bit: the new file belongs to whoever runs the tool.
        if (!ownerOnly) mode = st.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID);
    }

    std::string folder = folderOf(target);
    std::string tmpl = (folder.empty() ? std::string(".") : folder == "/" ? std::string("") : folder) + "/.webkeep_tmp_XXXXXX";
    int fd = -1;
    {
        TempFileGuard guard(tmpl);
        fd = guard.create(mode);
        if (fd < 0) {
            int saved = errno;
            // A file the user may write in a folder the user may not: written in
            // place, since no temporary file can stand beside it (never a file
            // that must end up readable by its owner only).
            if (exists && inPlace && (saved == EACCES || saved == EPERM || saved == EROFS) && ::access(target.c_str(), W_OK) == 0)
                return writeInPlace(target, *inPlace, log);
            errno = saved;
            return fail("Failed to write complete file (1)");
        }

        errno = 0;
        bool ok = writeContent(fd);
        // The mode was set when the file was made; only a mode the umask cut (an
        // owner-only file or a replaced file's mode, never a new file's) is set again.
        bool wantedWhole = !ownerOnly && !exists;
        if (ok && !wantedWhole && (mode & processUmask()) != 0) ok = ::fchmod(fd, mode) == 0;
        int saved = errno;
        if (::close(fd) != 0 && ok) {
            ok = false;
            saved = errno;
        }
        if (ok && ::rename(guard.path(), target.c_str()) != 0) {
            ok = false;
            saved = errno;
        }
        if (ok) {
            guard.release();
            return true;
        }
        guard.remove();
        errno = saved;
    }
    return fail("Failed to write complete file (7)");
}

// Content made while it is written, through a buffer.
FileWriter producedContent(const std::function<bool(ByteSink&)>& produce) {
    return [&produce](int fd) {
        FileSink sink(fd);
        return produce(sink) && sink.flush();
    };
}

// Content already in memory, written from where it lies.
FileWriter wholeContent(const void* data, size_t numBytes) {
    return [data, numBytes](int fd) { return writeAll(fd, static_cast<const unsigned char*>(data), numBytes); };
}

// Content in memory is whole already.
InPlaceContent wholeInPlace(const void* data, size_t numBytes) {
    return [data, numBytes](const Overwrite& overwrite, LogBase*) {
        return overwrite(numBytes, wholeContent(data, numBytes));
    };
}

// Content made while it is written is made whole first in a temporary file of the
// staging folder (removed afterwards, and when a signal ends the process meanwhile).
InPlaceContent stagedInPlace(const std::function<bool(ByteSink&)>& produce, const std::string& stagingFolder) {
    return [&produce, stagingFolder](const Overwrite& overwrite, LogBase* log) {
        if (stagingFolder.empty()) {
            if (log) log->logError("No other folder to make the new file in first; the file is left as it was.");
            return false;
        }
        const std::string folder = toForwardSlashes(stagingFolder);
        if (!log || !ensureDirectoryPath(folder.c_str(), *log)) return false;
        TempFileGuard guard((folder.back() == '/' ? folder : folder + "/") + ".webkeep_tmp_XXXXXX");
        const int fd = guard.create(0600);
        if (fd < 0) {
            logFileFailure(log, folder, "The new file cannot be made in the staging folder; the file is left as it was.",
                           true);
            return false;
        }
        if (log) log->logData("madeFirstIn", getFullPath(folder).c_str());
        errno = 0;
        bool ok = producedContent(produce)(fd);
        if (!ok) logFileFailure(log, guard.path(), "Failed to write complete file (7)", errno != 0);
        const off_t size = ok ? ::lseek(fd, 0, SEEK_END) : -1;
        ok = ok && size >= 0 && overwrite(uint64_t(size), copiedFrom(fd));
        ::close(fd);
        guard.remove();
        return ok;
    };
}

}  // namespace

bool writeEntireFileUtf8(const char* path, const void* data, size_t numBytes, LogBase* log) {
    if (numBytes != 0 && !data) {
        errno = 0;
        logFileFailure(log, legalOpenPath(path ? path : ""), "Failed to write complete file (1)", false);
        return false;
    }
    const InPlaceContent inPlace = wholeInPlace(data, numBytes);
    return writeWholeFile(path, wholeContent(data, numBytes), log, false, &inPlace);
}

bool writeOwnerOnlyFile(const char* path, std::string_view bytes, LogBase& log) {
    return writeWholeFile(path, wholeContent(bytes.data(), bytes.size()), &log, true, nullptr);
}

bool writeOwnerOnlyFile(const char* path, const std::string_view* pieces, size_t numPieces, LogBase& log) {
    return writeWholeFile(path, [pieces, numPieces](int fd) { return writePieces(fd, pieces, numPieces); }, &log, true,
                          nullptr);
}

bool writeEntireFileStreamed(const char* path, const std::function<bool(ByteSink&)>& produce, LogBase& log,
                             const std::string& stagingFolder) {
    const InPlaceContent inPlace = stagedInPlace(produce, stagingFolder);
    return writeWholeFile(path, producedContent(produce), &log, false, &inPlace);
}

bool writeEntireFileUtf8(const char* path, const void* data, size_t numBytes, LogBase& log) {
    return writeEntireFileUtf8(path, data, numBytes, &log);
}

bool writeEntireFileUtf8(const char* path, std::string_view bytes, LogBase& log) {
    return writeEntireFileUtf8(path, bytes.data(), bytes.size(), &log);
}

bool readEntireFile(const char* path, std::string& out, LogBase* log, bool followLinks, Backslash backslash,
                    FileIdentity* readFrom) {
    size_t size = 0;
    int fd = openFileForReading(path, size, log, followLinks, backslash, readFrom);
    if (fd < 0) return false;
    auto fail = [&](const char* msg, bool osError) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        logFileFailure(log, backslash == Backslash::Separator ? toForwardSlashes(path) : std::string(path), msg,
                       osError);
        return false;
    };
    std::string buf;
    try {
        buf.resize(size);
    } catch (const std::exception&) {
        // Larger than the memory at hand: reported like any other read failure.
        return fail("Failed to read the entire file", false);
    }
    size_t got = 0;
    while (got < buf.size()) {
        ssize_t r = ::read(fd, &buf[got], buf.size() - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail("Failed to read the entire file", true);
        }
        if (r == 0) break;
        got += size_t(r);
    }
    ::close(fd);
    buf.resize(got);
    out.swap(buf);
    return true;
}

bool writeBytesInPlace(const char* path, uint64_t offset, const void* data, size_t numBytes, std::string& failed) {
    failed.clear();
    std::string target = toForwardSlashes(path ? path : "");
    int fd = target.empty() ? -1 : ::open(target.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        failed = "open";
        return false;
    }
    const unsigned char* p = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < numBytes) {
        ssize_t w = ::pwrite(fd, p + done, numBytes - done, off_t(offset + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += size_t(w);
    }
    bool ok = done == numBytes;
    if (::close(fd) != 0) ok = false;
    if (!ok) failed = "write";
    return ok;
}

int openFileForReading(const char* path, size_t& size, LogBase* log, bool followLinks, Backslash backslash,
                       FileIdentity* readFrom) {
    size = 0;
    std::string target = backslash == Backslash::Separator ? toForwardSlashes(path ? path : "") : std::string(path ? path : "");
    auto fail = [&](const char* msg, bool osError) {
        logFileFailure(log, target, msg, osError);
        return -1;
    };
    if (target.empty()) return fail("Failed to open file", false);
    // Non-blocking open so that a FIFO named by mistake cannot hang the read.
    int fd = ::open(target.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) return fail("Failed to open file", true);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("Not a regular file", false);
    }
    size = size_t(st.st_size);
    if (readFrom) {
        readFrom->device = uint64_t(st.st_dev);
        readFrom->inode = uint64_t(st.st_ino);
    }
    return fd;
}

bool fileUrlToPath(std::string_view url, std::string& path) {
    if (!ascii::startsWithNoCase(url, "file:")) return false;
    std::string_view rest = url.substr(5);
    if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
        rest.remove_prefix(2);
        size_t slash = rest.find('/');
        std::string_view host = rest.substr(0, slash);
        if (!host.empty() && !ascii::equalsNoCase(host, "localhost")) return false;
        if (slash == std::string_view::npos) return false;
        rest.remove_prefix(slash);
    }
    if (rest.empty()) return false;
    path.assign(rest.data(), rest.size());
    return true;
}

namespace {

bool loadInto(std::vector<unsigned char>& d, const char* path, LogBase* log, FileIdentity* readFrom,
              Backslash backslash = Backslash::Separator) {
    std::string bytes;
    if (!readEntireFile(path, bytes, log, true, backslash, readFrom)) return false;
    try {
        d.assign(bytes.begin(), bytes.end());
    } catch (const std::exception&) {
        if (log) {
            log->logData("filename", path ? path : "");
            log->logError("Failed to read the entire file");
        }
        return false;
    }
    return true;
}

} // namespace

bool DataBuffer::loadFileUtf8(const char* path, LogBase* log, FileIdentity* readFrom) {
    // Paths are UTF-8 and the system code page is UTF-8: one reading route.
    LogContextExitor ctx(log, "loadFileAnsi");
    return loadInto(m_d, path, log, readFrom);
}

bool DataBuffer::loadFileAnsi(const char* path, LogBase* log, FileIdentity* readFrom) {
    LogContextExitor ctx(log, "loadFileAnsi");
    return loadInto(m_d, path, log, readFrom);
}

bool DataBuffer::loadFileNamed(const char* path, LogBase* log, FileIdentity* readFrom) {
    LogContextExitor ctx(log, "loadFileAnsi");
    return loadInto(m_d, path, log, readFrom, Backslash::InName);
}

namespace {

// UTF-16 text (after its byte-order mark) to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::string_view b, bool bigEndian) {
    std::string out;
    out.reserve(b.size());
    size_t n = b.size() / 2;
    auto unit = [&](size_t i) -> uint32_t {
        unsigned char x = (unsigned char)b[2 * i], y = (unsigned char)b[2 * i + 1];
        return bigEndian ? (uint32_t(x) << 8 | y) : (uint32_t(y) << 8 | x);
    };
    for (size_t i = 0; i < n; ++i) {
        uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            uint32_t v = unit(i + 1);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
        utf8::append(out, u);
    }
    if (b.size() % 2) utf8::append(out, 0xFFFD);
    return out;
}

} // namespace

bool StringBuffer::loadFromFile(const char* path, LogBase* log, FileIdentity* readFrom) {
    std::string bytes;
    if (!readEntireFile(path, bytes, log, true, Backslash::Separator, readFrom)) return false;
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        m_s = bytes.substr(3);
    } else if (bytes.size() >= 2 && (unsigned char)bytes[0] == 0xFF && (unsigned char)bytes[1] == 0xFE) {
        m_s = utf16ToUtf8(std::string_view(bytes).substr(2), false);
    } else if (bytes.size() >= 2 && (unsigned char)bytes[0] == 0xFE && (unsigned char)bytes[1] == 0xFF) {
        m_s = utf16ToUtf8(std::string_view(bytes).substr(2), true);
    } else {
        m_s.swap(bytes);
    }
    return true;
}
