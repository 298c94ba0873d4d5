// Which layers a connection is made of, decided once when it is opened: TCP to the first hop, then
// SOCKS when the settings send that hop through it, then an HTTP CONNECT tunnel when an https URL
// goes through the HTTP proxy, then TLS. A pure function of the target, the route the proxy
// settings chose and the SOCKS settings, so it is tested as a table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/proxy_settings.h"
#include "engine/socks.h"
#include "util/url.h"

namespace wf {

enum class ConnectionLayer {
    Tcp,
    Socks,       // the SOCKS proxy connects us to socksHost:socksPort
    HttpTunnel,  // CONNECT through the HTTP proxy to tunnelHost:tunnelPort, with the client's proxy login
    Tls,         // the secure channel to the server, over everything below it
};

// The proxy login a CONNECT carries, as the HTTP client gives it: the Proxy-Authorization value
// ("" for none), and whether it is a round of a handshake (NTLM, Digest) that needs the connection
// kept open for the next one.
struct TunnelLogin {
    std::string authorization;
    bool handshake = false;
};

// What a connection is for.
struct ConnectionAsk {
    ServiceType service = ServiceType::Unknown;
    std::string host;  // the server
    uint16_t port = 0;
    // The server's address when a lookup found it, else "" (the name is resolved when connecting).
    std::string address;
    ProxyRoute route;
    // The client speaks TLS from the first byte (FTP over implicit TLS).
    bool tlsFromConnect = false;
};

struct ConnectionStack {
    std::vector<ConnectionLayer> layers;  // from the bottom up
    // Where the TCP connection goes: the SOCKS server, else the HTTP or FTP proxy, else the server
    // (its address when known). A name here is resolved when connecting.
    std::string tcpHost;
    uint16_t tcpPort = 0;
    // What the SOCKS proxy is asked to connect to (with a Socks layer).
    std::string socksHost;
    uint16_t socksPort = 0;
    SocksProxyConfig socks;
    // What the HTTP proxy is asked to tunnel to (with an HttpTunnel layer), and the login its first
    // CONNECT carries (filled by the HTTP client before the connection opens).
    std::string tunnelHost;
    uint16_t tunnelPort = 0;
    TunnelLogin tunnelLogin;
    // The server TLS is spoken with: its name (SNI, the certificate's check) and port (the place
    // its sessions are kept for).
    std::string tlsName;
    uint16_t tlsPort = 0;
    // Through an HTTP or FTP proxy (the FTP client logs in through the latter).
    bool viaProxy = false;
    // Through an HTTP or FTP proxy whose address cannot be used: nothing is connected.
    bool badProxy = false;

    bool Has(ConnectionLayer layer) const;
    // TLS starts as soon as the layers below are up (no tunnel to wait for).
    bool TlsAtConnect() const;
};

ConnectionStack PlanStack(const ConnectionAsk& ask, const SocksProxyConfig& socks);

// A plain connection to host:port for protocol (an FTP data connection): TCP, and SOCKS when the
// settings say so.
ConnectionStack PlanPlainStack(const std::string& host, uint16_t port, ServiceType protocol,
                                   const SocksProxyConfig& socks);

// Whether the connection needs the server's address looked up first: only when it goes straight
// to a server named by a name (a proxy resolves the server's name itself, SOCKS asks by address
// when it connects).
bool NeedsLookup(const ConnectionAsk& ask);

// Where the next connection goes first, for the network check: the proxy, the server's address,
// or its name; "" for the SOCKS server (its name is in the settings: asked as a name).
std::string FirstHop(const ConnectionAsk& ask);

}  // namespace wf
