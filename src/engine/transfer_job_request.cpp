#include "engine/transfer_job.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <iterator>

#include "app/app_name.h"
#include "app/settings.h"
#include "engine/async_socket.h"
#include "engine/connection_pool.h"
#include "engine/file64.h"
#include "engine/item_errors.h"
#include "engine/name_lookup.h"
#include "engine/network_check.h"
#include "engine/receive_data.h"
#include "engine/resume_position.h"
#include "engine/socket_errors.h"
#include "list/download_item.h"
#include "list/download_list.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/fs.h"
#include "platform/message_box.h"
#include "platform/safe_lock.h"
#include "res/strings.h"
#include "util/text.h"

namespace wf {

namespace {

std::atomic<bool> g_processQuiet{false};
std::atomic<uint64_t> g_jobSerial{0};

template <typename... Args>
std::string Format(int stringId, Args... args) {
    char text[1024];
    std::snprintf(text, sizeof text, LoadString(stringId).c_str(), args...);
    return text;
}

// The wait before a name lookup starts: the shortest the loop's timers know, so that what is
// queued when the request starts is handled first.
constexpr unsigned kLookupDelayMs = 1;

// The cause in an item's error text, without its class ("ERR:Connect: ").

}  // namespace

bool ProcessQuiet() {
    return g_processQuiet.load();
}
void SetProcessQuiet(bool quiet) {
    g_processQuiet = quiet;
}

CWFInternet::CWFInternet(DownloadItem& item, int itemIndex, bool quiet, int segment, DownloadList* list)
    : m_item(item),
      m_list(list),
      m_itemIndex(itemIndex),
      m_itemIndexText(std::to_string(itemIndex)),
      m_segment(segment),
      m_serial(++g_jobSerial),
      m_quiet(quiet),
      m_groupLockName("WF_OtherWFI" + std::to_string(itemIndex)),
      m_writer(item),
      m_buffer(new char[kReceiveBufferBytes]) {
    m_waitTextId = IDS_JOB_BUSY_WAIT;
}

CWFInternet::~CWFInternet() {
    m_destroyed = true;
    if (m_netWatchId) CNetworkWatch::Remove(m_netWatchId);
    m_connector.CancelLookup();
    if (m_socket) m_socket->Close();
    m_socket.reset();
    if (m_keptSocket) m_keptSocket->Close();
    m_keptSocket.reset();
    // The cache's destructor writes out what it holds and never throws; the writer's own
    // destructor stops its piece hashing.
    m_writer.Drop();
}

int CWFInternet::ConnectTimeoutSetting() {
    return std::max(ReadInt("ConnectTimeout", 60), 1);
}

int CWFInternet::DataTimeoutSeconds() const {
    const int seconds = ReadInt("DataTimeoutSEC", 0);
    if (!m_transferSeen) return seconds >= 11 ? seconds : 120;
    if (m_dataResumable) return seconds >= 11 ? seconds : ReadInt("DataTimeout", 5) * 60;
    return ReadInt("DataTimeout2", 15) * 60;
}

bool CWFInternet::IsQuiet() const {
    return m_quiet || ProcessQuiet();
}

// ---- messages and timers ----

void CWFInternet::PostToWindow(JobToWindowMessage msg, LPARAM lParam) {
    if (m_destroyed || !GetSafeHwnd() || !IsWindow(GetParent())) return;
    wf::PostMessage(GetParent(), msg, static_cast<WPARAM>(m_segment), lParam);
}

LRESULT CWFInternet::SendToWindow(JobToWindowMessage msg, LPARAM lParam) {
    if (m_destroyed || !GetSafeHwnd() || !IsWindow(GetParent())) return 0;
    WindowToken token = AliveToken();
    LRESULT r = wf::SendMessage(GetParent(), msg, static_cast<WPARAM>(m_segment), lParam);
    CheckAlive(token);
    return r;
}

int CWFInternet::Ask(const std::string& text, unsigned flags, int timeoutSeconds) {
    AddToLog(text, false, true);
    if (IsQuiet()) return DefaultAnswer(flags);
    WindowToken token = AliveToken();
    MessageBoxRequest request;
    request.text = ApplyAppName(MaskUrlPasswords(text));
    request.flags = flags;
    request.timeoutSeconds = timeoutSeconds;
    int answer = ShowMessageBox(request);
    CheckAlive(token);
    return answer;
}

bool CWFInternet::StartTimer(UINT_PTR id, unsigned ms) {
    if (id != kTimerTick && m_timers.count(id)) return true;
    if (!SetTimer(id, ms)) return false;
    m_timers.insert(id);
    return true;
}

void CWFInternet::StopTimer(UINT_PTR id) {
    if (m_timers.erase(id)) KillTimer(id);
}

void CWFInternet::SetStatus(const std::string& text, bool post) {
    m_status = MaskUrlPasswords(text);
    if (post) PostToWindow(MSG_JOB_STATUS);
}

void CWFInternet::SetItemError(const std::string& text) {
    m_lastErrorText = text;
    if (!m_list) return;
    CSafeSingleLock lock("WF_GErrMsg");
    m_list->SetErrorText(m_itemIndex, text);
}

void CWFInternet::AddToLog(std::string_view text, bool sent, bool error, int colour) {
    m_log.Add(text, sent, error, colour);
}

void CWFInternet::Retire() {
    CleanupStuff(true);
    m_retired = true;
}

// The socket's readiness and the job's own messages come to one window.
static_assert(std::none_of(std::begin(kMessagesToJob), std::end(kMessagesToJob), IsSocketMessage));

LRESULT CWFInternet::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    // A retired job's late messages and timers (a go posted before it left its slot) are dropped.
    if (m_destroyed || m_retired) return 0;
    const int error = static_cast<int>(wParam);
    switch (msg) {
        case MSG_MEASURE_SLOT:
        case MSG_MEASURE_PING:
        case MSG_MEASURE_FINISHED:
            OnMeasureMessage(msg, wParam, lParam);
            return 0;
        case WM_TIMER:
            if (wParam == kTimerTick) {
                OnTick();
            } else if (wParam == kTimerRestart) {
                StopTimer(kTimerRestart);
                StartRequest();
            } else if (wParam == kTimerLookup) {
                StopTimer(kTimerLookup);
                StartLookup();
            } else if (wParam == kTimerHttpRead) {
                StopTimer(kTimerHttpRead);
                OnReadEvent();
            } else if (wParam == kTimerFtpRead) {
                StopTimer(kTimerFtpRead);
                if (m_ownReadMessage) PostMessage(m_ownReadMessage, 0, 0);
            }
            return 0;
        case MSG_JOB_GO:
            StartRequest();
            return 0;
        case MSG_LOOKUP_DONE:
            OnLookupDone(wParam, lParam);
            return 0;
        case MSG_FINISH_FILE:
            FinishFile();
            return 0;
        default:
            break;
    }
    // The socket's events go to the client that speaks on it, whatever its protocol.
    if (!m_client) return 0;
    if (msg == SocketMessage(m_socketKind, kSockEvConnect)) {
        OnConnectEvent(error);
    } else if (msg == SocketMessage(m_socketKind, kSockEvRead)) {
        OnReadEvent();
    } else if (msg == SocketMessage(m_socketKind, kSockEvWrite)) {
        if (m_socket && m_socket->Connected()) m_client->OnWritable();
    } else if (msg == SocketMessage(m_socketKind, kSockEvClose)) {
        // A close still queued from a connection that is gone must not end the one now open.
        if (m_socket && m_socket->Closed()) OnCloseEvent(error);
    } else {
        m_client->OnOwnSocketMessage(msg, wParam);
    }
    return 0;
}

// ---- preparing and starting ----

bool CWFInternet::Prepare() {
    m_protocolState = kProtocolDownloading;
    if (!m_tickStarted) {
        m_tickStarted = StartTimer(kTimerTick, 1000);
        if (!m_tickStarted) AddToLog("Out Of Timers!", false, true);
    }
    m_connector.Reset();
    m_redirects = 0;
    if (m_item.IsSegmented() && m_item.Segments().AllDone()) {
        FinishFile();
        return false;
    }
    m_localPath = m_item.LocalPath();
    m_received = 0;
    ReloadLogin();
    SetTargetUrl(m_item.Url());
    if (m_item.Count(CountField::Stupid) != 0) PostToWindow(MSG_RESUME_KNOWN, kResumeUnsupported);
    if (m_target.url.empty()) {
        if (!IsQuiet()) Ask(LoadString(IDS_JOB_NO_RESUME_INFO), MB_OK | MB_ICONERROR);
        return false;
    }
    m_startOffset = ComputeStartOffset();
    if (m_finishing) return false;
    // Every segment is done or held by another connection: nothing for this one.
    if (m_item.IsSegmented() && !HasSegment()) return false;
    // Every start by the window (the first, or a Resume) gets the whole budget of retries.
    m_retryCount = 0;
    m_busyCount = 1;
    m_lookupFailures = 0;
    m_rangeRetried = false;
    m_failed = false;
    m_bestPosition = m_startOffset;
    PostToWindow(MSG_PREPARED);
    return !m_destroyed;
}

int64_t CWFInternet::ComputeStartOffset() {
    if (m_item.IsSegmented()) {
        CSegmentMap& map = m_item.Segments();
        const int n = map.SegmentCount();
        if (m_finishing) return m_item.Size();
        if (!HasSegment() || m_segment >= n || map.IsSegmentDone(m_segment)) {
            bool peers;
            {
                CSafeSingleLock group(m_groupLockName);
                peers = !m_peers.empty();
            }
            if (peers) {
                if (!PickSegment(false)) SetSegment(kNoSegmentBase + m_slot);
            } else {
                // Alone, the job goes through the file in order.
                int i = 0;
                while (i < n && map.IsSegmentDone(i)) ++i;
                if (i >= n || !SetSegment(i)) SetSegment(kNoSegmentBase + m_slot);
            }
        }
        m_writer.SetNextSegment(HasSegment() ? m_segment : n);
        return HasSegment() ? map.Position(m_segment) : m_item.Size();
    }
    ResumeInput in;
    in.doneCount = m_item.DoneCount();
    in.size = m_item.Size();
    in.fileLength = PartialFileLength(m_localPath);
    in.rollbackKB = RollbackSettingKB();
    in.clusterSize = ClusterSizeOf(m_localPath);
    in.rolledBack = m_item.Count(CountField::RolledBack) != 0;
    in.resumeForbidden = m_item.Count(CountField::Stupid) != 0;
    ResumeResult r = PrepareResume(in);
    if (r.markChanged || r.rolledBack != in.rolledBack) m_item.SetCount(CountField::RolledBack, r.rolledBack);
    return r.startOffset;
}

std::string CWFInternet::SetUrl(const std::string& url) {
    std::string previous = m_target.url;
    SetTargetUrl(url);
    m_item.SetText(TextField::LastMod, "");
    m_item.SetText(TextField::ETag, "");
    m_item.SetText(TextField::TagOrigin, "");
    return previous;
}

void CWFInternet::SetTargetUrl(const std::string& url) {
    m_target.SetUrl(url);
    RecordUrlInItem();
}

void CWFInternet::RecordUrlInItem() {
    // The item shows the URL its connections use: the last one that moved or connected.
    if (!m_target.url.empty() && m_target.url != m_item.Url()) m_item.SetCurrentUrl(m_target.url);
}

void CWFInternet::DiscardRestOfAnswer(bool rewindFile) {
    m_discard = true;
    if (!rewindFile || !m_writer.IsOpen()) return;
    try {
        m_writer.Seek(0);
    } catch (const CFileException&) {
        // The restart that follows truncates the file anyway.
    }
}

void CWFInternet::ForgetProgress() {
    m_startOffset = 0;
    m_requestFirstByte = 0;
    m_received = 0;
    m_expected = 0;
}

void CWFInternet::SetLogin(const std::string& user, const std::string& password) {
    m_item.SetText(TextField::User, user);
    m_item.SetText(TextField::Password, password);
    ReloadLogin();
}

void CWFInternet::ReloadLogin() {
    // The item's login belongs to the item's own address, not to where a redirect led.
    m_target.login =
        LoginForUrl(m_item.RawUrl(), m_item.Text(TextField::User), m_item.Text(TextField::Password));
}

void CWFInternet::StartRequest() {
    if (m_destroyed) return;
    char when[64];
    std::tm local{};
    LocalCalendarTime(Clock().UnixTime(), local);
    std::strftime(when, sizeof when, "%Y/%m/%d-%H:%M:%S", &local);
    AddToLog(std::string("\r\n-----StartRequest---------------") + when + "-----\r\n");
    m_connector.Reset();
    SetStatus("");
    SendToWindow(MSG_JOB_STATE, kStateRequestStarting);
    if (!m_target.url.empty() && m_target.url[0] == '#') SetTargetUrl(m_item.Url());
    m_target.route = ChooseProxy(m_target.bareUrl, false);
    if (ReadInt("AsyncNameLookup", 1) != 0) {
        DelayLookup();
    } else {
        Connect();
    }
}

void CWFInternet::ScheduleRestart() {
    m_requestPending = true;
    if (!StartTimer(kTimerRestart, 500)) StartRequest();
}

void CWFInternet::DelayLookup() {
    // What waits in the queue (the window's answers to the job's news) goes first.
    m_requestPending = true;
    if (!StartTimer(kTimerLookup, kLookupDelayMs)) StartLookup();
}

void CWFInternet::StartLookup() {
    m_requestPending = false;
    if (m_destroyed || m_socket || m_connector.LookingUp()) return;
    // Through a proxy the proxy resolves the server's name; the socket resolves the proxy's.
    if (m_connector.Find(GetSafeHwnd(), m_target) == CConnector::Lookup::Waiting) {
        m_connectCountdown = ConnectTimeoutSetting();
        return;
    }
    Connect();
}

void CWFInternet::OnLookupDone(WPARAM id, LPARAM) {
    int error = 0;
    const CConnector::LookupEnd end = m_connector.OnLookupDone(id, error);
    if (end == CConnector::LookupEnd::NotOurs) return;
    if (end == CConnector::LookupEnd::Failed) {
        if (WaitIfNetworkGone()) return;
        // A mirror whose name does not resolve is left while others remain; no one is asked.
        if (OtherAlternateLeft() && DropAsAlternate("Name lookup of " + m_target.host + " failed (Error #" +
                                                    std::to_string(error) + "), removing as alternate.\r\n"))
            return;
        // Nobody can press Retry in quiet mode: the lookup is tried again, three times in all.
        if (IsQuiet() && ++m_lookupFailures < 3) {
            AddToLog("Name lookup failed (Error #" + std::to_string(error) + "); trying again.", false, true);
            DelayLookup();
            return;
        }
        std::string message = AppTextFormat(IDS_NAME_LOOKUP_ERROR, m_target.host);
        SocketErrorText(error, message, false, true);
        AddToLog(message + "  (Error #" + std::to_string(error) + ")", false, true);
        CleanupStuff(true);
        if (!IsQuiet()) {
            std::string full = SocketErrorFullText(error, message);
            if (Ask(full, MB_RETRYCANCEL | MB_ICONWARNING | MB_DEFBUTTON2) == IDRETRY) {
                PostToWindow(MSG_JOB_ENDED);
                return;
            }
        }
        SetItemError(LoadString(IDS_ERR_NAME_LOOKUP));
        m_failed = true;
        Fail(IsQuiet());
        return;
    }
    Connect();
}

void CWFInternet::ResetRequestState() {
    m_received = 0;
    m_expected = 0;
    m_announcedTotal = 0;
    m_firstData = false;
    m_discard = false;
    m_resumeSupported = false;
    m_connectionClosed = false;
    m_redirected = false;
    m_completeSeen = false;
    m_writer.ClearParts();
    // A connection kept from the last request carries on in the client's own way (AskAgain).
    if (m_client && !m_keptSocket) m_client->ResetForRequest();
    SetItemError("");
}

bool CWFInternet::EnsureClient() {
    // The client lives as long as the job speaks its protocol: what it learnt of the server (an
    // HTTP/1.0 server, a first 403) holds for the next request too.
    const WireProtocol protocol = WireProtocolFor(m_target.service, m_target.route);
    if (m_client && m_clientProtocol == protocol) return true;
    m_client.reset();
    m_clientProtocol = protocol;
    if (ProtocolClients()) m_client = ProtocolClients()(protocol, *this);
    return m_client != nullptr;
}

AnswerFacts CWFInternet::Facts() const {
    return m_client ? m_client->Facts() : AnswerFacts{};
}

void CWFInternet::RequestSent() {
    m_connectCountdown = ConnectTimeoutSetting();
    SetStatus(LoadString(IDS_JOB_CONNECTING));
}

void CWFInternet::Connect() {
    m_requestPending = false;
    if (m_socket || m_destroyed) return;
    if (!m_item.IsSegmented() && m_item.Size() > 0 &&
        ResumePositionOnDisk(m_item.DoneCount(), m_item.LocalPath()) == m_item.Size()) {
        FinishFile();
        return;
    }
    ResetRequestState();
    PostToWindow(MSG_RESUME_KNOWN, kResumeSupported);
    SendToWindow(MSG_CONNECT_STARTING);
    SendToWindow(MSG_JOB_STATE, kStateRequestStarting);

    // Refused here, where the user is told, before any request is built from it.
    if (m_target.controlBytes) {
        std::string text = AppTextFormat(IDS_JOB_URL_REFUSED, MaskUrlPasswords(m_target.url));
        if (!IsQuiet())
            Ask(text, MB_OK | MB_ICONERROR, 180);
        else
            AddToLog(text, false, true);
        StopItem(LoadString(IDS_ERR_BAD_URL));
        return;
    }
    if (m_target.service == ServiceType::Unknown || m_target.host.empty() || !EnsureClient()) {
        // FTP comes with the FTP client; any other address cannot be fetched at all.
        std::string text = AppTextFormat(IDS_JOB_NOT_SUPPORTED_YET, MaskUrlPasswords(m_target.url));
        if (!IsQuiet())
            Ask(text, MB_OK | MB_ICONERROR, 180);
        else
            AddToLog(text, false, true);
        StopItem(LoadString(IDS_ERR_UNCLASSED));
        return;
    }

    if (!OpenOutputFile()) {
        CleanupStuff(true);
        PostToWindow(MSG_JOB_STOPPED);
        return;
    }
    if (SegmentedJob() && m_startOffset >= m_item.Segments().SegmentEnd(m_segment)) {
        // Its segment got all its bytes meanwhile (a restart after the last of them): it is
        // checked and marked at once, and the job looks for other work; a range from its end
        // would be refused.
        CleanupStuff(true);
        CSegmentMap& map = m_item.Segments();
        if (!map.IsSegmentDone(m_segment) && VerifyPiece(m_segment)) map.MarkDone(m_segment, m_slot);
        if (m_failed || m_destroyed) return;
        if (map.AllDone()) {
            FinishFile();
        } else if (!PickSegment(true)) {
            GoIdle();
        }
        return;
    }
    if (m_item.IsSegmented() && !HasSegment()) {
        // Its segment was done by others meanwhile, and none is left for it.
        if (m_item.Segments().AllDone()) {
            FinishFile();
        } else {
            CleanupStuff(true);
        }
        return;
    }

    if (AskOnKeptConnection() || TakeKeptConnection()) return;
    const std::string firstHop = m_connector.FirstHop(m_target);
    if (!NetworkReachable(firstHop)) {
        EnterNetworkWait(firstHop, false);
        return;
    }
    ConnectionStack plan = m_connector.Plan(m_target, m_client->TlsFromConnect());
    if (plan.badProxy) {
        Ask(LoadString(IDS_JOB_PROXY_FORMAT), MB_OK | MB_ICONERROR);
        if (!MoveToNextItem()) PostToWindow(MSG_JOB_FATAL);
        CleanupStuff(true);
        return;
    }
    if (plan.Has(ConnectionLayer::HttpTunnel) && !m_client->FillTunnelLogin(plan.tunnelLogin)) return;
    m_socketKind = m_client->SocketKind();
    m_connectCountdown = ConnectTimeoutSetting();
    SetStatus(LoadString(IDS_JOB_CONNECTING));
    AddToLog(plan.viaProxy ? std::string("Connecting...\r\n\r\n")
                      : "Connecting... [" + (m_connector.Address().empty() ? m_target.host : m_connector.Address()) +
                            "]\r\n\r\n");
    const CConnector::Opened opened = m_connector.Open(plan, GetSafeHwnd(), m_socketKind, m_socket);
    if (opened == CConnector::Opened::NoSocket) {
        int error = m_socket->LastError();
        std::string message = LoadString(IDS_SOCKET_CREATE_ERROR);
        SocketErrorText(error, message, !IsQuiet(), IsQuiet());
        AddToLog(message, false, true);
        CleanupStuff(true);
        if (!MoveToNextItem()) PostToWindow(MSG_JOB_FATAL);
        SetItemError(LoadString(IDS_ERR_NETWORK));
        m_failed = true;
        return;
    }
    if (opened == CConnector::Opened::Failed) {
        ConnectFailed(m_socket->LastError());
        return;
    }
    RecordUrlInItem();
    m_connectCountdown = ConnectTimeoutSetting();
    PostToWindow(MSG_RESUME_KNOWN, kResumeSupported);
}

void CWFInternet::EndRequestKeepingConnection() {
    m_keepConnection = true;
    CleanupStuff(true);
    m_keepConnection = false;
}

bool CWFInternet::AskOnKeptConnection() {
    if (!m_keptSocket) return false;
    std::unique_ptr<CMyAsyncSocket> socket = std::move(m_keptSocket);
    const bool usable = m_keptPlace == ConnectionPlace(m_target, m_clientProtocol) && socket->Connected() &&
                        !socket->Closed();
    if (usable) {
        m_socket = std::move(socket);
        m_connectCountdown = ConnectTimeoutSetting();
        m_connectionClosed = false;
        if (m_client->AskAgain()) {
            m_onKeptConnection = true;
            AddToLog("Same connection, next request\r\n", false, false, kLogBlue);
            RecordUrlInItem();
            PostToWindow(MSG_RESUME_KNOWN, kResumeSupported);
        } else {
            socket = std::move(m_socket);
        }
    }
    if (socket) {
        // A new connection after all: the client starts it afresh.
        socket->Close();
        m_client->ResetForRequest();
        return false;
    }
    // A read or close the socket announced while it was kept reached nobody.
    if (m_socket) PostMessage(SocketMessage(m_socketKind, kSockEvRead), 0, 0);
    return true;
}

void CWFInternet::ConnectFailed(int error) {
    m_lastSocketError = error;
    if (WaitIfNetworkGone()) return;
    CConnector::Forget(m_target.host);
    const bool tls = m_socket && m_socket->UsesTls() && (error == kErrTlsVerify || error == kErrTlsHandshake);
    std::string detail = m_socket ? m_socket->TlsErrorDetail() : "";
    if (!IsQuiet()) {
        SetStatus(m_target.host, false);
        SendToWindow(MSG_JOB_STATUS);
        SendToWindow(MSG_PAUSE_REQUEST, kPauseNow);
    }
    CleanupStuff(true);
    std::string message;
    if (tls) {
        // A secure connection that fails is an error of its own; it never falls back to clear text.
        message = FillArgs(LoadString(IDS_JOB_TLS_FAILED),
                           {m_target.host, detail.empty() ? SocketErrorDescription(error) : detail});
    } else {
        message = AppTextFormat(IDS_ERROR_CONNECTING, m_target.host);
        SocketErrorText(error, message, false, true);
        // The number goes to the log; the user reads the cause in words.
        AddToLog(SocketErrorFullText(error, message + "  (Error #" + std::to_string(error) + ")"), false, true);
        message = SocketErrorFullText(error, message);
    }
    if (!IsQuiet()) {
        if (Ask(message, MB_RETRYCANCEL | MB_ICONWARNING | MB_DEFBUTTON2) == IDRETRY) {
            PostToWindow(MSG_JOB_ENDED);
            return;
        }
    } else if (tls) {
        AddToLog(message, false, true);
    }
    SetItemError(LoadString(tls ? IDS_ERR_NO_SSL : IDS_ERR_CONNECT));
    m_failed = true;
    Fail(IsQuiet());
}

bool CWFInternet::OpenOutputFile() {
    m_localPath = m_item.LocalPath();
    if (m_localPath.empty()) {
        if (IsQuiet() && !MoveToNextItem()) PostToWindow(MSG_JOB_FATAL);
        return false;
    }
    WindowToken token = AliveToken();
    for (int attempt = 0;; ++attempt) {
        try {
            MakeFolders(FolderOf(m_localPath));
            CSafeSingleLock group(m_groupLockName);
            m_writer.Drop();
            OpenInput in;
            in.segmented = m_item.IsSegmented() && m_segment >= 0;
            in.fileLength = PartialFileLength(m_localPath);
            if (in.segmented) {
                m_startOffset = ComputeStartOffset();
                in.segmentPosition = m_startOffset;
            } else {
                // Prepare took the step back; a restart goes on where the last connection ended.
                in.resumePosition = m_startOffset;
                in.rollbackKB = 0;
            }
            OpenPlan plan = PlanPartialFileOpen(in);
            m_writer.Open(m_localPath, plan.openFlags, plan.startOffset);
            m_startOffset = plan.startOffset;
            if (plan.recordAsDone) m_item.SetDoneCount(m_startOffset);
            m_localPath = m_item.LocalPath();
            return true;
        } catch (const CFileException& e) {
            m_writer.Drop();
            if (attempt < 2) {
                for (int i = 0; i < 10; ++i) {
                    EventLoop::Instance().RunOnce(100);
                    CheckAlive(token);
                }
                continue;
            }
            std::string text = AppTextFormat(IDS_FILE_OPEN_ERROR, m_localPath) + "\n\n" + e.Description();
            if (!IsQuiet() && Ask(text, MB_RETRYCANCEL | MB_ICONERROR | MB_DEFBUTTON2) == IDRETRY) {
                attempt = -1;
                continue;
            }
            AddToLog(text, false, true);
            // The system's reason is the cause the user reads last (a read-only disk, no rights).
            SetItemError(ErrorWithCause(LoadString(IDS_ERR_FOLDER_GONE), "Could not open the file: " + e.Description()));
            if (!MoveToNextItem()) PostToWindow(MSG_JOB_FATAL);
            return false;
        }
    }
}

void CWFInternet::OnConnectEvent(int error) {
    if (!m_socket) return;
    if (error != 0) {
        ConnectFailed(error);
        return;
    }
    RecordUrlInItem();
    m_connectCountdown = ConnectTimeoutSetting();
    m_connectionClosed = false;
    if (m_socket->TlsUp())
        AddToLog(m_socket->TlsResumed() ? "TLS: session resumed\r\n" : "TLS: full handshake\r\n", false,
                 false, kLogGreen);
    PostToWindow(MSG_RESUME_KNOWN, kResumeSupported);
    m_client->OnConnected();
}

// ---- ending a connection ----

void CWFInternet::CleanupStuff(bool close) {
    if (m_destroyed) return;
    if (m_received > 0) {
        m_startOffset += m_received;
        m_expected = std::max<int64_t>(m_expected - m_received, 0);
        if (!m_item.IsSegmented()) m_item.SetDoneCount(m_startOffset);
        m_received = 0;
    }
    m_speed = 0;
    const bool keep = m_keepConnection && m_socket && m_client && m_client->CanAskAgain();
    if (keep) {
        if (m_keptSocket) m_keptSocket->Close();
        m_client->KeepForNextRequest();
        m_keptPlace = ConnectionPlace(m_target, m_clientProtocol);
        m_keptSocket = std::move(m_socket);
    } else {
        if (!m_keepConnection && m_keptSocket) {
            m_keptSocket->Close();
            m_keptSocket.reset();
        }
        // The client's last words go while the connection is still there; its own sockets close too.
        if (m_client) m_client->OnConnectionEnd();
        if (m_socket) m_socket->Close();
    }
    m_socket.reset();
    m_onKeptConnection = false;
    m_busyCountdown = -1;
    m_retryCountdown = -1;
    m_connectCountdown = -1;
    m_requestPending = false;
    StopTimer(kTimerRestart);
    StopTimer(kTimerLookup);
    StopTimer(kTimerHttpRead);
    StopTimer(kTimerFtpRead);
    m_ownReadMessage = 0;
    if (close && m_writer.IsOpen()) {
        std::string error;
        if (!m_writer.Close(Place(), error)) AddToLog("File error while closing: " + error, false, true);
    }
    m_connector.CancelLookup();
    if (m_netWait) LeaveNetworkWait();
}

void CWFInternet::Fail(bool quiet) {
    m_connectionClosed = false;
    if (!quiet) {
        SetStatus("Err:  " + m_target.url, false);
        SendToWindow(MSG_JOB_STATUS);
        SendToWindow(MSG_PAUSE_REQUEST, kPauseNow);
        return;
    }
    if (!MoveToNextItem()) PostToWindow(MSG_JOB_FATAL);
}

void CWFInternet::StopItem(const std::string& errorText) {
    SetItemError(errorText);
    AddToLog(errorText, false, true);
    CleanupStuff(true);
    m_failed = true;
    Fail(IsQuiet());
}

// ---- busy servers, lost connections and the one-second tick ----
//
// Every retry loop has a bound from the settings and ends in GiveUpForNow, which gives the item a
// reason and tells the window, so a run never waits for ever. A retry counts as spent unless the
// download got further than ever before: a server that sends the same first bytes again and again
// (a length it never delivers, a range it ignores) stops after RetryConnectTimes tries.

bool CWFInternet::NoteProgress() {
    const int64_t position = m_startOffset + m_received;
    if (position <= m_bestPosition) return false;
    m_bestPosition = position;
    m_retryCount = 0;
    m_rangeRetried = false;
    return true;
}

bool CWFInternet::SpendRetry(const char* boundSetting, int boundDefault, bool progressCounts) {
    if (progressCounts && NoteProgress()) return true;
    ++m_retryCount;
    return m_retryCount <= ReadInt(boundSetting, boundDefault);
}

bool CWFInternet::ReachedEnd() {
    if (m_item.IsSegmented()) return m_item.Segments().AllDone();
    return m_item.Size() > 0 && ItemComplete();
}

void CWFInternet::GiveUpForNow(const std::string& errorText, bool keepStatus) {
    SetItemError(errorText);
    AddToLog(errorText, false, true);
    CleanupStuff(true);
    m_failed = true;
    m_connectionClosed = false;
    if (!keepStatus) SetStatus(SplitItemError(errorText).cause, false);
    PostToWindow(MSG_JOB_STATUS);
    if (IsQuiet()) {
        if (!MoveToNextItem()) PostToWindow(MSG_JOB_FATAL);
        return;
    }
    PostToWindow(MSG_PAUSE_REQUEST, kPauseRetryLater);
}

bool CWFInternet::RetrySoon() {
    CleanupStuff(true);
    if (!SpendRetry("RetryConnectTimes", 10)) {
        GiveUpForNow(Format(IDS_ERR_RETRIES_SPENT, m_retryCount));
        return false;
    }
    ScheduleRestart();
    return true;
}

bool CWFInternet::TakeRangeRetry() {
    NoteProgress();
    if (m_rangeRetried) return false;
    m_rangeRetried = true;
    return true;
}

void CWFInternet::ServerBusy(bool maySwitchAlternate, int serverDelaySeconds) {
    WaitToRetry(maySwitchAlternate, serverDelaySeconds, IDS_JOB_BUSY_WAIT);
}

void CWFInternet::WaitToRetry(bool maySwitchAlternate, int serverDelaySeconds, int waitTextId) {
    CleanupStuff(true);
    m_waitTextId = waitTextId;
    if (maySwitchAlternate && m_item.Count(CountField::HasAlts) != 0 && SwitchAlternate()) return;
    if (m_busyCount > ReadInt("BusyRetryTimes", 60)) {
        SetStatus(AppTextFormat(IDS_JOB_BUSY_ERROR, m_target.host), false);
        SendToWindow(MSG_JOB_STATUS);
        m_retryCount = 0;
        GiveUpForNow(Format(IDS_ERR_BUSY_SPENT, m_target.host.c_str(), m_busyCount - 1), true);
        return;
    }
    SendToWindow(MSG_BUSY_WAIT);
    ++m_busyCount;
    PostToWindow(MSG_JOB_STATE, kStateBusyWait);
    // A server's own wait is taken as far as a sensible wait goes.
    m_retryCountdown = serverDelaySeconds > 0 ? std::min(serverDelaySeconds, kMaxServerWaitSeconds)
                                              : ReadInt("BusyPause", 60);
    if (m_shortPause) m_retryCountdown = 5;
    m_shortPause = false;
    // A countdown of 0 would never run out.
    if (m_retryCountdown < 1) m_retryCountdown = 1;
    SetStatus(Format(m_waitTextId, m_retryCountdown));
    if (!m_tickStarted) ScheduleRestart();
}

void CWFInternet::ConnectionClosed(bool lost) {
    m_connectionClosed = true;
    const AnswerFacts facts = Facts();
    const bool zeroLength = facts.zeroLength;
    // A body that ends with the connection and brought nothing is an empty body, not a loss.
    const bool emptyUntilClose = m_client && m_client->CloseEndsBody() && m_received == 0;
    if (lost && (zeroLength || (m_expected > 0 && m_received == m_expected))) lost = false;
    if (lost && ReachedEnd()) lost = false;
    // Before any reply, or after one that could be used, the connection may be tried again.
    m_retryAllowed = m_received > 0 || facts.httpStatus < 400;
    if (!lost) {
        // The empty body of a refusal (401, 407, an error) is never the file.
        if (!facts.authFailed && (emptyUntilClose || (zeroLength && m_expected == 0))) {
            OnBodyComplete();
            return;
        }
        const int64_t have = m_startOffset + m_received;
        const int64_t size = m_item.Size();
        const bool complete =
            ReachedEnd() || (m_received > 0 && ((m_expected > 0 && m_received >= m_expected) ||
                                                (m_expected == 0 && (size <= 0 || size <= have))));
        if (complete) {
            CompleteTransfer();
            return;
        }
    }
    RetryAfterLoss();
}

void CWFInternet::RetryAfterLoss(const std::string& cause) {
    // A redirect goes on with a connection of its own.
    if (m_redirected) return;
    if (WaitIfNetworkGone()) return;
    if (m_target.url.empty()) {
        CleanupStuff(true);
        PostToWindow(MSG_JOB_STOPPED);
        PostToWindow(MSG_DROP_CONNECTION);
        return;
    }
    if (m_item.Count(CountField::HasAlts) != 0 && m_retryAllowed && SwitchAlternate()) return;
    const bool refused = Facts().httpStatus == 403;
    if (refused || !m_retryAllowed || ReadInt("RetryConnect", 1) == 0) {
        GiveUpForNow(cause.empty() ? LoadString(IDS_ERR_LOST) : cause);
        return;
    }
    // From a server that does not resume, the next try starts again at the first byte: getting
    // further this time keeps nothing, so every loss counts against the bound.
    const bool resumes = m_resumeSupported || !m_firstData;
    if (!SpendRetry("RetryConnectTimes", 10, resumes)) {
        GiveUpForNow(Format(resumes ? IDS_ERR_LOST_SPENT : IDS_ERR_LOST_NO_RESUME, m_retryCount));
        return;
    }
    CleanupStuff(true);
    AddToLog("Disconnected...Retrying", false, true);
    // Not a busy server: the wait says what happened.
    WaitToRetry(false, 0, IDS_JOB_LOST_WAIT);
}

void CWFInternet::OnTick() {
    ++m_idleSeconds;
    TickSpeedWindow();
    if (TickNetwork()) return;
    if (TickDataTimeout()) return;
    // A read event that went missing: data waits, and nobody was told.
    if (m_idleSeconds % 4 == 0 && m_socket && m_socket->Connected() && m_socket->DataAvailable()) {
        OnReadEvent();
        if (m_destroyed) return;
    }
    // The filter-program warning looks for a Windows program; there is none to look for here.
    if (m_busyCountdown > 0 && !m_finishing) {
        if (--m_busyCountdown == 0) {
            m_busyCountdown = -1;
            StartRequest();
            return;
        }
        SetStatus(Format(m_waitTextId, m_busyCountdown));
    }
    if (TickConnectTimeout()) return;
    TickCompletionWatch();
    if (m_destroyed) return;
    TickFlush();
    TickRetryCountdown();
}

bool CWFInternet::TickDataTimeout() {
    // While connecting, the connect countdown watches the connection.
    if (ReadInt("DoDataTimeout", 1) == 0 || !m_socket || m_connectCountdown > 0) return false;
    const int timeout = DataTimeoutSeconds();
    if (m_idleSeconds <= timeout) return false;
    m_idleSeconds = 0;
    if (WaitIfNetworkGone()) return true;
    CleanupStuff(true);
    AddToLog("Data Timeout (" + std::to_string(timeout) + " seconds since got data)", false, true);
    if (m_item.Count(CountField::HasAlts) != 0 && SwitchAlternate()) return false;
    if (!SpendRetry("RetryConnectTimes", 10)) {
        GiveUpForNow(Format(IDS_ERR_DATA_TIMEOUTS, timeout, m_retryCount));
        return true;
    }
    ScheduleRestart();
    return false;
}

bool CWFInternet::TickConnectTimeout() {
    if (m_connectCountdown <= 0 || --m_connectCountdown > 0) return false;
    if (WaitIfNetworkGone()) return true;
    const int timeout = ConnectTimeoutSetting();
    CConnector::Forget(m_target.host);
    CleanupStuff(true);
    AddToLog("Connect Timeout (" + std::to_string(timeout) + " seconds)", false, true);
    const bool retry = ReadInt("BusyReconnect", 1) != 0 || m_item.Count(CountField::HasAlts) != 0;
    if (retry && SpendRetry("BusyRetryTimes", 60)) {
        ServerBusy(true, 0);
        return false;
    }
    if (!IsQuiet()) Ask(LoadString(IDS_JOB_TIMED_OUT), MB_OK | MB_ICONWARNING);
    GiveUpForNow(Format(IDS_ERR_CONNECT_TIMEOUTS, timeout, retry ? m_retryCount : 1));
    return true;
}

void CWFInternet::TickCompletionWatch() {
    if (!m_socket || m_finishing) return;
    if (!m_completeSeen) {
        const bool received = !m_item.IsSegmented() && m_expected > 0 && m_expected <= m_received;
        m_completeSeen = received || ReachedEnd();
        return;
    }
    // Complete since the last tick and still connected: the server keeps the connection open.
    m_completeSeen = false;
    OnCloseEvent(0);
}

void CWFInternet::TickFlush() {
    // At random, so that many jobs do not all write in the same second.
    if (!m_writer.IsOpen() || Random().Below(15) != 0) return;
    if (!m_writer.FlushIfDirty()) return;
    if (Random().Below(5) != 0) return;
    m_item.MarkChanged();
    SyncDeferred();  // bytes are on disk now
    if (m_list && m_list->saveItemInPlace) m_list->saveItemInPlace(m_itemIndex);
}

void CWFInternet::RecordWrittenProgress() {
    if (m_destroyed || m_finishing) return;
    m_writer.RecordWritten(Place());
}

void CWFInternet::TickRetryCountdown() {
    if (m_retryCountdown <= 0 || m_finishing) return;
    if (m_socket) {
        m_retryCountdown = -1;
        return;
    }
    if (--m_retryCountdown > 0) {
        SetStatus(Format(m_waitTextId, m_retryCountdown));
        return;
    }
    m_retryCountdown = -1;
    if (m_item.IsSegmented()) {
        CSegmentMap& map = m_item.Segments();
        // With every segment done while waiting, the file is complete.
        if (map.AllDone()) {
            FinishFile();
            return;
        }
        bool held = false;
        {
            CSafeSingleLock group(m_groupLockName);
            for (const CWFInternet* peer : m_peers)
                held = held || (peer->m_segment == m_segment && peer->Transferring());
        }
        if (!HasSegment() || map.IsSegmentDone(m_segment) || held) {
            if (!PickSegment(true)) GoIdle();
            return;
        }
    }
    StartRequest();
}

bool CWFInternet::IsBusy() const {
    // A job waiting to retry is at work too: the window must not take it for stopped.
    return m_requestPending || m_connector.LookingUp() || m_socket != nullptr || m_retryCountdown > 0 ||
           m_busyCountdown > 0 || m_netWait;
}

}  // namespace wf
