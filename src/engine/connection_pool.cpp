#include "engine/connection_pool.h"

#include "engine/async_socket.h"

namespace wf {

namespace {

std::optional<ParkedConnection>& Slot() {
    static std::optional<ParkedConnection> slot;
    return slot;
}

}  // namespace

std::string ConnectionPlace(const JobTarget& target, WireProtocol protocol) {
    const std::string user = target.login.user.empty() ? "anonymous" : target.login.user;
    std::string place = std::to_string(static_cast<int>(protocol)) + "|" +
                        std::to_string(static_cast<int>(target.service)) + "|" + target.host + "|" +
                        std::to_string(target.port) + "|" + user + "|" + target.login.password + "|" +
                        std::to_string(static_cast<int>(target.route.via)) + "|" + target.route.proxy.host +
                        "|" + std::to_string(target.route.proxy.port) + "|" + (target.route.socks ? "s" : "");
    // The scheme tells ftp from ftps on the same port.
    place += "|" + target.url.substr(0, target.url.find(':'));
    return place;
}

void ParkConnection(ParkedConnection connection) {
    DropParkedConnection();
    if (!connection.socket || !connection.client) return;
    Slot() = std::move(connection);
}

std::optional<ParkedConnection> TakeParkedConnection(const std::string& place) {
    std::optional<ParkedConnection>& slot = Slot();
    if (!slot || slot->place != place) return std::nullopt;
    std::optional<ParkedConnection> taken = std::move(slot);
    slot.reset();
    if (!taken->socket->Connected() || taken->socket->Closed()) {
        taken->socket->Close();
        return std::nullopt;
    }
    return taken;
}

void DropParkedConnection() {
    std::optional<ParkedConnection>& slot = Slot();
    if (!slot) return;
    // The client goes first: nothing of it may outlive the socket it speaks on.
    slot->client.reset();
    if (slot->socket) slot->socket->Close();
    slot.reset();
}

}  // namespace wf
