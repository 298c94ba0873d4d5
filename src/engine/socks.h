// SOCKS 4 and SOCKS 5 (no authentication or user name and password): the settings that decide
// whether a connection goes through the proxy, and the handshake as a byte-level state machine.
// The socket does the input and output: it sends what the machine hands it, waits for Want()
// bytes (or until the step's time runs out) and feeds what arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/url.h"

namespace wf {

struct SocksProxyConfig {
    bool useProxy = false;    // UseProxy
    std::string server;       // ProxySOCKS
    uint16_t port = 1080;     // ProxySOCKSPort; empty or 0 means 1080
    int version = 4;          // ProxySOCKSType: 0 gives 4, anything else 5
    std::string user;         // ProxySOCKSUser, only when ProxySOCKSLogin is on
    std::string password;     // ProxySOCKSPass unscrambled, only when ProxySOCKSLogin is on
    bool forFtp = true;       // ProxySOCKSFtp
    bool forHttp = true;      // ProxySOCKSHttp
    std::string skipServers;  // ProxySkipServers
};

// The user's settings, read now (a change counts from the next connection).
SocksProxyConfig ReadSocksProxyConfig();

// True when a connection to host for protocol goes through the SOCKS proxy. HTTPS counts as
// neither FTP nor HTTP, so only the master switch, the server and the skip list decide for it.
bool GoesThroughSocks(const SocksProxyConfig& settings, const std::string& host, ServiceType protocol);

class CSocksHandshake {
  public:
    enum class Step {
        Socks4Reply,
        GreetingReply,
        AuthReply,
        RequestReply,
        BoundLength,   // SOCKS 5 reply with a domain name: its length byte
        BoundAddress,  // the rest of the bound address and port
        Done,
        Failed,
    };

    // addressNet: the target's IPv4 address in network byte order.
    CSocksHandshake(const SocksProxyConfig& settings, uint32_t addressNet, uint16_t port);

    // The first message (SOCKS 4 request or SOCKS 5 greeting).
    std::string Begin();
    // How many bytes the current step waits for.
    size_t Want() const { return m_want; }
    // The bytes that arrived for the current step: Want() of them, or fewer when the wait ran
    // out. Returns what to send next (often nothing); Current() tells where that left us.
    std::string Feed(std::string_view got);
    Step Current() const { return m_step; }

  private:
    std::string Request() const;
    std::string Fail();

    SocksProxyConfig m_settings;
    uint32_t m_address;
    uint16_t m_port;
    Step m_step = Step::Failed;
    size_t m_want = 0;
};

}  // namespace wf
