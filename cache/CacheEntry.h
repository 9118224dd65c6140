// The byte layout of a disk-cache entry file, as pure functions over bytes.
//
// Entry file (little-endian throughout):
//   0  u32  header length L (= 21 + n)
//   4  u16  format version, 1
//   6  u8   0x9A   7 u8 0xFE   (marker; the reader accepts either order)
//   8  u8   0      9 u8 0      (spare)
//   10 f64  expiry, an OLE date of the local clock; 0.0 means no expiry
//   18 u16  n, the byte length of the ETag
//   20 n    the ETag
//   20+n u8 0
//   L  ...  the entry data
//
// Entry data as the HTTP store builds it:
//   0  i32  body offset B (= 4 + h)
//   4  h    response header text (fields joined by CR LF, no status line), whose
//           last line is the check line "X-Webkeep-Body: length=N; md5=D": the
//           body's length and the 32 upper-case hex digits of its MD5 digest
//   B  ...  the body
// The check line lets a reader tell a whole entry from one cut short or damaged
// outside our writer (a copy cut off, a full disk, another tool). It sits in the
// header text rather than after the body so that a reader from before it takes it
// for one more header field instead of body bytes. It is not part of the response:
// the split below hands the header text out without it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cache/CacheLimits.h"

class DataBuffer;
class LogBase;
class StringBuffer;

namespace cacheentry {

constexpr uint16_t kFormatVersion = 1;
constexpr unsigned char kMarker1 = 0x9A;
constexpr unsigned char kMarker2 = 0xFE;
// Largest header length L the reader takes (cache/CacheLimits.h).
constexpr size_t kMaxHeaderSize = cachelimits::kMaxHeaderSize;
// Fixed part of the header: everything but the ETag bytes.
constexpr size_t kFixedHeaderSize = 21;
// Longest ETag whose entry can be read back.
constexpr size_t kMaxEtagSize = cachelimits::kMaxEtagSize;
static_assert(kMaxEtagSize == kMaxHeaderSize - kFixedHeaderSize, "the ETag bound is the header bound less the fixed part");

// The entry header for an expiry and an ETag (its UTF-8 bytes). False, out empty,
// when the ETag is too long for an entry that can be read back.
bool buildEntryHeader(double expiry, std::string_view etag, std::string& out);

// Takes apart the bytes of a whole entry file: data receives the entry data, expiry
// and etag the header's fields. False, with the reasons in the log, when the file is
// too small, its header length is out of range or runs past the end, its marker is
// missing, its expiry is not a finite number, its ETag runs past the header or holds a
// CR, LF or NUL (before its trailing zero bytes).
// path is only logged. No byte outside the file is ever read.
bool parseEntryFile(std::string_view file, const char* path, double& expiry, std::string& etag,
                    DataBuffer& data, LogBase& log);

// Name of the check line's field.
constexpr std::string_view kCheckField = "X-Webkeep-Body";

// The header text to store for a response: its header text with the check line for
// body appended (the check line alone when the text is empty).
std::string checkedHeaderText(std::string_view headerText, std::string_view body);

// Entry data for a response: body offset, header text with the check line, body.
void buildEntryData(std::string_view headerText, std::string_view body, DataBuffer& out);
// The 4 bytes that begin the entry data of a response whose stored header text (the
// check line included) has this size (the body offset); the header text and the body
// follow them.
void buildEntryDataPrefix(size_t headerTextSize, unsigned char out[4]);

// Splits entry data into the header text (without the check line) and the body. False
// for data of 20 bytes or fewer (nothing logged), for a body offset outside 4 .. size
// - 4 ("Bad offset in cache file"), for header text that is not lines joined by CR LF
// (a NUL, or a CR or LF on its own), for header text that does not end in a check
// line (an entry written before entries carried one, or one whose header was cut or
// damaged) and for a body whose length or digest differs from the check line's
// ("Cache entry is damaged; fetching again."); headerText and body are then left
// empty.
bool splitEntryData(std::string_view data, StringBuffer& headerText, DataBuffer& body, LogBase& log);

}  // namespace cacheentry
