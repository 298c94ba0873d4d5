#include "engine/network_check.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "app/settings.h"
#include "engine/name_lookup.h"
#include "platform/event_loop.h"
#include "util/text.h"

namespace wf {

namespace {

// Connecting a datagram socket sends nothing; it only asks the routing table for a way there.
bool RouteExists(const std::string& address) {
    sockaddr_storage addr{};
    socklen_t len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    std::string bare = address;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    if (inet_pton(AF_INET, bare.c_str(), &v4->sin_addr) == 1) {
        if ((ntohl(v4->sin_addr.s_addr) >> 24) == 127) return true;
        v4->sin_family = AF_INET;
        v4->sin_port = htons(9);
        len = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, bare.c_str(), &v6->sin6_addr) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return true;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(9);
        len = sizeof(sockaddr_in6);
    } else {
        return false;
    }
    int fd = ::socket(addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
    ::close(fd);
    return ok;
}

// The name servers of the resolver's configuration, loopback ones left out (a local cache says
// nothing about the network behind it).
std::vector<std::string> NameServers() {
    std::vector<std::string> servers;
    std::ifstream in("/etc/resolv.conf");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key, address;
        if (!(words >> key >> address) || key != "nameserver") continue;
        if (const size_t zone = address.find('%'); zone != std::string::npos) address.erase(zone);
        if (address.rfind("127.", 0) == 0 || address == "::1") continue;
        servers.push_back(address);
    }
    return servers;
}

struct Watch {
    int fd = -1;
    bool tried = false;
    int nextId = 1;
    std::map<int, CNetworkWatch::Listener> listeners;
};

Watch& TheWatch() {
    static Watch watch;
    return watch;
}

void OnNetlinkReadable() {
    Watch& w = TheWatch();
    char buffer[8192];
    bool changed = false;
    while (::recv(w.fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) changed = true;
    if (!changed) return;
    // A listener may add or remove listeners (a job that goes on, one that goes away).
    std::vector<int> ids;
    for (const auto& [id, listener] : w.listeners) ids.push_back(id);
    for (int id : ids) {
        auto it = w.listeners.find(id);
        if (it == w.listeners.end()) continue;
        CNetworkWatch::Listener listener = it->second;
        listener();
    }
}

void OpenWatch() {
    Watch& w = TheWatch();
    if (w.tried) return;
    w.tried = true;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        !EventLoop::Instance().WatchFd(fd, kIoRead, [](uint32_t) { OnNetlinkReadable(); })) {
        ::close(fd);
        return;
    }
    w.fd = fd;
}

}  // namespace

int CNetworkWatch::Add(Listener listener) {
    OpenWatch();
    Watch& w = TheWatch();
    const int id = w.nextId++;
    w.listeners[id] = std::move(listener);
    return id;
}

void CNetworkWatch::Remove(int id) {
    TheWatch().listeners.erase(id);
}

bool NetworkLooksConnected() {
    if (RouteExists("192.0.2.1") || RouteExists("2001:db8::1")) return true;
    for (const std::string& server : NameServers())
        if (RouteExists(server)) return true;
    return false;
}

bool NetworkReachable(const std::string& hostOrAddress) {
    if (hostOrAddress.empty()) return NetworkLooksConnected();
    if (EqualsNoCase(hostOrAddress, "localhost")) return true;
    if (IsNumericAddress(hostOrAddress)) return RouteExists(hostOrAddress);
    return NetworkLooksConnected();
}

std::string PeerAddressOf(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::string();
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
    } else if (addr.ss_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_addr, text, sizeof text);
    } else {
        return std::string();
    }
    return text;
}

NetworkCheckSettings ReadNetworkCheckSettings() {
    NetworkCheckSettings s;
    s.remoteAccess = ReadInt("InternetConnectWindowsRAS", 0) != 0;
    s.otherClient = ReadInt("InternetConnectOther", 0) != 0;
    return s;
}

bool WantsNetworkCheck(const NetworkCheckSettings& settings) {
    return settings.remoteAccess || settings.otherClient;
}

bool HasRouteTo(const std::string& host) {
    if (host.empty()) return RouteExists("192.0.2.1");
    if (IsNumericAddress(host)) return RouteExists(host);
    if (host == "localhost") return true;
    ResolveResult r = CurrentResolver()->Resolve(host);
    if (r.error != 0 || r.address.empty()) return RouteExists("192.0.2.1");
    return RouteExists(r.address);
}

bool NetworkAvailable(const NetworkCheckSettings& settings, const std::string& host) {
    if (!WantsNetworkCheck(settings)) return true;
    return HasRouteTo(host);
}

}  // namespace wf
