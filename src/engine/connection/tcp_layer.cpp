#include "engine/connection/tcp_layer.h"

#include "engine/socket_errors.h"

namespace wf {

LayerIo CTcpLayer::Progress(bool timedOut) {
    m_error = PendingError(m_socket);
    if (m_error == 0 && timedOut) m_error = kWsaEtimedout;
    return m_error ? LayerIo::Error : LayerIo::Ok;
}

LayerIo CTcpLayer::Read(char* buf, size_t n, size_t& got) {
    got = 0;
    const std::ptrdiff_t r = SocketRecv(m_socket, buf, n, m_error);
    if (r > 0) {
        got = static_cast<size_t>(r);
        return LayerIo::Ok;
    }
    if (r == 0) return LayerIo::Closed;
    return m_error == kWsaEwouldblock ? LayerIo::WantRead : LayerIo::Error;
}

LayerIo CTcpLayer::Write(const char* buf, size_t n, size_t& sent) {
    sent = 0;
    const std::ptrdiff_t r = SocketSend(m_socket, buf, n, m_error);
    if (r >= 0) {
        sent = static_cast<size_t>(r);
        return LayerIo::Ok;
    }
    return m_error == kWsaEwouldblock ? LayerIo::WantWrite : LayerIo::Error;
}

}  // namespace wf
