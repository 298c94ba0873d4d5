// Sockets on Winsock. The program's socket codes are Winsock's own numbers, so errors pass through
// as WSAGetLastError gives them.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>

#include "platform/socket.h"
#include "platform/socket_address.h"
#include "platform/win32/wide.h"
#include "platform/win32/winsock_start.h"

namespace wf {

// Words come only for codes 1 to 9999. The Winsock numbers start at 10000, so 10061 gives an empty
// string, as do 0 and negative codes, while 5 gives the system's own text.
std::string SystemErrorWords(int code) {
    return code > 0 && code < 10000 ? WindowsErrorText(static_cast<unsigned long>(code)) : std::string();
}

namespace {

SOCKET Sock(SocketHandle s) {
    return static_cast<SOCKET>(s);
}

// Read it straight after the call that failed: a later Winsock call, even a closesocket, may
// overwrite the code.
int LastError() {
    return WSAGetLastError();
}

// Takes numeric text only and looks nothing up. On false, len is left unset, so callers must
// return before using it.
bool MakeAddress(const std::string& text, uint16_t port, sockaddr_storage& sa, int& len) {
    NetAddress a;
    // Zeroed first so that the fields not filled below, such as the IPv6 flow label and scope,
    // reach the system as 0.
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
    // This branch leaves a.family as constructed and so relies on a NetAddress starting out as V4;
    // only the IPv6 branch sets it.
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

// AF_UNSPEC when both queries fail. BindSocket then refuses each address, since MakeAddress yields
// only AF_INET or AF_INET6.
int FamilyOfSocket(SocketHandle s) {
    sockaddr_storage sa{};
    int len = sizeof sa;
    if (getsockname(Sock(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        // A socket not yet bound has no name on Windows: ask for its protocol's family instead.
        WSAPROTOCOL_INFOW info{};
        int size = sizeof info;
        if (getsockopt(Sock(s), SOL_SOCKET, SO_PROTOCOL_INFOW, reinterpret_cast<char*>(&info), &size) != 0)
            return AF_UNSPEC;
        return info.iAddressFamily;
    }
    return sa.ss_family;
}


// With this set, connect, accept, send and recv return at once with WSAEWOULDBLOCK instead of
// waiting; the waiting is done in WaitSocket.
bool MakeNonBlocking(SOCKET s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

}  // namespace

// ---- addresses ----

bool SocketEndName(SocketHandle s, bool peer, std::string& address, uint16_t& port) {
    // Cleared before anything can fail, so false always comes with an empty address and port 0.
    address.clear();
    port = 0;
    sockaddr_storage sa{};
    int len = sizeof sa;
    auto* any = reinterpret_cast<sockaddr*>(&sa);
    if (s == kNoSocket || (peer ? getpeername(Sock(s), any, &len) : getsockname(Sock(s), any, &len)) != 0)
        return false;
    address = AddressText(sa, &port);
    // AddressText stores the port before it makes the text, so a port may be there although the
    // text came out empty.
    if (address.empty()) port = 0;
    return !address.empty();
}

// Returns 0 only when at least one list has an address, otherwise a code with both lists empty.
// Each list keeps the resolver's order.
int LookupHost(const std::string& host, std::vector<std::string>& v4, std::vector<std::string>& v6) {
    v4.clear();
    v6.clear();
    StartWinsock();
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* list = nullptr;
    // The wide lookup takes international names as they are.
    const int rc = GetAddrInfoW(Utf8ToWide(host).c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        // Winsock's resolver codes are the program's (11001 host not found, ...) but for these.
        if (rc == EAI_MEMORY) return kWsaEnobufs;
        // Reported like a name without addresses, the same code the end of this method gives when
        // neither list was filled.
        if (rc == EAI_FAMILY) return kWsaNoData;
        return rc;
    }
    for (const ADDRINFOW* a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        sockaddr_storage sa{};
        // Bounded by both sizes, so neither the resolver's entry is read past its end nor sa
        // written past its own.
        std::memcpy(&sa, a->ai_addr, std::min<size_t>(a->ai_addrlen, sizeof sa));
        std::string text = AddressText(sa, nullptr);
        if (!text.empty()) (a->ai_family == AF_INET ? v4 : v6).push_back(text);
    }
    FreeAddrInfoW(list);
    return v4.empty() && v6.empty() ? kWsaNoData : 0;
}

// ---- sockets ----

SocketHandle OpenSocket(SocketFamily family, SocketType type, int& error) {
    StartWinsock();
    if (type == SocketType::IcmpEcho) {
        // Windows has no ICMP socket for a user without privileges (IcmpSendEcho is a call of its
        // own): the caller measures with a TCP round trip instead.
        error = kWsaEacces;
        return kNoSocket;
    }
    const int af = family == SocketFamily::V4 ? AF_INET : AF_INET6;
    const int kind = type == SocketType::Datagram ? SOCK_DGRAM : SOCK_STREAM;
    const int protocol = type == SocketType::Datagram ? IPPROTO_UDP : IPPROTO_TCP;
    SOCKET s = WSASocketW(af, kind, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    // Only WSAEINVAL, the answer to an unknown flag, earns a second try; other failures keep their
    // code for the check below.
    if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
        // Before Windows 7 SP1 the flag is unknown: the handle is kept from children by hand.
        s = WSASocketW(af, kind, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED);
        if (s != INVALID_SOCKET) SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    }
    if (s == INVALID_SOCKET) {
        error = LastError();
        return kNoSocket;
    }
    // A socket that would block is never handed out: it is closed here, after its error code has
    // been saved.
    if (!MakeNonBlocking(s)) {
        error = LastError();
        closesocket(s);
        return kNoSocket;
    }
    error = 0;
    // The caller now owns the handle and gives it back through CloseSocket.
    return static_cast<SocketHandle>(s);
}

// kNoSocket is accepted and ignored. The caller's copy of the handle keeps its value, so it must
// not be closed twice: Windows may have given the number to a new socket.
void CloseSocket(SocketHandle s) {
    if (s != kNoSocket) closesocket(Sock(s));
}

// 0 means connected already. Text that is no numeric address gives kWsaEinval without touching the
// socket.
int ConnectSocket(SocketHandle s, const std::string& address, uint16_t port) {
    sockaddr_storage sa;
    int len;
    if (!MakeAddress(address, port, sa, len)) return kWsaEinval;
    if (::connect(Sock(s), reinterpret_cast<const sockaddr*>(&sa), len) == 0) return 0;
    // A connect under way is WSAEWOULDBLOCK on Windows, the program's code as it stands.
    return LastError();
}

int BindSocket(SocketHandle s, const std::string& address, uint16_t port) {
    const int family = FamilyOfSocket(s);
    std::string text = address;
    if (text.empty()) text = family == AF_INET6 ? "::" : "0.0.0.0";
    sockaddr_storage sa;
    int len;
    if (!MakeAddress(text, port, sa, len) || sa.ss_family != family) return kWsaEafnosupport;
    if (::bind(Sock(s), reinterpret_cast<const sockaddr*>(&sa), len) != 0) return LastError();
    return 0;
}

int ListenSocket(SocketHandle s, int backlog) {
    return ::listen(Sock(s), backlog) == 0 ? 0 : LastError();
}

// With no connection waiting this gives kNoSocket and WSAEWOULDBLOCK. The peer's address is not
// passed on; SocketEndName can ask for it.
SocketHandle AcceptSocket(SocketHandle s, int& error) {
    sockaddr_storage sa;
    int len = sizeof sa;
    const SOCKET accepted = ::accept(Sock(s), reinterpret_cast<sockaddr*>(&sa), &len);
    if (accepted == INVALID_SOCKET) {
        error = LastError();
        return kNoSocket;
    }
    // It takes the listening socket's non-blocking mode; not its inheritance, which we clear.
    SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
    MakeNonBlocking(accepted);
    error = 0;
    return static_cast<SocketHandle>(accepted);
}

std::ptrdiff_t SocketSend(SocketHandle s, const char* data, size_t n, int& error) {
    // Winsock takes an int length, and a larger size_t could turn negative in the cast. Of 3 GiB
    // offered, at most 1073741824 bytes go in one call, so callers must go on from the returned
    // count.
    const int take = static_cast<int>(std::min<size_t>(n, 1 << 30));
    const int r = ::send(Sock(s), data, take, 0);
    if (r < 0) {
        error = LastError();
        return -1;
    }
    error = 0;
    // Nothing taken from a non-empty buffer counts as a broken connection, so a caller looping
    // until all is sent cannot spin on 0. Sending zero bytes still returns 0 without error.
    if (r == 0 && n > 0) {
        error = kWsaEconnaborted;
        return -1;
    }
    return r;
}

std::ptrdiff_t SocketSendTo(SocketHandle s, const char* data, size_t n, const std::string& address,
                            uint16_t port, int& error) {
    sockaddr_storage sa;
    int len;
    if (!MakeAddress(address, port, sa, len)) {
        error = kWsaEinval;
        return -1;
    }
    const int r = ::sendto(Sock(s), data, static_cast<int>(std::min<size_t>(n, 1 << 30)), 0,
                           reinterpret_cast<const sockaddr*>(&sa), len);
    error = r < 0 ? LastError() : 0;
    // Unlike SocketSend, 0 is a plain success here: an empty datagram is a valid one.
    return r < 0 ? -1 : r;
}

// On a stream, 0 with error 0 means the peer has finished sending, if n was not 0; no data yet is
// -1 with WSAEWOULDBLOCK. With peek the bytes stay queued for the next read. A datagram longer
// than n gives -1 with WSAEMSGSIZE.
std::ptrdiff_t SocketRecv(SocketHandle s, char* buf, size_t n, int& error, bool peek) {
    const int r = ::recv(Sock(s), buf, static_cast<int>(std::min<size_t>(n, 1 << 30)), peek ? MSG_PEEK : 0);
    error = r < 0 ? LastError() : 0;
    return r < 0 ? -1 : r;
}

int ShutdownSocket(SocketHandle s, ShutdownHow how) {
    const int h = how == ShutdownHow::Receive ? SD_RECEIVE : how == ShutdownHow::Send ? SD_SEND : SD_BOTH;
    return ::shutdown(Sock(s), h) == 0 ? 0 : LastError();
}

int PendingError(SocketHandle s) {
    int err = 0;
    int len = sizeof err;
    // If the query itself fails, its own code is returned, so 0 always means the socket was asked
    // and had no error.
    if (getsockopt(Sock(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) err = LastError();
    return err;
}

size_t BytesWaiting(SocketHandle s) {
    u_long waiting = 0;
    // A failed query also reads as 0, so 0 alone does not prove that the socket is healthy and
    // idle.
    if (ioctlsocket(Sock(s), FIONREAD, &waiting) != 0) return 0;
    return static_cast<size_t>(waiting);
}

int SetSocketOption(SocketHandle s, SocketOption option, int value) {
    int rc = 0;
    if (option == SocketOption::ReuseAddress) {
        // Windows rebinds a port in TIME_WAIT by itself; its SO_REUSEADDR would instead let another
        // program take a port that is in use.
        return 0;
    }
    if (option == SocketOption::LingerSeconds) {
        // A negative value turns lingering off: -1 gives {0, 0}. 0 gives {1, 0}, where closing
        // drops unsent data and resets the connection; 5 gives {1, 5}, up to five seconds to
        // deliver it. The field is 16 bits wide, so value must not exceed 65535.
        linger l{static_cast<u_short>(value >= 0 ? 1 : 0), static_cast<u_short>(value >= 0 ? value : 0)};
        rc = setsockopt(Sock(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    } else {
        // Keep-alive is the fallback: an option added to the enum without a branch here would
        // switch SO_KEEPALIVE.
        int level = SOL_SOCKET, name = SO_KEEPALIVE;
        if (option == SocketOption::SendBuffer) name = SO_SNDBUF;
        if (option == SocketOption::ReceiveBuffer) name = SO_RCVBUF;
        if (option == SocketOption::NoDelay) {
            level = IPPROTO_TCP;
            name = TCP_NODELAY;
        }
        rc = setsockopt(Sock(s), level, name, reinterpret_cast<const char*>(&value), sizeof value);
    }
    return rc == 0 ? 0 : LastError();
}

// Returns 1 when ready, 0 on timeout and -1 on failure. A timeout of 0 only looks, and a negative
// one waits without limit.
int WaitSocket(SocketHandle s, bool forWrite, int timeoutMs, int& error) {
    WSAPOLLFD p{Sock(s), static_cast<SHORT>(forWrite ? POLLWRNORM : POLLRDNORM), 0};
    const int r = WSAPoll(&p, 1, timeoutMs);
    if (r < 0) {
        error = LastError();
        return -1;
    }
    error = 0;
    // An error or hang-up on the socket also counts as ready, so 1 does not promise data; the next
    // call on the socket tells.
    return r > 0 ? 1 : 0;
}

// ---- the system's network ----

std::vector<std::string> SystemNameServers() {
    std::vector<std::string> servers;
    ULONG size = 0;
    // The first call has no buffer and is meant to fail: ERROR_BUFFER_OVERFLOW is the answer that
    // carries the needed size. If the data outgrows that size before the second call, the list
    // comes back empty.
    if (GetNetworkParams(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) return servers;
    std::vector<unsigned char> buffer(size);
    auto* info = reinterpret_cast<FIXED_INFO*>(buffer.data());
    if (GetNetworkParams(info, &size) != NO_ERROR) return servers;
    // The first entry lies inside FIXED_INFO and the others are linked from it within the same
    // buffer, which must therefore outlive the loop.
    for (const IP_ADDR_STRING* a = &info->DnsServerList; a; a = a->Next) {
        std::string address = a->IpAddress.String;
        // With no server configured, the built-in first entry is an empty string, hence the first
        // test.
        if (address.empty() || IsLoopbackAddress(address) || !IsNumericAddress(address)) continue;
        servers.push_back(address);
    }
    return servers;
}

SocketHandle OpenRouteWatch() {
    // Windows tells of route changes through an overlapped call, not a socket the loop can watch.
    return kNoSocket;
}

bool DrainRouteChanges(SocketHandle) {
    // OpenRouteWatch never gives a socket here, so there is nothing to drain.
    return false;
}

}  // namespace wf
