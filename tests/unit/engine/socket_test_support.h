// Helpers for the socket tests: a window that records what it receives, and a one-connection
// server on 127.0.0.1 whose script runs on its own thread with blocking, time-limited calls.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/async_socket.h"
#include "platform/event_loop.h"
#include "platform/window.h"
#include "support/test_socket.h"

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

inline bool WriteAllFd(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        long r = SendSome(fd, data.data() + done, data.size() - done);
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
        long r = RecvSome(fd, buf, std::min(sizeof buf, n - out.size()));
        if (r <= 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

// Up to and including the first occurrence of end.
inline std::string ReadUntilFd(int fd, const std::string& end) {
    std::string out;
    char c;
    while (out.find(end) == std::string::npos && RecvSome(fd, &c, 1) == 1) out.push_back(c);
    return out;
}

class LoopbackServer {
  public:
    explicit LoopbackServer(std::function<void(int fd)> script) {
        m_listen = ListenOnLoopback(4, m_port);
        m_thread = std::thread([this, script] {
            int fd = AcceptWithin(m_listen, 15000, &m_stop);
            if (fd < 0) return;
            SetTimeouts(fd, 10);
            script(fd);
            CloseSocket(fd);
            m_done = true;
        });
    }
    ~LoopbackServer() {
        m_stop = true;
        ShutdownBoth(m_listen);
        if (m_thread.joinable()) m_thread.join();
        CloseSocket(m_listen);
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
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace wf::test
