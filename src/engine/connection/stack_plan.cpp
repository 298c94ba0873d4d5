#include "engine/connection/stack_plan.h"

#include <algorithm>

#include "platform/socket.h"

namespace wf {

bool ConnectionStack::Has(ConnectionLayer layer) const {
    return std::find(layers.begin(), layers.end(), layer) != layers.end();
}

bool ConnectionStack::TlsAtConnect() const {
    return Has(ConnectionLayer::Tls) && !Has(ConnectionLayer::HttpTunnel);
}

namespace {

bool ViaProxy(const ProxyRoute& route) {
    return route.via == ProxyVia::HttpProxy || route.via == ProxyVia::FtpProxy;
}

void AddTcpAndSocks(ConnectionStack& plan, const std::string& host, uint16_t port, ServiceType protocol,
                    const SocksProxyConfig& socks) {
    plan.layers.push_back(ConnectionLayer::Tcp);
    plan.tcpHost = host;
    plan.tcpPort = port;
    plan.socks = socks;
    if (!GoesThroughSocks(socks, host, protocol)) return;
    plan.layers.push_back(ConnectionLayer::Socks);
    plan.socksHost = host;
    plan.socksPort = port;
    plan.tcpHost = socks.server;
    plan.tcpPort = socks.port;
}

}  // namespace

ConnectionStack PlanStack(const ConnectionAsk& ask, const SocksProxyConfig& socks) {
    ConnectionStack plan;
    const ProxyRoute& route = ask.route;
    plan.tlsName = ask.host;
    plan.tlsPort = ask.port;
    plan.viaProxy = ViaProxy(route);
    if (plan.viaProxy && (route.badAddress || route.proxy.host.empty())) {
        plan.badProxy = true;
        return plan;
    }
    std::string host = ask.address.empty() ? ask.host : ask.address;
    uint16_t port = ask.port;
    if (ViaProxy(route)) {
        host = route.proxy.host;
        port = route.proxy.port;
    }
    // The SOCKS switches are per protocol; a connection to the HTTP proxy counts as HTTP.
    const ServiceType socksProtocol = route.via == ProxyVia::HttpProxy ? ServiceType::Http : ask.service;
    AddTcpAndSocks(plan, host, port, socksProtocol, socks);
    if (route.via == ProxyVia::HttpProxy && route.tunnel) {
        plan.layers.push_back(ConnectionLayer::HttpTunnel);
        plan.tunnelHost = ask.host;
        plan.tunnelPort = ask.port;
        plan.layers.push_back(ConnectionLayer::Tls);
    } else if (!ViaProxy(route) && (ask.service == ServiceType::Https || ask.tlsFromConnect)) {
        plan.layers.push_back(ConnectionLayer::Tls);
    }
    return plan;
}

ConnectionStack PlanPlainStack(const std::string& host, uint16_t port, ServiceType protocol,
                                   const SocksProxyConfig& socks) {
    ConnectionStack plan;
    AddTcpAndSocks(plan, host, port, protocol, socks);
    return plan;
}

bool NeedsLookup(const ConnectionAsk& ask) {
    return ask.route.via == ProxyVia::Direct && !ask.route.socks && !ask.host.empty() &&
           !IsNumericAddress(ask.host);
}

std::string FirstHop(const ConnectionAsk& ask) {
    if (ask.route.socks) return std::string();
    if (ViaProxy(ask.route)) return ask.route.proxy.host;
    return ask.address.empty() ? ask.host : ask.address;
}

}  // namespace wf
