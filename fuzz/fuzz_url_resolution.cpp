// Runs the reference resolution over arbitrary bytes: the input is split at its first
// NUL into a base address and a reference; combineUrl, the components of a
// reference, dot-segment removal, the comparison key, the extension, the login
// removal, the header form, the character-reference decoding, resolution against a
// context, root and base of an address, the absolute file: address of a local
// page's reference (the base taken as its folder), the script placeholders and the
// charset guess all take text from web pages.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "html/AttributeValues.h"
#include "capture/Mhtml.h"
#include "html/UrlResolution.h"
#include "log/LogBase.h"
#include "base/StringBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    size_t nul = in.find('\0');
    std::string base(in.substr(0, nul));
    std::string ref(nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1));
    LogNull log;

    StringBuffer b(base), r(ref), out;
    combineUrl(b, r, out, log);
    UrlReference parts;
    splitUrlReference(in, parts);
    removeDotSegments(parts.path);
    urlIndexKey(in);
    urlExtensionOf(in);
    withoutUserinfo(in);
    percentEncodedAddress(in);
    isVerbatimReference(in);
    decodeCharacterReferences(in);
    absoluteFileAddress(ref, base);

    Mhtml engine;
    engine.document().setRootAndBaseUrl(base.c_str(), &log);
    StringBuffer resolved;
    engine.document().resolveUrl(ref.c_str(), resolved, log);

    StringBuffer html(in);
    SetAsideTexts scripts;
    engine.extractScripts(html, scripts, log);
    if (size < 4096) engine.guessCodePage(html, log, {scripts.all()});
    engine.restoreScripts(html, scripts);
    return 0;
}
