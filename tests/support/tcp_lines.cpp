/*
 * Blocking IPv4 TCP helpers for tests that play one side of a line-based protocol or stand between
 * two peers. Sockets come from listening, accepting or connecting, and failure is reported as -1
 * or false rather than thrown. Waits are cut into short slices so that a shared stop flag can end
 * them early. Reading lines needs a carry string that the caller keeps for the life of the
 * connection, because one receive may bring more than one line; reply parsing is built on top of
 * that. Descriptors that are handed out belong to the caller.
 */
#include "support/tcp_lines.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace wf::test::tcp {
namespace {

// The longest single poll, and so about how long a raised stop flag can go unnoticed.
constexpr int kSliceMs = 50;
constexpr size_t kMaxLine = 64 * 1024;

using Clock = std::chrono::steady_clock;

// Never negative, because poll() takes a negative time-out as "wait for ever".
int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for events on fd in short slices, so a stop request is seen; false on time-out or stop.
bool WaitFor(int fd, short events, int timeoutMs, const std::atomic<bool>& stop) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (stop) return false;
        pollfd p{fd, events, 0};
        const int left = MsLeft(deadline);
        // With 120 ms allowed, the polls last about 50, 50 and 20 ms. A time-out of 0 still gets
        // one poll, so data that is already there is found.
        const int r = poll(&p, 1, left < kSliceMs ? left : kSliceMs);
        // Errors and hang-ups count as ready too; the caller's next socket call tells them apart.
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
        if (left == 0) return false;
    }
}

// The host must be a numeric IPv4 address, as names are not resolved. The port is given in host
// byte order; 0 lets the kernel choose one.
sockaddr_in Address(const std::string& host, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    return a;
}

// A peer that stops reading must not hold a sender for ever.
void BoundSends(int fd) {
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

// Binds to a port the kernel picks and reports it through `port`, which is written only on
// success.
int Listen(const std::string& host, uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Address(host, 0);
    socklen_t len = sizeof a;
    // getsockname() has to come after bind(), since only then does the address hold the chosen
    // port.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// Takes exactly the port asked for and does not set SO_REUSEADDR, so a port that is in use gives
// -1.
int ListenAt(const std::string& host, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a = Address(host, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Returns -1 on time-out, stop or error, and then leaves `peer` untouched. On success `peer`, when
// given, gets the client's numeric address without its port.
int Accept(int listenFd, int timeoutMs, const std::atomic<bool>& stop, std::string* peer) {
    if (!WaitFor(listenFd, POLLIN, timeoutMs, stop)) return -1;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
    if (fd >= 0) BoundSends(fd);
    if (fd >= 0 && peer) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        *peer = text;
    }
    return fd;
}

// The socket starts out non-blocking so that timeoutMs, not the system's own connect time-out,
// limits the wait. A non-empty `source` fixes the local address the connection leaves from.
int Connect(const std::string& host, uint16_t port, int timeoutMs, const std::string& source) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (!source.empty()) {
        sockaddr_in from = Address(source, 0);
        if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in a = Address(host, port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    std::atomic<bool> never{false};
    int err = 0;
    socklen_t len = sizeof err;
    // Becoming writable only means the attempt has finished. SO_ERROR holds the outcome, such as a
    // refused connection.
    if (!WaitFor(fd, POLLOUT, timeoutMs, never) || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 ||
        err) {
        close(fd);
        return -1;
    }
    // Back to blocking mode: SendAll() treats EAGAIN as failure, and the send time-out has an
    // effect only on blocking sockets.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    BoundSends(fd);
    return fd;
}

// False can come after part of the bytes has gone out, so the stream cannot be resumed from the
// start of `bytes`.
bool SendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of SIGPIPE.
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The time-out covers the whole line, not each receive. With "220 hi\r\n331" in carry, line
// becomes "220 hi" and "331" stays for the next call.
bool ReadLine(int fd, std::string& carry, std::string& line, int timeoutMs, const std::atomic<bool>& stop) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t lf = carry.find('\n');
        if (lf != std::string::npos) {
            line = carry.substr(0, lf);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            carry.erase(0, lf + 1);
            return true;
        }
        // Checked only while no line end has been found, so a peer that never sends one cannot
        // grow carry without limit.
        if (carry.size() > kMaxLine) return false;
        if (!WaitFor(fd, POLLIN, MsLeft(deadline), stop)) return false;
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        carry.append(buf, static_cast<size_t>(n));
    }
}

// Lines before the first one that starts with three digits are kept in the text but do not decide
// the code. lineMs applies to each line anew, and a failed read discards what was gathered.
Reply ReadReply(int fd, std::string& carry, const std::atomic<bool>& stop, int lineMs) {
    auto digits = [](const std::string& l) {
        return l.size() >= 3 && l[0] >= '0' && l[0] <= '9' && l[1] >= '0' && l[1] <= '9' && l[2] >= '0' &&
               l[2] <= '9';
    };
    Reply r;
    std::string line;
    std::string open;
    for (int i = 0; i < 1000; ++i) {
        if (!ReadLine(fd, carry, line, lineMs, stop)) return {};
        r.text += line + "\r\n";
        if (open.empty()) {
            if (!digits(line)) continue;
            // A dash after the code opens a multi-line reply: "211-Features", " SIZE", "211 End"
            // yields code 211 and all three lines as text.
            if (line.size() > 3 && line[3] == '-') {
                open = line.substr(0, 3);
                continue;
            }
            r.code = std::stoi(line.substr(0, 3));
            return r;
        }
        // Only the same code followed by a space, or standing alone, closes the reply; "211-more"
        // or another number inside it is plain text.
        if (line.compare(0, 3, open) == 0 && (line.size() == 3 || line[3] == ' ')) {
            r.code = std::stoi(open);
            return r;
        }
    }
    return {};
}

// Copies bytes both ways until both sides have ended, stop is set, or a poll or send fails.
// Closing a and b is left to the caller.
void Relay(int a, int b, const std::atomic<bool>& stop) {
    char buf[64 * 1024];
    bool aOpen = true, bOpen = true;
    while (!stop && (aOpen || bOpen)) {
        // A side that has ended is no longer polled for input, while the other direction can go on
        // delivering.
        pollfd p[2] = {{a, static_cast<short>(aOpen ? POLLIN : 0), 0},
                       {b, static_cast<short>(bOpen ? POLLIN : 0), 0}};
        const int r = poll(p, 2, kSliceMs);
        if (r < 0 && errno != EINTR) return;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const int from = i == 0 ? a : b;
            const int to = i == 0 ? b : a;
            const ssize_t n = recv(from, buf, sizeof buf, 0);
            if (n <= 0) {
                // One side ended: pass the end on and stop reading from it.
                shutdown(to, SHUT_WR);
                (i == 0 ? aOpen : bOpen) = false;
                continue;
            }
            if (!SendAll(to, std::string(buf, static_cast<size_t>(n)))) return;
        }
    }
}

// The local end's numeric address, with loopback as the fallback when the socket cannot be
// queried.
std::string LocalAddress(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return "127.0.0.1";
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

}  // namespace wf::test::tcp
