#include "base/WriteSignals.h"

#include "base/Random.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kCleanedUpSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The name lives in static storage so that the handler can reach it without
// allocating.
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

void cleanedUpSignalSet(sigset_t& set) {
    sigemptyset(&set);
    for (int sig : kCleanedUpSignals) sigaddset(&set, sig);
}

}  // namespace

static_assert(sizeof kCleanedUpSignals / sizeof kCleanedUpSignals[0] == 4, "TempFileGuard keeps one slot a signal");

int TempFileGuard::create(mode_t mode) {
    if (m_tmpl.size() >= sizeof g_tempPath) {
        errno = ENAMETOOLONG;
        return -1;
    }
    sigset_t all, old;
    cleanedUpSignalSet(all);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = removeTempFileOnSignal;
    // One handler runs at a time: a second signal waits until the first has
    // removed the file.
    sa.sa_mask = all;
    // The name is recorded before a signal can see it.
    ::sigprocmask(SIG_BLOCK, &all, &old);
    for (size_t i = 0; i < kNumSignals; ++i) {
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

const char* TempFileGuard::path() const { return g_tempPath; }

void TempFileGuard::release() { g_tempActive = 0; }

void TempFileGuard::remove() {
    if (g_tempActive) ::unlink(g_tempPath);
    g_tempActive = 0;
}

void TempFileGuard::restore() {
    if (!m_anyInstalled) return;
    g_tempActive = 0;
    for (size_t i = 0; i < kNumSignals; ++i)
        if (m_installed[i]) ::sigaction(kCleanedUpSignals[i], &m_old[i], nullptr);
    m_anyInstalled = false;
}

HeldSignals::HeldSignals() {
    cleanedUpSignalSet(m_set);
    ::sigprocmask(SIG_BLOCK, &m_set, &m_old);
}

HeldSignals::~HeldSignals() { ::sigprocmask(SIG_SETMASK, &m_old, nullptr); }

bool HeldSignals::anyWaiting() const {
    sigset_t waiting;
    if (::sigpending(&waiting) != 0) return false;
    for (int sig : kCleanedUpSignals)
        if (sigismember(&m_set, sig) && sigismember(&waiting, sig) && !sigismember(&m_old, sig)) return true;
    return false;
}
