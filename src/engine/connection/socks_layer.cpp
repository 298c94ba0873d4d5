#include "engine/connection/socks_layer.h"

#include <algorithm>

#include "engine/socket_errors.h"

namespace wf {

CSocksLayer::CSocksLayer(ITransport& below, const SocksProxyConfig& settings, uint32_t addressNet, uint16_t port)
    : m_below(below), m_handshake(settings, addressNet, port) {}

unsigned CSocksLayer::TakeWaitMs() {
    const unsigned wait = m_wait;
    m_wait = 0;
    return wait;
}

LayerIo CSocksLayer::Fail(int error) {
    m_error = error;
    return LayerIo::Error;
}

void CSocksLayer::Queue(const std::string& bytes) {
    m_out.append(bytes);
}

bool CSocksLayer::Flush() {
    while (Sending()) {
        size_t sent = 0;
        const LayerIo r = m_below.Write(m_out.data() + m_outPos, m_out.size() - m_outPos, sent);
        if (r == LayerIo::WantWrite) return true;
        if (r != LayerIo::Ok) {
            m_error = m_below.Error();
            return false;
        }
        m_outPos += sent;
    }
    m_out.clear();
    m_outPos = 0;
    return true;
}

LayerIo CSocksLayer::Progress(bool timedOut) {
    if (!m_begun) {
        m_begun = true;
        Queue(m_handshake.Begin());
        if (!Flush()) return Fail(m_error ? m_error : kErrSocksRefused);
        m_wait = Sending() ? kStepMs : kReplyMs;
        return Sending() ? LayerIo::WantWrite : LayerIo::WantRead;
    }
    if (Sending()) {
        // The proxy takes no more of what we send: the step has timed out.
        if (timedOut) return Fail(kWsaEtimedout);
        if (!Flush()) return Fail(m_error ? m_error : kErrSocksRefused);
        if (Sending()) return LayerIo::WantWrite;
        m_wait = kReplyMs;
        timedOut = false;
    }
    for (;;) {
        while (m_in.size() < m_handshake.Want() && !m_eof) {
            char buf[512];
            size_t got = 0;
            const size_t room = std::min(sizeof buf, m_handshake.Want() - m_in.size());
            const LayerIo r = m_below.Read(buf, room, got);
            if (r == LayerIo::Ok) {
                m_in.append(buf, got);
                continue;
            }
            if (r == LayerIo::Closed || r == LayerIo::Error) m_eof = true;
            break;
        }
        if (m_in.size() < m_handshake.Want()) {
            // The proxy hung up, or the reply's wait ran out: what came is judged as it is.
            if (m_eof && !timedOut) return Fail(kErrSocksRefused);
            if (!timedOut) return LayerIo::WantRead;
        }
        const std::string reply = m_handshake.Feed(m_in);
        m_in.clear();
        timedOut = false;
        switch (m_handshake.Current()) {
            case CSocksHandshake::Step::Failed:
                return Fail(kErrSocksRefused);
            case CSocksHandshake::Step::Done:
                return LayerIo::Ok;
            default:
                break;
        }
        if (!reply.empty()) {
            Queue(reply);
            if (!Flush()) return Fail(m_error ? m_error : kErrSocksRefused);
            m_wait = Sending() ? kStepMs : kReplyMs;
            if (Sending()) return LayerIo::WantWrite;
        } else {
            m_wait = kReplyMs;
        }
    }
}

}  // namespace wf
