#include "base/WholeFileWrite.h"

#include "base/WindowsFilename.h"
#include "base/WriteSignals.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

// Records the failure with errno as it stands (0: the system gave no reason).
bool fail(FileWriteReport& report, const char* message) {
    report.failure = message;
    report.osError = errno;
    return false;
}

// What a path that is not a regular file names, for the report.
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

// Makes the room for size bytes before any old byte changes, and writes the content
// unless a held signal came first. fd is closed in every case.
bool reserveAndOverwrite(int fd, const struct stat& st, uint64_t size, const FileWriter& write,
                         FileWriteReport& report) {
    const off_t oldSize = st.st_size;
    {
        HeldSignals held;
        // The room beyond the old end is taken first (the old bytes stay as they are);
        // a failure gives back what was taken.
        if (uint64_t(oldSize) < size) {
            const int err = ::posix_fallocate(fd, oldSize, off_t(size - uint64_t(oldSize)));
            if (err != 0) {
                (void)::ftruncate(fd, oldSize);
                ::close(fd);
                report.detail = err == ENOSPC || err == EDQUOT || err == EFBIG
                                    ? "There is no room for the new file; the file is left as it was."
                                    : "No room could be reserved for the new file; the file is left as it was.";
                errno = err;
                return fail(report, "Failed to write complete file (7)");
            }
        }
        if (!held.anyWaiting()) {
            errno = 0;
            bool ok = ::lseek(fd, 0, SEEK_SET) == 0 && write(fd) && ::ftruncate(fd, off_t(size)) == 0;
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
            return ok || fail(report, "Failed to write complete file (7)");
        }
        // Stopped before any old byte changed: the signal is taken as the hold ends.
        (void)::ftruncate(fd, oldSize);
        ::close(fd);
        errno = 0;
    }
    // Still running after a signal that came before the write (one with a handler of
    // its own that returned).
    report.detail = "The write was interrupted by a signal; the file is left as it was.";
    return fail(report, "Failed to write complete file (7)");
}

// Writes the content into the temporary file and renames it over the target; the
// temporary file is gone afterwards either way.
bool fillAndRename(TempFileGuard& guard, int fd, const std::string& target, const FileWriter& write, mode_t mode,
                   bool modeWantedWhole, FileWriteReport& report) {
    errno = 0;
    bool ok = write(fd);
    // The mode was set when the file was made; only a mode the umask cut (an
    // owner-only file or a replaced file's mode, never a new file's) is set again.
    if (ok && !modeWantedWhole && (mode & processUmask()) != 0) ok = ::fchmod(fd, mode) == 0;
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
    return fail(report, "Failed to write complete file (7)");
}

}  // namespace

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

TempFileWrite writeThroughTempFile(const std::string& target, const FileWriter& write, bool ownerOnly,
                                   bool inPlaceAllowed, FileWriteReport& report) {
    report.file = target;
    errno = 0;
    if (target.empty() || target.back() == '/') {
        fail(report, "Failed to write complete file (1)");
        return TempFileWrite::Failed;
    }

    // A new file takes what open() gives under the umask; an owner-only file 0600.
    mode_t mode = ownerOnly ? 0600 : 0666;
    bool exists = false;
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            // A folder, link or device is never replaced: the file cannot be opened.
            report.detail = notRegularFileText(target, st);
            errno = 0;
            fail(report, "Failed to write complete file (1)");
            return TempFileWrite::Failed;
        }
        exists = true;
        // The replacement keeps the file's permissions, but never a set-user or
        // set-group bit: the new file belongs to whoever runs the tool.
        if (!ownerOnly) mode = st.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID);
    }

    std::string folder = folderOf(target);
    std::string tmpl = (folder.empty() ? std::string(".") : folder == "/" ? std::string("") : folder) + "/.webkeep_tmp_XXXXXX";
    TempFileGuard guard(tmpl);
    const int fd = guard.create(mode);
    if (fd < 0) {
        int saved = errno;
        // A file the user may write in a folder the user may not: written in
        // place, since no temporary file can stand beside it (never a file
        // that must end up readable by its owner only).
        if (exists && inPlaceAllowed && (saved == EACCES || saved == EPERM || saved == EROFS) &&
            ::access(target.c_str(), W_OK) == 0)
            return TempFileWrite::FolderRefusesNewFiles;
        errno = saved;
        fail(report, "Failed to write complete file (1)");
        return TempFileWrite::Failed;
    }
    return fillAndRename(guard, fd, target, write, mode, !ownerOnly && !exists, report) ? TempFileWrite::Written
                                                                                        : TempFileWrite::Failed;
}

bool overwriteInPlace(const std::string& target, uint64_t size, const FileWriter& write, FileWriteReport& report) {
    report.file = target;
    report.inPlace = true;
    int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(report, "Failed to write complete file (1)");
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = 0;
        return fail(report, "Failed to write complete file (1)");
    }
    return reserveAndOverwrite(fd, st, size, write, report);
}

bool writeWholeFile(const char* path, std::string_view bytes, FileWriteReport& report) {
    const std::string target = legalOpenPath(path ? path : "");
    const FileWriter content = [bytes](int fd) {
        return writeAll(fd, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    };
    switch (writeThroughTempFile(target, content, false, true, report)) {
    case TempFileWrite::Written: return true;
    case TempFileWrite::Failed: return false;
    case TempFileWrite::FolderRefusesNewFiles: break;
    }
    return overwriteInPlace(target, bytes.size(), content, report);
}
