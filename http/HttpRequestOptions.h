// The libcurl options of one GET of the connection pool: request header fields,
// protocol and HTTP version, connect time-out, TLS trust, HTTP or SOCKS proxy, the
// site login and the in-memory cookie store. Internal to the pool.
#pragma once
#include <curl/curl.h>

#include <string>

#include "http/HttpControl.h"
#include "http/UrlObject.h"

namespace httprequest {

// A list of request header lines as libcurl takes them, freed with the list.
struct HeaderList {
    curl_slist* list = nullptr;
    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() { curl_slist_free_all(list); }
    // False when the line could not be added (out of memory).
    bool add(const std::string& line);
};

// Adds to headers the request header fields of a GET with control's settings: the
// owner's fields in their order, then the default Accept and Accept-Encoding fields
// the owner did not set, then conditionalHeader ("If-None-Match: ..." or
// "If-Modified-Since: ..."; empty for none).
void addRequestHeaders(const HttpControl& control, const std::string& conditionalHeader, HeaderList& headers);

// Sets on h the options of one GET of url (no redirect followed) with control's
// settings, sending headers (which must outlive the transfer). The login is the one
// the request may answer a server's challenge with; cookies come from control's
// in-memory store when it has one. Leaves the callbacks, error buffer and private
// pointer to the caller.
void setRequestOptions(CURL* h, HttpControl& control, const UrlObject& url, const HeaderList& headers);

}  // namespace httprequest
