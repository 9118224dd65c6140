/*
 * Cuts the blanks off reference values and resolves them against a base address through
 * combineUrl.
 */
#include "unpack/ReferenceValues.h"

#include "base/AsciiCase.h"
#include "base/StringBuffer.h"
#include "html/UrlResolution.h"
#include "log/LogBase.h"

namespace unpackrefs {

// The result is a view into v's bytes, valid only while they are.
std::string_view trimmedValue(std::string_view v) {
    while (!v.empty() && ascii::isSpace(v.front())) v.remove_prefix(1);
    while (!v.empty() && ascii::isSpace(v.back())) v.remove_suffix(1);
    return v;
}

std::string resolved(std::string_view base, std::string_view ref) {
    StringBuffer b(base), r(ref), out;
    LogNull quiet;
    combineUrl(b, r, out, quiet);
    return out.str();
}

}  // namespace unpackrefs
