// Whether the computer can reach the network at all, so a failure that is the network's is not
// held against a server or an alternate. There are no dial-up connections or online-service
// windows to ask here: "connected" means the system has a route to the target (loopback always
// counts). Nothing is ever hung up or dialled.
#pragma once

#include <string>

namespace wf {

// The user settings that ask for a check (`InternetConnectWindowsRAS`, `InternetConnectOther`,
// both default 0). Without either, the network always counts as available.
struct NetworkCheckSettings {
    bool remoteAccess = false;  // InternetConnectWindowsRAS
    bool otherClient = false;   // InternetConnectOther (its window title has no meaning here)
};

// Read from the user's profile.
NetworkCheckSettings ReadNetworkCheckSettings();

// True when a check is wanted at all.
bool WantsNetworkCheck(const NetworkCheckSettings& settings);

// True when the system has a route to host (a numeric address or a name, resolved through
// CurrentResolver()). A datagram socket is connected to the address, which sends nothing; loopback
// addresses are always reachable. A name that does not resolve asks for a route to a documentation
// address instead (192.0.2.1: no traffic, only the routing table is consulted), so a lost network
// and a wrong name are told apart. Blocking (name lookup): call it off the UI thread or with a
// numeric address.
bool HasRouteTo(const std::string& host);

// The network check: true without a wanted check, else HasRouteTo(host).
bool NetworkAvailable(const NetworkCheckSettings& settings, const std::string& host);

}  // namespace wf
