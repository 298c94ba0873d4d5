// A connection kept open after its item was done, for the next item that goes to the same place:
// the same protocol and scheme, host, port, login and proxy. One connection is kept at most; the
// next one kept, or the process's end, closes the one before. The protocol client decides whether
// its connection can be kept (IProtocolClient::CanBeReused); the engine only matches places.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/async_socket.h"
#include "engine/protocol_client.h"

namespace wf {

struct ParkedConnection {
    std::string place;  // ConnectionPlace of the target it was opened for
    WireProtocol protocol = WireProtocol::None;
    int socketKind = 0;
    std::unique_ptr<CMyAsyncSocket> socket;
    std::unique_ptr<IProtocolClient> client;
};

// What two targets must share for one connection to serve both (the password included, so that a
// changed password is checked by a login of its own).
std::string ConnectionPlace(const JobTarget& target, WireProtocol protocol);

void ParkConnection(ParkedConnection connection);
// The kept connection for place, when there is one that is still open.
std::optional<ParkedConnection> TakeParkedConnection(const std::string& place);
// Closes the kept connection, if any.
void DropParkedConnection();

}  // namespace wf
