// A reference value as a browser reads it in a document: blanks around it left out,
// and the address it stands for once resolved against the document's base.
#pragma once
#include <string>
#include <string_view>

namespace unpackrefs {

// A value as it stands inside a reference, blanks around it left out.
std::string_view trimmedValue(std::string_view v);

// The address ref stands for in a document whose base address is base, resolved as a
// browser resolves it (combineUrl: RFC 3986).
std::string resolved(std::string_view base, std::string_view ref);

}  // namespace unpackrefs
