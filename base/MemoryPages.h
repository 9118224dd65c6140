// Handing memory that a buffer no longer needs back to the system while the buffer
// lives on, so that a large text rewritten or consumed from one end does not stay
// resident in full until it is freed.
#pragma once
#include <cstddef>
#include <string>

// Hands the whole pages inside [begin, begin + length) back to the system: they read
// as zeros afterwards and cost no memory until written again. The bytes must be the
// caller's own (inside one buffer it holds) and no longer needed.
void releasePages(void* begin, size_t length);

// The front of a buffer read from its start, handed back as the reading goes: in
// pieces of a megabyte or more, since one call to the system per megabyte costs
// nothing beside reading it.
class FrontRelease {
public:
    // The bytes of the buffer at data before pos will not be read again.
    void upTo(char* data, size_t pos);

private:
    size_t m_released = 0;
};

// Cuts text to size and hands back the pages it no longer reaches: a text a pass
// shortened costs no more than its new length.
void shortenReleasing(std::string& text, size_t size);

// The room a text rewritten to size bytes is given: a little to spare, so that a pass
// after it that lengthens it a little changes it where it lies.
constexpr size_t roomWithSpare(size_t size) { return size + size / 64 + 4096; }
