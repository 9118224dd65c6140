// Limits of the disk cache, in one place, each with the reason it exists. Entry
// files lie in a folder other programs can write to, so the reader trusts no length
// it reads from a file.
#pragma once
#include <cstddef>
#include <cstdint>

namespace cachelimits {

// Largest header length (the first word of an entry file) the reader takes. The
// header holds only the expiry and the ETag, tens of bytes in practice; a larger
// length marks a damaged or planted file, which is refused before anything past the
// length word is trusted. 8000 leaves room for any ETag a server can send, as servers
// refuse header lines much beyond 8 KB themselves.
constexpr size_t kMaxHeaderSize = 8000;

// Longest ETag whose entry can be read back: the header bound less the header's fixed
// 21 bytes (cacheentry::kFixedHeaderSize). A longer ETag is not written at all, since
// its entry could never be read.
constexpr size_t kMaxEtagSize = kMaxHeaderSize - 21;

// How long a read or write waits for an entry file that another request of this
// process holds in the lock table: kLockMaxWaits waits of kLockWaitMs each. An entry
// is never read half-written, yet a path left locked costs one cache miss (or one
// unwritten entry) instead of a hung capture. 100 x 50 ms = 5 s is far longer than
// writing one entry takes and short enough for a capture to go on. A ClsCache object
// takes these as the defaults of its own setting.
constexpr int kLockMaxWaits = 100;
constexpr int kLockWaitMs = 50;

// The shortest default freshness period, in seconds, given to a response that states
// none of its own: ten minutes. A default lifetime of a few seconds (or 0) would make
// every entry stale as it is written, so the cache would cost disk writes and save no
// request.
constexpr uint32_t kMinDefaultLifetimeSeconds = 600;

}  // namespace cachelimits
