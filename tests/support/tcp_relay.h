// A TCP relay on 127.0.0.1 in front of a server that has no such setting of its own: it passes each
// connection through to the server's port and can hold the answers to a pace (bytes a second, per
// connection) or cut a connection after a number of answer bytes (headers included).
//
//   wf::test::TcpRelay relay(caddy.Port(), {.bytesPerSecond = 200 * 1024});
//   fetch("http://127.0.0.1:" + std::to_string(relay.Port()) + "/f.bin");
//
// It listens from construction on a port the system picked (Port() is 0 when it could not), runs
// a thread per connection and stops with the object.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace wf::test {

struct RelayOptions {
    int64_t bytesPerSecond = 0;  // answers held to this pace per connection; 0 = as fast as they come
    int64_t cutAfter = 0;        // a connection ends after this many answer bytes; 0 = never
};

class TcpRelay {
  public:
    TcpRelay(uint16_t serverPort, RelayOptions options);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    uint16_t Port() const { return m_port; }
    // Connections accepted, and those the relay cut, so far.
    int Connections() const { return m_accepted.load(); }
    int Cuts() const { return m_cuts.load(); }

  private:
    struct Link {
        int client = -1;
        int server = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void AcceptLoop();
    void Pump(Link* link);

    uint16_t m_serverPort;
    RelayOptions m_options;
    int m_listenFd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_cuts{0};
    std::thread m_acceptThread;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Link>> m_links;
};

}  // namespace wf::test
