// Limits of the HTTP client, in one place, each with the reason it exists.
#pragma once
#include <cstddef>

namespace httplimits {

// Connections the pool holds open at once, in use or kept alive: enough for the few
// hosts a page draws from, each with kMaxHostConnections, while a page naming hundreds
// of hosts cannot make the tool hold hundreds of sockets.
constexpr int kMaxConnections = 24;

// Connections to one host at once, as browsers open: servers and their operators
// expect no more from one client, and six are enough to hide most round trips of a
// page's resources. A server that offers HTTP/2 serves them all over one.
constexpr int kMaxHostConnections = 6;

// Transfers under way at once: each holds a transfer handle, buffers and possibly a
// socket, so a page naming thousands of resources starts them a few at a time, as
// the earlier ones end. Those asked for ahead of time take at most one fewer, here
// and in kMaxHostConnections, so that the transfer the capture waits for always
// finds a connection even while the others are held back (see below).
constexpr int kMaxTransfersInFlight = kMaxConnections;

// Body bytes fetched ahead of time and not yet taken by the capture, finished or
// still arriving: past this, transfers the capture is not waiting for stop
// receiving and none is started, until the capture has taken some. These bytes sit
// beside the capture's own work, which at its peak holds about twice its archive,
// so they have to stay small against the little the memory bound leaves over; a
// few megabytes still hold a page's usual resources many times over. The transfer
// the capture waits for is never held back.
constexpr size_t kMaxUnusedBodyBytes = size_t(16) * 1024 * 1024;

// Redirects followed for one request; a server that redirects in a circle (or without
// end) fails the request instead of keeping it busy for ever.
constexpr int kMaxRedirects = 10;

// Header text of one response kept at most: far above what any server sends (servers
// themselves refuse header blocks of a few tens of kilobytes), it stops a server that
// sends header lines without end from filling memory. The request fails ("Response
// header is larger than the limit.").
constexpr size_t kMaxHeaderBytes = 1024 * 1024;

// Slowest transfer taken: a response (header lines and body alike) that brings fewer
// bytes than this per second, counted over each stretch as long as the read time-out,
// ends as a time-out does. The read time-out alone only ends a transfer that sends
// nothing at all, so a server sending a byte now and then could hold a capture for
// hours; at this floor a stretch of the default 60-second time-out needs 6,000
// bytes, which even a very poor link brings in a second or two.
constexpr size_t kMinBytesPerSecond = 100;

// Default of the largest body taken from one response (HttpControl::m_maxBodyBytes),
// counted after gzip or deflate decoding. A server may send a body of any length, and
// a small compressed body can inflate a thousandfold: past this size the transfer is
// stopped and the request fails ("Response body is larger than the limit."), so one
// response can never take the machine's memory. 256 MB is far above any real page or
// image.
constexpr size_t kDefaultMaxBodyBytes = size_t(256) * 1024 * 1024;

}  // namespace httplimits
