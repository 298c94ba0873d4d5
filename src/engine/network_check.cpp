#include "engine/network_check.h"

#include <map>
#include <vector>

#include "app/settings.h"
#include "engine/name_lookup.h"
#include "platform/event_loop.h"
#include "platform/socket.h"
#include "util/text.h"

namespace wf {

namespace {

// Connecting a datagram socket sends nothing; it only asks the routing table for a way there.
bool RouteExists(const std::string& address) {
    std::string bare = address;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    SocketFamily family;
    if (!AddressFamilyOf(bare, family)) return false;
    if (IsLoopbackAddress(bare)) return true;
    int error = 0;
    const SocketHandle s = OpenSocket(family, SocketType::Datagram, error);
    if (s == kNoSocket) return false;
    const bool ok = ConnectSocket(s, bare, 9) == 0;
    CloseSocket(s);
    return ok;
}

struct Watch {
    SocketHandle handle = kNoSocket;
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
    if (!DrainRouteChanges(w.handle)) return;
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
    const SocketHandle handle = OpenRouteWatch();
    if (handle == kNoSocket) return;
    if (!EventLoop::Instance().WatchFd(handle, kIoRead, [](uint32_t) { OnNetlinkReadable(); })) {
        CloseSocket(handle);
        return;
    }
    w.handle = handle;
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
    for (const std::string& server : SystemNameServers())
        if (RouteExists(server)) return true;
    return false;
}

bool NetworkReachable(const std::string& hostOrAddress) {
    if (hostOrAddress.empty()) return NetworkLooksConnected();
    if (EqualsNoCase(hostOrAddress, "localhost")) return true;
    if (IsNumericAddress(hostOrAddress)) return RouteExists(hostOrAddress);
    return NetworkLooksConnected();
}

std::string PeerAddressOf(SocketHandle s) {
    std::string address;
    uint16_t port = 0;
    PeerName(s, address, port);
    return address;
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
