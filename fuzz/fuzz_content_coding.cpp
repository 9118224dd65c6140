// Outside bytes through the content codings and the charset converter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "log/LogBase.h"
#include "text/Charset.h"
#include "base/ContentCoding.h"
#include "base/DataBuffer.h"

namespace {
const int kCodePages[] = {65001, 1200, 1201, 20127, 28591, 1252, 932,   936,  949,
                          950,   50220, 51932, 54936, 65000, 1255, 1258};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int from = kCodePages[data[0] % (sizeof kCodePages / sizeof kCodePages[0])];
    const int to = kCodePages[data[1] % (sizeof kCodePages / sizeof kCodePages[0])];
    const uint8_t* p = data + 2;
    const size_t n = size - 2;

    DataBuffer out;
    ContentCoding::decodeBase64(p, n, out);
    out.clear();
    ContentCoding::decodeQuotedPrintable(p, n, out);

    // Encoding then decoding gives the bytes back.
    DataBuffer enc, dec;
    ContentCoding::encodeBase64(p, n, enc);
    if (!ContentCoding::decodeBase64(enc.getData(), enc.getSize(), dec) || dec.getSize() != n) std::abort();
    for (size_t i = 0; i < n; ++i)
        if (dec.getData()[i] != p[i]) std::abort();
    enc.clear();
    dec.clear();
    ContentCoding::encodeQuotedPrintable(p, n, enc);
    if (!ContentCoding::decodeQuotedPrintable(enc.getData(), enc.getSize(), dec) || dec.getSize() != n) std::abort();
    for (size_t i = 0; i < n; ++i)
        if (dec.getData()[i] != p[i]) std::abort();

    // Conversion never truncates: every input byte yields at least something.
    LogNull log;
    EncodingConvert conv;
    DataBuffer converted;
    conv.EncConvert(from, to, p, n, converted, log);
    // From a single-byte charset every byte is one character, the last one included.
    const bool singleByte = from == 28591 || from == 1252 || from == 1255 || from == 1258;
    if (singleByte && to == 65001 && converted.getSize() < n) std::abort();
    return 0;
}
