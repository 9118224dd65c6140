// The outcome of one HTTP request: status, final address after redirects,
// response header (text and parsed fields) and whether the body came from the
// disk cache.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "base/StringBuffer.h"

class HttpResult {
public:
    // Status code of the final response; 0 when none was received (or when the
    // body came from the cache and the stored header has no status line).
    int m_statusCode = 0;
    // Reason phrase of the final status line.
    StringBuffer m_statusText;
    // Address of the last request made (the address asked for when there was no redirect).
    StringBuffer m_finalUrl;
    // At least one redirect was followed.
    bool m_wasRedirected = false;
    // Number of redirects followed.
    int m_numRedirects = 0;
    // Response header of the final response as received: status line (when
    // there is one) and fields, lines joined by CR LF, without the empty line.
    StringBuffer m_responseHeader;
    // The body was served from the disk cache (fresh hit, or expired hit answered 304).
    bool m_bodyFromCache = false;
    // The final response set at least one cookie.
    bool m_setCookie = false;

    void clear();

    // Replaces m_responseHeader with text and parses it: an optional status
    // line beginning with "HTTP/" (which sets m_statusCode and m_statusText),
    // then "Name: value" fields; continuation lines are joined to their field.
    void setResponseHeader(const StringBuffer& text);

    // Appends the value of the first field named name (ASCII case ignored).
    bool getHeaderField(const char* name, StringBuffer& out) const;
    // The value of the field split at ';': the first piece of the form
    // attr=value (attr compared without case, blanks trimmed) gives its value,
    // trimmed and without surrounding double quotes.
    bool getHeaderFieldAttr(const char* name, const char* attr, StringBuffer& out) const;
    // The charset parameter of Content-Type; empty when there is none.
    void getCharset(StringBuffer& out) const;
    // The fields in their order as "Name: value" joined by CR LF, without
    // status line and without a final CR LF.
    void getHeaderText(StringBuffer& out) const;
    size_t numHeaderFields() const { return m_fields.size(); }
    const std::vector<std::pair<std::string, std::string>>& headerFields() const { return m_fields; }

private:
    std::vector<std::pair<std::string, std::string>> m_fields;
};
