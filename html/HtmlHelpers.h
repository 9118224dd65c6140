// Text operations on HTML that the capture engine and the unpacker share. HTML is
// handled as 8-bit text, never as a tree: tag and attribute names compare ignoring
// ASCII case, white space is blank, TAB, CR and LF. Nothing here keeps state.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "base/ExtPtrArray.h"
#include "base/StringBuffer.h"

class LogBase;
class ParseEngine;

// Re-emits the tag at (or after) the cursor in one regular form: '<', the name, each
// attribute as a blank, its name and, when it has a value, '=' and the quoted value,
// then '>'. Data lines "clean_tag_1".."clean_tag_6" go to log when it is not null.
// True when the cleaning ended on the tag's '>' (the cursor then stands past it).
bool clean_tag(ParseEngine& cursor, StringBuffer& out, LogBase* log);
// Logs "cleaning_tag" with the tag text, then clean_tag over a cursor on it.
void cleaning_tag(std::string_view tag, StringBuffer& out, LogBase* log);
void cleaning_tag(const char* tag, StringBuffer& out, LogBase* log);
// cleaning_tag without a log; for an ISO-2022-JP page (iso2022Jp) the double-byte
// runs are set aside while cleaning and come back byte for byte.
void cleanTagIso2022Aware(std::string_view tag, StringBuffer& out, bool iso2022Jp);

// How many bytes of tag (one tag read from its '<', perhaps with page text after it
// that an unbalanced quote took in) the tag itself takes: through the '>' on which
// its cleaning ends, or, when cleaning stops short of a '>', through the next '>'
// outside a quoted attribute value; all of it when there is none. With iso2022Jp,
// cleaning sees the ISO-2022-JP runs set aside, as cleanTagIso2022Aware does.
size_t tagLength(std::string_view tag, bool iso2022Jp);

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
// Makes sure of the html/head/body skeleton (a frameset document gets no body), then puts a Content-Type meta tag
// naming charset right after "<head>". False when there is no "<head>" to put it after.
bool addCharsetMetaTag(StringBuffer& html, const char* charset, LogBase& log);
void ensureHtmlSkeleton(StringBuffer& html);
// Removes every tag beginning "<base" (basefont included) through its unquoted '>'.
void removeBaseTags(StringBuffer& html);
// The quoted href of the first "<base " tag, backslashes turned into '/'.
bool getBaseHref(const StringBuffer& html, StringBuffer& out);
// True when the address looks like a page (.htm .asp .cfm .jsp .php) — for a web
// address, from the '/' that ends its host on.
bool isPageUrl(const char* url);
bool isPageUrl(std::string_view url);

// True when a media list (of a link's MEDIA or an @import rule) lets the sheet
// apply on a screen: empty, or one of its queries is for "screen" or "all", or
// names no media type, or negates another type. A list holding '{', '}' or ';' is
// no list and applies nowhere.
bool mediaListReachesScreen(std::string_view media);

// Moves every ISO-2022-JP double-byte run (ESC $ B through ESC ( B) of text into runs,
// leaving the placeholders "CK_ISO2022_1", "CK_ISO2022_2", ... in their places.
void protectIso2022Runs(StringBuffer& text, ExtPtrArray<StringBuffer>& runs);
// Puts the runs back in place of their placeholders.
void restoreIso2022Runs(StringBuffer& text, const ExtPtrArray<StringBuffer>& runs);
