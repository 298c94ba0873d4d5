#include "support/tcp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace wf::test {

namespace {

using Clock = std::chrono::steady_clock;

bool SendAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

int ConnectLoopback(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

TcpRelay::TcpRelay(uint16_t serverPort, RelayOptions options) : m_serverPort(serverPort), m_options(options) {
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_listenFd, 64) != 0 ||
        getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(m_listenFd);
        m_listenFd = -1;
        return;
    }
    m_port = ntohs(addr.sin_port);
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

TcpRelay::~TcpRelay() {
    m_stop = true;
    if (m_listenFd >= 0) shutdown(m_listenFd, SHUT_RDWR);
    if (m_acceptThread.joinable()) m_acceptThread.join();
    if (m_listenFd >= 0) close(m_listenFd);
    std::vector<std::unique_ptr<Link>> links;
    {
        std::lock_guard lock(m_mutex);
        links.swap(m_links);
    }
    for (auto& link : links) {
        if (link->thread.joinable()) link->thread.join();
    }
}

void TcpRelay::AcceptLoop() {
    while (!m_stop) {
        pollfd p{m_listenFd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        int client = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ++m_accepted;
        auto link = std::make_unique<Link>();
        link->client = client;
        Link* raw = link.get();
        std::lock_guard lock(m_mutex);
        // Finished links are joined here, so a long run keeps no dead threads.
        for (auto it = m_links.begin(); it != m_links.end();) {
            if ((*it)->done) {
                (*it)->thread.join();
                it = m_links.erase(it);
            } else {
                ++it;
            }
        }
        link->thread = std::thread([this, raw] { Pump(raw); });
        m_links.push_back(std::move(link));
    }
}

void TcpRelay::Pump(Link* link) {
    link->server = ConnectLoopback(m_serverPort);
    // When the next answer bytes may go; a pause between requests earns no burst afterwards.
    Clock::time_point due = Clock::now();
    int64_t down = 0;  // answer bytes passed to the client
    // Small reads keep the pace smooth: about a twentieth of a second's worth at a time.
    const size_t step =
        m_options.bytesPerSecond > 0
            ? static_cast<size_t>(std::clamp<int64_t>(m_options.bytesPerSecond / 20, 512, 64 * 1024))
            : 64 * 1024;
    std::vector<char> buf(64 * 1024);
    bool open = link->server >= 0;
    while (open && !m_stop) {
        pollfd p[2] = {{link->client, POLLIN, 0}, {link->server, POLLIN, 0}};
        if (poll(p, 2, 100) <= 0) continue;
        if (p[0].revents) {
            ssize_t n = recv(link->client, buf.data(), buf.size(), 0);
            open = n > 0 && SendAll(link->server, buf.data(), static_cast<size_t>(n));
        }
        if (open && p[1].revents) {
            size_t want = step;
            if (m_options.cutAfter > 0)
                want = std::min<size_t>(want, static_cast<size_t>(m_options.cutAfter - down));
            due = std::max(due, Clock::now());
            ssize_t n = recv(link->server, buf.data(), want, 0);
            open = n > 0 && SendAll(link->client, buf.data(), static_cast<size_t>(n));
            if (n > 0) down += n;
            if (open && m_options.cutAfter > 0 && down >= m_options.cutAfter) {
                ++m_cuts;
                open = false;
            }
            if (open && n > 0 && m_options.bytesPerSecond > 0) {
                due += std::chrono::microseconds(n * 1'000'000 / m_options.bytesPerSecond);
                while (!m_stop && Clock::now() < due)
                    std::this_thread::sleep_for(
                        std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(50)));
            }
        }
    }
    close(link->client);
    if (link->server >= 0) close(link->server);
    link->done = true;
}

}  // namespace wf::test
