// Whether the computer can reach the network at all, so a failure that is the network's is not
// held against a server or an alternate. There are no dial-up connections or online-service
// windows to ask here: "connected" means the system has a route to the target (loopback always
// counts). Nothing is ever hung up or dialled.
#pragma once

#include <functional>
#include <string>

#include "platform/socket.h"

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

// Whether the computer has a way into a network at all: a route to an address of the wide world
// (192.0.2.1 or 2001:db8::1, documentation addresses: only the routing table is asked) or to one of
// the name servers /etc/resolv.conf names, so a network of its own without a default route counts.
bool NetworkLooksConnected();

// The check a job makes before it connects and when a connection fails or stalls, without ever
// waiting on a name lookup: a numeric address by its route, a name (not yet resolved) by
// NetworkLooksConnected. Loopback and "localhost" are always reachable. There is nothing to dial,
// so the check is always made: it can only tell that the machine has no way to the target.
bool NetworkReachable(const std::string& hostOrAddress);

// The numeric address a connected socket talks to, "" when it has none.
std::string PeerAddressOf(SocketHandle s);

// Told when the system's routes, addresses or links change (netlink), on the event loop's thread.
// Nothing happens where the kernel's route messages cannot be had: the callers also look again
// every second.
class CNetworkWatch {
  public:
    using Listener = std::function<void()>;
    // The listener is called once for every burst of changes; remove it before its owner goes.
    static int Add(Listener listener);
    static void Remove(int id);
};

}  // namespace wf
