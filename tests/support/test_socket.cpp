#include "support/test_socket.h"

#include <algorithm>
#include <chrono>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace wf::test {

namespace {

#ifdef _WIN32
SOCKET S(int fd) {
    return static_cast<SOCKET>(fd);
}
int Poll(pollfd* p, int ms) {
    return ::WSAPoll(p, 1, ms);
}
struct WinsockStart {
    WinsockStart() {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    }
};
void StartOnce() {
    static WinsockStart started;
}
#else
int S(int fd) {
    return fd;
}
int Poll(pollfd* p, int ms) {
    return ::poll(p, 1, ms);
}
void StartOnce() {}
#endif

}  // namespace

int ListenOnLoopback(int backlog, uint16_t& port) {
    StartOnce();
#ifdef _WIN32
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return -1;
    const int fd = static_cast<int>(s);
#else
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
#endif
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(S(fd), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(S(fd), backlog) != 0 ||
        ::getsockname(S(fd), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        CloseSocket(fd);
        return -1;
    }
    port = ntohs(sa.sin_port);
    return fd;
}

int AcceptWithin(int listener, int ms, const std::atomic<bool>* stop) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (stop && *stop) return -1;
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{};
        p.fd = S(listener);
        p.events = POLLIN;
        const int r = Poll(&p, static_cast<int>(std::clamp<long long>(left, 0, 100)));
        if (r < 0 || (r == 1 && !(p.revents & POLLIN))) return -1;
        if (r == 1) break;
        if (left <= 0) return -1;
    }
#ifdef _WIN32
    SOCKET s = ::accept(S(listener), nullptr, nullptr);
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
#else
    return ::accept(listener, nullptr, nullptr);
#endif
}

bool WaitReadable(int fd, int ms) {
    pollfd p{};
    p.fd = S(fd);
    p.events = POLLIN;
    return Poll(&p, ms) == 1;
}

void SetTimeouts(int fd, int seconds) {
#ifdef _WIN32
    DWORD ms = static_cast<DWORD>(seconds) * 1000;
    ::setsockopt(S(fd), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    ::setsockopt(S(fd), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
#else
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
#endif
}

long SendSome(int fd, const char* data, size_t n) {
#ifdef _WIN32
    return ::send(S(fd), data, static_cast<int>(std::min<size_t>(n, 1 << 30)), 0);
#else
    return ::send(fd, data, n, MSG_NOSIGNAL);
#endif
}

long RecvSome(int fd, char* buf, size_t n) {
#ifdef _WIN32
    return ::recv(S(fd), buf, static_cast<int>(std::min<size_t>(n, 1 << 30)), 0);
#else
    return ::recv(fd, buf, n, 0);
#endif
}

long RecvNow(int fd, char* buf, size_t n) {
#ifdef _WIN32
    // Winsock has no per-call flag for this: a poll that does not wait first.
    if (!WaitReadable(fd, 0)) return -1;
    return RecvSome(fd, buf, n);
#else
    return ::recv(fd, buf, n, MSG_DONTWAIT);
#endif
}

void ShutdownWrite(int fd) {
#ifdef _WIN32
    ::shutdown(S(fd), SD_SEND);
#else
    ::shutdown(fd, SHUT_WR);
#endif
}

void ShutdownBoth(int fd) {
#ifdef _WIN32
    ::shutdown(S(fd), SD_BOTH);
#else
    ::shutdown(fd, SHUT_RDWR);
#endif
}

bool ConnectedPair(int fds[2]) {
    fds[0] = fds[1] = -1;
#ifdef _WIN32
    uint16_t port = 0;
    const int listener = ListenOnLoopback(1, port);
    if (listener < 0) return false;
    SOCKET client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    if (client != INVALID_SOCKET && ::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        fds[0] = static_cast<int>(client);
        fds[1] = AcceptWithin(listener, 5000);
    } else if (client != INVALID_SOCKET) {
        ::closesocket(client);
    }
    CloseSocket(listener);
    u_long on = 1;
    if (fds[0] < 0 || fds[1] < 0 || ::ioctlsocket(S(fds[0]), FIONBIO, &on) != 0 ||
        ::ioctlsocket(S(fds[1]), FIONBIO, &on) != 0) {
        CloseSocket(fds[0]);
        CloseSocket(fds[1]);
        fds[0] = fds[1] = -1;
        return false;
    }
    return true;
#else
    return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0;
#endif
}

void CloseSocket(int fd) {
    if (fd < 0) return;
#ifdef _WIN32
    ::closesocket(S(fd));
#else
    ::close(fd);
#endif
}

}  // namespace wf::test
