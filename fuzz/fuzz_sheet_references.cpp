// Runs the style-sheet reference reader, the unpacker's sheet rewriting over it and its
// base-tag reader over arbitrary text, with a few part locations and Content-IDs. The
// reader hands out references front to back, inside the text and never overlapping,
// and a value without escapes reads as written; a sheet in which nothing is rewritten
// must come back byte for byte; removing base hrefs never adds a byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "css/SheetReferences.h"
#include "unpack/BaseHrefs.h"
#include "unpack/ReferenceRewriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);

    css::SheetReferences sheet(text);
    css::Reference r;
    size_t readTo = 0;
    while (sheet.next(r)) {
        if (r.start < readTo || r.start > text.size() || r.length > text.size() - r.start) __builtin_trap();
        const std::string_view written(text.data() + r.start, r.length);
        if (written.find('\\') == std::string_view::npos && r.value != written) __builtin_trap();
        readTo = r.start + r.length;
    }

    static const std::vector<std::string> refs = {"a.png", "b%20c.css", "x(1).svg"};
    unpackrefs::RecordedAddresses addresses;
    addresses.add("http://h/img/a.png", 0);
    addresses.addLocation("http://h/img/a.png", 0);
    addresses.addLocation("http://h/css/b c.css?v=1", 1);
    addresses.addLocation("cid:css-1@mhtml.blink", 2);
    unpackrefs::ContentIds cids;
    cids.add("id", 2);
    cids.add("a b", 0);

    for (const char* base : {"http://h/css/main.css", "cid:css-1@mhtml.blink", ""}) {
        std::vector<int> counts(refs.size(), 0);
        std::string out = unpackrefs::rewriteSheetReferences(
            text, unpackrefs::DocumentAddress{"http://h/css/", base}, cids, addresses, refs, counts);
        if (counts[0] + counts[1] + counts[2] == 0 && out != text) __builtin_trap();
        std::string fragment;
        if (addresses.findResolved(text, base, fragment) < 0 && !fragment.empty()) __builtin_trap();
    }

    std::string withoutBase = unpackrefs::withoutBaseHrefsSendingAway(text);
    if (withoutBase.size() > text.size()) __builtin_trap();
    (void)unpackrefs::baseSendsReferencesAway(text);
    return 0;
}
