// A parsed absolute URL: scheme, host, port, login, password, path, query.
#pragma once
#include <string>

#include "base/StringBuffer.h"

class LogBase;

class UrlObject {
public:
    // Parses url (UTF-8). Blanks become "%20" in the copy that is parsed. False,
    // with error lines in the log, when the text is not an absolute URL with a host.
    bool loadUrl(const char* url, LogBase& log);
    void clear();

    StringBuffer m_scheme;    // lower case
    StringBuffer m_host;      // lower case; an IPv6 literal keeps its brackets
    int m_port = 0;           // the explicit port, else the scheme's default (80, 443)
    bool m_portGiven = false; // the URL named its port
    StringBuffer m_login;     // percent-decoded; empty when none
    StringBuffer m_password;  // percent-decoded; empty when none
    bool m_hasLogin = false;
    bool m_hasPassword = false;
    StringBuffer m_path;      // as written ("/" when the URL has none); dot segments kept
    StringBuffer m_query;     // without '?'; empty when none
    StringBuffer m_fragment;  // without '#'; empty when none
    // The URL as parsed, without login, password and fragment (what goes on the wire).
    StringBuffer m_urlNoLogin;

    bool isHttp() const { return m_scheme.equals("http") || m_scheme.equals("https"); }
    // "scheme://host:port", the port always written.
    void getOrigin(StringBuffer& out) const;
};
