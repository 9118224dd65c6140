// Content transfer codings: base64 and quoted-printable (RFC 2045), and the RFC 2047
// encoded-word encoders used for header values. Every encoder APPENDS to its output.
#pragma once
#include <cstddef>

class ByteSink;
class DataBuffer;
class StringBuffer;

class ContentCoding {
public:
    // base64 in lines of `lineLen` characters, each line (the last one too) ended by
    // CR LF. lineLen 0 writes one unbroken run without any line end. An empty input
    // appends nothing.
    static void encodeBase64(const void* data, size_t n, DataBuffer& out, size_t lineLen = 76);
    static void encodeBase64(const void* data, size_t n, StringBuffer& out, size_t lineLen = 76);
    // Decodes base64 text. Blanks, TABs, CRs and LFs are skipped; decoding stops at the
    // first '='. Any other character outside the alphabet is skipped and makes the
    // result false (what could be decoded is still appended).
    static bool decodeBase64(const void* text, size_t n, DataBuffer& out);

    // Quoted-printable: CR LF pairs stay line ends; a lone CR or LF, '=', control bytes
    // (other than blank and TAB), 127 and bytes of 0x80 and above become "=XX" (upper
    // case); a blank or TAB before a line end or at the very end is encoded; a '.' at
    // the start of a line and the 'F' of "From " at the start of a line are encoded;
    // soft line breaks ("=" CR LF) keep every line at most maxLine characters
    // including the '='. Nothing is added after the last character.
    static void encodeQuotedPrintable(const void* data, size_t n, DataBuffer& out, size_t maxLine = 76);
    static void encodeQuotedPrintable(const void* data, size_t n, StringBuffer& out, size_t maxLine = 76);
    // The same, made in place in the sink's own room (no copy of the whole output is
    // held, and none of its pieces). False when the sink failed.
    static bool encodeQuotedPrintableTo(const void* data, size_t n, ByteSink& out, size_t maxLine = 76);
    // Decodes quoted-printable: "=XX" (either case) becomes the byte, a soft line break
    // ('=' then optional blanks/TABs and CR LF or LF) disappears. A '=' that starts
    // neither is kept as it is and makes the result false.
    static bool decodeQuotedPrintable(const void* text, size_t n, DataBuffer& out);
};
