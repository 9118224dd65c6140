// A URL's password never reaches the log.
#include <string>

#include <gtest/gtest.h>

#include "log/Logger.h"
#include "log/UrlMask.h"
#include "base/StringBuffer.h"

TEST(UrlMask, PasswordsAreMasked) {
    struct Case { const char* url; const char* masked; };
    const Case cases[] = {
        {"http://user:secret@host/", "http://user:****@host/"},
        {"https://user:p@ss@host:8443/x?y=1#f", "https://user:****@host:8443/x?y=1#f"},
        {"ftp://a:b@h", "ftp://a:****@h"},
        {"HTTP://U:P@H#frag@x", "HTTP://U:****@H#frag@x"},
        {"http://:pw@host", "http://:****@host"},
        {"http://u:p:q@host/", "http://u:****@host/"},
        {"http://u:p@[::1]:8080/", "http://u:****@[::1]:8080/"},
        {"//user:pw@host/path", "//user:****@host/path"},
        {"svn+ssh://me:pw@h/", "svn+ssh://me:****@h/"},
        // An address is logged before it is trimmed.
        {"  http://u:pw@h/", "  http://u:****@h/"},
        {"\t\r\n https://u:pw@h/", "\t\r\n https://u:****@h/"},
        {" //u:pw@h/", " //u:****@h/"},
        // Nothing to hide.
        {"http://user@host/", "http://user@host/"},
        {"http://user:@host/", "http://user:@host/"},
        {"http://host:8080/", "http://host:8080/"},
        {"http://host/path?u=a:b@c", "http://host/path?u=a:b@c"},
        {"http://host/a:b@c/", "http://host/a:b@c/"},
        {"mailto:a:b@h", "mailto:a:b@h"},
        {"relative/a:b@c", "relative/a:b@c"},
        {"1http://a:b@c/", "1http://a:b@c/"},
        {"", ""},
        {"   ", "   "},
        {" x", " x"},
    };
    for (const auto& c : cases) EXPECT_EQ(maskUrlPassword(c.url), c.masked) << c.url;
}

TEST(UrlMask, LoggedUrlComesOutMasked) {
    Logger log;
    log.enterContext("fetch");
    log.logDataUrl("url", "http://alice:hunter2@127.0.0.1:8080/page.html");
    log.leaveContext();
    for (int form = 0; form < 3; ++form) {
        StringBuffer sb;
        if (form == 0) log.getLogText(sb);
        if (form == 1) log.getLogXml(sb);
        if (form == 2) log.getLogHtml(sb);
        EXPECT_FALSE(sb.contains("hunter2")) << sb.str();
        EXPECT_TRUE(sb.contains("http://alice:****@127.0.0.1:8080/page.html")) << sb.str();
    }
}
