#include "base/MemoryPages.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

void releasePages(void* begin, size_t length) {
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(begin);
    const uintptr_t from = (start + page - 1) / page * page;
    const uintptr_t to = (start + length) / page * page;
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}
