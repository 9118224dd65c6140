// Telling the charset of bytes that name none, from what the bytes themselves look
// like (the statistics of the letters and of the multibyte sequences of each
// charset), over ICU's charset detector. Markup between '<' and '>' is left out of
// the statistics.
#pragma once
#include <cstddef>

class CharsetDetector {
public:
    struct Guess {
        int codePage = 0;    // 0: the detector has no answer, or names no charset of the table
        int confidence = 0;  // the detector's own rating, 0 to 100
    };

    // The detector's best answer for the bytes, however low its confidence: real
    // single-byte prose (KOI8-R, windows-1251) is rated in the thirties and is still
    // told right. An answer that names no code page of the table counts as none.
    static Guess detect(const void* in, size_t n);
};
