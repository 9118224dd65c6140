// The connection pool's inner state, shared by the pool's scheduler
// (http/HttpConnPool.cpp) and the hops of one GET (http/HttpFetchHops.cpp): the GETs
// not yet taken, the indexes the scheduler works from, and one GET's state machine.
// Internal to the pool.
#pragma once
#include <curl/curl.h>

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/DataBuffer.h"
#include "base/StringBuffer.h"
#include "http/HttpConnPool.h"
#include "http/HttpRequestOptions.h"
#include "http/HttpTransfer.h"
#include "http/UrlObject.h"
#include "log/DeferredLog.h"
#include "log/LogBase.h"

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
    httptransfer::Transfer t;
    CURL* easy = nullptr;
    std::unique_ptr<httprequest::HeaderList> headers;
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
    httptransfer::AheadBudget ahead;
    // What the transfers' time-outs are measured on.
    httptransfer::PoolClock clock;

    ~Impl();
    // Makes the multi handle on first use; false (logged) when it cannot be made.
    bool ensureMulti(LogBase& log);
    // Drops every GET not yet taken and empties every index.
    void dropAll();

    // The index operations: key's set, f by its order asked for.
    static void addTo(OrderedBy& index, const std::string& key, Fetch& f);
    static void removeFrom(OrderedBy& index, const std::string& key, const Fetch& f);
    // The first GET of index under key other than self, or null.
    static Fetch* firstOf(const OrderedBy& index, const std::string& key, const Fetch* self);

    // Ends f's transfer, if any, and takes it out of the indexes of transfers.
    void releaseEasy(Fetch& f);
    // f's transfer of f.current is configured: the hops of other GETs to that
    // address wait for it.
    void track(Fetch& f);
    void untrack(Fetch& f);
    // Takes every trace of f out of the indexes, before it goes.
    void forget(Fetch& f);
    void uncountInFlight(Fetch& f);
    bool hostHasRoom(const std::string& host) const;
    // Keeps host's place among the hosts with room and GETs waiting for it.
    void refreshReadyHost(const std::string& host);
    // f waits for room on its host (not started yet, or its hop configured).
    void enqueue(Fetch& f);
    void dequeue(Fetch& f);
    // Whether a transfer not waited for may start on host: the caps leave one
    // transfer and one connection of each host free for the one a quickGet waits
    // for, since transfers held back by the budget keep their connections.
    bool roomAhead(const std::string& host) const;
    // "host:port" of an address; empty when it does not parse.
    static std::string hostKey(const UrlObject& u);
    static std::string hostKey(const std::string& url);

    Fetch* findUntaken(const std::string& url) { return firstOf(byRequested, url, nullptr); }
    // The GET other than self whose transfer of url is configured or under way.
    Fetch* transferOf(const std::string& url, const Fetch* self) { return firstOf(transfersByAddress, url, self); }
    // A new GET of url with control's settings, last in the order asked for.
    Fetch& newFetch(const std::string& url, HttpControl& control);

    // The scheduler (http/HttpConnPool.cpp).
    void unblock();
    void addToMulti(Fetch& f);
    void resume(Fetch& f);
    void resumePaused();
    void startQueued();
    void readMessages();
    void waitFor(Fetch& f);

    // The hops of one GET (http/HttpFetchHops.cpp).
    void start(Fetch& f);
    void startHop(Fetch& f);
    void finish(Fetch& f, bool ok);
    void askAgain(Fetch& f);
    void transferEnded(Fetch& f, CURLcode rc);
    // Sets up f.easy for one request of f.url (no redirects followed). False when
    // no handle could be made (logged).
    bool configure(Fetch& f, const std::string& conditionalHeader);
};
