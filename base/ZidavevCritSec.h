// Critical section (a recursive mutex) and its scope guard.
#pragma once
#include <mutex>

// A thread that already holds the lock may enter again; each enter needs its own leave.
class ZidavevCritSec {
public:
    void enterCriticalSection() { m_mutex.lock(); }
    void leaveCriticalSection() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

// With a null pointer the guard does nothing; otherwise the section must outlive it.
class CritSecExitor {
public:
    explicit CritSecExitor(ZidavevCritSec* cs) : m_cs(cs) { if (m_cs) m_cs->enterCriticalSection(); }
    ~CritSecExitor() { if (m_cs) m_cs->leaveCriticalSection(); }
    CritSecExitor(const CritSecExitor&) = delete;
    CritSecExitor& operator=(const CritSecExitor&) = delete;

private:
    ZidavevCritSec* m_cs;
};
