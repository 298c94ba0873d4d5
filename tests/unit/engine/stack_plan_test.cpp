/*
 * Checks how a connection is planned before it is made: which layers are stacked on TCP, and which
 * host and port each of them is given. A ConnectionAsk holds the target and the route, a
 * SocksProxyConfig the SOCKS settings, and PlanStack turns the two into a ConnectionStack whose
 * fields are compared with tables. FirstHop and NeedsLookup are asked with the ConnectionAsk
 * alone, so the tests set its route.socks themselves where the answer depends on it. No test here
 * opens a socket.
 */
#include "engine/connection/stack_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wf {
namespace {

using L = ConnectionLayer;

// Joins the layers in their order, as in "tcp+socks+tls", so a comparison checks the order as well
// as the presence. Whatever is not one of the three layers named here reads as "tls"; a new layer
// needs its own word.
std::string Names(const std::vector<ConnectionLayer>& layers) {
    std::string out;
    for (ConnectionLayer l : layers) {
        if (!out.empty()) out += "+";
        out += l == L::Tcp ? "tcp" : l == L::Socks ? "socks" : l == L::HttpTunnel ? "tunnel" : "tls";
    }
    return out;
}

// Which layers for which target and proxy, and where each of them goes.
TEST(StackPlan, LayersForEachTargetAndRoute) {
    // Short names to keep the table narrow; the loop turns them into ProxyVia.
    enum Via { Direct, Http, Ftp };
    struct Case {
        const char* what;
        ServiceType service;
        uint16_t port;
        Via via;
        bool tunnel;
        bool socksOn;          // the SOCKS proxy is set and its switches let this protocol through
        // It counts only when the server itself is reached: the row through the FTP proxy sets it
        // and still expects plain "tcp".
        bool tlsFromConnect;   // implicit FTPS
        const char* address;   // what the job's lookup found
        const char* layers;
        // With SOCKS on, this is the SOCKS proxy and its port 1080, whatever comes after it.
        const char* tcpHost;   // where TCP goes
        uint16_t tcpPort;
        // The hop behind the SOCKS proxy: the server on a direct route, otherwise the HTTP or FTP
        // proxy. Empty when there is no SOCKS layer.
        const char* socksHost; // what SOCKS asks for
    } cases[] = {
        {"http direct", ServiceType::Http, 80, Direct, false, false, false, "", "tcp", "files.example", 80, ""},
        {"http direct, looked up", ServiceType::Http, 80, Direct, false, false, false, "192.0.2.5", "tcp",
         "192.0.2.5", 80, ""},
        {"https direct", ServiceType::Https, 443, Direct, false, false, false, "192.0.2.5", "tcp+tls", "192.0.2.5",
         443, ""},
        {"https through SOCKS", ServiceType::Https, 443, Direct, false, true, false, "", "tcp+socks+tls",
         "socks.example", 1080, "files.example"},
        {"http through the proxy", ServiceType::Http, 80, Http, false, false, false, "", "tcp", "proxy.example",
         3128, ""},
        {"https through the proxy's tunnel", ServiceType::Https, 443, Http, true, false, false, "",
         "tcp+tunnel+tls", "proxy.example", 3128, ""},
        {"https tunnel, proxy through SOCKS", ServiceType::Https, 443, Http, true, true, false, "",
         "tcp+socks+tunnel+tls", "socks.example", 1080, "proxy.example"},
        {"ftp direct", ServiceType::Ftp, 21, Direct, false, false, false, "", "tcp", "files.example", 21, ""},
        {"ftps implicit", ServiceType::Ftp, 990, Direct, false, false, true, "", "tcp+tls", "files.example", 990,
         ""},
        {"ftp through the FTP proxy (it logs in there)", ServiceType::Ftp, 21, Ftp, false, false, true, "", "tcp",
         "proxy.example", 3128, ""},
        {"ftp through the FTP proxy and SOCKS", ServiceType::Ftp, 21, Ftp, false, true, false, "", "tcp+socks",
         "socks.example", 1080, "proxy.example"},
    };
    // The longest row shows the chain: TCP goes to socks.example:1080, SOCKS asks for
    // proxy.example, the tunnel asks for files.example:443, and TLS is then made out to
    // files.example.
    for (const Case& c : cases) {
        ConnectionAsk ask;
        ask.service = c.service;
        ask.host = "files.example";
        ask.port = c.port;
        ask.address = c.address;
        ask.tlsFromConnect = c.tlsFromConnect;
        ask.route.via = c.via == Direct ? ProxyVia::Direct : c.via == Http ? ProxyVia::HttpProxy : ProxyVia::FtpProxy;
        ask.route.tunnel = c.tunnel;
        // Set together with socks.useProxy below: FirstHop sees only the ask, while PlanStack is
        // also handed the configuration, and the two must agree.
        ask.route.socks = c.socksOn;
        if (c.via != Direct) ask.route.proxy = {"proxy.example", 3128};
        SocksProxyConfig socks;
        socks.useProxy = c.socksOn;
        socks.server = "socks.example";
        socks.port = 1080;
        const ConnectionStack plan = PlanStack(ask, socks);
        EXPECT_EQ(Names(plan.layers), c.layers) << c.what;
        EXPECT_EQ(plan.tcpHost, c.tcpHost) << c.what;
        EXPECT_EQ(plan.tcpPort, c.tcpPort) << c.what;
        EXPECT_EQ(plan.socksHost, c.socksHost) << c.what;
        EXPECT_FALSE(plan.badProxy) << c.what;
        // The secure channel is always the server's, whatever is in between.
        if (plan.Has(L::Tls)) {
            EXPECT_EQ(plan.tlsName, "files.example") << c.what;
            EXPECT_EQ(plan.tlsPort, c.port) << c.what;
            // Through a tunnel, TLS has to wait until the HTTP proxy has answered. SOCKS makes no
            // such difference: "https through SOCKS" still expects true.
            EXPECT_EQ(plan.TlsAtConnect(), !c.tunnel) << c.what;
        }
        // So is the tunnel's end: the proxy is asked for the server by its name.
        if (plan.Has(L::HttpTunnel)) {
            EXPECT_EQ(plan.tunnelHost, "files.example") << c.what;
            EXPECT_EQ(plan.tunnelPort, c.port) << c.what;
        }
        // Empty with SOCKS, even if there is another proxy behind it. Otherwise it is the HTTP or
        // FTP proxy, then the address looked up, and the server's name only when there is none.
        EXPECT_EQ(FirstHop(ask), c.socksOn ? "" : c.via != Direct ? "proxy.example"
                                                   : *c.address ? c.address : "files.example")
            << c.what;
    }
}

// The SOCKS switches are per protocol, and the connection to the HTTP proxy counts as HTTP even for
// an ftp URL; the skip list is matched against the first hop.
TEST(StackPlan, SocksSwitchesAndSkipList) {
    struct Case {
        ServiceType service;
        // Makes the HTTP proxy the first hop, so that forHttp decides for an ftp URL and the skip
        // list no longer meets files.example.
        bool viaHttpProxy;
        bool forHttp, forFtp;
        const char* skip;
        bool socks;
    } cases[] = {
        {ServiceType::Http, false, true, false, "", true},
        {ServiceType::Http, false, false, true, "", false},
        {ServiceType::Ftp, false, false, true, "", true},
        {ServiceType::Ftp, true, false, true, "", false},  // spoken to the HTTP proxy
        {ServiceType::Ftp, true, true, false, "", true},
        {ServiceType::Https, false, false, false, "", true},  // https is neither
        {ServiceType::Https, false, true, true, "files.example", false},
        {ServiceType::Https, true, true, true, "files.example", true},  // the hop is the proxy
    };
    // route.socks is not touched here, so the differences between rows come from the switches and
    // the skip list in SocksProxyConfig.
    for (const Case& c : cases) {
        ConnectionAsk ask;
        ask.service = c.service;
        ask.host = "files.example";
        // No expectation below looks at the port.
        ask.port = 1;
        if (c.viaHttpProxy) {
            ask.route.via = ProxyVia::HttpProxy;
            ask.route.proxy = {"proxy.example", 8080};
        }
        SocksProxyConfig socks;
        socks.useProxy = true;
        socks.server = "socks.example";
        socks.forHttp = c.forHttp;
        socks.forFtp = c.forFtp;
        socks.skipServers = c.skip;
        EXPECT_EQ(PlanStack(ask, socks).Has(L::Socks), c.socks)
            << static_cast<int>(c.service) << " " << c.viaHttpProxy << c.forHttp << c.forFtp << c.skip;
    }
    // Relies on useProxy being off by default; a server name alone must not add the layer.
    SocksProxyConfig off;
    off.server = "socks.example";  // set, but UseProxy is off
    EXPECT_EQ(Names(PlanPlainStack("192.0.2.9", 2121, ServiceType::Ftp, off).layers), "tcp");
}

// A proxy that cannot be used must not turn into a direct connection: the plan is marked badProxy
// and has no layers at all, so not even TCP is left to open.
TEST(StackPlan, AProxyWithoutAUsableAddressConnectsNothing) {
    for (ProxyVia via : {ProxyVia::HttpProxy, ProxyVia::FtpProxy}) {
        ConnectionAsk ask;
        ask.service = ServiceType::Http;
        ask.host = "files.example";
        ask.route.via = via;
        ask.route.badAddress = true;
        EXPECT_TRUE(PlanStack(ask, {}).badProxy);
        EXPECT_TRUE(PlanStack(ask, {}).layers.empty());
        // route.proxy was never filled in, so its host is still empty, and that alone has to be
        // enough for badProxy.
        ask.route.badAddress = false;  // an empty host is no better
        EXPECT_TRUE(PlanStack(ask, {}).badProxy);
    }
}

// Addresses, IPv4 or IPv6, need no lookup, and an empty host has nothing to look up. Through any
// proxy the server's name is not looked up here; with SOCKS, for one, it is handed on as
// socksHost.
TEST(StackPlan, OnlyADirectConnectionToANameIsLookedUp) {
    struct Case {
        const char* host;
        ProxyVia via;
        bool socks;
        bool lookup;
    } cases[] = {
        {"files.example", ProxyVia::Direct, false, true},  {"192.0.2.1", ProxyVia::Direct, false, false},
        {"2001:db8::1", ProxyVia::Direct, false, false},   {"files.example", ProxyVia::HttpProxy, false, false},
        {"files.example", ProxyVia::FtpProxy, false, false}, {"files.example", ProxyVia::Direct, true, false},
        {"", ProxyVia::Direct, false, false},
    };
    for (const Case& c : cases) {
        ConnectionAsk ask;
        ask.host = c.host;
        ask.route.via = c.via;
        // The SOCKS row differs from the first one only in this flag, and it turns the answer from
        // true to false.
        ask.route.socks = c.socks;
        EXPECT_EQ(NeedsLookup(ask), c.lookup) << c.host << " " << static_cast<int>(c.via) << c.socks;
    }
}

}  // namespace
}  // namespace wf
