// SOCKS 4 or 5 over the layer below: the handshake (engine/socks.h) asks the proxy to connect us
// to the target; then the bytes pass through untouched. Each reply may take kReplyMs (then what
// came is judged), each other step kStepMs (then the connection has timed out).
#pragma once

#include <cstdint>
#include <string>

#include "engine/connection/transport.h"
#include "engine/socks.h"

namespace wf {

class CSocksLayer : public ITransport {
  public:
    static constexpr unsigned kReplyMs = 20 * 50;
    static constexpr unsigned kStepMs = 2000;

    // addressNet: the target's IPv4 address in network byte order.
    CSocksLayer(ITransport& below, const SocksProxyConfig& settings, uint32_t addressNet, uint16_t port);

    LayerIo Progress(bool timedOut) override;
    unsigned TakeWaitMs() override;
    LayerIo Read(char* buf, size_t n, size_t& got) override { return m_below.Read(buf, n, got); }
    LayerIo Write(const char* buf, size_t n, size_t& sent) override { return m_below.Write(buf, n, sent); }
    int Error() const override { return m_error; }
    bool Sending() const { return m_outPos < m_out.size(); }

  private:
    LayerIo Fail(int error);
    // Sends what is queued: false on an error.
    bool Flush();
    void Queue(const std::string& bytes);

    ITransport& m_below;
    CSocksHandshake m_handshake;
    bool m_begun = false;
    std::string m_out;  // the handshake's bytes not sent yet, from m_outPos
    size_t m_outPos = 0;
    std::string m_in;   // the reply bytes of the step under way
    bool m_eof = false;
    unsigned m_wait = 0;
    int m_error = 0;
};

}  // namespace wf
