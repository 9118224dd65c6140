/*
 * Overwrites a byte range through one descriptor with positioned writes; a failure midway leaves
 * the earlier bytes changed.
 */
#include "files/FilePatch.h"

#include "base/WindowsFilename.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool writeBytesInPlace(const char* path, uint64_t offset, const void* data, size_t numBytes, std::string& failed) {
    failed.clear();
    std::string target = toForwardSlashes(path ? path : "");
    int fd = target.empty() ? -1 : ::open(target.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    struct stat st;
    // Tested on the descriptor, so the file checked is the file written.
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
        // If 3 of 10 bytes at offset 100 were written, the next call writes 7 at 103.
        ssize_t w = ::pwrite(fd, p + done, numBytes - done, off_t(offset + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += size_t(w);
    }
    bool ok = done == numBytes;
    // close can report a delayed write error.
    if (::close(fd) != 0) ok = false;
    if (!ok) failed = "write";
    return ok;
}
