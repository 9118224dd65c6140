#include "files/FileRead.h"

#include "files/FileFailureLog.h"
#include "files/FileIdentity.h"

#include <cerrno>
#include <cstdint>
#include <exception>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
        // Room to spare (never touched, so it costs no memory until used): a page
        // read here whose text a pass lengthens a little is changed where it lies.
        buf.reserve(size + size / 64);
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
