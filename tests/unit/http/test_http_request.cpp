// GET requests against a real server on 127.0.0.1: request header fields,
// cookies, content codings, redirects and the address length limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "http_test_support.h"

using namespace httptest;

namespace {

using HttpRequestTest = ServerTest;

// The server echoes the request's header fields one per line. Comparing the whole vector makes an
// extra, missing or moved field fail, not just a wrong value.
TEST_F(HttpRequestTest, SendsExactlyTheEngineHeaderFieldsInOrder) {
    ASSERT_TRUE(get(pool, control, base + "/headers", body, result, log)) << log.text();
    EXPECT_EQ(result.m_statusCode, 200);
    std::vector<std::string> want = {
        "Host: 127.0.0.1:" + std::to_string(server.port()),
        "Accept: */*",
        "Connection: Keep-Alive",
        std::string("User-Agent: ") + kUserAgent,
        "Accept-Charset: ISO-8859-1,utf-8;q=0.7,*;q=0.7",
        "Accept-Language: en-us,en;q=0.5",
        "Accept-Encoding: gzip, deflate",
    };
    EXPECT_EQ(lines(body), want);
    EXPECT_FALSE(result.m_wasRedirected);
    EXPECT_FALSE(result.m_bodyFromCache);
    EXPECT_EQ(result.m_finalUrl.str(), base + "/headers");
}

TEST_F(HttpRequestTest, UserAgentReplacedInPlaceKeepsItsPosition) {
    control.setRequestHeader("User-Agent", "other");
    ASSERT_TRUE(get(pool, control, base + "/headers", body, result, log));
    std::vector<std::string> l = lines(body);
    // Guards the index below. Counting from 0, the order is Host, Accept, Connection, User-Agent,
    // so the replaced field must still be at 3 and not at the end.
    ASSERT_GE(l.size(), 4u);
    EXPECT_EQ(l[3], "User-Agent: other");
}

TEST_F(HttpRequestTest, CookiesAreKeptForTheRunAndSentBack) {
    ASSERT_TRUE(get(pool, control, base + "/setcookie", body, result, log));
    EXPECT_TRUE(result.m_setCookie);
    ASSERT_TRUE(get(pool, control, base + "/headers", body, result, log));
    std::vector<std::string> l = lines(body);
    EXPECT_NE(std::find(l.begin(), l.end(), "Cookie: session=abc123"), l.end()) << body;

    // A second pool with the same settings shares the cookie store.
    HttpConnPool other;
    ASSERT_TRUE(get(other, control, base + "/headers", body, result, log));
    EXPECT_NE(body.find("Cookie: session=abc123"), std::string::npos);

    // Other settings (another run) have none.
    HttpControl fresh;
    setUpLikeEngine(fresh);
    // This is the same pool that fetched the cookie, so the store must hang on the control and not
    // on the pool or its open connections.
    ASSERT_TRUE(get(pool, fresh, base + "/headers", body, result, log));
    EXPECT_EQ(body.find("Cookie:"), std::string::npos);

    // Forgotten after clearCookies.
    control.clearCookies();
    ASSERT_TRUE(get(pool, control, base + "/headers", body, result, log));
    EXPECT_EQ(body.find("Cookie:"), std::string::npos);
}

TEST_F(HttpRequestTest, CookiesOffWhenNotKeptInMemory) {
    // An empty m_cookieDir turns cookies off: the one set by /setcookie must not come back in the
    // next request, although control and pool are the same.
    control.m_cookieDir.clear();
    ASSERT_TRUE(get(pool, control, base + "/setcookie", body, result, log));
    ASSERT_TRUE(get(pool, control, base + "/headers", body, result, log));
    EXPECT_EQ(body.find("Cookie:"), std::string::npos);
}

TEST_F(HttpRequestTest, GzipAndDeflateBodiesAreDecoded) {
    std::string want;
    // The phrase is 16 characters long, so 64 copies make 1024 bytes. The body limit test relies
    // on this size.
    for (int i = 0; i < 64; ++i) want += "hello gzip body ";
    for (const char* path : {"/gzip", "/deflate"}) {
        ASSERT_TRUE(get(pool, control, base + path, body, result, log)) << path;
        EXPECT_EQ(body, want) << path;
        StringBuffer coding;
        // The field stays in the stored header after decoding, so its presence does not mean that
        // the body is still coded.
        EXPECT_TRUE(result.getHeaderField("content-encoding", coding));
    }
}

// A body nobody keeps (a redirect's, an error's) is not decoded, so its coding can
// fail nothing; a kept body in a coding nobody knows comes as it was sent, logged.
TEST_F(HttpRequestTest, ThrownAwayBodiesAreNotDecodedAndUnknownCodingsKeptAsSent) {
    struct Case {
        std::string path;
        int status;
        std::string body;
        std::string logged;  // a data line the log must hold
    };
    // The first two cases end at /after, so the coding of the redirect's own body must not matter.
    // The 404 and 500 cases succeed with an empty body, even for gzip, which could be decoded. In
    // the last case one unknown coding in the list is enough to keep the body as sent.
    const Case cases[] = {
        {"/dir/redirect?enc=br&loc=/after", 200, "path=/after", ""},
        {"/dir/redirect?enc=zstd&code=301&loc=/after", 200, "path=/after", ""},
        {"/coded?enc=br&code=404", 404, "", ""},
        {"/coded?enc=gzip&code=500", 500, "", ""},
        {"/coded?enc=utf-8", 200, "sent as it is", "contentEncodingKeptAsIs=utf-8"},
        {"/coded?enc=gzip,%20utf-8", 200, "sent as it is", "contentEncodingKeptAsIs=gzip, utf-8"},
    };
    for (const Case& c : cases) {
        // A log for each case, so that a line from an earlier case can neither satisfy nor spoil
        // the checks below.
        RecordingLog caseLog;
        ASSERT_TRUE(get(pool, control, base + c.path, body, result, caseLog)) << c.path << "\n" << caseLog.text();
        EXPECT_EQ(result.m_statusCode, c.status) << c.path;
        EXPECT_EQ(body, c.body) << c.path;
        EXPECT_TRUE(caseLog.errors.empty()) << c.path << "\n" << caseLog.text();
        // The line logged for an unknown coding starts with "contentEncoding", so with no line
        // expected even that word must be absent.
        if (c.logged.empty())
            EXPECT_FALSE(caseLog.contains("contentEncoding")) << c.path << "\n" << caseLog.text();
        else
            EXPECT_NE(std::find(caseLog.data.begin(), caseLog.data.end(), c.logged), caseLog.data.end())
                << c.path << "\n" << caseLog.text();
    }
    // Past the body limit, a body nobody keeps is not read further: the response is
    // what counts.
    control.m_maxBodyBytes = 5;
    // The limit of 5 is set only after the loop, since the kept bodies there are 11 and 13 bytes
    // long and would exceed it.
    RecordingLog limited;
    ASSERT_TRUE(get(pool, control, base + "/coded?enc=br&code=404", body, result, limited)) << limited.text();
    EXPECT_EQ(result.m_statusCode, 404);
    EXPECT_TRUE(body.empty());
    EXPECT_TRUE(limited.errors.empty()) << limited.text();
}

TEST_F(HttpRequestTest, RedirectForms) {
    struct Case {
        std::string location;
        int code;
        std::string finalPath;
    };
    const std::string abs = base + "/target/abs.htm";
    // Locations are resolved against /dir/redirect. A relative one replaces the last path segment,
    // so "next/page.htm" gives /dir/next/page.htm. One that is only a query does so too: "?p=2"
    // gives /dir/?p=2, not /dir/redirect?p=2. Spaces around a location are dropped.
    std::vector<Case> cases = {
        {abs, 302, "/target/abs.htm"},
        {"/target/rooted.htm?q=1", 301, "/target/rooted.htm?q=1"},
        {"?p=2", 302, "/dir/?p=2"},
        {"next/page.htm", 303, "/dir/next/page.htm"},
        {"  /target/trimmed.htm ", 307, "/target/trimmed.htm"},
        {"/target/perm.htm", 308, "/target/perm.htm"},
    };
    for (const Case& c : cases) {
        std::string url = base + "/dir/redirect?code=" + std::to_string(c.code) + "&loc=";
        // Percent-encode the few characters of the locations that matter in a query.
        for (char ch : c.location) {
            // The location travels inside the loc parameter, so "?p=2" is sent as "%3Fp%3D2". A
            // bare '&' would end the parameter early.
            if (ch == '?') url += "%3F";
            else if (ch == '&') url += "%26";
            else if (ch == '=') url += "%3D";
            else if (ch == ' ') url += "%20";
            else if (ch == ':') url += "%3A";
            else if (ch == '/') url += "%2F";
            else url += ch;
        }
        ASSERT_TRUE(get(pool, control, url, body, result, log)) << c.location << "\n" << log.text();
        EXPECT_EQ(result.m_statusCode, 200) << c.location;
        EXPECT_TRUE(result.m_wasRedirected) << c.location;
        // The same result object serves all the cases, so a count of 1 each time also shows that
        // get() starts it afresh.
        EXPECT_EQ(result.m_numRedirects, 1);
        EXPECT_EQ(result.m_finalUrl.str(), base + c.finalPath) << c.location;
        EXPECT_EQ(body, "path=" + c.finalPath) << c.location;
    }
}

TEST_F(HttpRequestTest, BodyLimitCountsDecodedBytesAndStopsTheTransfer) {
    // The gzip body is about 60 bytes on the wire and 1024 decoded.
    struct Case { const char* path; size_t limit; bool ok; };
    // The limit is inclusive: 1024 decoded bytes pass a limit of 1024 and fail one of 1023. The
    // deflate case fails at 500 on its decoded size as well.
    const Case cases[] = {
        {"/gzip", 1024, true}, {"/gzip", 1023, false}, {"/deflate", 500, false}, {"/trickle?n=40&ms=1", 39, false},
    };
    for (const Case& c : cases) {
        RecordingLog caseLog;
        control.m_maxBodyBytes = c.limit;
        EXPECT_EQ(get(pool, control, base + c.path, body, result, caseLog), c.ok) << c.path << caseLog.text();
        if (c.ok) continue;
        // The newline after the number makes the match exact, so a longer number that merely
        // starts with the same digits would not pass.
        EXPECT_TRUE(caseLog.contains("error:Response body is larger than the limit.\nurl=" + base + c.path +
                                     "\nmaxBodyBytes=" + std::to_string(c.limit) + "\n"))
            << caseLog.text();
        // What arrived before the limit was hit is dropped, so a caller does not get a partial
        // body.
        EXPECT_TRUE(body.empty());
    }
    // The connection is usable afterwards.
    control.m_maxBodyBytes = HttpControl::kDefaultMaxBodyBytes;
    ASSERT_TRUE(get(pool, control, base + "/gzip", body, result, log)) << log.text();
    EXPECT_EQ(body.size(), 1024u);
}

TEST_F(HttpRequestTest, NetworkPathLocationKeepsTheSchemeAndGoesToThatHost) {
    // The same server under another host name, so that a change of host shows in the final address
    // while the request can still be answered.
    const std::string other = "localhost:" + std::to_string(server.port());
    ASSERT_TRUE(get(pool, control, base + "/dir/redirect?loc=%2F%2F" + other + "%2Fthere%2Fx.htm", body, result, log))
        << log.text();
    EXPECT_EQ(result.m_finalUrl.str(), "http://" + other + "/there/x.htm");
    EXPECT_EQ(body, "path=/there/x.htm");
}

TEST_F(HttpRequestTest, RelativeLocationGoesThroughTheResolver) {
    std::string seenRequest, seenLocation;
    // The resolver gets the full address of the request that was redirected, with its query still
    // encoded, and the location as the server sent it. The address it returns is the one fetched
    // next.
    control.m_redirectResolver = [&](const std::string& req, const std::string& loc) {
        seenRequest = req;
        seenLocation = loc;
        return base + "/resolved/" + loc;
    };
    ASSERT_TRUE(get(pool, control, base + "/dir/redirect?loc=next%2Fpage.htm", body, result, log));
    EXPECT_EQ(seenRequest, base + "/dir/redirect?loc=next%2Fpage.htm");
    EXPECT_EQ(seenLocation, "next/page.htm");
    EXPECT_EQ(body, "path=/resolved/next/page.htm");
    // Absolute and '/'-rooted locations never reach it.
    seenLocation.clear();
    ASSERT_TRUE(get(pool, control, base + "/dir/redirect?loc=%2Fx.htm", body, result, log));
    EXPECT_EQ(seenLocation, "");
    EXPECT_EQ(body, "path=/x.htm");
}

TEST_F(HttpRequestTest, TenRedirectsAreFollowedAnEleventhIsRefused) {
    // Ten redirects lead from /loop/0 to /loop/10, so eleven requests are made and the last one
    // gets the body.
    ASSERT_TRUE(get(pool, control, base + "/loop/0?stop=10", body, result, log)) << log.text();
    EXPECT_EQ(body, "end of loop at 10");
    EXPECT_EQ(result.m_numRedirects, 10);

    RecordingLog loopLog;
    EXPECT_FALSE(get(pool, control, base + "/loop/0", body, result, loopLog));
    EXPECT_TRUE(loopLog.contains("error:Too many redirects.")) << loopLog.text();
    int loopRequests = 0;
    // Starts-with test on the request path. Entries with "stop" come from the first half of the
    // test and are left out of the count.
    for (const std::string& l : serverRequests())
        if (l.rfind("/loop/", 0) == 0 && l.find("stop") == std::string::npos) ++loopRequests;
    // The answer to the eleventh request is one more redirect, which is refused without a twelfth
    // request.
    EXPECT_EQ(loopRequests, 11);  // the first request and ten redirects
}

TEST_F(HttpRequestTest, RedirectToAnotherSchemeIsRefused) {
    // "httpx" begins with "http", so a check of the first four letters alone would let it pass.
    EXPECT_FALSE(get(pool, control, base + "/dir/redirect?loc=httpx%3A%2F%2F127.0.0.1%2Fa", body, result, log));
    EXPECT_TRUE(log.contains("error:Only http and https addresses are fetched.")) << log.text();
}

TEST_F(HttpRequestTest, AddressLengthLimitOnEveryHop) {
    std::string prefix = base + "/long?";
    // Pads the address to exactly 1024 characters. With a base of 22 characters, the prefix has 28
    // and 996 letters are added. One more letter must then be refused.
    std::string at = prefix + std::string(1024 - prefix.size(), 'a');
    ASSERT_EQ(at.size(), 1024u);
    ASSERT_TRUE(get(pool, control, at, body, result, log)) << log.text();
    EXPECT_EQ(result.m_statusCode, 200);

    RecordingLog longLog;
    EXPECT_FALSE(get(pool, control, at + "b", body, result, longLog));
    EXPECT_TRUE(longLog.contains("error:URL is longer than the maximum allowed length.\nmaxUrlLen=1024"))
        << longLog.text();

    // A redirect to a longer address is refused the same way, never cut.
    RecordingLog hopLog;
    std::string loc = "/long?" + std::string(1100, 'c');
    EXPECT_FALSE(get(pool, control, base + "/dir/redirect?loc=" + loc, body, result, hopLog));
    EXPECT_TRUE(hopLog.contains("error:URL is longer than the maximum allowed length.")) << hopLog.text();
    for (const std::string& l : serverRequests()) {
        EXPECT_NE(l.rfind(std::string("/long?") + "b"), 0u);
        // The part of the address after the base is what the server records. The 1024-character
        // form was allowed to arrive, but the form with the extra "b" must not appear.
        EXPECT_EQ(l.find(at.substr(base.size()) + "b"), std::string::npos);
        EXPECT_NE(l.rfind("/long?c", 0), 0u) << "a cut address reached the server";
    }
}

TEST_F(HttpRequestTest, ConnectionFailureIsReportedNotThrown) {
    // Nobody listens on this port, so the connection is refused. With no response there is no
    // status, which leaves m_statusCode at 0.
    int dead = freePort();
    EXPECT_FALSE(get(pool, control, baseUrl(dead) + "/x", body, result, log));
    EXPECT_TRUE(log.contains("error:HTTP request failed.")) << log.text();
    EXPECT_EQ(result.m_statusCode, 0);
}

TEST_F(HttpRequestTest, NothingIsPrintedOnStandardOutputOrError) {
    // A writable array, because mkstemp puts the real name in place of the X characters.
    char path[] = "/tmp/webkeep_http_out_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Text buffered earlier must go out before the descriptors are switched, or it would land in
    // the file and be counted as output of the requests.
    fflush(stdout);
    fflush(stderr);
    int savedOut = dup(1), savedErr = dup(2);
    // Switching the descriptors themselves also catches output written by libraries, whichever
    // stream or direct write they use.
    dup2(fd, 1);
    dup2(fd, 2);
    control.m_login.setFromUtf8("alice");
    control.m_password.setFromUtf8("secret");
    control.setSiteAuthOrigin(base.c_str());
    // Three paths are covered: a plain page, a page that asks for a login, and a failed
    // connection.
    bool ok1 = get(pool, control, base + "/headers", body, result, log);
    bool ok2 = get(pool, control, base + "/basic", body, result, log);
    bool ok3 = get(pool, control, baseUrl(freePort()) + "/x", body, result, log);
    // Flushed while 1 and 2 still point to the file, so that buffered output of the requests is
    // counted.
    fflush(stdout);
    fflush(stderr);
    // Restored before the expectations below, so that their failure messages reach the real
    // output.
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    // The offset of the end is the file's size in bytes, and one byte of output is enough to fail.
    off_t size = lseek(fd, 0, SEEK_END);
    close(fd);
    unlink(path);
    EXPECT_TRUE(ok1 && ok2 && !ok3);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(log.text().find("Authorization"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("secret"), std::string::npos) << log.text();
}

TEST_F(HttpRequestTest, ConnectionIsKeptAliveAndReused) {
    std::string first, second;
    ASSERT_TRUE(get(pool, control, base + "/peer", first, result, log));
    ASSERT_TRUE(get(pool, control, base + "/peer", second, result, log));
    // /peer answers with text that depends on the client's connection, so equal bodies mean that
    // both requests used the same one.
    EXPECT_EQ(first, second);
    RecordingLog closing;
    pool.removeAllHttpConnections(closing);
    // Two requests were made but only one connection is counted. After it is closed, the next
    // request has to open a new one and gets a different answer.
    EXPECT_EQ(closing.text(), "numExistingConnections=1\n");
    ASSERT_TRUE(get(pool, control, base + "/peer", second, result, log));
    EXPECT_NE(first, second);
}

TEST_F(HttpRequestTest, NotAnHttpAddress) {
    // A scheme other than http and https, and a text with no scheme, both make get() return false
    // and leave no body.
    EXPECT_FALSE(get(pool, control, "file:///etc/hostname", body, result, log));
    EXPECT_FALSE(get(pool, control, "no scheme at all", body, result, log));
    EXPECT_TRUE(body.empty());
}

TEST_F(HttpRequestTest, StatusAndHeaderOfNon200Responses) {
    // No login is set here, so the 401 comes back as an ordinary result: get() returns true and
    // the caller has to look at the status.
    ASSERT_TRUE(get(pool, control, base + "/basic", body, result, log));
    EXPECT_EQ(result.m_statusCode, 401);
    // The stored header text includes the status line in front of the fields.
    EXPECT_TRUE(result.m_responseHeader.beginsWith("HTTP/1.1 401"));
    StringBuffer v;
    EXPECT_TRUE(result.getHeaderField("WWW-Authenticate", v));
    StringBuffer cs;
    result.getCharset(cs);
    // getCharset leaves the buffer empty for this response and puts in no default.
    EXPECT_TRUE(cs.isEmpty());
}

} // namespace
