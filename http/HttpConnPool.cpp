#include "http/HttpConnPool.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "log/DeferredLog.h"
#include "log/LogBase.h"
#include "base/AsciiCase.h"
#include "http/BodyDecoder.h"
#include "http/HttpCacheHooks.h"
#include "http/HttpGlobalInit.h"
#include "http/UrlObject.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kAuthMethods = CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM | CURLAUTH_NEGOTIATE;

using httplimits::kMaxHeaderBytes;
using httplimits::kMinBytesPerSecond;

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
    void append(const char* p, size_t n) {
        while (n > 0) {
            if (m_blocks.empty() || m_blocks.back().size() == kBlockBytes) {
                m_blocks.emplace_back();
                m_blocks.back().reserve(kBlockBytes);
            }
            std::string& b = m_blocks.back();
            size_t take = std::min(n, kBlockBytes - b.size());
            b.append(p, take);
            p += take;
            n -= take;
            m_size += take;
        }
    }
    // The whole body into out, each block given back as soon as it is copied.
    void moveInto(DataBuffer& out) {
        out.clear();
        out.bytes().reserve(m_size);
        for (std::string& b : m_blocks) {
            out.append(b.data(), b.size());
            std::string().swap(b);
        }
        clear();
    }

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
    void startReading() {
        if (m_reading) return;
        m_away += Clock::now() - m_leftAt;
        m_reading = true;
    }
    void stopReading() {
        if (!m_reading) return;
        m_leftAt = Clock::now();
        m_reading = false;
    }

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
void uncount(Transfer& t) {
    if (t.budget) t.budget->remove(t.counted);
    t.counted = 0;
}

// The time-outs measure from now: a transfer that was paused, or starts again
// after a pause, was not waiting for the server meanwhile.
void restartClocks(Transfer& t) {
    t.lastActivity = t.now();
    t.windowStart = t.lastActivity;
    t.windowBytes = 0;
}

// Takes a piece of decoded body: false when it must stop after it (the transfer
// is held back, or the body is past its limit or out of memory).
bool takeDecoded(Transfer& t, const char* p, size_t len) {
    if (t.maxBodyBytes != 0 && len > t.maxBodyBytes - std::min(t.maxBodyBytes, t.body.size())) {
        t.bodyTooLarge = true;
        return false;
    }
    try {
        t.body.append(p, len);
    } catch (...) {
        t.outOfMemory = true;
        return false;
    }
    if (t.budget) {
        t.budget->add(len);
        t.counted += len;
    }
    return !(t.budget && !t.waited && t.budget->full());
}

void notePause(Transfer& t) {
    t.paused = true;
    t.heldBack = true;
    if (t.pausedIndex) (*t.pausedIndex)[t.seq] = t.owner;
}

// Drops a block of a body nobody keeps; 0 (the transfer stops) past the limit.
size_t dropBody(Transfer& t, size_t len) {
    t.dropped += len;
    if (t.maxBodyBytes != 0 && t.dropped > t.maxBodyBytes) {
        t.dropStopped = true;
        return 0;
    }
    return len;
}

// Receives the body as sent and undoes its content codings here, so that the
// limit and the budget count decoded bytes and a transfer held back decodes no
// further than the budget allows.
size_t onBody(char* p, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    size_t len = size * n;
    t->lastActivity = t->now();
    if (!t->decoderStarted) {
        t->decoderStarted = true;
        t->keepBody = t->status >= 200 && t->status <= 299;
        // A coding nobody knows is a server's mistake: the body is kept as it came,
        // as a browser shows it.
        if (t->keepBody && !t->decoder.start(t->contentEncoding, t->decodeError)) t->codingKeptAsIs = true;
    }
    if (!t->keepBody) return dropBody(*t, len);
    if (t->budget && !t->waited && t->budget->full()) {
        // libcurl keeps this block and gives it again once the transfer goes on.
        notePause(*t);
        return CURL_WRITEFUNC_PAUSE;
    }
    // A block given again after a pause begins with what was decoded before it.
    const size_t skip = std::min(t->skip, len);
    t->skip -= skip;
    if (skip == len) return len;
    size_t consumed = 0;
    const BodyDecoder::Result r = t->decoder.decode(
        p + skip, len - skip, consumed, [t](const char* q, size_t m) { return takeDecoded(*t, q, m); },
        t->decodeError);
    if (r == BodyDecoder::Result::Failed) {
        t->decodeFailed = true;
        return 0;
    }
    if (t->bodyTooLarge || t->outOfMemory) return 0;
    if (r == BodyDecoder::Result::Stopped && skip + consumed < len) {
        // The budget is full: the rest of this block waits, undecoded, with libcurl.
        t->skip = skip + consumed;
        notePause(*t);
        return CURL_WRITEFUNC_PAUSE;
    }
    return len;
}

// At the end of the body: what the decoder still holds. False when that fails.
bool drainDecoder(Transfer& t) {
    if (!t.decoderStarted) return true;
    size_t consumed = 0;
    const BodyDecoder::Result r = t.decoder.decode(
        nullptr, 0, consumed,
        [&t](const char* q, size_t m) {
            takeDecoded(t, q, m);
            return !t.bodyTooLarge && !t.outOfMemory;
        },
        t.decodeError);
    if (r == BodyDecoder::Result::Failed) t.decodeFailed = true;
    return !t.decodeFailed && !t.bodyTooLarge && !t.outOfMemory;
}

// The status code of a status line ("HTTP/1.1 302 Found", "HTTP/2 200"); 0 when
// it has none.
int statusOfLine(std::string_view line) {
    size_t at = line.find(' ');
    if (at == std::string_view::npos) return 0;
    while (at < line.size() && line[at] == ' ') ++at;
    int code = 0;
    size_t digits = 0;
    for (; at < line.size() && digits < 3 && ascii::isDigit(line[at]); ++at, ++digits) code = code * 10 + (line[at] - '0');
    return digits == 3 ? code : 0;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && ascii::isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && ascii::isSpace(s.back())) s.remove_suffix(1);
    return s;
}

size_t onHeader(char* p, size_t size, size_t n, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    size_t len = size * n;
    std::string_view line(p, len);
    t->lastActivity = t->now();
    t->windowBytes += len;
    if (line.size() >= 5 && line.compare(0, 5, "HTTP/") == 0) {
        // A new response begins (after an interim or an authentication round).
        t->headerText.clear();
        t->body.clear();
        uncount(*t);
        t->setCookie = false;
        t->status = statusOfLine(line);
        t->keepBody = false;
        t->dropped = 0;
        t->contentEncoding.clear();
        t->decoder.reset();
        t->decoderStarted = false;
        t->codingKeptAsIs = false;
        t->skip = 0;
        // HTTP/2 and later frame every body.
        t->endsAtClose = line.size() >= 7 && line.compare(0, 7, "HTTP/1.") == 0;
    }
    if (t->headerText.size() + len > kMaxHeaderBytes) {
        t->headerTooLarge = true;
        return 0;
    }
    if (ascii::startsWithNoCase(line, "Set-Cookie:")) t->setCookie = true;
    if (ascii::startsWithNoCase(line, "Content-Length:")) t->endsAtClose = false;
    // A chunked body ends with its last chunk; chunked comes last when it is used.
    if (ascii::startsWithNoCase(line, "Transfer-Encoding:") && ascii::endsWithNoCase(trimmed(line.substr(18)), "chunked"))
        t->endsAtClose = false;
    if (ascii::startsWithNoCase(line, "Content-Encoding:")) {
        std::string_view value = line.substr(17);
        while (!value.empty() && ascii::isSpace(value.front())) value.remove_prefix(1);
        while (!value.empty() && ascii::isSpace(value.back())) value.remove_suffix(1);
        try {
            if (!t->contentEncoding.empty()) t->contentEncoding += ", ";
            t->contentEncoding.append(value.data(), value.size());
        } catch (...) {
            t->outOfMemory = true;
            return 0;
        }
    }
    try {
        t->headerText.append(line.data(), line.size());
    } catch (...) {
        t->outOfMemory = true;
        return 0;
    }
    return len;
}

int onRequestStart(void* ud, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(ud);
    t->requestStarted = true;
    t->lastActivity = t->now();
    t->windowStart = t->lastActivity;
    t->windowBytes = 0;
    return CURL_PREREQFUNC_OK;
}

// Bytes a progress counter moved since it was last seen (a counter that starts
// again, for a further request of the same transfer, counts from zero).
uint64_t counterStep(curl_off_t now, curl_off_t before) {
    if (now >= before) return static_cast<uint64_t>(now - before);
    return now > 0 ? static_cast<uint64_t>(now) : 0;
}

// The read time-out, once the connection is up (the connect time-out covers the time
// before), ends a transfer two ways: idle, when nothing at all was sent or received
// for that long; too slow, when a stretch of that length brought fewer bytes than
// the floor rate asks for. The stretches follow one another from the request on, so
// a slow transfer ends within twice the time-out.
int onProgress(void* ud, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* t = static_cast<Transfer*>(ud);
    if (t->paused) {
        // Held back by the pool, not by the server.
        restartClocks(*t);
        t->lastDown = down;
        t->lastUp = up;
        return 0;
    }
    Clock::time_point now = t->now();
    if (down != t->lastDown || up != t->lastUp) {
        t->windowBytes += counterStep(down, t->lastDown) + counterStep(up, t->lastUp);
        t->lastDown = down;
        t->lastUp = up;
        t->lastActivity = now;
    }
    if (!t->requestStarted || t->readTimeoutMs == 0) return 0;
    auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - t->lastActivity).count();
    if (idle >= static_cast<long long>(t->readTimeoutMs)) {
        t->idleTimedOut = true;
        return 1;
    }
    auto stretch = std::chrono::duration_cast<std::chrono::milliseconds>(now - t->windowStart).count();
    if (stretch >= static_cast<long long>(t->readTimeoutMs)) {
        if (t->windowBytes * 1000 < uint64_t(kMinBytesPerSecond) * uint64_t(stretch)) {
            t->tooSlow = true;
            return 1;
        }
        t->windowStart = now;
        t->windowBytes = 0;
    }
    return 0;
}

// True when the text begins with a scheme ("http:", "ftp:", ...): a letter, then
// letters, digits, '+', '-' or '.', then ':'.
bool hasUrlScheme(std::string_view s) {
    if (s.empty() || !ascii::isAlpha(s[0])) return false;
    for (size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == ':') return true;
        if (!ascii::isAlnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

bool isRedirectStatus(long code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    bool add(const std::string& line) {
        curl_slist* n = curl_slist_append(list, line.c_str());
        if (!n) return false;
        list = n;
        return true;
    }
};

} // namespace

// One GET as a state machine: each hop (the address asked for, then each redirect
// target) is looked up in the disk cache, then sent as one transfer of the pool's
// multi handle; when that transfer ends, the response decides between the next hop
// and the end. Its log lines go to its own deferred log, played into the caller's
// log when the caller takes the result, so a GET made ahead of time logs exactly
// what the same GET made at that moment logs.
struct HttpConnPool::Fetch {
    std::string requested;  // the address as asked for (the key a later quickGet finds it by)
    HttpControl* control = nullptr;
    size_t maxBodyBytes = 0;  // the control's body cap when the GET was asked for
    DeferredLog log;

    // The outcome, once done.
    bool done = false;
    bool ok = false;
    DataBuffer body;
    HttpResult result;

    bool started = false;
    bool prefetched = false;  // asked for ahead of time (its body counts in the budget until taken)
    bool waited = false;      // a quickGet waits for it: never held back
    bool added = false;       // easy is in the multi handle (else configured, waiting for room)
    bool countedInFlight = false;  // counts in inFlight and hostInFlight
    size_t heldBody = 0;      // the done body's bytes counted in the budget
    bool blocked = false;     // the hop waits for another GET's transfer of the same address
    // A transfer held back by the budget that then failed on the way is made again,
    // once: at once when the GET is waited for, else when it is taken (askAgain).
    bool askedAgain = false;
    bool againWhenTaken = false;
    size_t hopLogMark = 0;    // where the hop under way began in log
    PrefetchDone onDone;
    int hop = 0;
    std::string current;  // the address of the hop under way
    std::string host;     // host and port of the hop under way, or of the address asked for

    // Its places in the pool's indexes.
    uint64_t seq = 0;  // order asked for
    std::list<std::unique_ptr<Fetch>>::iterator self;
    bool queued = false;         // waits for room (not started, or its hop configured)
    std::string queuedHost;      // the host whose queue holds it
    bool tracked = false;        // its transfer is configured or under way, indexed by address
    std::string transferAddress;

    // The hop under way.
    UrlObject url;
    bool cacheHit = false;
    bool expired = false;
    StringBuffer cachedHeader;
    DataBuffer cachedBody;
    Transfer t;
    CURL* easy = nullptr;
    std::unique_ptr<HeaderList> headers;
    char errbuf[CURL_ERROR_SIZE] = {0};
};

struct HttpConnPool::Impl {
    // GETs by the order they were asked for.
    using Ordered = std::map<uint64_t, Fetch*>;
    // Such sets by an address or a host.
    using OrderedBy = std::unordered_map<std::string, Ordered>;

    CURLM* multi = nullptr;
    int connectionsOpened = 0;
    // Every GET asked for and not yet taken.
    std::list<std::unique_ptr<Fetch>> fetches;
    uint64_t nextSeq = 0;
    // The indexes every wait, take and resume works from, so that each does work
    // in proportion to what changed, never a pass over every GET not yet taken:
    // the GETs by the address asked for; those whose transfer is configured or under
    // way, by its address; the hops waiting for such a transfer, by its address;
    // the addresses whose transfer ended while hops waited for it; the transfers
    // held back; the GETs waiting for room, by host; and the hosts with room whose
    // queue is not empty, by the order of their first GET.
    OrderedBy byRequested;
    OrderedBy transfersByAddress;
    OrderedBy blockedOn;
    std::deque<std::string> released;
    std::map<uint64_t, void*> paused;
    OrderedBy waitingByHost;
    std::set<std::pair<uint64_t, std::string>> readyHosts;
    std::unordered_map<std::string, uint64_t> readyHostSeq;
    int inFlight = 0;
    // Transfers under way to each host and port. A GET asked for ahead waits while
    // its host has kMaxHostConnections: one handed to the library to wait there for
    // a connection would have its connect time-out running while it waits.
    std::unordered_map<std::string, int> hostInFlight;
    // Body bytes of prefetched GETs not yet taken, done or under way.
    AheadBudget ahead;
    // What the transfers' time-outs are measured on.
    PoolClock clock;

    ~Impl() {
        dropAll();
        if (multi) curl_multi_cleanup(multi);
    }
    bool ensureMulti(LogBase& log) {
        if (multi) return true;
        httpGlobalInit();
        multi = curl_multi_init();
        if (!multi) {
            log.logError("Failed to create the HTTP transfer handle.");
            return false;
        }
        curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(httplimits::kMaxHostConnections));
        curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(httplimits::kMaxConnections));
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(httplimits::kMaxConnections));
        curl_multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
        return true;
    }
    void dropAll() {
        for (auto& f : fetches) releaseEasy(*f);
        fetches.clear();
        byRequested.clear();
        transfersByAddress.clear();
        blockedOn.clear();
        released.clear();
        paused.clear();
        waitingByHost.clear();
        readyHosts.clear();
        readyHostSeq.clear();
        inFlight = 0;
        hostInFlight.clear();
        ahead.held = 0;
    }
    static void addTo(OrderedBy& index, const std::string& key, Fetch& f) { index[key][f.seq] = &f; }
    static void removeFrom(OrderedBy& index, const std::string& key, const Fetch& f) {
        auto it = index.find(key);
        if (it == index.end()) return;
        it->second.erase(f.seq);
        if (it->second.empty()) index.erase(it);
    }
    // The first GET of index under key other than self, or null.
    static Fetch* firstOf(const OrderedBy& index, const std::string& key, const Fetch* self) {
        auto it = index.find(key);
        if (it == index.end()) return nullptr;
        for (const auto& e : it->second)
            if (e.second != self) return e.second;
        return nullptr;
    }
    void releaseEasy(Fetch& f) {
        if (!f.easy) return;
        if (f.added) curl_multi_remove_handle(multi, f.easy);
        curl_easy_cleanup(f.easy);
        f.easy = nullptr;
        f.added = false;
        f.headers.reset();
        untrack(f);
        paused.erase(f.seq);
        dequeue(f);
        uncountInFlight(f);
    }
    // f's transfer of f.current is configured: the hops of other GETs to that
    // address wait for it.
    void track(Fetch& f) {
        f.tracked = true;
        f.transferAddress = f.current;
        addTo(transfersByAddress, f.transferAddress, f);
    }
    void untrack(Fetch& f) {
        if (!f.tracked) return;
        f.tracked = false;
        removeFrom(transfersByAddress, f.transferAddress, f);
        if (blockedOn.count(f.transferAddress)) released.push_back(f.transferAddress);
    }
    // Takes every trace of f out of the indexes, before it goes.
    void forget(Fetch& f) {
        releaseEasy(f);
        dequeue(f);
        if (f.blocked) removeFrom(blockedOn, f.current, f);
        f.blocked = false;
        removeFrom(byRequested, f.requested, f);
    }
    void uncountInFlight(Fetch& f) {
        if (!f.countedInFlight) return;
        f.countedInFlight = false;
        --inFlight;
        auto h = hostInFlight.find(f.host);
        if (h != hostInFlight.end() && --h->second <= 0) hostInFlight.erase(h);
        refreshReadyHost(f.host);
    }
    bool hostHasRoom(const std::string& host) const {
        auto h = hostInFlight.find(host);
        return h == hostInFlight.end() || h->second < httplimits::kMaxHostConnections - 1;
    }
    // Keeps host's place among the hosts with room and GETs waiting for it.
    void refreshReadyHost(const std::string& host) {
        auto at = readyHostSeq.find(host);
        if (at != readyHostSeq.end()) {
            readyHosts.erase({at->second, host});
            readyHostSeq.erase(at);
        }
        auto q = waitingByHost.find(host);
        if (q == waitingByHost.end() || q->second.empty() || !hostHasRoom(host)) return;
        const uint64_t first = q->second.begin()->first;
        readyHosts.insert({first, host});
        readyHostSeq[host] = first;
    }
    // f waits for room on its host (not started yet, or its hop configured).
    void enqueue(Fetch& f) {
        if (f.queued) return;
        f.queued = true;
        f.queuedHost = f.host;
        addTo(waitingByHost, f.queuedHost, f);
        refreshReadyHost(f.queuedHost);
    }
    void dequeue(Fetch& f) {
        if (!f.queued) return;
        f.queued = false;
        removeFrom(waitingByHost, f.queuedHost, f);
        refreshReadyHost(f.queuedHost);
    }
    // Whether a transfer not waited for may start on host: the caps leave one
    // transfer and one connection of each host free for the one a quickGet waits
    // for, since transfers held back by the budget keep their connections.
    bool roomAhead(const std::string& host) const {
        if (ahead.full() || inFlight >= httplimits::kMaxTransfersInFlight - 1) return false;
        return hostHasRoom(host);
    }
    static std::string hostKey(const UrlObject& u) { return u.m_host.str() + ":" + std::to_string(u.m_port); }
    static std::string hostKey(const std::string& url) {
        LogNull quiet;
        UrlObject u;
        return u.loadUrl(url.c_str(), quiet) ? hostKey(u) : std::string();
    }

    Fetch* findUntaken(const std::string& url) { return firstOf(byRequested, url, nullptr); }
    // The GET other than self whose transfer of url is configured or under way.
    Fetch* transferOf(const std::string& url, const Fetch* self) {
        return firstOf(transfersByAddress, url, self);
    }
    Fetch& newFetch(const std::string& url, HttpControl& control) {
        auto owned = std::make_unique<Fetch>();
        Fetch& f = *owned;
        f.seq = nextSeq++;
        f.requested = url;
        f.control = &control;
        f.maxBodyBytes = control.m_maxBodyBytes;
        f.self = fetches.insert(fetches.end(), std::move(owned));
        addTo(byRequested, url, f);
        return f;
    }
    void unblock();
    void start(Fetch& f);
    void startHop(Fetch& f);
    void addToMulti(Fetch& f);
    void resume(Fetch& f);
    void resumePaused();
    void finish(Fetch& f, bool ok);
    void askAgain(Fetch& f);
    void transferEnded(Fetch& f, CURLcode rc);
    void startQueued();
    void readMessages();
    void waitFor(Fetch& f);

    // Sets up f.easy for one request of f.url (no redirects followed). False when
    // no handle could be made (logged).
    bool configure(Fetch& f, const StringBuffer& login, const StringBuffer& password,
                   const std::string& conditionalHeader);
};

HttpConnPool::HttpConnPool() : m_impl(new Impl) {}
HttpConnPool::~HttpConnPool() = default;

void HttpConnPool::removeAllHttpConnections(LogBase& log) {
    int n = m_impl->multi ? m_impl->connectionsOpened : 0;
    if (n > kMaxConnections) n = kMaxConnections;
    log.logDataLong("numExistingConnections", n);
    m_impl->dropAll();
    if (m_impl->multi) curl_multi_cleanup(m_impl->multi);
    m_impl->multi = nullptr;
    m_impl->connectionsOpened = 0;
}

bool HttpConnPool::Impl::configure(Fetch& f, const StringBuffer& login, const StringBuffer& password,
                                   const std::string& conditionalHeader) {
    CURL* h = curl_easy_init();
    if (!h) {
        f.log.logError("Failed to create the HTTP transfer handle.");
        return false;
    }
    f.easy = h;
    track(f);
    HttpControl& control = *f.control;
    const UrlObject& url = f.url;
    Transfer& t = f.t;
    uncount(t);
    t = Transfer();
    t.clock = &clock;
    restartClocks(t);
    t.pausedIndex = &paused;
    t.seq = f.seq;
    t.owner = &f;
    t.budget = f.prefetched && !f.waited ? &ahead : nullptr;
    t.waited = f.waited;

    // Request header fields: the owner's, in its order, and nothing of the
    // library's own but Host (and, when the server asks for them, the login
    // and cookie fields).
    f.headers = std::make_unique<HeaderList>();
    HeaderList& headers = *f.headers;
    bool haveAccept = false, haveEncoding = false;
    for (const auto& fld : control.requestHeaders()) {
        if (ascii::equalsNoCase(fld.first, "Accept")) haveAccept = true;
        if (ascii::equalsNoCase(fld.first, "Accept-Encoding")) haveEncoding = true;
        // "Name;" is how an empty value is sent; "Name:" would drop the field.
        headers.add(fld.second.empty() ? fld.first + ";" : fld.first + ": " + fld.second);
    }
    if (!haveAccept) headers.add("Accept:");
    if (!haveEncoding) headers.add("Accept-Encoding: gzip, deflate");
    headers.add("Expect:");
    if (!conditionalHeader.empty()) headers.add(conditionalHeader);

    f.errbuf[0] = '\0';

    curl_easy_setopt(h, CURLOPT_PRIVATE, static_cast<void*>(&f));
    curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, f.errbuf);
    curl_easy_setopt(h, CURLOPT_URL, url.m_urlNoLogin.getString());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    // HTTP/2 where a TLS server offers it, so that the transfers to one host share
    // one connection; HTTP/1.1 otherwise. Over TLS a new transfer waits for a
    // connection being set up to the same host rather than opening another, in
    // case that one multiplexes. Plain HTTP never multiplexes here, and a
    // transfer waiting so would wait behind one the pool holds back.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(h, CURLOPT_PIPEWAIT, url.m_scheme.equals("https") ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    // Bodies come as sent: onBody decodes them (gzip and deflate, which the field
    // above asks for, and br and zstd, which a server may send unasked).
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);

    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(control.m_connectTimeoutMs));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 0L);
    t.readTimeoutMs = control.m_readTimeoutMs;
    t.maxBodyBytes = f.maxBodyBytes;

    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onRequestStart);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

    // TLS: peer certificate and host name verified.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!control.m_caFile.isEmpty()) curl_easy_setopt(h, CURLOPT_CAINFO, control.m_caFile.getString());

    // Proxies come from the settings only; the empty texts keep the proxy
    // environment variables out. (The library copies every text option.)
    std::string proxyUser, proxyPass;
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (control.socksEnabled()) {
        XString host, user, pw;
        control.get_SocksHostname(host);
        control.get_SocksUsername(user);
        control.get_SocksPassword(pw);
        curl_easy_setopt(h, CURLOPT_PROXY, host.getUtf8());
        curl_easy_setopt(h, CURLOPT_PROXYPORT, static_cast<long>(control.get_SocksPort()));
        curl_easy_setopt(h, CURLOPT_PROXYTYPE,
                         static_cast<long>(control.get_SocksVersion() == 4 ? CURLPROXY_SOCKS4 : CURLPROXY_SOCKS5_HOSTNAME));
        proxyUser = user.utf8();
        if (control.get_SocksVersion() == 5) proxyPass = pw.utf8();
        if (!proxyUser.empty()) curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
        if (!proxyPass.empty()) curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxyPass.c_str());
    } else if (!control.m_proxy.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_PROXY, control.m_proxy.getUtf8());
        curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        proxyUser = control.m_proxyLogin.utf8();
        proxyPass = control.m_proxyPassword.utf8();
        if (!proxyUser.empty()) {
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
            curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxyPass.c_str());
            curl_easy_setopt(h, CURLOPT_PROXYAUTH, kAuthMethods);
        }
    } else {
        curl_easy_setopt(h, CURLOPT_PROXY, "");
    }

    // Login: offered only after the server asks (more than one method set
    // means the library waits for the server's challenge before sending any).
    if (!login.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, kAuthMethods);
        curl_easy_setopt(h, CURLOPT_USERNAME, login.getString());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.getString());
    }

    // Cookies: the owner's in-memory store, never a file, shared by every
    // transfer, so that each request carries the cookies received so far.
    void* share = control.cookiesEnabled() ? control.cookieShareHandle() : nullptr;
    if (share) {
        curl_easy_setopt(h, CURLOPT_SHARE, static_cast<CURLSH*>(share));
        curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    }
    return true;
}

void HttpConnPool::Impl::start(Fetch& f) {
    f.started = true;
    f.log.enterContext("quickHttpRequest");
    f.result.clear();
    f.body.clear();
    f.current = f.requested;
    f.hop = 0;
    startHop(f);
}

void HttpConnPool::Impl::startHop(Fetch& f) {
    HttpControl& control = *f.control;
    LogBase& log = f.log;
    HttpCacheHooks* cache = control.cacheHooks();
    const std::string& current = f.current;
    HttpResult& result = f.result;
    f.hopLogMark = f.log.mark();

    // An address another GET is fetching right now is not asked for twice: this
    // hop waits for that transfer, then looks in the cache as it would have had
    // the two GETs run one after the other.
    f.blocked = cache && cache->cacheFetchOn() && transferOf(current, &f);
    if (f.blocked) return addTo(blockedOn, current, f);

    if (control.m_maxUrlLen != 0 && current.size() > control.m_maxUrlLen) {
        log.logError("URL is longer than the maximum allowed length.");
        log.logDataLong("maxUrlLen", static_cast<int32_t>(control.m_maxUrlLen));
        return finish(f, false);
    }
    UrlObject& u = f.url;
    u = UrlObject();
    if (!u.loadUrl(current.c_str(), log)) return finish(f, false);
    if (!u.isHttp()) {
        log.logError("Only http and https addresses are fetched.");
        log.logDataUrl("url", current.c_str());
        return finish(f, false);
    }
    result.m_finalUrl.setString(current);

    // Disk cache lookup.
    StringBuffer etag, ifModifiedSince;
    f.cachedHeader.clear();
    f.cachedBody.clear();
    f.expired = false;
    f.cacheHit = false;
    if (cache && cache->cacheFetchOn()) {
        f.cacheHit = cache->checkHttpCache(current.c_str(), control, f.cachedHeader, f.cachedBody, f.expired, etag,
                                           ifModifiedSince, log);
        if (f.cacheHit && !f.expired) {
            result.setResponseHeader(f.cachedHeader);
            result.m_bodyFromCache = true;
            f.body.takeData(f.cachedBody);
            return finish(f, true);
        }
    }
    std::string conditional;
    if (f.cacheHit && f.expired) {
        if (!etag.isEmpty())
            conditional = "If-None-Match: " + etag.str();
        else if (!ifModifiedSince.isEmpty())
            conditional = "If-Modified-Since: " + ifModifiedSince.str();
    }

    // Which login this request may answer a challenge with: one written in
    // its own address serves this request only; the site login serves the
    // site's own scheme, host and port only.
    StringBuffer login, password;
    StringBuffer origin;
    u.getOrigin(origin);
    const bool siteOrigin = !control.m_siteAuthOrigin.isEmpty() && origin.equals(control.m_siteAuthOrigin.view());
    if (u.m_hasLogin && !u.m_login.isEmpty()) {
        login.setString(u.m_login);
        password.setString(u.m_password);
    } else if (siteOrigin && !control.m_addressLogin.isEmpty()) {
        login.setString(control.m_addressLogin);
        password.setString(control.m_addressPassword);
    } else if (siteOrigin && !control.m_login.isEmpty()) {
        if (!control.m_loginDomain.isEmpty()) {
            login.setString(control.m_loginDomain.utf8());
            login.appendChar('\\');
        }
        login.append(control.m_login.utf8());
        password.setString(control.m_password.utf8());
    }

    if (!configure(f, login, password, conditional)) return finish(f, false);
    f.host = hostKey(u);
    // A hop of a GET not waited for waits for room, configured (startQueued adds it).
    if (f.waited || roomAhead(f.host))
        addToMulti(f);
    else
        enqueue(f);
}

void HttpConnPool::Impl::addToMulti(Fetch& f) {
    dequeue(f);
    if (curl_multi_add_handle(multi, f.easy) != CURLM_OK) {
        curl_easy_cleanup(f.easy);
        f.easy = nullptr;
        f.headers.reset();
        untrack(f);
        f.log.logError("Failed to create the HTTP transfer handle.");
        return finish(f, false);
    }
    f.added = true;
    restartClocks(f.t);
    if (!f.waited) {
        f.countedInFlight = true;
        ++inFlight;
        ++hostInFlight[f.host];
        refreshReadyHost(f.host);
    }
}

void HttpConnPool::Impl::resume(Fetch& f) {
    f.t.paused = false;
    paused.erase(f.seq);
    restartClocks(f.t);
    // libcurl may hand over the block it kept at once (and be paused again by it).
    curl_easy_pause(f.easy, CURLPAUSE_CONT);
}

// Goes on with the hops that waited for a transfer of their address, now ended,
// in the order asked for, until one of them starts a transfer of that address.
void HttpConnPool::Impl::unblock() {
    while (!released.empty()) {
        const std::string address = std::move(released.front());
        released.pop_front();
        for (;;) {
            Fetch* g = firstOf(blockedOn, address, nullptr);
            if (!g || transferOf(address, g)) break;
            removeFrom(blockedOn, address, *g);
            g->blocked = false;
            startHop(*g);
        }
    }
}

// Lets transfers held back go on, in the order asked for, while the budget has room.
void HttpConnPool::Impl::resumePaused() {
    uint64_t from = 0;
    while (!ahead.full()) {
        auto it = paused.lower_bound(from);
        if (it == paused.end()) return;
        from = it->first + 1;
        Fetch& f = *static_cast<Fetch*>(it->second);
        if (f.easy && f.added && f.t.paused)
            resume(f);
        else
            paused.erase(it);
    }
}

void HttpConnPool::Impl::finish(Fetch& f, bool ok) {
    f.log.leaveContext();  // quickHttpRequest
    f.ok = ok;
    f.done = true;
    uncount(f.t);
    if (f.prefetched && !f.waited) {
        f.heldBody = f.body.getSize();
        ahead.add(f.heldBody);
    }
    if (f.onDone) {
        // The hook may ask for more: it runs on a copy, and this GET stays in place.
        PrefetchDone hook = std::move(f.onDone);
        f.onDone = nullptr;
        hook(f.ok, f.body, f.result);
    }
}

namespace {

// A transfer that failed on the way (closed, reset, timed out) after the pool held
// it back: its server may have given up on a client that read nothing for so long
// (servers drop a connection that takes nothing for a while), which the same GET
// made when the owner takes it would not have met. A body past its limit or that
// does not decode fails the same way however often it is asked for.
bool failedAfterHeldBack(const Transfer& t) {
    return t.heldBack && !t.bodyTooLarge && !t.headerTooLarge && !t.outOfMemory && !t.decodeFailed;
}

// A body that ends only where its server closes the connection, of a transfer the
// pool held back: a server that dropped it meanwhile ended it the same way as one
// that had sent it all, so it may be cut short. (A transfer never held back is read
// as it comes, and its close taken as the body's end.)
bool possiblyCutAfterHeldBack(const Transfer& t) {
    return t.heldBack && t.keepBody && t.endsAtClose;
}

}  // namespace

// The hop whose held-back transfer failed, or may have been cut short, is made
// again, once, as the GET made when it is taken would make it: its first attempt
// leaves no line in the log, nothing in the disk cache and no part of its body.
// Hops of other GETs that waited for that transfer go on meanwhile, as after any
// transfer of their address ended. The GET's hook runs when the new attempt ends.
void HttpConnPool::Impl::askAgain(Fetch& f) {
    f.askedAgain = true;
    f.t.body.clear();
    uncount(f.t);
    f.log.dropFrom(f.hopLogMark);
    if (f.waited)
        startHop(f);
    else
        f.againWhenTaken = true;
}

void HttpConnPool::Impl::transferEnded(Fetch& f, CURLcode rc) {
    LogBase& log = f.log;
    HttpControl& control = *f.control;
    Transfer& t = f.t;
    const UrlObject& url = f.url;
    HttpResult& result = f.result;
    HttpCacheHooks* cache = control.cacheHooks();

    long newConns = 0;
    if (curl_easy_getinfo(f.easy, CURLINFO_NUM_CONNECTS, &newConns) == CURLE_OK && newConns > 0)
        connectionsOpened += static_cast<int>(newConns);
    long status = 0;
    curl_easy_getinfo(f.easy, CURLINFO_RESPONSE_CODE, &status);
    releaseEasy(f);

    // A body nobody keeps is not read past the limit: what came is the response.
    if (rc == CURLE_WRITE_ERROR && t.dropStopped) rc = CURLE_OK;
    // Before the decoder's end: a coded body cut short fails there.
    if (rc == CURLE_OK && !f.askedAgain && possiblyCutAfterHeldBack(t)) return askAgain(f);
    if (rc == CURLE_OK && !drainDecoder(t)) rc = CURLE_WRITE_ERROR;
    if (rc != CURLE_OK && !f.askedAgain && failedAfterHeldBack(t)) return askAgain(f);
    if (rc != CURLE_OK) {
        if (t.bodyTooLarge) {
            log.logError("Response body is larger than the limit.");
            log.logDataUrl("url", url.m_urlNoLogin.getString());
            log.logDataInt64("maxBodyBytes", static_cast<int64_t>(t.maxBodyBytes));
        } else if (t.headerTooLarge) {
            log.logError("Response header is larger than the limit.");
            log.logDataUrl("url", url.m_urlNoLogin.getString());
            log.logDataInt64("maxHeaderBytes", static_cast<int64_t>(kMaxHeaderBytes));
        } else if (t.outOfMemory) {
            log.logError("Out of memory while receiving the response.");
            log.logDataUrl("url", url.m_urlNoLogin.getString());
        } else if (t.decodeFailed) {
            log.logError("Failed to decode the response body.");
            log.logData("contentEncoding", t.contentEncoding.c_str());
            log.logData("reason", t.decodeError.c_str());
            log.logDataUrl("url", url.m_urlNoLogin.getString());
        } else {
            if (t.idleTimedOut) {
                log.logError("Timed out waiting for data from the server.");
                log.logDataLong("readTimeoutMs", static_cast<int32_t>(control.m_readTimeoutMs));
            } else if (t.tooSlow) {
                log.logError("Timed out: the server sends more slowly than the lowest rate taken.");
                log.logDataLong("minBytesPerSecond", static_cast<int32_t>(kMinBytesPerSecond));
                log.logDataLong("readTimeoutMs", static_cast<int32_t>(control.m_readTimeoutMs));
            } else {
                log.logError("HTTP request failed.");
                log.logData("curlError", f.errbuf[0] ? f.errbuf : curl_easy_strerror(rc));
            }
            log.logDataUrl("url", url.m_urlNoLogin.getString());
        }
        t.body.clear();
        return finish(f, false);
    }

    if (t.codingKeptAsIs) log.logData("contentEncodingKeptAsIs", t.contentEncoding.c_str());
    while (!t.headerText.empty() && (t.headerText.back() == '\n' || t.headerText.back() == '\r'))
        t.headerText.pop_back();
    result.setResponseHeader(StringBuffer(t.headerText));
    result.m_statusCode = static_cast<int>(status);
    result.m_setCookie = t.setCookie;

    if (f.cacheHit && f.expired && status == 304) {
        {
            LogContextExitor cctx(log, "bodyFromCache");
            log.logInfo("Updating cache entry with new expiration.");
            // The new expiry comes from the 304 itself, not from the stored header
            // whose expiry has just run out.
            cache->renewExpiration(control, result, f.current.c_str(), log);
        }
        result.setResponseHeader(f.cachedHeader);
        result.m_statusCode = 304;
        f.body.takeData(f.cachedBody);
        result.m_bodyFromCache = true;
        return finish(f, true);
    }
    f.cachedBody.clear();

    StringBuffer location;
    if (isRedirectStatus(status) && result.getHeaderField("Location", location)) {
        std::string loc(trimmed(location.view()));
        if (!loc.empty()) {
            if (f.hop >= kMaxRedirects) {
                log.logError("Too many redirects.");
                log.logDataLong("maxRedirects", kMaxRedirects);
                log.logDataUrl("url", f.current.c_str());
                return finish(f, false);
            }
            std::string next;
            if (hasUrlScheme(loc)) {
                next = loc;
            } else if (loc[0] == '/' && (loc.size() < 2 || loc[1] != '/')) {
                next = url.m_scheme.str() + "://" + url.m_host.str();
                if (url.m_portGiven) next += ":" + std::to_string(url.m_port);
                next += loc;
            } else {
                // Relative to the request address; "//host/x" keeps its scheme.
                const std::string base = url.m_urlNoLogin.str();
                next = control.m_redirectResolver ? control.m_redirectResolver(base, loc)
                                                  : HttpControl::defaultRedirectResolver(base, loc);
            }
            log.logDataUrl("redirectUrl", next.c_str());
            result.m_wasRedirected = true;
            ++result.m_numRedirects;
            f.current = next;
            ++f.hop;
            t.body.clear();
            return startHop(f);
        }
    }

    t.body.moveInto(f.body);
    if ((status == 200 || status == 204) && cache && cache->cacheUpdateOn() &&
        (!(result.m_setCookie && control.cookiesEnabled()) || control.m_cacheCookieResponses)) {
        cache->updateCache(control, result, f.body, f.current.c_str(), log);
    }
    finish(f, true);
}

// Starts the GETs asked for ahead of time (and their redirect hops), in the order
// asked for, while there is room in the caps of transfers and of bytes held ahead.
void HttpConnPool::Impl::startQueued() {
    while (!readyHosts.empty() && !ahead.full() && inFlight < httplimits::kMaxTransfersInFlight - 1) {
        const std::string host = readyHosts.begin()->second;
        Fetch& f = *waitingByHost[host].begin()->second;
        dequeue(f);
        if (f.started)
            addToMulti(f);  // a hop configured
        else
            start(f);
    }
}

void HttpConnPool::Impl::readMessages() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        void* p = nullptr;
        curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &p);
        CURLcode rc = m->data.result;
        if (p) transferEnded(*static_cast<Fetch*>(p), rc);
    }
}

// Runs the transfers in this thread until f is done; the others go on meanwhile.
void HttpConnPool::Impl::waitFor(Fetch& f) {
    // Never held back, and in the transfer and connection left free for it.
    // Its body is the one being worked on, no longer one held ahead.
    f.waited = true;
    f.t.waited = true;
    uncount(f.t);
    f.t.budget = nullptr;
    ahead.remove(f.heldBody);
    f.heldBody = 0;
    uncountInFlight(f);
    dequeue(f);
    if (!f.started)
        start(f);
    else if (f.easy && !f.added)
        addToMulti(f);
    if (f.easy && f.t.paused) resume(f);
    if (f.againWhenTaken) {
        f.againWhenTaken = false;
        startHop(f);
    }
    clock.startReading();
    while (!f.done) {
        int running = 0;
        curl_multi_perform(multi, &running);
        readMessages();
        unblock();
        if (f.blocked) {
            // The transfer it waits for is waited for in turn: never held back.
            if (Fetch* g = transferOf(f.current, &f)) {
                g->t.waited = true;
                if (g->easy && !g->added) addToMulti(*g);
                if (g->easy && g->t.paused) resume(*g);
            }
        }
        resumePaused();
        startQueued();
        if (f.done) break;
        long wait = -1;
        curl_multi_timeout(multi, &wait);
        if (wait < 0 || wait > 100) wait = 100;
        if (wait > 0) curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
    }
    clock.stopReading();
}

void HttpConnPool::prefetch(const char* url, HttpControl& control, const LogBase& like, PrefetchDone done) {
    if (!url) return;
    LogNull quiet;
    if (!m_impl->ensureMulti(quiet)) return;
    std::string key(url);
    if (m_impl->findUntaken(key)) return;
    Fetch& f = m_impl->newFetch(key, control);
    f.log = DeferredLog(like);
    f.prefetched = true;
    f.host = Impl::hostKey(key);
    f.onDone = std::move(done);
    m_impl->enqueue(f);
    m_impl->startQueued();
}

void HttpConnPool::cancelPrefetches() { m_impl->dropAll(); }

size_t HttpConnPool::numPrefetched() const { return m_impl->fetches.size(); }

void HttpConnPool::setMaxUnusedBodyBytes(size_t cap) { m_impl->ahead.cap = cap; }

size_t HttpConnPool::peakUnusedBodyBytes() const { return m_impl->ahead.peak; }

bool HttpConnPool::quickGet(const char* url, HttpControl& control, DataBuffer& body, HttpResult& result,
                            LogBase& log) {
    result.clear();
    body.clear();
    if (!m_impl->ensureMulti(log)) {
        LogContextExitor ctx(log, "quickHttpRequest");
        return false;
    }
    std::string key(url ? url : "");
    Impl& impl = *m_impl;

    // A GET of this address asked for ahead of time with these settings is taken;
    // otherwise it is made now.
    Fetch* found = nullptr;
    auto same = impl.byRequested.find(key);
    if (same != impl.byRequested.end())
        for (const auto& e : same->second)
            if (e.second->control == &control && e.second->maxBodyBytes == control.m_maxBodyBytes) {
                found = e.second;
                break;
            }
    if (!found) {
        found = &impl.newFetch(key, control);
        found->log = DeferredLog(log);
    }
    Fetch& f = *found;
    impl.waitFor(f);

    if (f.prefetched) impl.ahead.remove(f.heldBody);
    f.log.replayInto(log);
    body.takeData(f.body);
    std::swap(result, f.result);
    const bool ok = f.ok;
    impl.forget(f);
    impl.fetches.erase(f.self);
    impl.resumePaused();
    impl.startQueued();
    return ok;
}

bool HttpConnPool::quickGetSb(const char* url, HttpControl& control, StringBuffer& body, HttpResult& result,
                              LogBase& log) {
    DataBuffer data;
    bool ok = quickGet(url, control, data, result, log);
    body.clear();
    body.appendBytes(data.getData(), data.getSize());
    return ok;
}
