/*
 * Picks the client class for a job's protocol and gives the engine that choice as a function, not
 * a finished client.
 */
#include "protocols/protocol_factory.h"

#include "protocols/ftp/ftp_client.h"
#include "protocols/http/http_client.h"

namespace wf {

std::unique_ptr<IProtocolClient> MakeProtocolClient(WireProtocol protocol, IJobHost& job) {
    switch (protocol) {
        case WireProtocol::Http:
            return std::make_unique<CHttpClient>(job);
        case WireProtocol::Ftp:
            return std::make_unique<CFtpClient>(job);
        // Naming None instead of writing a default lets the compiler warn when a new protocol has
        // no case.
        case WireProtocol::None:
            break;
    }
    return nullptr;
}

void InstallProtocolClients() {
    SetProtocolClientFactory(MakeProtocolClient);
}

}  // namespace wf
