// The bottom of a connection's stack: a connected, non-blocking socket.
#pragma once

#include "engine/connection/transport.h"
#include "platform/socket.h"

namespace wf {

class CTcpLayer : public ITransport {
  public:
    void Attach(SocketHandle s) { m_socket = s; m_error = 0; }
    SocketHandle Handle() const { return m_socket; }
    // Once the socket is writable after a connect: Ok, or Error with the connect's outcome.
    LayerIo Progress(bool timedOut) override;
    LayerIo Read(char* buf, size_t n, size_t& got) override;
    LayerIo Write(const char* buf, size_t n, size_t& sent) override;
    int Error() const override { return m_error; }

  private:
    SocketHandle m_socket = kNoSocket;
    int m_error = 0;
};

}  // namespace wf
