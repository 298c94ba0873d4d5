#include "protocols/protocol_factory.h"

#include "protocols/http/http_client.h"

namespace wf {

std::unique_ptr<IProtocolClient> MakeProtocolClient(WireProtocol protocol, IJobHost& job) {
    switch (protocol) {
        case WireProtocol::Http:
            return std::make_unique<CHttpClient>(job);
        case WireProtocol::Ftp:
        case WireProtocol::None:
            break;
    }
    return nullptr;
}

void InstallProtocolClients() {
    SetProtocolClientFactory(MakeProtocolClient);
}

}  // namespace wf
