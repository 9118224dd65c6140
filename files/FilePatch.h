// Patching bytes of an existing file where they stand.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Writes bytes at offset into an existing regular file, which is neither truncated
// nor followed when it is a symbolic link. failed receives what went wrong:
// "open" (missing, a link, not a regular file, no access) or "write".
bool writeBytesInPlace(const char* path, uint64_t offset, const void* data, size_t numBytes, std::string& failed);
