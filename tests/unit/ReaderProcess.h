// Test helper shared by the unit tests: a checker process kept for the whole program.
#pragma once
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "TestDeadline.h"

// An independent reader (a checker of tests/support in its --batch mode) started once
// for the whole test program instead of once per case: each ask() sends one request
// line and waits for the answer line "<key>\t<answer>". Started on first use; a reader
// that dies or falls silent fails the case that asked, and the next ask starts a fresh
// one. Calls from several threads take turns.
class ReaderProcess {
public:
    explicit ReaderProcess(std::vector<std::string> args) : m_args(std::move(args)) {}
    ReaderProcess(const ReaderProcess&) = delete;
    ReaderProcess& operator=(const ReaderProcess&) = delete;
    ~ReaderProcess() { stop(); }

    // The answer for key, or a text saying what went wrong (which no case expects).
    std::string ask(const std::string& request, const std::string& key) {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_fd < 0 && !start()) return "reader did not start: " + m_args[0];
        const std::string line = request + "\n";
        for (size_t done = 0; done < line.size();) {
            ssize_t n = ::send(m_fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return failed("reader stopped reading");
            done += size_t(n);
        }
        size_t eol;
        while ((eol = m_pending.find('\n')) == std::string::npos) {
            pollfd p{m_fd, POLLIN, 0};
            // Generous: a loaded machine can stall a reader for seconds.
            if (::poll(&p, 1, int(testDeadline(120000).count())) <= 0) return failed("reader gave no answer");
            char buf[65536];
            ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0) return failed("reader stopped");
            m_pending.append(buf, size_t(n));
        }
        std::string answer = m_pending.substr(0, eol);
        m_pending.erase(0, eol + 1);
        if (!answer.empty() && answer.back() == '\r') answer.pop_back();
        if (answer.compare(0, key.size() + 1, key + "\t") != 0) return failed("answer for another file: " + answer);
        return answer.substr(key.size() + 1);
    }

private:
    bool start() {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
        std::vector<char*> argv;
        for (auto& a : m_args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = ::fork();
        if (pid < 0) {
            ::close(sv[0]);
            ::close(sv[1]);
            return false;
        }
        if (pid == 0) {
            // The reader's standard input and output are its end of the pair.
            ::dup2(sv[1], 0);
            ::dup2(sv[1], 1);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(sv[1]);
        m_pid = pid;
        m_fd = sv[0];
        m_pending.clear();
        return true;
    }
    std::string failed(const std::string& why) {
        stop();
        return why + " (" + m_args[0] + ")";
    }
    void stop() {
        if (m_fd >= 0) ::close(m_fd);  // the reader sees the end of its input and leaves
        m_fd = -1;
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int st = 0;
            ::waitpid(m_pid, &st, 0);
        }
        m_pid = -1;
    }

    std::vector<std::string> m_args;
    std::mutex m_mutex;
    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_pending;
};
