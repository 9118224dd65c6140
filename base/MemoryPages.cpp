/*
 * Gives memory behind a consumed or shortened text back through madvise, rounding inward so that
 * pages still partly in use stay.
 */
#include "base/MemoryPages.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

void releasePages(void* begin, size_t length) {
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(begin);
    // With 4096-byte pages, 5000 to 13000 releases only 8192 to 12288.
    const uintptr_t from = (start + page - 1) / page * page;
    const uintptr_t to = (start + length) / page * page;
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

void FrontRelease::upTo(char* data, size_t pos) {
    if (pos < m_released + (size_t(1) << 20)) return;
    releasePages(data + m_released, pos - m_released);
    m_released = pos;
}

void shortenReleasing(std::string& text, size_t size) {
    const size_t was = text.size();
    if (size >= was) return;
    // Shrinking keeps the buffer, so the bytes past the terminator still belong to the string.
    text.resize(size);
    // The byte after the text is its terminator.
    releasePages(text.data() + size + 1, was - size - 1);
}
