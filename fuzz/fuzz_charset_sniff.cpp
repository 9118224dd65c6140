// Outside bytes through what tells a page's charset when it names none or names
// UTF-16/UTF-32: the byte-order and declaration sniffing of a body, its conversion
// to UTF-8, the charset guess and the detector behind it. The first byte picks the
// charset a response could name; the rest is the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "capture/Mhtml.h"
#include "log/LogBase.h"
#include "text/Charset.h"
#include "text/CharsetDetector.h"
#include "base/DataBuffer.h"
#include "base/StringBuffer.h"

namespace {
const char* const kServed[] = {"", "utf-8", "utf-16", "utf-16le", "utf-16be", "utf-32", "utf-32be",
                               "UTF-32LE", "unicode", "iso-8859-1", "shift_jis", "bogus"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const char* served = kServed[data[0] % (sizeof kServed / sizeof kServed[0])];
    DataBuffer body;
    body.append(data + 1, size - 1);
    LogNull log;

    const int wide = Mhtml::wideCodePageOfBody(body.view(), served);
    if (wide != 0 && !CodePage::isWide(wide)) std::abort();
    if (wide) {
        // Whatever the bytes, the page comes out as well-formed UTF-8.
        StringBuffer text;
        Mhtml::widePageToUtf8(body.view(), wide, text, log);
        if (!EncodingConvert::isValidUtf8(text.getString(), text.getSize())) std::abort();
    }

    const CharsetDetector::Guess guess = CharsetDetector::detect(body.getData(), body.getSize());
    if (guess.codePage != 0 && !CodePage::isKnown(guess.codePage)) std::abort();
    if (guess.confidence < 0 || guess.confidence > 100) std::abort();

    // The guess names a charset the text can be read in, and never changes the text.
    if (size < 65536) {
        Mhtml engine;
        StringBuffer text;
        text.appendBytes(body.getData(), body.getSize());
        const StringBuffer before(text);
        const int cp = engine.guessCodePage(text, log);
        if (!CodePage::isKnown(cp) || CodePage::isWide(cp)) std::abort();
        if (!(text == before)) std::abort();
    }
    return 0;
}
