/*
 * Hashes bytes with OpenSSL's one-shot MD5 call and spells the digest as uppercase hex, high
 * nibble first.
 */
#include "platform/Md5.h"

#include <openssl/evp.h>

bool Md5::digest(const void* data, size_t numBytes, unsigned char out[kDigestSize]) {
    static const unsigned char kNothing = 0;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Null data hashes as empty input whatever numBytes says. The result goes to md first, so a
    // failure leaves out untouched.
    if (!EVP_Digest(data ? data : &kNothing, data ? numBytes : 0, md, &len, EVP_md5(), nullptr)) return false;
    if (len != kDigestSize) return false;
    for (size_t i = 0; i < kDigestSize; ++i) out[i] = md[i];
    return true;
}

std::string Md5::hexUpper(std::string_view data) {
    static const char kHex[] = "0123456789ABCDEF";
    unsigned char d[kDigestSize];
    // An empty string tells the caller that hashing failed.
    if (!digest(data, d)) return std::string();
    std::string s;
    s.reserve(2 * kDigestSize);
    for (unsigned char b : d) {
        s.push_back(kHex[b >> 4]);
        s.push_back(kHex[b & 0x0F]);
    }
    return s;
}
