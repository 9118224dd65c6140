// Text edits on the addresses and references of an archive's parts: decoding a
// recorded address, its path, and replacing references in a text.
#pragma once
#include <string>
#include <string_view>

class LogBase;
class StringBuffer;

// Replaces every occurrence of search in html by replacement (ASCII case ignored),
// also in the form with every blank written "%20"; adds the number to count. When
// fromAttr is given, its first occurrence in search and replacement first becomes toAttr.
void replaceAndCount(StringBuffer& html, const char* fromAttr, const char* toAttr, StringBuffer& search,
                     StringBuffer& replacement, int& count, LogBase& log);

namespace unpackutil {
// Decodes every valid "%hh" and turns '+' into a blank; anything else stays.
void urlDecodeInPlace(StringBuffer& s);
// The path of an http(s) address: from the first '/' after the host, without query or
// fragment; "/" when there is none.
std::string getUrlPath(std::string_view url);
// Whole-word replacement for URLs: an occurrence counts only when the byte after it
// is not a URL word byte and (unless it starts where the search started) the byte
// before it is not one either. Case-sensitive. Returns the number replaced.
int replaceAllWholeWordUrl(StringBuffer& text, std::string_view from, std::string_view to);
} // namespace unpackutil
