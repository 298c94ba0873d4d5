#include "support/ftp_proxy_peer.h"

#include <fstream>
#include <stdexcept>

namespace wf::test {

DebianFtpProxy::DebianFtpProxy() : PeerServer("ftp-proxy", "ftp-proxy") {
    AddLog("ftp-proxy.log");
}

std::vector<std::string> DebianFtpProxy::Prepare(const std::vector<uint16_t>& ports) {
    const std::string& dir = Dir();
    // "AllowMagicUser" lets USER name the server; the data connections follow the client's mode.
    const std::string conf =
        "[-Global-]\nServerType standalone\nListen 127.0.0.1\nPort " + std::to_string(ports[0]) +
        "\nPidFile " + dir + "/ftp-proxy.pid\nLogDestination " + dir +
        "/ftp-proxy.log\nLogLevel INF\nAllowMagicUser yes\nDestinationTransferMode client\n"
        "TimeOut 60\n";
    std::ofstream out(dir + "/ftp-proxy.conf", std::ios::binary | std::ios::trunc);
    if (!(out << conf)) throw std::runtime_error("cannot write " + dir + "/ftp-proxy.conf");
    out.close();
    // -d: standalone, -n: stays in the foreground, so the peer's process is the proxy itself.
    return {Program(), "-d", "-n", "-f", dir + "/ftp-proxy.conf"};
}

}  // namespace wf::test
