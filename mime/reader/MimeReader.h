// The MIME reader: loading an archive's text into a MimeMessage2 tree, over GMime.
// Only this folder includes GMime.
//
// Limits that keep hostile archives harmless (MimeReaderLimits.h): multipart nesting
// deeper than kMimeMaxDepth levels is flattened (the leaves below that level become
// direct sub-parts of the part at that level) and logged once.
#pragma once
#include <cstddef>

#include "mime/reader/MimeReaderLimits.h"

using mimereaderlimits::kMimeMaxDepth;

class LogBase;
class MimeMessage2;

// Builds `part`'s tree from the MIME text of `size` bytes at `data`, replacing what the
// part held. Transfer encodings are undone and text bodies that declare a charset
// become UTF-8. Text that is no MIME message becomes one leaf holding it. False only
// for no text.
bool loadMime(MimeMessage2& part, const char* data, size_t size, bool verbose, LogBase& log);
// The same from an open file of `size` bytes (the reader takes the descriptor and
// closes it). The text is read from the file as the parts are built, never held in
// memory as a whole, so only the decoded bodies take memory.
bool loadMimeFd(MimeMessage2& part, int fd, size_t size, bool verbose, LogBase& log);
