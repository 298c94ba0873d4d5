// Sockets without the system's types: a handle, addresses as numeric text and a port, and errors
// as the program's socket codes (the classic Winsock numbers, so texts, logs and the job's
// decisions read the same on every system). Every socket is made non-blocking and is not inherited
// by programs we start. The event loop watches a SocketHandle like any other handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wf {

using SocketHandle = std::intptr_t;
constexpr SocketHandle kNoSocket = -1;

enum SocketError : int {
    kSockOk = 0,
    kWsaEintr = 10004,
    kWsaEbadf = 10009,
    kWsaEacces = 10013,
    kWsaEfault = 10014,
    kWsaEinval = 10022,
    kWsaEmfile = 10024,
    kWsaEwouldblock = 10035,
    kWsaEinprogress = 10036,
    kWsaEalready = 10037,
    kWsaEnotsock = 10038,
    kWsaEafnosupport = 10047,
    kWsaEaddrinuse = 10048,
    kWsaEnetunreach = 10051,
    kWsaEconnaborted = 10053,
    kWsaEconnreset = 10054,
    kWsaEnobufs = 10055,
    kWsaEisconn = 10056,
    kWsaEnotconn = 10057,
    kWsaEshutdown = 10058,
    kWsaEtimedout = 10060,
    kWsaEconnrefused = 10061,
    kWsaHostNotFound = 11001,
    kWsaTryAgain = 11002,
    kWsaNoRecovery = 11003,
    kWsaNoData = 11004,
    // Our own, for what the classic numbers have no word for.
    kErrTlsVerify = 12001,     // the server's certificate or name did not pass the check
    kErrTlsHandshake = 12002,  // the secure channel could not be set up
    kErrSocksRefused = 12003,  // the SOCKS proxy refused or did not answer the handshake
};

// The system's own words for a code below 10000 that has no program code of its own (a system
// error passed on as it is); "" when the system has none.
std::string SystemErrorWords(int code);

enum class SocketFamily { V4, V6 };
enum class SocketType {
    Stream,
    Datagram,
    // An ICMP echo socket that needs no privilege (ICMPv6 for V6): the system fills in the
    // identifier and hands back only the replies to this socket. Refused where not allowed.
    IcmpEcho,
};

// ---- addresses ----

// True for a numeric IPv4 or IPv6 address text ("10.1.2.3", "2001:db8::1"; no brackets).
bool IsNumericAddress(const std::string& text);
bool IsIpv4Address(const std::string& text);
// The family of a numeric address; false for anything else.
bool AddressFamilyOf(const std::string& text, SocketFamily& family);
// True for 127.0.0.0/8 and ::1.
bool IsLoopbackAddress(const std::string& text);
// A numeric IPv4 address in network byte order; false for anything else.
bool Ipv4ToNet(const std::string& text, uint32_t& addressNet);
// "a.b.c.d" of an address in network byte order.
std::string Ipv4FromNet(uint32_t addressNet);

// The system's lookup of a host name: its addresses as numeric text, each family in the system's
// order. Blocking. Returns 0 or the program's code (11001 host not found, ...).
int LookupHost(const std::string& host, std::vector<std::string>& v4, std::vector<std::string>& v6);

// ---- sockets ----

// A new socket; kNoSocket with error set when the system refused one.
SocketHandle OpenSocket(SocketFamily family, SocketType type, int& error);
void CloseSocket(SocketHandle s);

// Starts connecting to a numeric address (of the socket's family). 0 when connected at once,
// kWsaEwouldblock when under way (a write readiness tells the end; PendingError the outcome), else
// the error. A datagram socket only takes the address (nothing is sent).
int ConnectSocket(SocketHandle s, const std::string& address, uint16_t port);
// Binds to a numeric address ("" = any of the socket's family) and port (0 = any).
int BindSocket(SocketHandle s, const std::string& address, uint16_t port);
int ListenSocket(SocketHandle s, int backlog);
// A waiting connection as a new socket; kNoSocket with error (kWsaEwouldblock: none waiting).
SocketHandle AcceptSocket(SocketHandle s, int& error);

// One send: the bytes taken (> 0), or -1 with error (kWsaEwouldblock when none could go now). A
// peer that is gone is an error, never a signal.
std::ptrdiff_t SocketSend(SocketHandle s, const char* data, size_t n, int& error);
// A datagram to a numeric address and port.
std::ptrdiff_t SocketSendTo(SocketHandle s, const char* data, size_t n, const std::string& address,
                            uint16_t port, int& error);
// One receive: the bytes read (> 0), 0 at the peer's end of stream, or -1 with error
// (kWsaEwouldblock when nothing waits). peek leaves the bytes waiting.
std::ptrdiff_t SocketRecv(SocketHandle s, char* buf, size_t n, int& error, bool peek = false);
enum class ShutdownHow { Receive, Send, Both };
int ShutdownSocket(SocketHandle s, ShutdownHow how);

// The error the socket holds (the outcome of a connect under way), as a program code; 0 for none.
int PendingError(SocketHandle s);
// Bytes the system holds that a receive would return now.
size_t BytesWaiting(SocketHandle s);
// The numeric address and port of the socket's own end and of its peer's; false (and "" / 0)
// when there is none.
bool LocalName(SocketHandle s, std::string& address, uint16_t& port);
bool PeerName(SocketHandle s, std::string& address, uint16_t& port);

enum class SocketOption {
    ReuseAddress,
    KeepAlive,
    NoDelay,        // TCP_NODELAY
    LingerSeconds,  // < 0: no linger (close returns at once, the system sends what is left)
    SendBuffer,     // bytes
    ReceiveBuffer,  // bytes
};
int SetSocketOption(SocketHandle s, SocketOption option, int value);

// Waits up to timeoutMs for the socket to be readable (or writable when forWrite): 1 ready (an
// error or hang-up counts), 0 time up, -1 with error.
int WaitSocket(SocketHandle s, bool forWrite, int timeoutMs, int& error);

// ---- the system's network ----

// The name servers the system asks, numeric, loopback ones left out (a local cache says nothing
// about the network behind it).
std::vector<std::string> SystemNameServers();

// A handle that turns readable when the system's routes, addresses or links change; kNoSocket
// where the system does not tell. DrainRouteChanges reads what came: true when anything did.
SocketHandle OpenRouteWatch();
bool DrainRouteChanges(SocketHandle watch);

}  // namespace wf
