/*
 * Asks ICU for the best charset match of a byte sample and maps its name to a code page; every
 * failure on the way returns the default guess, 0 and 0.
 */
#include "text/CharsetDetector.h"

#include <climits>
#include <memory>

#include <unicode/ucsdet.h>

#include "text/Charset.h"

namespace {

struct DetectorCloser {
    void operator()(UCharsetDetector* d) const { ucsdet_close(d); }
};

}  // namespace

CharsetDetector::Guess CharsetDetector::detect(const void* in, size_t n) {
    Guess guess;
    if (!in || n == 0) return guess;
    // The detector takes a 32-bit length; a sample of that size says all it can.
    const int32_t len = n > size_t(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n);

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, DetectorCloser> detector(ucsdet_open(&status));
    if (U_FAILURE(status) || !detector) return guess;
    // A failure here stays in status and makes the later ICU calls do nothing, so one check after
    // detection covers both.
    ucsdet_setText(detector.get(), static_cast<const char*>(in), len, &status);
    ucsdet_enableInputFilter(detector.get(), true);
    // The match belongs to the detector, which must outlive its use.
    const UCharsetMatch* match = ucsdet_detect(detector.get(), &status);
    if (U_FAILURE(status) || !match) return guess;
    const char* name = ucsdet_getName(match, &status);
    const int32_t confidence = ucsdet_getConfidence(match, &status);
    if (U_FAILURE(status) || !name) return guess;

    guess.codePage = CodePage::fromName(name);
    // A name that maps to 0 drops its rating too: 80 becomes 0.
    guess.confidence = guess.codePage ? confidence : 0;
    return guess;
}
