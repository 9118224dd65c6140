// The pool proper and its scheduler: the indexes of the GETs not yet taken, which
// transfer may start or go on, and the loop that runs them while a quickGet waits.
// The hops of one GET are in http/HttpFetchHops.cpp.
#include "http/HttpConnPool.h"

#include "http/HttpConnPoolImpl.h"
#include "http/HttpGlobalInit.h"

using httptransfer::restartClocks;
using httptransfer::uncount;

// Every easy handle has to leave the multi handle before curl_multi_cleanup, so the GETs are
// dropped first.
HttpConnPool::Impl::~Impl() {
    dropAll();
    if (multi) curl_multi_cleanup(multi);
}

bool HttpConnPool::Impl::ensureMulti(LogBase& log) {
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
    // Requests to one host may share an HTTP/2 connection, so the connection caps above do not by
    // themselves limit the number of transfers; inFlight and hostInFlight do that.
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    return true;
}

void HttpConnPool::Impl::dropAll() {
    // Handles are released while the Fetch objects still exist, because releaseEasy goes through
    // the indexes, and these hold plain pointers into fetches. The multi handle and its open
    // connections stay, as do nextSeq and the budget's cap and peak.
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

void HttpConnPool::Impl::addTo(OrderedBy& index, const std::string& key, Fetch& f) { index[key][f.seq] = &f; }

// A set that becomes empty is erased with its key, so a key found in an index means at least one
// GET is there; untrack relies on this when it only counts blockedOn.
void HttpConnPool::Impl::removeFrom(OrderedBy& index, const std::string& key, const Fetch& f) {
    auto it = index.find(key);
    if (it == index.end()) return;
    it->second.erase(f.seq);
    if (it->second.empty()) index.erase(it);
}

HttpConnPool::Fetch* HttpConnPool::Impl::firstOf(const OrderedBy& index, const std::string& key, const Fetch* self) {
    auto it = index.find(key);
    if (it == index.end()) return nullptr;
    for (const auto& e : it->second)
        if (e.second != self) return e.second;
    return nullptr;
}

// Does nothing without a handle, so calling it twice is harmless. The handle leaves the multi
// handle before it is cleaned up, and the header list is freed after it, since libcurl keeps using
// the caller's list rather than a copy.
void HttpConnPool::Impl::releaseEasy(Fetch& f) {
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

void HttpConnPool::Impl::track(Fetch& f) {
    f.tracked = true;
    // Kept apart from f.current so that untrack still finds the entry if f.current has changed by
    // then.
    f.transferAddress = f.current;
    addTo(transfersByAddress, f.transferAddress, f);
}

void HttpConnPool::Impl::untrack(Fetch& f) {
    if (!f.tracked) return;
    f.tracked = false;
    removeFrom(transfersByAddress, f.transferAddress, f);
    // Only noted here, and only when a hop waits: unblock starts the waiting hops later, not in
    // the middle of releasing this transfer.
    if (blockedOn.count(f.transferAddress)) released.push_back(f.transferAddress);
}

void HttpConnPool::Impl::forget(Fetch& f) {
    releaseEasy(f);
    // Needed although releaseEasy dequeues too, because that returns at once for a GET that has no
    // handle yet. The blocked entry is looked up by f.current, which therefore must not change
    // while f is blocked.
    dequeue(f);
    if (f.blocked) removeFrom(blockedOn, f.current, f);
    f.blocked = false;
    removeFrom(byRequested, f.requested, f);
}

// f.host must still be the host that was counted in addToMulti, or another host's count would
// drop. The freed place may make the host ready again.
void HttpConnPool::Impl::uncountInFlight(Fetch& f) {
    if (!f.countedInFlight) return;
    f.countedInFlight = false;
    --inFlight;
    auto h = hostInFlight.find(f.host);
    if (h != hostInFlight.end() && --h->second <= 0) hostInFlight.erase(h);
    refreshReadyHost(f.host);
}

bool HttpConnPool::Impl::hostHasRoom(const std::string& host) const {
    auto h = hostInFlight.find(host);
    return h == hostInFlight.end() || h->second < httplimits::kMaxHostConnections - 1;
}

// Rebuilds the host's entry from scratch, so call it after any change to its queue or its count.
// With GETs 4 and 9 queued, the entry is {4, host}; once 4 is dequeued it becomes {9, host}, or
// goes away if the host has no room. readyHostSeq remembers the number needed to find the old
// entry in the set.
void HttpConnPool::Impl::refreshReadyHost(const std::string& host) {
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

void HttpConnPool::Impl::enqueue(Fetch& f) {
    if (f.queued) return;
    f.queued = true;
    // Dequeuing uses this copy, so a later change of f.host cannot leave the entry behind in the
    // wrong queue.
    f.queuedHost = f.host;
    addTo(waitingByHost, f.queuedHost, f);
    refreshReadyHost(f.queuedHost);
}

void HttpConnPool::Impl::dequeue(Fetch& f) {
    if (!f.queued) return;
    f.queued = false;
    removeFrom(waitingByHost, f.queuedHost, f);
    refreshReadyHost(f.queuedHost);
}

bool HttpConnPool::Impl::roomAhead(const std::string& host) const {
    if (ahead.full() || inFlight >= httplimits::kMaxTransfersInFlight - 1) return false;
    return hostHasRoom(host);
}

std::string HttpConnPool::Impl::hostKey(const UrlObject& u) { return u.m_host.str() + ":" + std::to_string(u.m_port); }

std::string HttpConnPool::Impl::hostKey(const std::string& url) {
    LogNull quiet;
    UrlObject u;
    return u.loadUrl(url.c_str(), quiet) ? hostKey(u) : std::string();
}

HttpConnPool::Fetch& HttpConnPool::Impl::newFetch(const std::string& url, HttpControl& control) {
    auto owned = std::make_unique<Fetch>();
    Fetch& f = *owned;
    f.seq = nextSeq++;
    f.requested = url;
    f.control = &control;
    f.maxBodyBytes = control.m_maxBodyBytes;
    // List iterators and the Fetch addresses stay valid as other GETs come and go, which the raw
    // pointers in the indexes and the erase in quickGet depend on.
    f.self = fetches.insert(fetches.end(), std::move(owned));
    addTo(byRequested, url, f);
    return f;
}

HttpConnPool::HttpConnPool() : m_impl(new Impl) {}
HttpConnPool::~HttpConnPool() = default;

void HttpConnPool::removeAllHttpConnections(LogBase& log) {
    int n = m_impl->multi ? m_impl->connectionsOpened : 0;
    if (n > kMaxConnections) n = kMaxConnections;
    log.logDataLong("numExistingConnections", n);
    m_impl->dropAll();
    if (m_impl->multi) curl_multi_cleanup(m_impl->multi);
    // Left null so that the next request makes a fresh multi handle through ensureMulti.
    m_impl->multi = nullptr;
    m_impl->connectionsOpened = 0;
}

void HttpConnPool::Impl::addToMulti(Fetch& f) {
    // Taken out of the queue first, so that startQueued cannot pick the same GET again.
    dequeue(f);
    if (curl_multi_add_handle(multi, f.easy) != CURLM_OK) {
        curl_easy_cleanup(f.easy);
        f.easy = nullptr;
        f.headers.reset();
        // Lets hops waiting for this address go on, since this transfer will never end by itself.
        untrack(f);
        f.log.logError("Failed to create the HTTP transfer handle.");
        return finish(f, false);
    }
    f.added = true;
    restartClocks(f.t);
    // The GET being waited for uses the transfer kept in reserve and is not counted; counting it
    // would take room from those asked for ahead.
    if (!f.waited) {
        f.countedInFlight = true;
        ++inFlight;
        ++hostInFlight[f.host];
        refreshReadyHost(f.host);
    }
}

void HttpConnPool::Impl::resume(Fetch& f) {
    // The marks are cleared before curl_easy_pause, because a new pause set during that call must
    // not be wiped afterwards.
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
        // Taken off the queue before any hop starts, as startHop may end up adding further
        // addresses to released.
        const std::string address = std::move(released.front());
        released.pop_front();
        for (;;) {
            Fetch* g = firstOf(blockedOn, address, nullptr);
            // When another transfer of the address is under way, the remaining hops stay blocked;
            // its own untrack releases the address again.
            if (!g || transferOf(address, g)) break;
            removeFrom(blockedOn, address, *g);
            g->blocked = false;
            startHop(*g);
        }
    }
}

// Lets transfers held back go on, in the order asked for, while the budget has room.
void HttpConnPool::Impl::resumePaused() {
    // Searching upwards from the last number visits each transfer at most once, even if resuming
    // pauses it again. With 3 and 7 paused, from goes 0, 4, 8 and the loop ends. It also avoids
    // holding an iterator that resume erases.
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

// Starts the GETs asked for ahead of time (and their redirect hops), in the order
// asked for, while there is room in the caps of transfers and of bytes held ahead.
void HttpConnPool::Impl::startQueued() {
    // Both sets are read afresh each turn, since a start changes them. With GETs 2 and 5 queued
    // for one host and 3 for another, the order is 2, 3, 5; if the first host fills up after 2,
    // then 3 still starts and 5 waits.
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
        // Copied out first: the message does not outlive the removal of its handle, which
        // transferEnded may bring about.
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
    // Zeroed so that the removal in quickGet does not subtract the same bytes again.
    f.heldBody = 0;
    // Gives its place in the caps back to the GETs asked for ahead; with waited already set,
    // addToMulti will not count it again.
    uncountInFlight(f);
    dequeue(f);
    // A GET may arrive here not started, configured but still waiting for room, under way or
    // already done; the first two are sent now, whatever the caps say.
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
        // The order matters: ended transfers are read first, which releases addresses and room,
        // then blocked hops go on, and only then do paused and queued GETs use what is left.
        curl_multi_perform(multi, &running);
        readMessages();
        unblock();
        if (f.blocked) {
            // The transfer it waits for is waited for in turn: never held back.
            if (Fetch* g = transferOf(f.current, &f)) {
                // Only the transfer is marked, not g itself, so g still counts in the caps. It may
                // start past them because f, being blocked, has no transfer of its own using the
                // reserve.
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
        // libcurl gives -1 when it has no timer set. So -1 and 250 both become 100 ms, 40 stays,
        // and 0 skips the poll and performs again at once.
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
    // Only the address is compared here, while quickGet also compares control and body limit; a
    // GET skipped here for other settings is made when quickGet asks for it.
    if (m_impl->findUntaken(key)) return;
    Fetch& f = m_impl->newFetch(key, control);
    f.log = DeferredLog(like);
    f.prefetched = true;
    f.host = Impl::hostKey(key);
    f.onDone = std::move(done);
    // All fields, onDone included, are set before this, because startQueued may start the GET
    // immediately.
    m_impl->enqueue(f);
    m_impl->startQueued();
}

void HttpConnPool::cancelPrefetches() { m_impl->dropAll(); }

size_t HttpConnPool::numPrefetched() const { return m_impl->fetches.size(); }

// Takes effect at the next check of the budget; nothing is paused or resumed by the call itself.
void HttpConnPool::setMaxUnusedBodyBytes(size_t cap) { m_impl->ahead.cap = cap; }

size_t HttpConnPool::peakUnusedBodyBytes() const { return m_impl->ahead.peak; }

bool HttpConnPool::quickGet(const char* url, HttpControl& control, DataBuffer& body, HttpResult& result,
                            LogBase& log) {
    // Cleared up front so that an early failure does not leave the caller with an earlier
    // response.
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
    // Copied before the erase below destroys f. forget has to come before that erase, or the
    // indexes would keep pointers to a freed GET.
    const bool ok = f.ok;
    impl.forget(f);
    impl.fetches.erase(f.self);
    // Taking the body may have made room in the budget; transfers already under way get it before
    // new ones start.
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
