#include "files/AtomicWrite.h"

#include "base/ByteSink.h"
#include "base/WholeFileWrite.h"
#include "base/WriteSignals.h"
#include "files/FileFailureLog.h"
#include "files/Folders.h"
#include "files/Paths.h"
#include "log/LogBase.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include <sys/uio.h>
#include <unistd.h>

namespace {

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

// Overwrites the target in place with content of the given size, logging a failure.
bool overwriteLogged(const std::string& target, uint64_t size, const FileWriter& write, LogBase& log) {
    FileWriteReport report;
    if (overwriteInPlace(target, size, write, report)) return true;
    logWriteFailure(&log, report);
    return false;
}

// Content made while it is written is made whole first in a temporary file of the
// staging folder (removed afterwards, and when a signal ends the process meanwhile),
// then copied over the target in place.
bool writeStagedInPlace(const std::string& target, const std::function<bool(ByteSink&)>& produce,
                        const std::string& stagingFolder, LogBase& log) {
    if (stagingFolder.empty()) {
        log.logError("No other folder to make the new file in first; the file is left as it was.");
        return false;
    }
    const std::string folder = toForwardSlashes(stagingFolder);
    if (!ensureDirectoryPath(folder.c_str(), log)) return false;
    TempFileGuard guard((folder.back() == '/' ? folder : folder + "/") + ".webkeep_tmp_XXXXXX");
    const int fd = guard.create(0600);
    if (fd < 0) {
        logFileFailure(&log, folder, "The new file cannot be made in the staging folder; the file is left as it was.",
                       true);
        return false;
    }
    log.logData("madeFirstIn", getFullPath(folder).c_str());
    errno = 0;
    bool ok = producedContent(produce)(fd);
    if (!ok) logFileFailure(&log, guard.path(), "Failed to write complete file (7)", errno != 0);
    const off_t size = ok ? ::lseek(fd, 0, SEEK_END) : -1;
    ok = ok && size >= 0 && overwriteLogged(target, uint64_t(size), copiedFrom(fd), log);
    ::close(fd);
    guard.remove();
    return ok;
}

// Writes through a temporary file and logs a failure; never in place.
bool writeLogged(const char* path, const FileWriter& write, LogBase& log, bool ownerOnly) {
    FileWriteReport report;
    if (writeThroughTempFile(legalOpenPath(path ? path : ""), write, ownerOnly, false, report) ==
        TempFileWrite::Written)
        return true;
    logWriteFailure(&log, report);
    return false;
}

const char kWrittenInPlace[] = "The folder does not allow new files: the file is written in place.";

}  // namespace

bool writeEntireFileUtf8(const char* path, const void* data, size_t numBytes, LogBase* log) {
    if (numBytes != 0 && !data) {
        errno = 0;
        logFileFailure(log, legalOpenPath(path ? path : ""), "Failed to write complete file (1)", false);
        return false;
    }
    FileWriteReport report;
    const bool ok = writeWholeFile(path, std::string_view(static_cast<const char*>(data), numBytes), report);
    // Said once the write is done, before its failure, as it happened.
    if (report.inPlace && log) log->logInfo(kWrittenInPlace);
    if (!ok) logWriteFailure(log, report);
    return ok;
}

bool writeEntireFileUtf8(const char* path, const void* data, size_t numBytes, LogBase& log) {
    return writeEntireFileUtf8(path, data, numBytes, &log);
}

bool writeEntireFileUtf8(const char* path, std::string_view bytes, LogBase& log) {
    return writeEntireFileUtf8(path, bytes.data(), bytes.size(), &log);
}

bool writeOwnerOnlyFile(const char* path, std::string_view bytes, LogBase& log) {
    return writeLogged(path, wholeContent(bytes.data(), bytes.size()), log, true);
}

bool writeOwnerOnlyFile(const char* path, const std::string_view* pieces, size_t numPieces, LogBase& log) {
    return writeLogged(path, [pieces, numPieces](int fd) { return writePieces(fd, pieces, numPieces); }, log, true);
}

bool writeEntireFileStreamed(const char* path, const std::function<bool(ByteSink&)>& produce, LogBase& log,
                             const std::string& stagingFolder) {
    const std::string target = legalOpenPath(path ? path : "");
    FileWriteReport report;
    switch (writeThroughTempFile(target, producedContent(produce), false, true, report)) {
    case TempFileWrite::Written: return true;
    case TempFileWrite::Failed: logWriteFailure(&log, report); return false;
    case TempFileWrite::FolderRefusesNewFiles: break;
    }
    log.logInfo(kWrittenInPlace);
    return writeStagedInPlace(target, produce, stagingFolder, log);
}
