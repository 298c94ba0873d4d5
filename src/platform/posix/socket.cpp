/*
 * Wraps Linux sockets, host lookup and route-change notices behind handles, address texts and the
 * program's own error codes. Sockets opened or accepted here are non-blocking, so a call that
 * cannot finish reports a would-block code; the caller waits with WaitSocket and tries again.
 * Texts become sockaddr structures in MakeAddress and come back through AddressText, while errno
 * passes through SocketErrorFromErrno and resolver results through SocketErrorFromResolver. The
 * functions share no state of their own, but errno has to be read before another system call can
 * change it.
 */
#include "platform/socket.h"
#include "platform/socket_address.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/posix/socket_errno.h"

namespace wf {

// Several errno values may share one code: EACCES and EPERM both give 10013, EPIPE and
// ECONNABORTED both 10053. The way back to errno is therefore ambiguous, so keep the errno itself
// where its wording is needed.
int SocketErrorFromErrno(int err) {
    static const std::map<int, int> kMap = {
        {EINTR, 10004},           {EBADF, 10009},           {EACCES, 10013},        {EPERM, 10013},
        {EFAULT, 10014},          {EINVAL, 10022},          {EMFILE, 10024},        {ENFILE, 10024},
        {EAGAIN, 10035},          {EINPROGRESS, 10036},     {EALREADY, 10037},      {ENOTSOCK, 10038},
        {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},    {ENOPROTOOPT, 10042},
        {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},    {EPFNOSUPPORT, 10046},
        {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},      {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},
        {ENETUNREACH, 10051},     {ENETRESET, 10052},       {ECONNABORTED, 10053},  {EPIPE, 10053},
        {ECONNRESET, 10054},      {ENOBUFS, 10055},         {ENOMEM, 10055},        {EISCONN, 10056},
        {ENOTCONN, 10057},        {ESHUTDOWN, 10058},       {ETOOMANYREFS, 10059},  {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061},    {ELOOP, 10062},           {ENAMETOOLONG, 10063},  {EHOSTDOWN, 10064},
        {EHOSTUNREACH, 10065},    {ENOTEMPTY, 10066},       {EUSERS, 10068},        {EDQUOT, 10069},
        {ESTALE, 10070},          {EREMOTE, 10071},
    };
    if (err == 0) return 0;
    // On Linux EWOULDBLOCK equals EAGAIN, so the table would answer the same; the separate test
    // also covers systems where they differ.
    if (err == EWOULDBLOCK) return 10035;
    auto it = kMap.find(err);
    return it == kMap.end() ? err : it->second;
}

// savedErrno counts only for EAI_SYSTEM, the one result that says the cause is in errno.
int SocketErrorFromResolver(int gaiResult, int savedErrno) {
    switch (gaiResult) {
        case 0:
            return 0;
        case EAI_NONAME:
            return kWsaHostNotFound;
        case EAI_AGAIN:
            return kWsaTryAgain;
        case EAI_FAIL:
            return kWsaNoRecovery;
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
#endif
        case EAI_FAMILY:
            return kWsaNoData;
        case EAI_MEMORY:
            return kWsaEnobufs;
        case EAI_SYSTEM:
            // With errno 0 the translation would give 0, which callers take for success, so a
            // general failure is returned instead.
            return savedErrno ? SocketErrorFromErrno(savedErrno) : kWsaNoRecovery;
        default:
            return kWsaNoRecovery;
    }
}

// Takes an errno value, not a translated code: ECONNREFUSED gives its description, 10061 gives "".
// strerrordesc_np returns null for a number it does not know, and a std::string must not be built
// from null.
std::string SystemErrorWords(int code) {
    const char* words = code > 0 && code < 10000 ? strerrordesc_np(code) : nullptr;
    return words ? words : "";
}

namespace {

int Fd(SocketHandle s) {
    return static_cast<int>(s);
}

// Call it directly after the failed system call; anything in between may overwrite errno.
int LastError() {
    return SocketErrorFromErrno(errno);
}

// One call again while a signal interrupts it: its count, or -1 with the program's code.
template <typename Call>
std::ptrdiff_t Retried(Call call, int& error) {
    // Only EINTR loops. A socket that is not ready leaves at once with -1 and 10035, and a result
    // of 0 counts as success here, so callers decide what an empty transfer means.
    for (;;) {
        const ssize_t r = call();
        if (r >= 0) {
            error = 0;
            return r;
        }
        if (errno == EINTR) continue;
        error = LastError();
        return -1;
    }
}

// port is in host order and htons turns it round: 443 (0x01BB) is stored as the bytes 01 BB. The
// address bytes are copied as they are. len is set only on success.
bool MakeAddress(const std::string& text, uint16_t port, sockaddr_storage& sa, socklen_t& len) {
    NetAddress a;
    // Clearing the whole structure leaves the IPv6 flow label and scope id at 0, and the family
    // unspecified when the text does not parse.
    std::memset(&sa, 0, sizeof sa);
    if (!ParseNetAddress(text, a)) return false;
    if (a.family == SocketFamily::V4) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&sa);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        std::memcpy(&v4->sin_addr, a.bytes, 4);
        len = sizeof(sockaddr_in);
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&sa);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        std::memcpy(&v6->sin6_addr, a.bytes, 16);
        len = sizeof(sockaddr_in6);
    }
    return true;
}

// "" for a family that is neither.
std::string AddressText(const sockaddr_storage& sa, uint16_t* port) {
    NetAddress a;
    if (sa.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&sa);
        std::memcpy(a.bytes, &v4->sin_addr, 4);
        if (port) *port = ntohs(v4->sin_port);
    } else if (sa.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&sa);
        a.family = SocketFamily::V6;
        std::memcpy(a.bytes, &v6->sin6_addr, 16);
        if (port) *port = ntohs(v6->sin6_port);
    } else {
        return "";
    }
    return NetAddressText(a);
}

// Works on a socket that is not bound yet: Linux reports its family even then. AF_UNSPEC stands
// for a failed call.
int FamilyOfSocket(SocketHandle s) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (getsockname(Fd(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return AF_UNSPEC;
    return sa.ss_family;
}


}  // namespace

// ---- addresses ----

bool SocketEndName(SocketHandle s, bool peer, std::string& address, uint16_t& port) {
    // Both results are cleared first, so a false return never leaves an earlier address or port
    // behind.
    address.clear();
    port = 0;
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    auto* any = reinterpret_cast<sockaddr*>(&sa);
    if (s == kNoSocket || (peer ? getpeername(Fd(s), any, &len) : getsockname(Fd(s), any, &len)) != 0)
        return false;
    address = AddressText(sa, &port);
    if (address.empty()) port = 0;
    return !address.empty();
}

// Blocks the calling thread until the resolver answers. The addresses keep the resolver's order
// within each family.
int LookupHost(const std::string& host, std::vector<std::string>& v4, std::vector<std::string>& v6) {
    v4.clear();
    v6.clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo lists the same address once for each type, which would
    // put duplicates in the results.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) return SocketErrorFromResolver(rc, errno);
    for (const addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        sockaddr_storage sa{};
        std::memcpy(&sa, a->ai_addr, std::min<size_t>(a->ai_addrlen, sizeof sa));
        std::string text = AddressText(sa, nullptr);
        if (!text.empty()) (a->ai_family == AF_INET ? v4 : v6).push_back(text);
    }
    freeaddrinfo(list);
    // A lookup that succeeds but yields no IPv4 or IPv6 address is still reported as an error, so
    // 0 means at least one address.
    return v4.empty() && v6.empty() ? kWsaNoData : 0;
}

// ---- sockets ----

SocketHandle OpenSocket(SocketFamily family, SocketType type, int& error) {
    const int af = family == SocketFamily::V4 ? AF_INET : AF_INET6;
    int kind = SOCK_STREAM, protocol = 0;
    if (type == SocketType::Datagram) kind = SOCK_DGRAM;
    // A datagram socket with an ICMP protocol is Linux's ping socket: it sends echo requests
    // without the privilege a raw socket needs, though the system's group setting may still refuse
    // it.
    if (type == SocketType::IcmpEcho) {
        kind = SOCK_DGRAM;
        protocol = family == SocketFamily::V4 ? static_cast<int>(IPPROTO_ICMP) : static_cast<int>(IPPROTO_ICMPV6);
    }
    // Both flags are set as the socket is made, so no child process started by another thread can
    // inherit it in between.
    const int fd = ::socket(af, kind | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        error = LastError();
        return kNoSocket;
    }
    error = 0;
    return fd;
}

void CloseSocket(SocketHandle s) {
    if (s != kNoSocket) ::close(Fd(s));
}

// Usually returns before the connection is up. After the would-block code, wait until the socket
// is writable, then ask PendingError whether the connection was made.
int ConnectSocket(SocketHandle s, const std::string& address, uint16_t port) {
    sockaddr_storage sa;
    socklen_t len;
    if (!MakeAddress(address, port, sa, len)) return kWsaEinval;
    if (::connect(Fd(s), reinterpret_cast<const sockaddr*>(&sa), len) == 0) return 0;
    // LastError would turn EINPROGRESS into 10036; callers get the same would-block code as for
    // other unfinished calls.
    if (errno == EINPROGRESS) return kWsaEwouldblock;
    return LastError();
}

int BindSocket(SocketHandle s, const std::string& address, uint16_t port) {
    const int family = FamilyOfSocket(s);
    std::string text = address;
    if (text.empty()) text = family == AF_INET6 ? "::" : "0.0.0.0";
    sockaddr_storage sa;
    socklen_t len;
    if (!MakeAddress(text, port, sa, len) || sa.ss_family != family) return kWsaEafnosupport;
    if (::bind(Fd(s), reinterpret_cast<const sockaddr*>(&sa), len) != 0) return LastError();
    return 0;
}

int ListenSocket(SocketHandle s, int backlog) {
    return ::listen(Fd(s), backlog) == 0 ? 0 : LastError();
}

SocketHandle AcceptSocket(SocketHandle s, int& error) {
    sockaddr_storage sa;
    socklen_t len = sizeof sa;
    // On Linux an accepted socket does not inherit these flags from the listener, so they are
    // asked for again. The peer's address is dropped here; SocketEndName can fetch it later.
    const int fd = accept4(Fd(s), reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        error = LastError();
        return kNoSocket;
    }
    error = 0;
    return fd;
}

std::ptrdiff_t SocketSend(SocketHandle s, const char* data, size_t n, int& error) {
    // MSG_NOSIGNAL makes a closed connection fail with EPIPE, seen by the caller as 10053, rather
    // than raise SIGPIPE and end the process. Fewer than n bytes may be taken; the caller sends
    // the rest.
    const std::ptrdiff_t r = Retried([&] { return ::send(Fd(s), data, n, MSG_NOSIGNAL); }, error);
    // A stream that takes nothing of a non-empty send has gone.
    if (r == 0 && n > 0) {
        error = kWsaEconnaborted;
        return -1;
    }
    return r;
}

std::ptrdiff_t SocketSendTo(SocketHandle s, const char* data, size_t n, const std::string& address,
                            uint16_t port, int& error) {
    sockaddr_storage sa;
    socklen_t len;
    if (!MakeAddress(address, port, sa, len)) {
        error = kWsaEinval;
        return -1;
    }
    return Retried([&] { return ::sendto(Fd(s), data, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), len); },
                   error);
}

// A return of 0 with error 0 is the end of a stream, or an empty datagram. With peek the bytes
// stay queued and the next call returns them again.
std::ptrdiff_t SocketRecv(SocketHandle s, char* buf, size_t n, int& error, bool peek) {
    return Retried([&] { return ::recv(Fd(s), buf, n, peek ? MSG_PEEK : 0); }, error);
}

// Ends traffic in the chosen direction but keeps the descriptor; CloseSocket is still needed.
int ShutdownSocket(SocketHandle s, ShutdownHow how) {
    const int h = how == ShutdownHow::Receive ? SHUT_RD : how == ShutdownHow::Send ? SHUT_WR : SHUT_RDWR;
    return ::shutdown(Fd(s), h) == 0 ? 0 : LastError();
}

// Reading SO_ERROR also clears it, so a second call normally returns 0: keep the first answer.
int PendingError(SocketHandle s) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(Fd(s), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    return SocketErrorFromErrno(err);
}

// A failed query also gives 0, so 0 does not prove that the socket is healthy or still open.
size_t BytesWaiting(SocketHandle s) {
    int waiting = 0;
    if (ioctl(Fd(s), FIONREAD, &waiting) != 0 || waiting < 0) return 0;
    return static_cast<size_t>(waiting);
}

int SetSocketOption(SocketHandle s, SocketOption option, int value) {
    int rc = 0;
    if (option == SocketOption::LingerSeconds) {
        // A negative value turns lingering off. 0 turns it on with no time, so closing drops
        // unsent data and resets a TCP connection; 5 allows up to five seconds.
        linger l{value >= 0 ? 1 : 0, value >= 0 ? value : 0};
        rc = setsockopt(Fd(s), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    } else {
        // Address reuse is the starting choice: an option without a test below ends up as
        // SO_REUSEADDR, so a new one needs its own line.
        int level = SOL_SOCKET, name = SO_REUSEADDR;
        if (option == SocketOption::KeepAlive) name = SO_KEEPALIVE;
        if (option == SocketOption::SendBuffer) name = SO_SNDBUF;
        if (option == SocketOption::ReceiveBuffer) name = SO_RCVBUF;
        if (option == SocketOption::NoDelay) {
            level = IPPROTO_TCP;
            name = TCP_NODELAY;
        }
        rc = setsockopt(Fd(s), level, name, &value, sizeof value);
    }
    return rc == 0 ? 0 : LastError();
}

// Returns 1 when ready, 0 on timeout and -1 on failure; a negative timeoutMs waits without limit.
// A signal also gives 0, possibly early, so callers with a deadline must check the clock.
int WaitSocket(SocketHandle s, bool forWrite, int timeoutMs, int& error) {
    pollfd p{Fd(s), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    const int r = ::poll(&p, 1, timeoutMs);
    if (r < 0) {
        error = errno == EINTR ? 0 : LastError();
        return error ? -1 : 0;
    }
    error = 0;
    // poll also reports errors and hang-ups, so 1 means only that the next call will not block,
    // not that it will succeed.
    return r > 0 ? 1 : 0;
}

// ---- the system's network ----

std::vector<std::string> SystemNameServers() {
    std::vector<std::string> servers;
    std::ifstream in("/etc/resolv.conf");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key, address;
        if (!(words >> key >> address) || key != "nameserver") continue;
        // The zone is cut before the checks: "fe80::1%eth0" is tested and returned as "fe80::1".
        if (const size_t zone = address.find('%'); zone != std::string::npos) address.erase(zone);
        if (IsLoopbackAddress(address) || !IsNumericAddress(address)) continue;
        servers.push_back(address);
    }
    return servers;
}

// The caller waits for this handle to become readable, empties it with DrainRouteChanges and
// closes it with CloseSocket.
SocketHandle OpenRouteWatch() {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return kNoSocket;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Link, address and route changes for IPv4 and IPv6 are subscribed to. nl_pid stays 0, so the
    // kernel picks a free port id and several watches can coexist.
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return kNoSocket;
    }
    return fd;
}

// The messages are thrown away unread, so a cut-off one does no harm; only their arrival counts. A
// burst of notices gives a single true.
bool DrainRouteChanges(SocketHandle watch) {
    char buffer[8192];
    bool changed = false;
    while (::recv(Fd(watch), buffer, sizeof buffer, MSG_DONTWAIT) > 0) changed = true;
    return changed;
}

}  // namespace wf
