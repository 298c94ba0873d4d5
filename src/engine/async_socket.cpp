#include "engine/async_socket.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "engine/name_lookup.h"
#include "engine/socket_errors.h"
#include "engine/tls.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/safe_lock.h"
#include "platform/socket.h"
#include "platform/window.h"

namespace wf {

namespace {

constexpr UINT_PTR kTimerSocks = 1;
// One TLS record at most; what OpenSSL decrypted beyond it stays pending in the session.
constexpr size_t kTlsChunk = 16 * 1024;

// ReadSome results besides a count.
constexpr std::ptrdiff_t kWouldBlock = 0;
constexpr std::ptrdiff_t kEnd = -1;
constexpr std::ptrdiff_t kHardError = -2;

void SetOptions(SocketHandle s) {
    SetSocketOption(s, SocketOption::ReuseAddress, 1);
    SetSocketOption(s, SocketOption::KeepAlive, 1);
    SetSocketOption(s, SocketOption::LingerSeconds, -1);
}

}  // namespace

int SocketMessageBase(int kind) {
    switch (kind) {
        case kSockHttp:
            return kSockMsgHttp;
        case kSockFtpControl:
            return kSockMsgFtpControl;
        case kSockFtpActiveData:
            return kSockMsgFtpActiveData;
        case kSockFtpPassiveData:
            return kSockMsgFtpPassiveData;
        default:
            return 0;
    }
}

UINT SocketMessage(int kind, int event) {
    int base = SocketMessageBase(kind);
    return base ? static_cast<UINT>(base + event) : 0;
}

// The hidden window that gives the socket its timers.
class CMyAsyncSocket::NotifyWindow : public CWindow {
  public:
    explicit NotifyWindow(CMyAsyncSocket* socket) : m_socket(socket) {}
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM) override {
        if (msg == WM_TIMER) m_socket->OnTimer(static_cast<unsigned>(wParam));
        return 0;
    }

  private:
    CMyAsyncSocket* m_socket;
};

CMyAsyncSocket::CMyAsyncSocket() = default;

CMyAsyncSocket::~CMyAsyncSocket() {
    Close();
}

bool CMyAsyncSocket::OpenFd(SocketFamily family) {
    CSafeSingleLock lock("WF_MakinSockets");
    int error = 0;
    const SocketHandle fd = OpenSocket(family, SocketType::Stream, error);
    if (fd == kNoSocket) {
        m_lastError = error;
        return false;
    }
    SetOptions(fd);
    m_fd = fd;
    m_family = family;
    m_tcp.Attach(fd);
    return true;
}

bool CMyAsyncSocket::Create(HWND owner, int kind) {
    Close();
    m_owner = owner;
    m_kind = kind;
    m_lastError = 0;
    if (!OpenFd(SocketFamily::V4)) return false;
    m_window = std::make_unique<NotifyWindow>(this);
    m_window->Create();
    m_life = std::make_shared<char>();
    return true;
}

void CMyAsyncSocket::Adopt(SocketHandle fd, SocketFamily family, HWND owner, int kind) {
    Close();
    m_owner = owner;
    m_kind = kind;
    m_fd = fd;
    m_family = family;
    m_tcp.Attach(fd);
    SetOptions(fd);
    m_window = std::make_unique<NotifyWindow>(this);
    m_window->Create();
    m_life = std::make_shared<char>();
    m_state = State::Connected;
    Post(kSockEvWrite);
    UpdateWatch();
}

void CMyAsyncSocket::Close() {
    LeaveTlsGate();
    if (m_isWatched) EventLoop::Instance().UnwatchFd(m_fd);
    m_isWatched = false;
    m_watched = 0;
    m_tls.reset();
    m_tlsEnded.reset();
    m_tlsPeerClosed = false;
    CloseSocket(m_fd);
    m_fd = kNoSocket;
    m_tcp.Attach(kNoSocket);
    m_window.reset();
    m_life.reset();
    m_socks.reset();
    m_state = State::Idle;
    m_in.clear();
    m_inPos = 0;
    m_out.clear();
    m_outPos = 0;
    m_closed = m_closePosted = m_gotData = m_throughSocks = m_eof = false;
    m_readCheckDue = m_writeBlocked = m_tlsReadWantsWrite = m_tlsWriteWantsRead = false;
    m_wantRead = true;
    m_tlsWanted = false;
    m_tlsInTunnel = false;
    m_tunnel.reset();
    m_tunnelDue = m_tunnelRefused = false;
    m_tunnelRequest.clear();
    m_tunnelHead.clear();
    m_tunnelStatus = 0;
    m_tunnelTlsName.clear();
    m_tunnelTlsPort = 0;
    m_tlsServerName.clear();
    m_tlsPlace.clear();
    m_tlsResumeFrom = nullptr;
}

bool CMyAsyncSocket::Listen(int backlog, const std::string& bindAddress) {
    if (m_fd == kNoSocket) {
        m_lastError = kWsaEnotsock;
        return false;
    }
    int error = BindSocket(m_fd, bindAddress, 0);
    if (error == 0) error = ListenSocket(m_fd, backlog);
    if (error != 0) {
        m_lastError = error;
        return false;
    }
    m_state = State::Listening;
    UpdateWatch();
    return true;
}

bool CMyAsyncSocket::Accept(CMyAsyncSocket& into, HWND owner, int kind) {
    int error = 0;
    const SocketHandle fd = AcceptSocket(m_fd, error);
    Rearm();
    if (fd == kNoSocket) {
        m_lastError = error;
        return false;
    }
    into.Adopt(fd, m_family, owner, kind);
    return true;
}

bool CMyAsyncSocket::GetSockName(std::string& address, uint16_t& port) const {
    return LocalName(m_fd, address, port);
}

bool CMyAsyncSocket::GetPeerName(std::string& address, uint16_t& port) const {
    return PeerName(m_fd, address, port);
}

bool CMyAsyncSocket::Connect(const std::string& host, uint16_t port, ServiceType protocol) {
    return Connect(PlanPlainStack(host, port, protocol, ReadSocksProxyConfig()));
}

bool CMyAsyncSocket::Connect(const ConnectionStack& plan) {
    if (plan.TlsAtConnect()) StartTls(plan.tlsName, nullptr, plan.tlsPort);
    m_tlsInTunnel = plan.Has(ConnectionLayer::HttpTunnel) && plan.Has(ConnectionLayer::Tls);
    m_tunnelTlsName = plan.tlsName;
    m_tunnelTlsPort = plan.tlsPort;
    if (m_fd == kNoSocket) {
        m_lastError = kWsaEnotsock;
        return false;
    }
    if (m_state != State::Idle) {
        m_lastError = kWsaEisconn;
        return false;
    }
    if (plan.Has(ConnectionLayer::HttpTunnel)) {
        TunnelRequest request = BuildTunnelRequest(plan.tunnelHost, plan.tunnelPort, plan.tunnelLogin);
        if (!request.ok) {
            m_lastError = kWsaEinval;
            return false;
        }
        m_tunnelHost = plan.tunnelHost;
        m_tunnelPort = plan.tunnelPort;
        m_tunnelRequest = std::move(request.text);
        m_tunnelDue = true;
    }
    std::string target = plan.tcpHost;
    const uint16_t targetPort = plan.tcpPort;
    if (plan.Has(ConnectionLayer::Socks)) {
        int err = 0;
        uint32_t address = Resolve(plan.socksHost, &err);
        if (address == 0) {
            m_lastError = kWsaEinval;
            return false;
        }
        m_socks = std::make_unique<CSocksLayer>(m_tcp, plan.socks, address, plan.socksPort);
        m_socksTarget = plan.socksHost;
    }
    SocketFamily family;
    if (!AddressFamilyOf(target, family)) {
        // Callers normally pass the address their lookup found; a name is resolved here, blocking.
        ResolveResult r = CurrentResolver()->Resolve(target);
        if (r.error != 0 || !AddressFamilyOf(r.address, family)) {
            m_lastError = r.error ? r.error : kWsaHostNotFound;
            m_socks.reset();
            return false;
        }
        target = r.address;
    }
    if (family != m_family) {
        // The socket was made for IPv4; an IPv6-only host gets a socket of its own family.
        CloseSocket(m_fd);
        m_fd = kNoSocket;
        if (!OpenFd(family)) {
            m_socks.reset();
            return false;
        }
    }
    const int error = ConnectSocket(m_fd, target, targetPort);
    if (error != 0 && error != kWsaEwouldblock) {
        m_lastError = error;
        m_socks.reset();
        return false;
    }
    m_lastError = kWsaEwouldblock;
    m_state = State::Connecting;
    if (m_socks) m_window->SetTimer(kTimerSocks, CSocksLayer::kStepMs);
    UpdateWatch();
    return true;
}

void CMyAsyncSocket::StartTls(const std::string& serverName, const CMyAsyncSocket* resumeFrom,
                              uint16_t port) {
    m_tlsWanted = true;
    m_tlsServerName = serverName;
    m_tlsPlace = port != 0 ? serverName + ":" + std::to_string(port) : std::string();
    m_tlsResumeFrom = resumeFrom;
    if (m_state == State::Connected) {
        BeginTls();
        UpdateWatch();
    }
}

bool CMyAsyncSocket::TunnelAgain(const TunnelLogin& login) {
    if (!m_tunnelRefused || m_state != State::Connected || m_closePosted || m_eof || Unsent() > 0) return false;
    TunnelRequest request = BuildTunnelRequest(m_tunnelHost, m_tunnelPort, login);
    if (!request.ok) {
        m_lastError = kWsaEinval;
        return false;
    }
    m_tunnelRequest = std::move(request.text);
    // Bytes already here that nobody read belong to the next answer.
    std::string early = m_in.substr(m_inPos);
    m_in.clear();
    m_inPos = 0;
    m_tunnelRefused = false;
    BeginTunnel(std::move(early));
    UpdateWatch();
    return true;
}

void CMyAsyncSocket::EndTls() {
    if (!m_tls || m_state != State::Connected) return;
    if (Unsent() > 0) {
        m_tlsDetail = "bytes were still going out when the secure channel was to end";
        Fail(kErrTlsHandshake);
        return;
    }
    // A close_notify that a read met already is the peer's half of the closure, not its end.
    if (m_tlsPeerClosed && !m_closePosted) m_eof = false;
    m_state = State::TlsShutdown;
    m_tlsWait = LayerIo::WantRead;
    DriveTlsShutdown();
}

// ---- events ----

void CMyAsyncSocket::UpdateWatch() {
    if (m_fd == kNoSocket) return;
    uint32_t mask = 0;
    switch (m_state) {
        case State::Connecting:
            mask = kIoWrite;
            break;
        case State::Socks:
            mask = kIoRead | kIoHangup | (m_socks && m_socks->Sending() ? static_cast<uint32_t>(kIoWrite) : 0u);
            break;
        case State::Tunnel:
            mask = kIoRead | kIoHangup | (m_tunnel && m_tunnel->Sending() ? static_cast<uint32_t>(kIoWrite) : 0u);
            break;
        case State::TlsHandshake:
        case State::TlsShutdown:
            mask = m_tlsWait == LayerIo::WantWrite ? kIoWrite : kIoRead;
            break;
        case State::TlsWaiting:  // nothing is sent or read until its handshake begins
            break;
        case State::Connected:
            if (m_wantRead && !m_closePosted) mask |= kIoRead | kIoHangup;
            if (Unsent() || m_tlsReadWantsWrite) mask |= kIoWrite;
            if (Unsent() && m_tlsWriteWantsRead) mask |= kIoRead;
            break;
        case State::Listening:
            if (m_wantRead) mask = kIoRead;
            break;
        case State::Idle:
        case State::Failed:
            break;
    }
    EventLoop& loop = EventLoop::Instance();
    if (mask == 0) {
        // Nothing wanted: not watched at all, since epoll reports a hang-up even to an empty mask.
        if (m_isWatched) loop.UnwatchFd(m_fd);
        m_isWatched = false;
        m_watched = 0;
        return;
    }
    if (!m_isWatched) {
        m_isWatched = loop.WatchFd(m_fd, mask, [this](uint32_t events) { OnFdEvent(events); });
        m_watched = m_isWatched ? mask : 0;
    } else if (mask != m_watched && loop.ModifyFd(m_fd, mask)) {
        m_watched = mask;
    }
}

void CMyAsyncSocket::OnFdEvent(uint32_t events) {
    switch (m_state) {
        case State::Connecting:
            OnConnecting(events);
            break;
        case State::Socks:
            DriveSocks(false);
            break;
        case State::Tunnel:
            DriveTunnel();
            break;
        case State::TlsHandshake:
            DriveTls();
            break;
        case State::TlsWaiting:
            break;
        case State::TlsShutdown:
            DriveTlsShutdown();
            break;
        case State::Connected:
            OnConnectedEvent(events);
            break;
        case State::Listening:
            if (m_wantRead && (events & kIoRead)) {
                Post(kSockEvAccept);
                m_wantRead = false;
            }
            break;
        case State::Idle:
        case State::Failed:
            break;
    }
    UpdateWatch();
}

void CMyAsyncSocket::OnConnecting(uint32_t events) {
    int err = m_tcp.Progress(false) == LayerIo::Error ? m_tcp.Error() : 0;
    if (err == 0 && (events & (kIoError | kIoHangup))) err = kWsaEconnrefused;
    if (err != 0) {
        Fail(err);
        return;
    }
    if (m_socks) {
        m_state = State::Socks;
        DriveSocks(false);
        return;
    }
    ConnectionUp();
}

void CMyAsyncSocket::ConnectionUp() {
    if (m_window) m_window->KillTimer(kTimerSocks);
    if (m_tunnelDue) {
        m_tunnelDue = false;
        BeginTunnel(std::string());
        return;
    }
    if (m_tlsWanted && !m_tls) {
        BeginTls();
        return;
    }
    m_state = State::Connected;
    m_lastError = 0;
    Post(kSockEvConnect);
    Post(kSockEvWrite);
    if (Buffered()) ScheduleReadCheck();
}

namespace {

// Per server and check settings, in the loop's thread only: the connection making the first full
// handshake, and those waiting for its session. Settled once that one is through: from then on no
// connection waits (the session is kept, or the server gives none).
struct TlsGate {
    CMyAsyncSocket* first = nullptr;
    bool settled = false;
    std::vector<CMyAsyncSocket*> waiting;
};

std::map<std::string, TlsGate>& TlsGates() {
    static auto* gates = new std::map<std::string, TlsGate>;
    return *gates;
}

}  // namespace

bool CMyAsyncSocket::WaitForFirstHandshake() {
    if (m_tlsResumeFrom || m_tlsPlace.empty()) return false;
    const TlsOptions options = ReadTlsSettings();
    const std::string key = (options.verify ? "v|" : "n|") + options.caFile + "|" + m_tlsPlace;
    TlsGate& gate = TlsGates()[key];
    if (gate.settled || gate.first == this) return false;
    m_tlsGate = key;
    if (!gate.first) {
        gate.first = this;
        return false;
    }
    gate.waiting.push_back(this);
    m_state = State::TlsWaiting;
    return true;
}

void CMyAsyncSocket::LeaveTlsGate() {
    if (m_tlsGate.empty()) return;
    auto it = TlsGates().find(m_tlsGate);
    m_tlsGate.clear();
    if (it == TlsGates().end()) return;
    TlsGate& gate = it->second;
    if (gate.first != this) {
        gate.waiting.erase(std::remove(gate.waiting.begin(), gate.waiting.end(), this), gate.waiting.end());
        return;
    }
    gate.first = nullptr;
    gate.settled = true;
    std::vector<CMyAsyncSocket*> waiting = std::move(gate.waiting);
    gate.waiting.clear();
    for (CMyAsyncSocket* next : waiting) {
        next->m_tlsGate.clear();
        std::weak_ptr<char> life = next->m_life;
        // Not from inside the first one's read: each begins on the loop's next pass.
        Defer([next, life] {
            if (life.expired() || next->m_state != State::TlsWaiting) return;
            next->BeginTls();
            next->UpdateWatch();
        });
    }
}

void CMyAsyncSocket::BeginTls() {
    if (WaitForFirstHandshake()) {
        UpdateWatch();
        return;
    }
    if (Buffered() > 0) {
        m_tlsDetail = "the server sent data before the secure channel began";
        Fail(kErrTlsHandshake);
        return;
    }
    m_tls = std::make_unique<CTlsLayer>();
    const CTlsChannel* resume = nullptr;
    if (m_tlsResumeFrom) {
        const CTlsLayer* from = m_tlsResumeFrom->m_tls ? m_tlsResumeFrom->m_tls.get() : m_tlsResumeFrom->m_tlsEnded.get();
        if (from) resume = &from->Channel();
    }
    m_tlsResumeFrom = nullptr;  // only needed for the handshake that starts now
    if (!m_tls->Begin(m_fd, m_tlsServerName, resume, m_tlsPlace)) {
        m_tlsDetail = m_tls->Detail();
        Fail(m_tls->Error() ? m_tls->Error() : kErrTlsHandshake);
        return;
    }
    m_state = State::TlsHandshake;
    DriveTls();
}

void CMyAsyncSocket::DriveTls() {
    const LayerIo r = m_tls->Progress(false);
    if (r == LayerIo::Ok) {
        m_state = State::Connected;
        m_lastError = 0;
        Post(kSockEvConnect);
        Post(kSockEvWrite);
        if (m_tls->Pending()) ScheduleReadCheck();
    } else if (r == LayerIo::WantRead || r == LayerIo::WantWrite) {
        m_tlsWait = r;
    } else {
        m_tlsDetail = m_tls->Detail();
        Fail(m_tls->Error() ? m_tls->Error() : kErrTlsHandshake);
    }
    UpdateWatch();
}

void CMyAsyncSocket::DriveTlsShutdown() {
    std::string early;
    const LayerIo r = m_tls->Shutdown(early);
    if (!early.empty()) {
        // Sent before the peer's close_notify: still the conversation's bytes, in their order.
        m_in.append(early);
    }
    if (r == LayerIo::Ok) {
        m_tlsEnded = std::move(m_tls);
        m_tlsWanted = false;
        m_tlsPeerClosed = false;
        m_tlsReadWantsWrite = m_tlsWriteWantsRead = false;
        m_state = State::Connected;
        m_lastError = 0;
        Post(kSockEvConnect);
        if (Buffered()) ScheduleReadCheck();
    } else if (r == LayerIo::WantRead || r == LayerIo::WantWrite) {
        m_tlsWait = r;
    } else {
        m_tlsDetail = m_tls->Detail();
        Fail(m_tls->Error() ? m_tls->Error() : kErrTlsHandshake);
    }
    UpdateWatch();
}

void CMyAsyncSocket::Fail(int error) {
    LeaveTlsGate();
    if (m_window) m_window->KillTimer(kTimerSocks);
    m_socks.reset();
    m_lastError = error;
    m_state = State::Failed;
    Post(kSockEvConnect, error);
    UpdateWatch();
}

void CMyAsyncSocket::OnConnectedEvent(uint32_t events) {
    if (Unsent()) {
        if (!FlushOut()) {
            PostClose(m_lastError);
            return;
        }
        if (!Unsent() && m_writeBlocked) {
            m_writeBlocked = false;
            Post(kSockEvWrite);
        }
    }
    if (m_tlsReadWantsWrite && (events & kIoWrite)) {
        m_tlsReadWantsWrite = false;
        events |= kIoRead;
    }
    if (!m_wantRead || m_closePosted || !(events & (kIoRead | kIoHangup | kIoError))) return;
    if (m_tls) {
        // Readable fd is not readable data under TLS: decrypt a record to know.
        Fill(Buffered() + 1);
        if (Buffered() > 0 || m_tls->Pending() > 0)
            PostRead();
        else if (m_eof)
            PostClose(m_lastError);
        return;
    }
    if (events & (kIoHangup | kIoError)) {
        if (BytesWaiting(m_fd) > 0 || Buffered() > 0)
            PostRead();
        else
            PostClose(PendingError(m_fd));
        return;
    }
    PostRead();
}

void CMyAsyncSocket::OnTimer(unsigned id) {
    if (id != kTimerSocks) return;
    m_window->KillTimer(kTimerSocks);
    if (m_state == State::Connecting) {
        Fail(kWsaEtimedout);
        return;
    }
    if (m_state == State::Socks && m_socks) {
        DriveSocks(true);
        UpdateWatch();
    }
}

void CMyAsyncSocket::Post(int event, int error) {
    UINT msg = SocketMessage(m_kind, event);
    if (msg == 0 || m_owner == 0 || !IsWindow(m_owner)) return;
    PostMessage(m_owner, msg, static_cast<WPARAM>(error), 0);
}

void CMyAsyncSocket::PostRead() {
    m_lastReceiveTick = static_cast<uint32_t>(Clock().TickMs());
    Post(kSockEvRead);
    m_gotData = true;
    m_wantRead = false;
}

void CMyAsyncSocket::PostClose(int error) {
    Post(kSockEvClose, error);
    m_closed = true;
    m_closePosted = true;
}

void CMyAsyncSocket::Rearm() {
    m_wantRead = true;
    if (Buffered() > 0 || (m_tls && m_tls->Pending() > 0)) ScheduleReadCheck();
    UpdateWatch();
}

void CMyAsyncSocket::ScheduleReadCheck() {
    // Bytes already taken from the kernel are not announced by epoll again; a check at the start
    // of the next pass posts the read event for them.
    if (m_readCheckDue || !m_life) return;
    m_readCheckDue = true;
    std::weak_ptr<char> life = m_life;
    Defer([this, life] {
        if (life.expired()) return;
        m_readCheckDue = false;
        if (m_state == State::Connected && m_wantRead && !m_closePosted &&
            (Buffered() > 0 || (m_tls && m_tls->Pending() > 0))) {
            PostRead();
            UpdateWatch();
        }
    });
}

// ---- input ----

std::ptrdiff_t CMyAsyncSocket::ReadSome(char* buf, size_t n) {
    if (m_fd == kNoSocket || m_eof || n == 0) return m_eof ? kEnd : kWouldBlock;
    if (m_tls && m_state == State::Connected) {
        size_t got = 0;
        switch (m_tls->Read(buf, n, got)) {
            case LayerIo::Ok:
                // The server's first answer: a session it gives has come before it.
                LeaveTlsGate();
                return static_cast<std::ptrdiff_t>(got);
            case LayerIo::WantRead:
                return kWouldBlock;
            case LayerIo::WantWrite:
                m_tlsReadWantsWrite = true;
                return kWouldBlock;
            case LayerIo::Closed:
                m_tlsPeerClosed = true;
                m_eof = true;
                return kEnd;
            case LayerIo::Error:
                m_lastError = m_tls->Error();
                m_eof = true;
                return kHardError;
        }
        return kHardError;
    }
    if (m_state != State::Connected && m_state != State::Socks) return kWouldBlock;
    size_t got = 0;
    switch (m_tcp.Read(buf, n, got)) {
        case LayerIo::Ok:
            return static_cast<std::ptrdiff_t>(got);
        case LayerIo::WantRead:
        case LayerIo::WantWrite:
            return kWouldBlock;
        case LayerIo::Closed:
            m_eof = true;
            return kEnd;
        case LayerIo::Error:
            break;
    }
    m_lastError = m_tcp.Error();
    m_eof = true;
    return kHardError;
}

void CMyAsyncSocket::Fill(size_t want) {
    if (m_inPos > 0 && (m_inPos == m_in.size() || m_inPos > 65536)) {
        m_in.erase(0, m_inPos);
        m_inPos = 0;
    }
    while (Buffered() < want && !m_eof) {
        size_t room = want - Buffered();
        if (m_tls) room = std::max(room, kTlsChunk);
        size_t old = m_in.size();
        m_in.resize(old + room);
        std::ptrdiff_t got = ReadSome(&m_in[old], room);
        m_in.resize(old + static_cast<size_t>(std::max<std::ptrdiff_t>(got, 0)));
        if (got <= 0) break;
    }
}

void CMyAsyncSocket::ConsumeIn(size_t n) {
    m_inPos = std::min(m_in.size(), m_inPos + n);
}

bool CMyAsyncSocket::DataAvailable() {
    Fill(1);
    bool any = Buffered() > 0;
    Rearm();
    return any;
}

int CMyAsyncSocket::ReadRaw(char* buf, size_t n, bool peek) {
    n = std::min<size_t>(n, INT_MAX);
    int result = kReadNothing;
    if (n > 0) {
        if (peek) {
            Fill(n);
            size_t k = std::min(n, Buffered());
            std::memcpy(buf, m_in.data() + m_inPos, k);
            if (k > 0) result = static_cast<int>(k);
        } else {
            size_t k = std::min(n, Buffered());
            std::memcpy(buf, m_in.data() + m_inPos, k);
            ConsumeIn(k);
            if (k == 0) {
                // Straight from the connection into the caller's buffer: no copy for body data.
                std::ptrdiff_t got = ReadSome(buf, n);
                if (got > 0)
                    k = static_cast<size_t>(got);
                else if (got == kHardError)
                    result = 0;
            }
            if (k > 0) result = static_cast<int>(k);
        }
    }
    Rearm();
    return result;
}

// ---- output ----

bool CMyAsyncSocket::FlushOut() {
    while (m_outPos < m_out.size()) {
        const char* p = m_out.data() + m_outPos;
        size_t left = m_out.size() - m_outPos;
        if (m_tls && m_state == State::Connected) {
            size_t sent = 0;
            const LayerIo r = m_tls->Write(p, left, sent);
            if (r == LayerIo::Ok) {
                m_outPos += sent;
                m_tlsWriteWantsRead = false;
                continue;
            }
            if (r == LayerIo::WantWrite) return true;
            if (r == LayerIo::WantRead) {
                m_tlsWriteWantsRead = true;
                return true;
            }
            m_lastError = m_tls->Error() ? m_tls->Error() : kWsaEconnaborted;
            return false;
        }
        size_t sent = 0;
        const LayerIo r = m_tcp.Write(p, left, sent);
        if (r == LayerIo::Ok) {
            m_outPos += sent;
            continue;
        }
        if (r == LayerIo::WantWrite) return true;
        m_lastError = m_tcp.Error();
        return false;
    }
    m_out.clear();
    m_outPos = 0;
    return true;
}

int CMyAsyncSocket::SendAll(std::string_view text) {
    if (m_state != State::Connected || m_fd == kNoSocket) {
        m_lastError = kWsaEnotconn;
        return -1;
    }
    if (text.empty()) return 0;
    bool wasEmpty = Unsent() == 0;
    m_out.append(text);
    if (wasEmpty) {
        if (!FlushOut()) {
            m_out.clear();
            m_outPos = 0;
            return -1;
        }
        if (Unsent()) m_writeBlocked = true;
    }
    UpdateWatch();
    return static_cast<int>(text.size());
}

// ---- the HTTP proxy's tunnel ----

void CMyAsyncSocket::BeginTunnel(std::string early) {
    m_tunnelHead.clear();
    m_tunnelStatus = 0;
    m_tunnel = std::make_unique<CTunnelLayer>(m_tcp, m_tunnelRequest, std::move(early));
    m_state = State::Tunnel;
    DriveTunnel();
}

void CMyAsyncSocket::DriveTunnel() {
    const LayerIo r = m_tunnel->Progress(false);
    if (r == LayerIo::WantRead || r == LayerIo::WantWrite) return;
    const bool opened = r == LayerIo::Ok && m_tunnel->Opened();
    m_tunnelStatus = m_tunnel->Answer().Status();
    if (opened) m_tunnelHead = m_tunnel->Answer().Head();
    m_in.append(m_tunnel->TakeUnread());
    m_tunnel.reset();
    if (!opened) {
        // The proxy's words go up as they came; the connection stays the proxy's, in clear text.
        m_tunnelRefused = true;
        ConnectionUp();
        return;
    }
    // The layer above the tunnel: TLS to the server (set up here, begun by ConnectionUp).
    if (m_tlsInTunnel) {
        m_tlsInTunnel = false;
        StartTls(m_tunnelTlsName, nullptr, m_tunnelTlsPort);
    }
    ConnectionUp();
}

// ---- SOCKS ----

void CMyAsyncSocket::DriveSocks(bool timedOut) {
    const LayerIo r = m_socks->Progress(timedOut);
    if (const unsigned wait = m_socks->TakeWaitMs()) m_window->SetTimer(kTimerSocks, wait);
    if (r == LayerIo::Ok) {
        m_socks.reset();
        m_throughSocks = true;
        ConnectionUp();
    } else if (r == LayerIo::Error) {
        Fail(m_socks->Error() ? m_socks->Error() : kErrSocksRefused);
    }
}

}  // namespace wf
