#include "engine/protocol_client.h"

#include <utility>

namespace wf {

namespace {

// Set once at start-up, before any job connects; read on the UI thread only.
ProtocolClientFactory& Factory() {
    static ProtocolClientFactory factory;
    return factory;
}

}  // namespace

WireProtocol WireProtocolFor(ServiceType service, const ProxyRoute& route) {
    if (route.speakHttp) return WireProtocol::Http;
    if (service == ServiceType::Ftp) return WireProtocol::Ftp;
    return WireProtocol::None;
}

void SetProtocolClientFactory(ProtocolClientFactory factory) {
    Factory() = std::move(factory);
}

const ProtocolClientFactory& ProtocolClients() {
    return Factory();
}

}  // namespace wf
