// The charset a page declares for itself in meta tags, read the way a browser reads
// it before decoding the page: comments and the attributes of other tags are stepped
// over, and the first meta tag that names a known charset decides (a charset
// attribute, or http-equiv Content-Type with a charset in its content). Attribute
// names and values are taken in lower case, quotes are optional and blanks may stand
// around '='. The same reading finds the declarations that are removed.
#pragma once
#include <cstddef>
#include <string_view>

#include "base/StringBuffer.h"

// The charset a browser reads from the page before decoding it: the first meta tag
// with a charset attribute, or with http-equiv Content-Type and a charset in its
// content, whose name is a known charset (comments and other tags' attributes are
// stepped over; names in lower case). A UTF-16 name gives "utf-8", as the text in
// hand is 8-bit. Without such a tag, an XML declaration's encoding other than
// UTF-16. out is left untouched for a null text and when nothing is declared.
void metaCharsetOfText(const char* html, StringBuffer& out);
void metaCharsetOfText(std::string_view html, StringBuffer& out);
void metaCharsetOfBuffer(const StringBuffer& html, StringBuffer& out);
// The name given by the meta tag that decides, as written (lower case, UTF-16 names
// kept); false when no meta tag decides.
bool firstMetaCharsetLabel(std::string_view html, StringBuffer& label);
// Removes every meta tag that declares a charset (either form) other than the code
// page keepCodePage, unknown names included; the number of declarations found goes to
// found. Returns how many declarations are left, all of them naming that code page.
size_t removeOtherCharsetDeclarations(StringBuffer& html, int keepCodePage, size_t* found = nullptr);
