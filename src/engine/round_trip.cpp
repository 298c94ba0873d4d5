#include "engine/round_trip.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "engine/job_messages.h"
#include "engine/name_lookup.h"
#include "platform/event_loop.h"

namespace wf {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A worker waits in slices this long, so a cancel is seen soon.
constexpr int kSliceMs = 50;
constexpr int kAlternateSlotCount = 16;

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

bool Cancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load();
}

int ElapsedMs(SteadyClock::time_point since) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count();
    return static_cast<int>(std::max<int64_t>(1, ms));
}

// Waits for events on fd until the deadline; 1 ready, 0 deadline, -1 error, -2 cancelled.
int WaitFor(int fd, short events, SteadyClock::time_point deadline, const std::atomic<bool>* cancel) {
    for (;;) {
        if (Cancelled(cancel)) return -2;
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (left <= 0) return 0;
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, kSliceMs)));
        if (r > 0) return 1;
        if (r < 0 && errno != EINTR) return -1;
    }
}

// The address of host as a socket address; false when it has none.
bool AddressOf(const std::string& host, uint16_t port, sockaddr_storage& out, socklen_t& len) {
    std::string address = host;
    if (!IsNumericAddress(host)) {
        ResolveResult r = CurrentResolver()->Resolve(host);
        if (r.error != 0 || r.address.empty()) return false;
        address = r.address;
    }
    std::memset(&out, 0, sizeof out);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        len = sizeof(sockaddr_in);
        return true;
    }
    std::string bare = address;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    if (inet_pton(AF_INET6, bare.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        len = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

int OpenIcmp(int family) {
    return ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                    family == AF_INET ? static_cast<int>(IPPROTO_ICMP) : static_cast<int>(IPPROTO_ICMPV6));
}

uint16_t Checksum(const uint8_t* data, size_t size) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (size & 1) sum += static_cast<uint32_t>(data[size - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// One echo over the datagram ICMP socket. The kernel fills in the identifier and, for IPv6, the
// checksum; it hands us only the replies to our own socket.
int IcmpEcho(const sockaddr_storage& addr, socklen_t len, int deadlineMs, const std::atomic<bool>* cancel) {
    const int family = addr.ss_family;
    Fd fd(OpenIcmp(family));
    if (fd.fd < 0) return kPingFailed;
    static std::atomic<uint16_t> sequence{1};
    const uint16_t seq = sequence.fetch_add(1);
    static const char kPayload[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    uint8_t packet[8 + 26] = {};
    packet[0] = family == AF_INET ? static_cast<uint8_t>(ICMP_ECHO) : uint8_t{128};  // echo request
    packet[6] = static_cast<uint8_t>(seq >> 8);
    packet[7] = static_cast<uint8_t>(seq);
    std::memcpy(packet + 8, kPayload, 26);
    if (family == AF_INET) {
        uint16_t sum = Checksum(packet, sizeof packet);
        packet[2] = static_cast<uint8_t>(sum >> 8);
        packet[3] = static_cast<uint8_t>(sum);
    }
    sockaddr_storage to = addr;
    if (family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&to)->sin_port = 0;
    else
        reinterpret_cast<sockaddr_in6*>(&to)->sin6_port = 0;
    auto start = SteadyClock::now();
    auto deadline = start + std::chrono::milliseconds(deadlineMs);
    if (::sendto(fd.fd, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to), len) < 0)
        return kPingFailed;
    for (;;) {
        int w = WaitFor(fd.fd, POLLIN, deadline, cancel);
        if (w == -2) return kPingUnknown;
        if (w == 0) return kPingNoAnswer;
        if (w < 0) return kPingFailed;
        uint8_t reply[512];
        ssize_t n = ::recv(fd.fd, reply, sizeof reply, 0);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return kPingFailed;  // an ICMP error for our echo (host unreachable, say)
        }
        const uint8_t replyType = family == AF_INET ? static_cast<uint8_t>(ICMP_ECHOREPLY) : uint8_t{129};
        if (n >= 8 && reply[0] == replyType && (reply[6] << 8 | reply[7]) == seq) return ElapsedMs(start);
        // Anything else (an old reply) is read past.
    }
}

int TcpConnectTime(const sockaddr_storage& addr, socklen_t len, int deadlineMs,
                   const std::atomic<bool>* cancel) {
    Fd fd(::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.fd < 0) return kPingFailed;
    auto start = SteadyClock::now();
    auto deadline = start + std::chrono::milliseconds(deadlineMs);
    if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) return ElapsedMs(start);
    if (errno != EINPROGRESS) return kPingFailed;
    int w = WaitFor(fd.fd, POLLOUT, deadline, cancel);
    if (w == -2) return kPingUnknown;
    if (w == 0) return kPingNoAnswer;
    if (w < 0) return kPingFailed;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return kPingFailed;
    return ElapsedMs(start);
}

}  // namespace

bool IcmpEchoAllowed() {
    // Trying the socket is the check: it fails with EACCES when ping_group_range leaves us out.
    static const bool allowed = [] {
        int fd = OpenIcmp(AF_INET);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }();
    return allowed;
}

int MeasureRoundTrip(const std::string& host, uint16_t port, RoundTripMethod method, int deadlineMs,
                     const std::atomic<bool>* cancel) {
    if (Cancelled(cancel)) return kPingUnknown;
    if (deadlineMs <= 0) deadlineMs = kRoundTripDeadlineMs;
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (host.empty() || !AddressOf(host, port, addr, len)) return kPingFailed;
    if (Cancelled(cancel)) return kPingUnknown;
    bool icmp =
        method == RoundTripMethod::IcmpOnly || (method == RoundTripMethod::Automatic && IcmpEchoAllowed());
    if (icmp) {
        int r = IcmpEcho(addr, len, deadlineMs, cancel);
        // The IPv6 socket may be refused where the IPv4 one is allowed: fall back like without ICMP.
        if (!(r == kPingFailed && method == RoundTripMethod::Automatic)) return r;
    }
    if (method == RoundTripMethod::IcmpOnly) return kPingFailed;
    if (port == 0) return kPingFailed;
    return TcpConnectTime(addr, len, deadlineMs, cancel);
}

// ---- The worker ----

bool CAlternateMeasurement::Start(HWND owner, std::vector<RoundTripTarget> targets, RoundTripMethod method,
                                  int deadlineMs) {
    if (Running()) return false;
    if (targets.size() > static_cast<size_t>(kAlternateSlotCount)) targets.resize(kAlternateSlotCount);
    return m_worker.Start([owner, targets = std::move(targets), method,
                           deadlineMs](const CCancellableWorker::Token& token) {
        EventLoop& loop = EventLoop::Instance();
        int measured = 0;
        if (targets.size() >= 2) {
            for (const RoundTripTarget& t : targets) {
                if (token.Cancelled()) break;
                if (t.slot < 0 || t.slot >= kAlternateSlotCount) continue;
                // A window that is gone wants nothing more; stop at once.
                if (!loop.PostMessage(owner, MSG_MEASURE_SLOT, static_cast<WPARAM>(t.slot), 0)) break;
                int ping = MeasureRoundTrip(t.host, t.port, method, deadlineMs, token.Flag());
                if (token.Cancelled()) break;
                ++measured;
                if (!loop.PostMessage(owner, MSG_MEASURE_PING, static_cast<WPARAM>(t.slot), ping)) break;
            }
        }
        if (!token.Cancelled()) loop.PostMessage(owner, MSG_MEASURE_FINISHED, 0, measured);
    });
}

}  // namespace wf
