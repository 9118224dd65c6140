// MD5 digest (RFC 1321) of a byte string.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

class Md5 {
public:
    static constexpr size_t kDigestSize = 16;
    // The 16 digest bytes of the data (always true; no data digests as no bytes).
    static bool digest(const void* data, size_t numBytes, unsigned char out[kDigestSize]);
    static bool digest(std::string_view data, unsigned char out[kDigestSize]) {
        return digest(data.data(), data.size(), out);
    }
    // The digest as 32 upper-case hexadecimal digits; empty on failure.
    static std::string hexUpper(std::string_view data);
};
