// A small FTP proxy for tests, speaking one of the seven FTP-proxy login styles a client may be set
// to. It takes the client's login, connects to the server the login names, logs in there and then
// passes every command and reply on; passive (PASV, EPSV) and active (PORT, EPRT) data connections
// are relayed through it, so the client only ever talks to the proxy. Every command it got is kept,
// in order, so a test can check the sequence a client sent.
//
// It runs on threads of its own on 127.0.0.1 and a port the system picked; every wait is bounded.
// Debian's ftp-proxy stands for the "USER user@host" style in tests as a real peer (ftp_proxy_peer.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wf::test {

enum class FtpProxyStyle {
    Connect,                  // CONNECT host[:port], then USER/PASS for the server
    Open,                     // OPEN host[:port], then USER/PASS
    Site,                     // SITE host[:port], then USER/PASS
    UserAtServerProxyUser,    // USER user@host[:port] proxyuser, PASS password, ACCT proxypassword
    UserAtProxyUserAtServer,  // USER user@proxyuser@host[:port], PASS password@proxypassword
    UserNoLogin,              // USER user@host[:port], PASS password
    UserAfterLogin,           // USER proxyuser, PASS proxypassword, then USER user@host[:port], PASS
};

class FtpTestProxy {
  public:
    // With a proxy user set the proxy asks for its own login: in the style's own lines for the two
    // styles that carry it, and otherwise as USER proxyuser / PASS proxypassword before anything
    // else.
    explicit FtpTestProxy(FtpProxyStyle style, std::string proxyUser = "", std::string proxyPassword = "");
    ~FtpTestProxy();
    FtpTestProxy(const FtpTestProxy&) = delete;
    FtpTestProxy& operator=(const FtpTestProxy&) = delete;

    uint16_t Port() const { return m_port; }

    // The client's commands, all sessions in order, without CR LF (passwords included: test only).
    std::vector<std::string> Commands() const;
    // The servers the proxy connected to, as "host:port".
    std::vector<std::string> Targets() const;
    // What went wrong in the proxy's own login, for failure messages ("" when nothing did).
    std::string Problem() const;
    // Waits until `count` client sessions have ended or the deadline passes.
    bool WaitForSessions(size_t count, int timeoutMs) const;

  private:
    struct Session;
    void AcceptLoop();
    void Serve(Session* s);
    void JoinFinished();
    void Note(std::vector<std::string>& list, const std::string& text);

    FtpProxyStyle m_style;
    std::string m_proxyUser;
    std::string m_proxyPassword;
    int m_listenFd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptThread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_commands;
    std::vector<std::string> m_targets;
    std::string m_problem;
    size_t m_ended = 0;
    std::vector<std::unique_ptr<Session>> m_sessions;
};

}  // namespace wf::test
