// The HTTP client's connection pool: one reused transfer handle whose
// keep-alive connections (at most 10) serve every request of its owner.
// GET requests go through quickGet / quickGetSb.
#pragma once
#include <memory>

#include "platform/DataBuffer.h"
#include "platform/StringBuffer.h"
#include "platform/http/HttpControl.h"
#include "platform/http/HttpLimits.h"
#include "platform/http/HttpResult.h"

class LogBase;

class HttpConnPool {
public:
    static constexpr int kMaxConnections = httplimits::kMaxConnections;
    static constexpr int kMaxRedirects = httplimits::kMaxRedirects;

    HttpConnPool();
    ~HttpConnPool();
    HttpConnPool(const HttpConnPool&) = delete;
    HttpConnPool& operator=(const HttpConnPool&) = delete;

    // GET of url (UTF-8, http or https) with the settings of control. Follows
    // redirects itself (at most kMaxRedirects), consults the disk cache hooks
    // of control around each hop, decodes gzip and deflate bodies. body
    // receives the body of the final response; result its status, header, final
    // address and flags. True when a response (of any status) or a cached body
    // was obtained; false, with the reason in the log, otherwise.
    bool quickGet(const char* url, HttpControl& control, DataBuffer& body, HttpResult& result, LogBase& log);
    // The same with the body as text.
    bool quickGetSb(const char* url, HttpControl& control, StringBuffer& body, HttpResult& result, LogBase& log);

    // Logs "numExistingConnections" and closes every pooled connection.
    void removeAllHttpConnections(LogBase& log);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
