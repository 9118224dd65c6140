// The HTML file's text as it is written: in the charset it declares, declaring no
// other, with CR LF line ends.
#pragma once

class LogBase;
class MimeMessage2;
class StringBuffer;

// Puts html (UTF-8 by now) into the charset its meta tag names ("utf-8", added when it
// names none) and leaves that one declaration. A page whose declared charset cannot
// hold its characters stays UTF-8 and says so. htmlCodePage: the code page the page
// part declared (0 for none); htmlPart: that part, whose charset names a "unicode"
// page that holds no zero bytes.
void settleHtmlCharset(StringBuffer& html, int htmlCodePage, MimeMessage2* htmlPart, bool verbose, LogBase& log);

namespace unpackutil {
// Every CR removed, then every LF made CR LF.
void toCrlfLineEnds(StringBuffer& text);
} // namespace unpackutil
