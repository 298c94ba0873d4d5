// Debian's ftp-proxy (the proxy-suite one) as an FTP proxy peer: a client logs in to it with
// "USER user@host[:port]" (the "USER with no login" style), and it relays the session and its data
// connections to that server. Started like the other peers (peers.h), on 127.0.0.1.
#pragma once

#include "support/peers.h"

namespace wf::test {

class DebianFtpProxy : public PeerServer {
  public:
    DebianFtpProxy();
    ~DebianFtpProxy() override { Stop(); }

  protected:
    std::vector<std::string> Prepare(const std::vector<uint16_t>& ports) override;
};

}  // namespace wf::test
