// Reading and rewriting the quoted attribute values of a tag, most often a cleaned
// one (see TagCleaning.h), by plain text search. Attribute names compare ignoring
// ASCII case; the reader and the writer always agree on which occurrence is meant.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "base/StringBuffer.h"

// The value of a quoted attribute of a cleaned tag: the text after " name=\"" (else
// " name='") up to the same quote, trimmed. Empty when absent, unquoted or unclosed.
void getAttributeValue(std::string_view tag, std::string_view name, StringBuffer& out);
void getAttributeValue(const char* tag, const char* name, StringBuffer& out);
// The same without the blank before the name; backslashes in the value become '/'.
void getAttributeValueNoBlank(std::string_view tag, std::string_view name, StringBuffer& out);
void getAttributeValueNoBlank(const char* tag, const char* name, StringBuffer& out);
// Where getAttributeValue reads: [valueStart, valueEnd) is the text between the two
// quotes (untrimmed). False when getAttributeValue would find no value.
bool locateAttributeValue(std::string_view tag, std::string_view name, bool blankBefore,
                          size_t& valueStart, size_t& valueEnd);
// Replaces the text between the quotes of exactly the occurrence getAttributeValue
// reads, so that a reader and a writer never disagree on which attribute is meant.
// False (tag unchanged) when there is none.
bool replaceAttributeValue(StringBuffer& tag, std::string_view name, std::string_view value);

// Character references decoded as a browser decodes them in an attribute value:
// "&#38;" and "&#x26;" (the ';' may be missing), and the named references that
// stand for a character of the ASCII range ("&amp;", "&lt;", "&gt;", "&quot;",
// "&apos;" and the like). A reference whose character lies above the ASCII range,
// an unknown name, and a name without ';' followed by '=' or a letter or digit stay
// as written, so the text never changes its charset.
std::string decodeCharacterReferences(std::string_view text);
// The value of an attribute that holds an address, as a browser reads it:
// getAttributeValue with its character references decoded.
void getAddressAttribute(std::string_view tag, std::string_view name, StringBuffer& out);
// Replaces an address attribute's value (see replaceAttributeValue). When the
// page wrote the value it replaces with character references, the new value's '&'
// is written "&amp;" the same way, so that the page keeps its own spelling.
bool replaceAddressAttribute(StringBuffer& tag, std::string_view name, std::string_view value);
