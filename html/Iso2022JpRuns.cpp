#include "html/Iso2022JpRuns.h"

#include <cstdint>
#include <memory>
#include <string>

#include "base/AsciiCase.h"

namespace {

constexpr std::string_view kIsoPlaceholder = "CK_ISO2022_";
constexpr std::string_view kShiftIn = "\x1b$B";
constexpr std::string_view kShiftOut = "\x1b(B";

}  // namespace

void protectIso2022Runs(StringBuffer& text, ExtPtrArray<StringBuffer>& runs) {
    // Every closed run is set aside, also one at the very start of the text or right
    // after another run: a run left in place would let its bytes pass for quotes
    // while the tag is cleaned.
    std::string_view t = text.view();
    StringBuffer out;
    size_t pos = 0;
    size_t n = runs.getSize() + 1;
    while (pos < t.size()) {
        size_t start = t.find(kShiftIn, pos);
        if (start == std::string_view::npos) break;
        size_t end = ascii::findNoCase(t, kShiftOut, start + kShiftIn.size());
        if (end == std::string_view::npos) break;  // an unclosed run stays as it is
        end += kShiftOut.size();
        out.appendBytes(t.data() + pos, start - pos);
        runs.appendPtr(std::make_unique<StringBuffer>(t.substr(start, end - start)));
        out.append(kIsoPlaceholder);
        out.appendUint32(static_cast<uint32_t>(n++));
        pos = end;
    }
    if (pos < t.size()) out.appendBytes(t.data() + pos, t.size() - pos);
    text.takeString(out);
}

void restoreIso2022Runs(StringBuffer& text, const ExtPtrArray<StringBuffer>& runs) {
    if (runs.isEmpty()) return;
    // Placeholders stand in increasing order, so each is searched for after the one
    // before: "CK_ISO2022_1" cannot be taken for the start of "CK_ISO2022_10", and
    // the whole restore is one pass over the text.
    std::string_view t = text.view();
    StringBuffer out;
    size_t pos = 0;
    for (size_t n = 1; n <= runs.getSize(); ++n) {
        std::string ph(kIsoPlaceholder);
        ph += std::to_string(n);
        size_t at = t.find(ph, pos);
        if (at == std::string_view::npos) continue;
        out.appendBytes(t.data() + pos, at - pos);
        out.append(*runs.elementAt(n - 1));
        pos = at + ph.size();
    }
    out.appendBytes(t.data() + pos, t.size() - pos);
    text.takeString(out);
}

size_t unprotectedPosition(std::string_view text, size_t p) {
    // Walks the runs as protectIso2022Runs finds them, counting the protected form's
    // length alongside, until the run whose placeholder reaches past p.
    size_t orig = 0, prot = 0;
    uint32_t n = 1;
    for (;;) {
        size_t start = text.find(kShiftIn, orig);
        size_t end = start == std::string_view::npos ? start : ascii::findNoCase(text, kShiftOut, start + kShiftIn.size());
        if (end == std::string_view::npos) break;
        end += kShiftOut.size();
        size_t before = start - orig;
        if (p < prot + before) return orig + (p - prot);
        prot += before;
        size_t placeholder = kIsoPlaceholder.size() + std::to_string(n++).size();
        if (p < prot + placeholder) return p == prot ? start : end;
        prot += placeholder;
        orig = end;
    }
    return orig + (p - prot);
}
