#include "unpack/PartFileTypes.h"

#include "base/AsciiCase.h"

namespace partfiletypes {

namespace {

// The types a browser takes from a file's extension, each with the extensions it
// maps to that type; the first is the one a name gets.
struct TypedExtensions {
    const char* contentType;
    const char* extensions[4];
};
const TypedExtensions kTyped[] = {
    {"text/html", {"html", "htm", "shtml", "shtm"}},
    {"application/xhtml+xml", {"xhtml", "xht", "xhtm", nullptr}},
    {"text/css", {"css", nullptr, nullptr, nullptr}},
    {"image/svg+xml", {"svg", nullptr, nullptr, nullptr}},
    {"text/javascript", {"js", "mjs", nullptr, nullptr}},
    {"application/javascript", {"js", "mjs", nullptr, nullptr}},
    {"application/x-javascript", {"js", "mjs", nullptr, nullptr}},
    {"application/ecmascript", {"js", "mjs", nullptr, nullptr}},
    {"text/ecmascript", {"js", "mjs", nullptr, nullptr}},
    {"text/xml", {"xml", nullptr, nullptr, nullptr}},
    {"application/xml", {"xml", nullptr, nullptr, nullptr}},
    // A text named otherwise may be sniffed as HTML (or shown as nothing at all).
    {"text/plain", {"txt", "text", nullptr, nullptr}},
};

// The content type without parameters and blanks around it.
std::string_view bareType(std::string_view contentType) {
    size_t semi = contentType.find(';');
    if (semi != std::string_view::npos) contentType = contentType.substr(0, semi);
    while (!contentType.empty() && ascii::isSpace(contentType.front())) contentType.remove_prefix(1);
    while (!contentType.empty() && ascii::isSpace(contentType.back())) contentType.remove_suffix(1);
    return contentType;
}

const TypedExtensions* typedFor(std::string_view contentType) {
    std::string_view type = bareType(contentType);
    for (const TypedExtensions& t : kTyped)
        if (ascii::equalsNoCase(type, t.contentType)) return &t;
    return nullptr;
}

}  // namespace

std::string_view typedExtension(std::string_view contentType) {
    static const std::string kDotted[] = {".html", ".xhtml", ".css", ".svg", ".js", ".xml", ".txt"};
    const TypedExtensions* t = typedFor(contentType);
    if (!t) return {};
    for (const std::string& d : kDotted)
        if (d.compare(1, std::string::npos, t->extensions[0]) == 0) return d;
    return {};
}

bool nameFitsType(std::string_view name, std::string_view contentType) {
    const TypedExtensions* t = typedFor(contentType);
    if (!t) return true;
    size_t dot = name.rfind('.');
    // A name that is all extension (".css") has none: a browser reads it by no type.
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string_view ext = name.substr(dot + 1);
    for (const char* e : t->extensions)
        if (e && ascii::equalsNoCase(ext, e)) return true;
    return false;
}

std::string withTypedExtension(std::string_view name, std::string_view contentType) {
    std::string out(name);
    if (!nameFitsType(name, contentType)) out += std::string(typedExtension(contentType));
    return out;
}

}  // namespace partfiletypes
