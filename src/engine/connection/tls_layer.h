// TLS over the connection below (through platform/tls_channel.h), to the server whose name the
// certificate is checked against. The channel speaks on the socket itself, so nothing may wait
// in the layers below when it begins: they only set the connection up.
#pragma once

#include <string>

#include "engine/connection/transport.h"
#include "platform/tls_channel.h"

namespace wf {

class CTlsLayer : public ITransport {
  public:
    // resumeFrom: a channel whose session this one resumes (an FTP data connection its control
    // connection's), or null. place: "host:port" of the server, whose sessions are offered and
    // kept; empty for none. False (see Error) when the channel could not be set up.
    bool Begin(SocketHandle s, const std::string& serverName, const CTlsChannel* resumeFrom,
               const std::string& place);
    // The handshake.
    LayerIo Progress(bool timedOut) override;
    LayerIo Read(char* buf, size_t n, size_t& got) override;
    LayerIo Write(const char* buf, size_t n, size_t& sent) override;
    size_t Pending() const override { return m_channel.Pending(); }
    int Error() const override;
    std::string Detail() const override;
    // The orderly end back to clear text (FTP's CCC), as CTlsChannel::Shutdown.
    LayerIo Shutdown(std::string& early);

    const CTlsChannel& Channel() const { return m_channel; }
    bool Resumed() const { return m_channel.Resumed(); }

  private:
    CTlsChannel m_channel;
};

}  // namespace wf
