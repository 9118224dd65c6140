// Runs the unpacker's one-pass reference rewriter over arbitrary page text with a few
// recorded addresses and Content-IDs. Text that holds no reference must come back
// byte for byte; every count must match a replacement.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "unpack/ReferenceRewriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string page(reinterpret_cast<const char*>(data), size);

    static const std::vector<std::string> refs = {"p/a.gif", "p/b%20c.png", "p/x"};
    unpackrefs::RecordedAddresses addresses;
    addresses.add("http://h/a.gif", 0);
    addresses.add("/a.gif", 0);
    addresses.add("b c.png", 1);
    addresses.addLocation("http://h/d/e.png", 2);
    unpackrefs::ContentIds cids;
    cids.add("id", 2);
    cids.add("id.long@h", 1);
    cids.add("a b", 0);
    cids.add("x+y=", 1);

    std::vector<int> counts(refs.size(), 0);
    std::string out = unpackrefs::rewriteReferences(page, "http://h/d/", cids, addresses, refs, counts);
    int total = counts[0] + counts[1] + counts[2];
    if (total == 0 && out != page) __builtin_trap();

    // With the document's base as well: references resolved against it.
    std::vector<int> resolvedCounts(refs.size(), 0);
    std::string resolved = unpackrefs::rewriteReferences(page, unpackrefs::DocumentAddress{"http://h/d/", "http://h/d/x/"},
                                                         cids, addresses, refs, resolvedCounts);
    if (resolvedCounts[0] + resolvedCounts[1] + resolvedCounts[2] == 0 && resolved != page) __builtin_trap();

    std::unordered_map<std::string, int> names = {{"a.gif", 0}};
    std::vector<int> nameCounts(refs.size(), 0);
    std::string byName = unpackrefs::rewriteNameReferences(out, names, refs, nameCounts);
    if (nameCounts[0] == 0 && byName != out) __builtin_trap();

    std::vector<std::string> locations = {"http://h/a.gif", "http://h/a", "", "a"};
    std::vector<std::string> ieRefs = {"p/1", "p/2", "p/3", "p/4"};
    std::vector<int> ieCounts(ieRefs.size(), 0);
    std::string ie = unpackrefs::replaceLocations(page, locations, ieRefs, ieCounts);
    if (ieCounts[0] + ieCounts[1] + ieCounts[3] == 0 && ie != page) __builtin_trap();
    return 0;
}
