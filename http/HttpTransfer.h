// One transfer of the connection pool (one request and its response) as libcurl's
// callbacks see it: the body as it arrives, the header text, the read time-outs,
// and the budget of body bytes held for GETs asked for ahead of time. Internal to
// the pool (http/HttpConnPool.cpp and its hops).
#pragma once
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/DataBuffer.h"
#include "http/BodyDecoder.h"
#include "http/HttpLimits.h"

namespace httptransfer {

using Clock = std::chrono::steady_clock;

// A body as it arrives, in blocks of a fixed size: it never has to be copied to a
// larger buffer while it grows (which would hold it twice for a moment), so memory
// stays near the body's size however large the limit lets it become.
class BodyBlocks {
public:
    static constexpr size_t kBlockBytes = 1024 * 1024;

    size_t size() const { return m_size; }
    void clear() {
        m_blocks.clear();
        m_size = 0;
    }
    // Throws std::bad_alloc when memory runs out (what was appended stays).
    void append(const char* p, size_t n);
    // The whole body into out, each block given back as soon as it is copied.
    void moveInto(DataBuffer& out);

private:
    std::vector<std::string> m_blocks;
    size_t m_size = 0;
};

// The body bytes held for GETs asked for ahead of time and not yet taken: those
// of bodies done and those received so far by transfers under way, against the
// cap past which transfers not waited for stop receiving and none is started.
struct AheadBudget {
    size_t cap = httplimits::kMaxUnusedBodyBytes;
    size_t held = 0;
    size_t peak = 0;  // the most held at once (for tests)
    bool full() const { return held >= cap; }
    void add(size_t n) {
        held += n;
        peak = std::max(peak, held);
    }
    void remove(size_t n) { held -= std::min(held, n); }
};

// The clock the read time-outs run on: it runs only while the owner waits in the
// pool, the only time transfers are read. While the owner works on what it took,
// the transfers under way are not read, so a server that answered meanwhile would
// look idle and one still answering would look slow: that time is a pause of every
// transfer not waited for, and a pause never counts toward a time-out.
class PoolClock {
public:
    Clock::time_point now() const { return (m_reading ? Clock::now() : m_leftAt) - m_away; }
    void startReading();
    void stopReading();

private:
    bool m_reading = false;
    Clock::time_point m_leftAt = Clock::now();
    Clock::duration m_away{};
};

// State of one transfer, shared with libcurl's callbacks. The callbacks never let
// an exception out into libcurl: a failure is recorded here and the transfer
// stopped by answering short.
struct Transfer {
    BodyBlocks body;
    std::string headerText;
    size_t maxBodyBytes = 0;  // 0: no limit
    bool bodyTooLarge = false;
    bool headerTooLarge = false;
    bool outOfMemory = false;
    // The status of the response under way: only the body of a 2xx response is
    // kept. Any other (a redirect's, an error page) is read and dropped as it comes,
    // never decoded, up to maxBodyBytes; past that the transfer stops there.
    int status = 0;
    bool keepBody = false;
    size_t dropped = 0;
    bool dropStopped = false;
    // The body's content codings, undone here rather than by libcurl, so that a
    // transfer held back stops before it decodes more: what it has not decoded
    // stays with libcurl, compressed. skip: bytes at the start of the next block
    // libcurl gives that were decoded before a pause (it gives the block again).
    // A coding not known leaves the body as it came (codingKeptAsIs).
    std::string contentEncoding;
    BodyDecoder decoder;
    bool decoderStarted = false;
    size_t skip = 0;
    bool codingKeptAsIs = false;
    bool decodeFailed = false;
    std::string decodeError;
    bool setCookie = false;
    // The response's body ends only where the server closes the connection (HTTP/1.x
    // with no Content-Length, not chunked): a body cut short looks whole.
    bool endsAtClose = false;
    bool requestStarted = false;
    bool idleTimedOut = false;
    bool tooSlow = false;
    uint32_t readTimeoutMs = 0;
    const PoolClock* clock = nullptr;  // the owner's; time runs only while it reads
    Clock::time_point now() const { return clock ? clock->now() : Clock::now(); }
    Clock::time_point lastActivity = Clock::now();
    curl_off_t lastDown = 0;
    curl_off_t lastUp = 0;
    // The stretch of the transfer being measured against the floor rate: when it
    // began, and the bytes (header lines, body as sent, request) moved since.
    Clock::time_point windowStart = Clock::now();
    uint64_t windowBytes = 0;
    // A transfer of a GET asked for ahead counts the body bytes it holds in the
    // budget; unless its owner waits for it, it pauses once the budget is full.
    AheadBudget* budget = nullptr;
    size_t counted = 0;
    bool waited = false;
    bool paused = false;
    bool heldBack = false;  // paused by the budget at some time
    // Where a pause is noted (by order asked for), so that the pool finds the
    // transfers to resume without looking at the others.
    std::map<uint64_t, void*>* pausedIndex = nullptr;
    uint64_t seq = 0;
    void* owner = nullptr;
};

// Takes the bytes of t's body out of the budget (the body is dropped or moved).
void uncount(Transfer& t);

// The time-outs measure from now: a transfer that was paused, or starts again
// after a pause, was not waiting for the server meanwhile.
void restartClocks(Transfer& t);

// Hands t to libcurl's callbacks of h: header lines, body, the request's start and
// progress (the read time-outs) all go to t, which must outlive the transfer.
void attachCallbacks(CURL* h, Transfer& t);

// At the end of the body: what the decoder still holds. False when that fails.
bool drainDecoder(Transfer& t);

// A transfer that failed on the way (closed, reset, timed out) after the pool held
// it back: its server may have given up on a client that read nothing for so long
// (servers drop a connection that takes nothing for a while), which the same GET
// made when the owner takes it would not have met. A body past its limit or that
// does not decode fails the same way however often it is asked for.
bool failedAfterHeldBack(const Transfer& t);

// A body that ends only where its server closes the connection, of a transfer the
// pool held back: a server that dropped it meanwhile ended it the same way as one
// that had sent it all, so it may be cut short. (A transfer never held back is read
// as it comes, and its close taken as the body's end.)
bool possiblyCutAfterHeldBack(const Transfer& t);

}  // namespace httptransfer
