// How the signals that end the process (SIGINT, SIGTERM, SIGHUP and SIGPIPE) meet a
// file write in progress: a temporary file is removed when one of them ends the
// process, and a write in place holds them back until the new content is whole.
// The program writes with no other thread running; one temporary file is recorded
// at a time.
#pragma once
#include <cstddef>
#include <string>

#include <signal.h>
#include <sys/types.h>

// The temporary file of a write in progress, removed when a signal ends the process
// during the write. The handler only unlinks the recorded name and then lets the
// signal take its default course. A signal the program was started with ignored
// (nohup, a background job) stays ignored. The signals are held back while the file
// is made and its name recorded, so no signal is taken in between. The destructor
// puts the handlers that were there before back.
class TempFileGuard {
public:
    explicit TempFileGuard(const std::string& tmpl) : m_tmpl(tmpl) {}
    ~TempFileGuard() { restore(); }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;

    // Creates the file, with the mode (less the umask) and a name of its own made from
    // the template's final "XXXXXX", with the signal handlers in place; -1 on failure
    // (errno tells why).
    int create(mode_t mode);
    const char* path() const;
    // The file became the target: nothing to remove any more.
    void release();
    // Removes the file (when it is still there to remove).
    void remove();

private:
    static constexpr size_t kNumSignals = 4;
    void restore();

    std::string m_tmpl;
    bool m_anyInstalled = false;
    bool m_installed[kNumSignals] = {};
    struct sigaction m_old[kNumSignals] {};
};

// Holds the signals that end a write back while a file is written in place, so that
// no signal stops the copy half-way; a signal that came meanwhile is taken when the
// hold ends.
class HeldSignals {
public:
    HeldSignals();
    ~HeldSignals();
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

    // True when one of the held signals has come (and waits).
    bool anyWaiting() const;

private:
    sigset_t m_set;
    sigset_t m_old;
};
