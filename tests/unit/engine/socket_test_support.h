// Helpers for the socket tests: a window that records what it receives, and a one-connection
// server on 127.0.0.1 whose script runs on its own thread with blocking, time-limited calls.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/async_socket.h"
#include "platform/event_loop.h"
#include "platform/window.h"

namespace wf::test {

class CRecorder : public CWindow {
  public:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == WM_CREATE || msg == WM_DESTROY) return 0;
        m_msgs.push_back({GetSafeHwnd(), msg, wParam, lParam});
        if (m_onMsg) m_onMsg(m_msgs.back());
        return 0;
    }
    int Count(UINT msg) const {
        int n = 0;
        for (const MSG& m : m_msgs) n += m.message == msg;
        return n;
    }
    const MSG* Last(UINT msg) const {
        for (auto it = m_msgs.rbegin(); it != m_msgs.rend(); ++it)
            if (it->message == msg) return &*it;
        return nullptr;
    }
    std::vector<UINT> Sequence() const {
        std::vector<UINT> s;
        for (const MSG& m : m_msgs) s.push_back(m.message);
        return s;
    }
    std::vector<MSG> m_msgs;
    std::function<void(const MSG&)> m_onMsg;
};

// Every wait in these tests is bounded. Short passes, so a condition another thread makes true
// without posting anything is seen soon too.
inline bool Spin(const std::function<bool()>& until, int ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!until()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        EventLoop::Instance().RunOnce(10);
    }
    return true;
}

// Reads the socket a byte at a time until got ends with end (nothing after it is taken); false
// while it does not yet. For Spin.
inline bool ReadUntil(CMyAsyncSocket& socket, std::string& got, const std::string& end) {
    char c;
    while (!got.ends_with(end) && socket.ReadRaw(&c, 1) == 1) got.push_back(c);
    return got.ends_with(end);
}

inline void SetTimeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

inline bool WriteAllFd(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t r = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

// Exactly n bytes, or what came before the peer closed or the time-out.
inline std::string ReadNFd(int fd, size_t n) {
    std::string out;
    char buf[65536];
    while (out.size() < n) {
        ssize_t r = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (r <= 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

// Up to and including the first occurrence of end.
inline std::string ReadUntilFd(int fd, const std::string& end) {
    std::string out;
    char c;
    while (out.find(end) == std::string::npos && recv(fd, &c, 1, 0) == 1) out.push_back(c);
    return out;
}

// A listening socket on 127.0.0.1 and a port the system picked; -1 when that failed.
inline int ListenOnLoopback(int backlog, uint16_t& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(sa.sin_port);
    return fd;
}

class LoopbackServer {
  public:
    explicit LoopbackServer(std::function<void(int fd)> script) {
        m_listen = ListenOnLoopback(4, m_port);
        m_thread = std::thread([this, script] {
            pollfd p{m_listen, POLLIN, 0};
            if (poll(&p, 1, 15000) != 1) return;
            int fd = accept(m_listen, nullptr, nullptr);
            if (fd < 0) return;
            SetTimeouts(fd, 10);
            script(fd);
            close(fd);
            m_done = true;
        });
    }
    ~LoopbackServer() {
        shutdown(m_listen, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        close(m_listen);
    }
    uint16_t Port() const { return m_port; }
    bool Done() const { return m_done; }
    void Join() {
        if (m_thread.joinable()) m_thread.join();
    }

  private:
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

}  // namespace wf::test
