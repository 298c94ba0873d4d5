#include "engine/connection/tls_layer.h"

#include "engine/tls.h"

namespace wf {

namespace {

LayerIo FromTls(TlsIo r) {
    switch (r) {
        case TlsIo::Ok:
            return LayerIo::Ok;
        case TlsIo::WantRead:
            return LayerIo::WantRead;
        case TlsIo::WantWrite:
            return LayerIo::WantWrite;
        case TlsIo::Closed:
            return LayerIo::Closed;
        case TlsIo::Error:
            break;
    }
    return LayerIo::Error;
}

}  // namespace

bool CTlsLayer::Begin(SocketHandle s, const std::string& serverName, const CTlsChannel* resumeFrom,
                      const std::string& place) {
    return m_channel.Begin(s, serverName, ReadTlsSettings(), resumeFrom, place);
}

LayerIo CTlsLayer::Progress(bool) {
    return FromTls(m_channel.Handshake());
}

LayerIo CTlsLayer::Read(char* buf, size_t n, size_t& got) {
    return FromTls(m_channel.Read(buf, n, got));
}

LayerIo CTlsLayer::Write(const char* buf, size_t n, size_t& sent) {
    return FromTls(m_channel.Write(buf, n, sent));
}

LayerIo CTlsLayer::Shutdown(std::string& early) {
    return FromTls(m_channel.Shutdown(early));
}

int CTlsLayer::Error() const {
    return TlsErrorCode(m_channel);
}

std::string CTlsLayer::Detail() const {
    return TlsErrorText(m_channel);
}

}  // namespace wf
