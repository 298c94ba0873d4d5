#include "engine/round_trip.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "engine/job_messages.h"
#include "engine/name_lookup.h"
#include "platform/event_loop.h"
#include "platform/socket.h"

namespace wf {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A worker waits in slices this long, so a cancel is seen soon.
constexpr int kSliceMs = 50;
constexpr int kAlternateSlotCount = 16;
// ICMP message types of an echo.
constexpr uint8_t kIcmpEchoRequest = 8;
constexpr uint8_t kIcmpEchoReply = 0;
constexpr uint8_t kIcmp6EchoRequest = 128;
constexpr uint8_t kIcmp6EchoReply = 129;

struct Socket {
    SocketHandle s = kNoSocket;
    explicit Socket(SocketHandle h) : s(h) {}
    ~Socket() { CloseSocket(s); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
};

bool Cancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load();
}

int ElapsedMs(SteadyClock::time_point since) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count();
    return static_cast<int>(std::max<int64_t>(1, ms));
}

// Waits for the socket until the deadline; 1 ready, 0 deadline, -1 error, -2 cancelled.
int WaitFor(SocketHandle s, bool forWrite, SteadyClock::time_point deadline, const std::atomic<bool>* cancel) {
    for (;;) {
        if (Cancelled(cancel)) return -2;
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        if (left <= 0) return 0;
        int error = 0;
        const int r = WaitSocket(s, forWrite, static_cast<int>(std::min<int64_t>(left, kSliceMs)), error);
        if (r > 0) return 1;
        if (r < 0) return -1;
    }
}

// Where host is: a numeric address and its family; false when it has none.
struct Place {
    std::string address;
    SocketFamily family = SocketFamily::V4;
};

bool AddressOf(const std::string& host, Place& out) {
    std::string address = host;
    if (!IsNumericAddress(host)) {
        ResolveResult r = CurrentResolver()->Resolve(host);
        if (r.error != 0 || r.address.empty()) return false;
        address = r.address;
    }
    if (address.size() > 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    if (!AddressFamilyOf(address, out.family)) return false;
    out.address = address;
    return true;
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
int IcmpEcho(const Place& place, int deadlineMs, const std::atomic<bool>* cancel) {
    const bool v4 = place.family == SocketFamily::V4;
    int error = 0;
    Socket socket(OpenSocket(place.family, SocketType::IcmpEcho, error));
    if (socket.s == kNoSocket) return kPingFailed;
    static std::atomic<uint16_t> sequence{1};
    const uint16_t seq = sequence.fetch_add(1);
    static const char kPayload[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    uint8_t packet[8 + 26] = {};
    packet[0] = v4 ? kIcmpEchoRequest : kIcmp6EchoRequest;
    packet[6] = static_cast<uint8_t>(seq >> 8);
    packet[7] = static_cast<uint8_t>(seq);
    std::copy(kPayload, kPayload + 26, packet + 8);
    if (v4) {
        uint16_t sum = Checksum(packet, sizeof packet);
        packet[2] = static_cast<uint8_t>(sum >> 8);
        packet[3] = static_cast<uint8_t>(sum);
    }
    auto start = SteadyClock::now();
    auto deadline = start + std::chrono::milliseconds(deadlineMs);
    if (SocketSendTo(socket.s, reinterpret_cast<const char*>(packet), sizeof packet, place.address, 0, error) < 0)
        return kPingFailed;
    for (;;) {
        int w = WaitFor(socket.s, false, deadline, cancel);
        if (w == -2) return kPingUnknown;
        if (w == 0) return kPingNoAnswer;
        if (w < 0) return kPingFailed;
        uint8_t reply[512];
        const std::ptrdiff_t n = SocketRecv(socket.s, reinterpret_cast<char*>(reply), sizeof reply, error);
        if (n < 0) {
            if (error == kWsaEwouldblock) continue;
            return kPingFailed;  // an ICMP error for our echo (host unreachable, say)
        }
        const uint8_t replyType = v4 ? kIcmpEchoReply : kIcmp6EchoReply;
        if (n >= 8 && reply[0] == replyType && (reply[6] << 8 | reply[7]) == seq) return ElapsedMs(start);
        // Anything else (an old reply) is read past.
    }
}

int TcpConnectTime(const Place& place, uint16_t port, int deadlineMs, const std::atomic<bool>* cancel) {
    int error = 0;
    Socket socket(OpenSocket(place.family, SocketType::Stream, error));
    if (socket.s == kNoSocket) return kPingFailed;
    auto start = SteadyClock::now();
    auto deadline = start + std::chrono::milliseconds(deadlineMs);
    const int rc = ConnectSocket(socket.s, place.address, port);
    if (rc == 0) return ElapsedMs(start);
    if (rc != kWsaEwouldblock) return kPingFailed;
    int w = WaitFor(socket.s, true, deadline, cancel);
    if (w == -2) return kPingUnknown;
    if (w == 0) return kPingNoAnswer;
    if (w < 0) return kPingFailed;
    if (PendingError(socket.s) != 0) return kPingFailed;
    return ElapsedMs(start);
}

}  // namespace

bool IcmpEchoAllowed() {
    // Trying the socket is the check: it is refused when ping_group_range leaves us out.
    static const bool allowed = [] {
        int error = 0;
        const SocketHandle s = OpenSocket(SocketFamily::V4, SocketType::IcmpEcho, error);
        if (s == kNoSocket) return false;
        CloseSocket(s);
        return true;
    }();
    return allowed;
}

int MeasureRoundTrip(const std::string& host, uint16_t port, RoundTripMethod method, int deadlineMs,
                     const std::atomic<bool>* cancel) {
    if (Cancelled(cancel)) return kPingUnknown;
    if (deadlineMs <= 0) deadlineMs = kRoundTripDeadlineMs;
    Place place;
    if (host.empty() || !AddressOf(host, place)) return kPingFailed;
    if (Cancelled(cancel)) return kPingUnknown;
    bool icmp =
        method == RoundTripMethod::IcmpOnly || (method == RoundTripMethod::Automatic && IcmpEchoAllowed());
    if (icmp) {
        int r = IcmpEcho(place, deadlineMs, cancel);
        // The IPv6 socket may be refused where the IPv4 one is allowed: fall back like without ICMP.
        if (!(r == kPingFailed && method == RoundTripMethod::Automatic)) return r;
    }
    if (method == RoundTripMethod::IcmpOnly) return kPingFailed;
    if (port == 0) return kPingFailed;
    return TcpConnectTime(place, port, deadlineMs, cancel);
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
