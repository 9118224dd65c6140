// Helpers for the HTTP client tests: child processes (python test servers,
// microsocks) on 127.0.0.1, and an HttpControl set up like the capture engine's.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/MhtmlFetcher.h"
#include "log/LogBase.h"
#include "http/HttpConnPool.h"
#include "http/HttpControl.h"
#include "RecordingLog.h"
#include "TestDeadline.h"

namespace httptest {

inline std::string sourceDir() { return WEBKEEP_SOURCE_DIR; }
inline std::string supportScript(const char* name) { return sourceDir() + "/tests/support/" + name; }

// A child process that is stopped (by its own process id) when the object goes.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    // Starts args; when readPort, the first line of the child's standard output is its port.
    bool start(const std::vector<std::string>& args, bool readPort) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) dup2(devnull, 2);
            std::vector<char*> argv;
            argv.reserve(args.size() + 1);
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        m_pid = pid;
        m_out = fds[0];
        if (!readPort) return true;
        // The port line comes once the server listens; a child that dies closes the pipe.
        const auto until = std::chrono::steady_clock::now() + testDeadline(kStartMs);
        std::string line;
        while (line.find('\n') == std::string::npos) {
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, msLeft(until)) <= 0) return false;
            char buf[64];
            ssize_t n = read(m_out, buf, sizeof buf);
            if (n <= 0) return false;
            line.append(buf, size_t(n));
        }
        m_port = std::stoi(line);
        return m_port > 0;
    }
    // Waits until the child accepts connections on 127.0.0.1:port(); false as soon
    // as the child has ended, or at the deadline.
    bool waitUntilListening() {
        const auto until = std::chrono::steady_clock::now() + testDeadline(kStartMs);
        while (std::chrono::steady_clock::now() < until) {
            if (accepts(m_port)) return true;
            int st = 0;
            pid_t ended = m_pid > 0 ? waitpid(m_pid, &st, WNOHANG) : -1;
            if (ended != 0) {
                if (ended == m_pid) m_pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int st = 0;
            waitpid(m_pid, &st, 0);
            m_pid = -1;
        }
        if (m_out >= 0) close(m_out);
        m_out = -1;
    }
    int port() const { return m_port; }
    void setPort(int p) { m_port = p; }

private:
    // A start takes well under a second; the deadline is for a machine under load.
    static constexpr int kStartMs = 60000;
    static int msLeft(std::chrono::steady_clock::time_point until) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        return left.count() > 0 ? int(left.count()) : 0;
    }
    static bool accepts(int port) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        return ok;
    }
    pid_t m_pid = -1;
    int m_out = -1;
    int m_port = 0;
};

// The system's python when there is one (starts fast), else the first on the PATH.
inline std::string pythonExe() { return WEBKEEP_PYTHON; }

// The python test server of tests/support, optionally with TLS.
inline bool startTestServer(ChildProcess& p, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {pythonExe(), "-u", supportScript("http_test_server.py")};
    args.insert(args.end(), extra.begin(), extra.end());
    return p.start(args, true);
}

inline bool startProxyServer(ChildProcess& p, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {pythonExe(), "-u", supportScript("http_proxy_server.py")};
    args.insert(args.end(), extra.begin(), extra.end());
    return p.start(args, true);
}

// A port on 127.0.0.1 that was free a moment ago.
inline int freePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 0;  // none found
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

inline std::string baseUrl(int port, const char* scheme = "http") {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
}

inline const char* kUserAgent =
    "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1; Trident/4.0; .NET CLR 1.1.4322; .NET CLR 1.0.3705; "
    ".NET CLR 2.0.50727; .NET CLR 3.0.04506.648; .NET CLR 3.5.21022; .NET CLR 3.0.4506.2152; .NET CLR 3.5.30729; "
    ".NET4.0C; .NET4.0E)";

// The settings the capture engine makes.
inline void setUpLikeEngine(HttpControl& c) { MhtmlFetcher::applyRequestDefaults(c); }

// Lines of a text body.
inline std::vector<std::string> lines(const std::string& body) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < body.size()) {
        size_t nl = body.find('\n', pos);
        if (nl == std::string::npos) nl = body.size();
        out.push_back(body.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

// GET through a fresh pool with c; body as text.
inline bool get(HttpConnPool& pool, HttpControl& c, const std::string& url, std::string& body, HttpResult& r,
                RecordingLog& log) {
    StringBuffer sb;
    bool ok = pool.quickGetSb(url.c_str(), c, sb, r, log);
    body = sb.str();
    return ok;
}

// The request lines the test server at base has recorded, read with a control of
// its own so that the test's control, pool and log stay untouched.
inline std::vector<std::string> serverRequestsAt(const std::string& base) {
    HttpControl quiet;
    HttpConnPool pool;
    HttpResult r;
    RecordingLog l;
    std::string body;
    EXPECT_TRUE(get(pool, quiet, base + "/requests", body, r, l));
    return lines(body);
}

// A test against one test server of its own, with a control set up like the engine's.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(startTestServer(server));
        base = baseUrl(server.port());
        setUpLikeEngine(control);
    }
    std::vector<std::string> serverRequests() { return serverRequestsAt(base); }
    ChildProcess server;
    std::string base;
    HttpControl control;
    HttpConnPool pool;
    HttpResult result;
    RecordingLog log;
    std::string body;
};

} // namespace httptest
