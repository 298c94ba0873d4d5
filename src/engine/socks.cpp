#include "engine/socks.h"

#include "app/settings.h"
#include "engine/proxy_settings.h"
#include "util/text.h"

namespace wf {

SocksProxyConfig ReadSocksProxyConfig() {
    // The server and its login are the proxy settings' own; the socket adds the switches.
    SocksSettings socks = ReadSocksSettings();
    SocksProxyConfig s;
    s.useProxy = ReadInt("UseProxy", 0) != 0;
    s.server = socks.server.host;
    s.port = socks.server.port;
    s.version = socks.version;
    s.user = socks.user;
    s.password = socks.password;
    s.forFtp = ReadInt("ProxySOCKSFtp", 1) != 0;
    s.forHttp = ReadInt("ProxySOCKSHttp", 1) != 0;
    s.skipServers = ReadText("ProxySkipServers", "");
    return s;
}

bool GoesThroughSocks(const SocksProxyConfig& s, const std::string& host, ServiceType protocol) {
    if (!s.useProxy || s.server.empty()) return false;
    if (MatchServerList(s.skipServers, host)) return false;
    if (protocol == ServiceType::Ftp) return s.forFtp;
    if (protocol == ServiceType::Http) return s.forHttp;
    return true;
}

CSocksHandshake::CSocksHandshake(const SocksProxyConfig& settings, uint32_t addressNet, uint16_t port)
    : m_settings(settings), m_address(addressNet), m_port(port) {}

namespace {

void AppendAddress(std::string& out, uint32_t addressNet) {
    // Network order is the order of the bytes in memory.
    const auto* p = reinterpret_cast<const unsigned char*>(&addressNet);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(p[i]));
}

void AppendPort(std::string& out, uint16_t port) {
    out.push_back(static_cast<char>(port >> 8));
    out.push_back(static_cast<char>(port & 0xFF));
}

}  // namespace

std::string CSocksHandshake::Begin() {
    std::string out;
    if (m_settings.version == 4) {
        // The user id stays empty: the name is never sent to a SOCKS 4 proxy.
        out = {4, 1};
        AppendPort(out, m_port);
        AppendAddress(out, m_address);
        out.push_back(0);
        m_step = Step::Socks4Reply;
        m_want = 8;
        return out;
    }
    bool login = !m_settings.user.empty() || !m_settings.password.empty();
    out = {5, 1, static_cast<char>(login ? 2 : 0)};
    m_step = Step::GreetingReply;
    m_want = 2;
    return out;
}

std::string CSocksHandshake::Request() const {
    std::string out = {5, 1, 0, 1};
    AppendAddress(out, m_address);
    AppendPort(out, m_port);
    return out;
}

std::string CSocksHandshake::Fail() {
    m_step = Step::Failed;
    m_want = 0;
    return std::string();
}

std::string CSocksHandshake::Feed(std::string_view got) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(got[i]); };
    // A reply cut short (the wait ran out) is no answer, except for the bound address, which is
    // only read to keep it out of the data.
    if (got.size() < m_want && m_step != Step::BoundAddress && m_step != Step::BoundLength) return Fail();
    switch (m_step) {
        case Step::Socks4Reply:
            if (byte(1) != 90) return Fail();
            m_step = Step::Done;
            m_want = 0;
            return std::string();
        case Step::GreetingReply: {
            if (byte(1) == 255) return Fail();
            if (byte(1) == 2) {
                std::string user = m_settings.user.substr(0, 255);
                std::string pass = m_settings.password.substr(0, 255);
                std::string out;
                out.push_back(1);
                out.push_back(static_cast<char>(user.size()));
                out += user;
                out.push_back(static_cast<char>(pass.size()));
                out += pass;
                m_step = Step::AuthReply;
                m_want = 2;
                return out;
            }
            m_step = Step::RequestReply;
            m_want = 4;
            return Request();
        }
        case Step::AuthReply:
            if (byte(1) != 0) return Fail();
            m_step = Step::RequestReply;
            m_want = 4;
            return Request();
        case Step::RequestReply:
            if (byte(1) != 0) return Fail();
            switch (byte(3)) {
                case 1:
                    m_step = Step::BoundAddress;
                    m_want = 6;
                    break;
                case 3:
                    m_step = Step::BoundLength;
                    m_want = 1;
                    break;
                case 4:
                    m_step = Step::BoundAddress;
                    m_want = 18;
                    break;
                default:
                    m_step = Step::Done;
                    m_want = 0;
                    break;
            }
            return std::string();
        case Step::BoundLength:
            if (got.empty()) {
                m_step = Step::Done;
                m_want = 0;
            } else {
                m_step = Step::BoundAddress;
                m_want = static_cast<size_t>(byte(0)) + 2;
            }
            return std::string();
        case Step::BoundAddress:
            m_step = Step::Done;
            m_want = 0;
            return std::string();
        case Step::Done:
        case Step::Failed:
            break;
    }
    return std::string();
}

}  // namespace wf
