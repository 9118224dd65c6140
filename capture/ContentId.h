// Content-IDs: the names that tie a resource's part to its references in a page.
// A Content-ID is "CID-" followed by 32 lower-case hexadecimal digits in groups of
// 8-4-4-4-12 joined by '-' (40 characters in all), every bit random.
#pragma once
#include <cstddef>
#include <string_view>

class StringBuffer;

constexpr size_t kContentIdLength = 40;

// Sets out to a new Content-ID. Never "CID-" alone: each call gives its own.
void makeContentId(StringBuffer& out);
// Appends the 36-character grouped hex text of 128 fresh random bits; true (it
// cannot come back without a text).
bool generateGuidText(StringBuffer& out);
// True when text has exactly the form makeContentId gives.
bool isContentIdText(std::string_view text);
// The address a page context keys a Content-ID by: a reference written in single
// quotes ('a.gif') counts as the same as a.gif, so both quotes come off. A quote at
// one end only stays.
std::string_view stripEnclosingSingleQuotes(std::string_view url);
// The value of a part's Content-ID header field: the text as it is when it already
// begins with '<', else "<" + text + ">".
void contentIdHeaderValue(std::string_view cid, StringBuffer& out);
