// The protocol clients the program speaks, installed in the engine in one place. Every program that
// makes transfer jobs (the program itself, the bench tool, the tests) calls this once at start-up.
#pragma once

#include <memory>

#include "engine/protocol_client.h"

namespace wf {

// The client for a protocol (HTTP or FTP); null when none speaks it.
std::unique_ptr<IProtocolClient> MakeProtocolClient(WireProtocol protocol, IJobHost& job);

// Installs MakeProtocolClient as the engine's factory (SetProtocolClientFactory).
void InstallProtocolClients();

}  // namespace wf
