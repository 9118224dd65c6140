#include "http/HttpTransfer.h"

#include <string_view>

#include "base/AsciiCase.h"

namespace httptransfer {

using httplimits::kMaxHeaderBytes;
using httplimits::kMinBytesPerSecond;

void BodyBlocks::append(const char* p, size_t n) {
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

void BodyBlocks::moveInto(DataBuffer& out) {
    out.clear();
    out.reserve(m_size);
    for (std::string& b : m_blocks) {
        out.append(b.data(), b.size());
        std::string().swap(b);
    }
    clear();
}

void PoolClock::startReading() {
    if (m_reading) return;
    m_away += Clock::now() - m_leftAt;
    m_reading = true;
}

void PoolClock::stopReading() {
    if (!m_reading) return;
    m_leftAt = Clock::now();
    m_reading = false;
}

void uncount(Transfer& t) {
    if (t.budget) t.budget->remove(t.counted);
    t.counted = 0;
}

void restartClocks(Transfer& t) {
    t.lastActivity = t.now();
    t.windowStart = t.lastActivity;
    t.windowBytes = 0;
}

namespace {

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

}  // namespace

void attachCallbacks(CURL* h, Transfer& t) {
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onRequestStart);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
}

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

bool failedAfterHeldBack(const Transfer& t) {
    return t.heldBack && !t.bodyTooLarge && !t.headerTooLarge && !t.outOfMemory && !t.decodeFailed;
}

bool possiblyCutAfterHeldBack(const Transfer& t) {
    return t.heldBack && t.keepBody && t.endsAtClose;
}

}  // namespace httptransfer
