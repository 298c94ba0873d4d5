// CMyAsyncSocket: a non-blocking TCP socket on the event loop whose readiness arrives at its
// owner window as messages, the kind's base + the event's offset, with the event's error
// code in wparam and 0 in lparam. Events follow the classic asynchronous-select rules:
//   connect  once, when the connection is up (or failed: wparam holds the error); a write event
//            follows a successful connect;
//   read     once, then not again until a receive operation has been called;
//   write    after connect, and when a send that could not go at once has drained;
//   close    when the peer closed and every byte before it has been read;
//   accept   on a listening socket, once until Accept is called.
// The socket is the top of the connection's stack (engine/connection/): it drives the layers
// below it up one by one (TCP, SOCKS, the HTTP proxy's tunnel, TLS), so the connect event comes
// only when the proxies have connected us and the secure channel is up, and ReadRaw and SendAll
// work the same over TLS. A proxy that does not open the tunnel leaves the connection to it in
// clear text: the connect event comes all the same, TunnelRefused says so, and what the proxy said
// is read as any answer is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/connection/socks_layer.h"
#include "engine/connection/stack_plan.h"
#include "engine/connection/tcp_layer.h"
#include "engine/connection/tls_layer.h"
#include "engine/connection/tunnel_layer.h"
#include "platform/messages.h"
#include "platform/socket.h"
#include "util/url.h"

namespace wf {

// Connection kinds; each selects its block of messages.
enum SocketKind : int {
    kSockFtpControl = 1,
    kSockFtpActiveData = 2,
    kSockFtpPassiveData = 3,
    kSockHttp = 7,
};

enum SocketEvent : int {
    kSockEvAccept = 0,
    kSockEvClose = 1,
    kSockEvConnect = 2,
    kSockEvOutOfBand = 3,
    kSockEvRead = 4,
    kSockEvWrite = 5,
};

// ReadRaw's answer when nothing is waiting (or the peer has closed).
inline constexpr int kReadNothing = -1;

// ---- socket -> its owner ---- the first id of each kind's block of readiness messages; the
// message is the block's first id + the event.
enum SocketMessageBlock : UINT {
    kSockMsgHttp = 1034,
    kSockMsgFtpControl = 1044,
    kSockMsgFtpActiveData = 1054,
    kSockMsgFtpPassiveData = 1064,
};
inline constexpr UINT kSockEventCount = kSockEvWrite + 1;

// True for an id of one of the blocks.
constexpr bool IsSocketMessage(UINT msg) {
    for (UINT block : {kSockMsgHttp, kSockMsgFtpControl, kSockMsgFtpActiveData, kSockMsgFtpPassiveData})
        if (msg >= block && msg < block + kSockEventCount) return true;
    return false;
}

// The kind's block, 0 for a kind that posts nothing.
int SocketMessageBase(int kind);
// block + event (1035 for an HTTP close, ...); 0 for a kind that posts nothing.
UINT SocketMessage(int kind, int event);

class CMyAsyncSocket {
  public:
    CMyAsyncSocket();
    virtual ~CMyAsyncSocket();
    CMyAsyncSocket(const CMyAsyncSocket&) = delete;
    CMyAsyncSocket& operator=(const CMyAsyncSocket&) = delete;

    // A stream socket (under "WF_MakinSockets") with SO_REUSEADDR, SO_KEEPALIVE and no linger.
    // False with LastError on failure.
    bool Create(HWND owner, int kind);
    // Binds (any address and port unless given) and listens; accept events follow.
    bool Listen(int backlog = 5, const std::string& bindAddress = "");
    // Takes a waiting connection into into (created anew with owner and kind); it then behaves
    // as a connected socket, starting with a write event.
    bool Accept(CMyAsyncSocket& into, HWND owner, int kind);
    // The local address and port ("" / 0 when unknown).
    bool GetSockName(std::string& address, uint16_t& port) const;

    // Makes the connection the plan describes: TCP to its first hop (an address, or a name resolved
    // here), the SOCKS handshake when it has that layer, the CONNECT with the plan's login when it
    // has a tunnel, and TLS (at connect, or once the tunnel is open). True when the connection is
    // under way (the connect event will tell how it went); false with LastError when it failed at
    // once.
    bool Connect(const ConnectionStack& plan);
    // A plain connection to host and port (PlanPlainStack with the SOCKS settings of now).
    bool Connect(const std::string& host, uint16_t port, ServiceType protocol);
    // Runs TLS for serverName over this connection: before or during Connect, the connect event
    // waits for the secure channel; on a connected socket (FTP's AUTH TLS) the
    // handshake starts now and a new connect event reports it. Bytes already received and not read
    // make it fail (a server may not speak before the client's hello).
    // resumeFrom: a connection whose TLS session this one resumes (see CTlsChannel::Begin), or null.
    // port: the server's (not a proxy's); with it and without resumeFrom the handshake offers the
    // session the server gave an earlier connection of this process, and keeps the one it gives.
    void StartTls(const std::string& serverName, const CMyAsyncSocket* resumeFrom = nullptr,
                  uint16_t port = 0);
    // The HTTP proxy answered the plan's CONNECT with no 2xx (or ended the connection first): the
    // connection is to the proxy in clear text, and its answer waits to be read.
    bool TunnelRefused() const { return m_tunnelRefused; }
    // After TunnelRefused, once its answer is read: the next CONNECT on the same connection, with the
    // login's next step; a new connect event tells how it went. False (nothing sent) when the
    // connection cannot take it.
    bool TunnelAgain(const TunnelLogin& login);
    // The last CONNECT sent, and the header of the answer that opened the tunnel ("" while none did).
    const std::string& TunnelRequestText() const { return m_tunnelRequest; }
    const std::string& TunnelAnswerHead() const { return m_tunnelHead; }
    int TunnelStatus() const { return m_tunnelStatus; }
    // The secure channel is up and resumed an earlier session (no full handshake).
    bool TlsResumed() const { return m_tls && m_tls->Resumed(); }
    // Takes a connection with a secure channel back to clear text (FTP's CCC): close_notify both
    // ways, then plain bytes on the same connection. A new connect event reports the end (wparam:
    // the error when it failed). Bytes sent must all have gone.
    void EndTls();
    // True once a secure channel is up on this connection.
    bool TlsUp() const { return m_tls && m_state == State::Connected; }
    // The peer's address and port ("" / 0 when unknown).
    bool GetPeerName(std::string& address, uint16_t& port) const;
    bool UsesTls() const { return m_tlsWanted; }
    // After a failed TLS connect: what went wrong, in words.
    const std::string& TlsErrorDetail() const { return m_tlsDetail; }

    // Sends the whole text. What the kernel cannot take now is kept and sent as room appears (a
    // write event follows once it has gone). Returns the size, or -1 when the connection failed.
    int SendAll(std::string_view text);
    // Bytes accepted by SendAll that have not gone yet.
    size_t Unsent() const { return m_out.size() - m_outPos; }

    // True when at least one byte is waiting.
    bool DataAvailable();
    // Up to n bytes: the count; kReadNothing when nothing is waiting (or the peer has closed); 0 on
    // an error. With peek the bytes stay waiting. Call it repeatedly until kReadNothing.
    int ReadRaw(char* buf, size_t n, bool peek = false);

    void Close();

    int LastError() const { return m_lastError; }
    HWND Owner() const { return m_owner; }
    void SetOwner(HWND owner) { m_owner = owner; }
    int Kind() const { return m_kind; }
    uint32_t LastReceiveTick() const { return m_lastReceiveTick; }
    bool Closed() const { return m_closed; }
    // A read met the end of the peer's data (its close may not be announced yet).
    bool AtEnd() const { return m_eof; }
    bool GotData() const { return m_gotData; }
    bool WantRead() const { return m_wantRead; }
    bool ThroughSocks() const { return m_throughSocks; }
    bool Connected() const { return m_state == State::Connected; }
    SocketHandle Fd() const { return m_fd; }

    // Time the SOCKS handshake allows: each reply 20 waits of 50 ms, each other step 2000 ms.
    static constexpr unsigned kSocksReplyMs = CSocksLayer::kReplyMs;
    static constexpr unsigned kSocksStepMs = CSocksLayer::kStepMs;

  private:
    enum class State { Idle, Connecting, Socks, Tunnel, TlsWaiting, TlsHandshake, TlsShutdown, Connected, Listening, Failed };
    class NotifyWindow;

    bool OpenFd(SocketFamily family);
    void Adopt(SocketHandle fd, SocketFamily family, HWND owner, int kind);
    void PostClose(int error);
    void UpdateWatch();
    void OnFdEvent(uint32_t events);
    void OnConnecting(uint32_t events);
    void DriveSocks(bool timedOut);
    void BeginTunnel(std::string early);
    void DriveTunnel();
    void OnConnectedEvent(uint32_t events);
    void OnTimer(unsigned id);
    void ConnectionUp();
    void BeginTls();
    // While the first connection to a TLS server that has given no session yet makes its full
    // handshake, the others wait for its session (true: this one waits, in TlsWaiting).
    bool WaitForFirstHandshake();
    // The first connection is done with its handshake (it read, failed or closed): the ones waiting
    // begin theirs. A waiting one that closes only leaves the queue.
    void LeaveTlsGate();
    void DriveTls();
    void DriveTlsShutdown();
    void Fail(int error);
    void Post(int event, int error = 0);
    void PostRead();
    void Rearm();
    void ScheduleReadCheck();
    bool FlushOut();
    // Reads from the connection into the input buffer until it holds want bytes or nothing more
    // is there now.
    void Fill(size_t want);
    size_t Buffered() const { return m_in.size() - m_inPos; }
    void ConsumeIn(size_t n);
    // One read from the connection into buf: the count, 0 would block, -1 end or error.
    std::ptrdiff_t ReadSome(char* buf, size_t n);

    SocketHandle m_fd = kNoSocket;
    SocketFamily m_family = SocketFamily::V4;
    HWND m_owner = 0;
    int m_kind = 0;
    State m_state = State::Idle;
    uint32_t m_watched = 0;  // the epoll mask registered now, 0 = not watched
    bool m_isWatched = false;
    int m_lastError = 0;

    uint32_t m_lastReceiveTick = 0;
    bool m_closed = false;
    bool m_closePosted = false;
    bool m_wantRead = true;
    bool m_gotData = false;
    bool m_throughSocks = false;
    bool m_eof = false;  // the peer's end of stream has been read
    bool m_readCheckDue = false;
    bool m_writeBlocked = false;
    bool m_tlsReadWantsWrite = false;
    bool m_tlsWriteWantsRead = false;

    std::string m_in;  // received bytes not taken yet, from m_inPos
    size_t m_inPos = 0;
    std::string m_out;  // bytes SendAll accepted that have not gone yet, from m_outPos
    size_t m_outPos = 0;

    bool m_tlsWanted = false;
    bool m_tlsInTunnel = false;  // the plan's TLS waits for the proxy's tunnel
    std::string m_tunnelTlsName;
    uint16_t m_tunnelTlsPort = 0;
    std::string m_tlsServerName;
    std::string m_tlsPlace;  // "host:port" the sessions are kept for; empty: none kept
    const CMyAsyncSocket* m_tlsResumeFrom = nullptr;
    std::string m_tlsGate;  // the server's gate this one leads or waits at; empty: none
    std::string m_tlsDetail;
    LayerIo m_tlsWait = LayerIo::WantRead;
    std::unique_ptr<CTlsLayer> m_tls;
    // A channel ended by EndTls: kept for its session, which data connections resume.
    std::unique_ptr<CTlsLayer> m_tlsEnded;
    bool m_tlsPeerClosed = false;  // a read met the peer's close_notify

    // The layers: TCP at the bottom, SOCKS while its handshake runs, TLS once started.
    CTcpLayer m_tcp;
    std::unique_ptr<CSocksLayer> m_socks;
    std::string m_socksTarget;  // for the log of a failure
    // The tunnel: its CONNECT goes once the layers below are up (m_tunnelDue).
    std::unique_ptr<CTunnelLayer> m_tunnel;
    bool m_tunnelDue = false;
    bool m_tunnelRefused = false;
    std::string m_tunnelHost;
    uint16_t m_tunnelPort = 0;
    std::string m_tunnelRequest;
    std::string m_tunnelHead;
    int m_tunnelStatus = 0;

    std::unique_ptr<NotifyWindow> m_window;
    std::shared_ptr<char> m_life;  // for deferred calls that may outlive the socket
};

}  // namespace wf
