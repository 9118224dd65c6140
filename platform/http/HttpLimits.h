// Limits of the HTTP client, in one place, each with the reason it exists.
#pragma once

namespace httplimits {

// Keep-alive connections the pool holds open at once: enough for the few hosts a page
// draws from, while a page naming hundreds of hosts cannot make the tool hold hundreds
// of sockets.
constexpr int kMaxConnections = 10;

// Redirects followed for one request; a server that redirects in a circle (or without
// end) fails the request instead of keeping it busy for ever.
constexpr int kMaxRedirects = 10;

}  // namespace httplimits
