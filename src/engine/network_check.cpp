#include "engine/network_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "app/settings.h"
#include "engine/name_lookup.h"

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

}  // namespace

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
