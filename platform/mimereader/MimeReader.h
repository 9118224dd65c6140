// The MIME reader: MimeMessage2::loadMime over GMime. Only this folder includes GMime.
//
// Limits that keep hostile archives harmless: multipart nesting deeper than
// kMimeMaxDepth levels is flattened (the leaves below that level become direct
// sub-parts of the part at that level) and logged once.
#pragma once
#include <cstddef>

constexpr int kMimeMaxDepth = 64;
