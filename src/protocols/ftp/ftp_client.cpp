#include "protocols/ftp/ftp_client.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "app/app_name.h"
#include "app/settings.h"
#include "engine/async_socket.h"
#include "engine/item_errors.h"
#include "engine/job_messages.h"
#include "engine/proxy_settings.h"
#include "engine/socket_errors.h"
#include "list/download_item.h"
#include "platform/message_box.h"
#include "res/strings.h"
#include "util/ftp_listing.h"
#include "util/server_date.h"
#include "util/text.h"
#include "util/url.h"

namespace wf {

namespace {

constexpr const char* kAnonymousPassword = "wayfetch@";

bool Good(int code) {
    return code >= 100 && code < 400;
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string FtpStateName(int state) {
    static const struct {
        int state;
        const char* name;
    } kNames[] = {
        {kFtpGreeting, "greeting"},
        {kFtpUser, "USER"},
        {kFtpPass, "PASS"},
        {kFtpTypeI, "TYPE I"},
        {kFtpPort, "PORT"},
        {kFtpRest, "REST"},
        {kFtpRestTest, "REST 1"},
        {kFtpPasv, "PASV"},
        {kFtpEpsv, "EPSV"},
        {kFtpRetrPath, "RETR"},
        {kFtpRetrName, "RETR name"},
        {kFtpProxyUser, "proxy USER"},
        {kFtpProxyPass, "proxy PASS"},
        {kFtpProxyOpen, "proxy OPEN"},
        {kFtpSyst, "SYST"},
        {kFtpCwd, "CWD"},
        {kFtpPwd, "PWD"},
        {kFtpAcct, "ACCT"},
        {kFtpHelpSite, "HELP SITE"},
        {kFtpFeat, "FEAT"},
        {kFtpStat, "STAT"},
        {kFtpMdtm, "MDTM"},
        {kFtpAbor, "ABOR"},
        {kFtpNextChunk, "ABOR for the next segment"},
        {kFtpNextChunkNoop, "NOOP for the next segment"},
        {kFtpSize, "SIZE"},
        {kFtpSizeAgain, "SIZE again"},
        {kFtpAuthTls, "AUTH TLS"},
        {kFtpPbsz, "PBSZ"},
        {kFtpProt, "PROT P"},
        {kFtpAuthSsl, "AUTH SSL"},
        {kFtpCcc, "CCC"},
        {kFtpClearText, "clear text"},
        {kFtpTransferring, "transfer"},
    };
    for (const auto& entry : kNames) {
        if (entry.state == state) return std::to_string(state) + " " + entry.name;
        if (entry.state + 1 == state && state != kFtpGreeting + 1)
            return std::to_string(state) + " " + entry.name + " sent";
    }
    return std::to_string(state);
}

CFtpClient::CFtpClient(IJobHost& job) : m_job(&job), m_life(std::make_shared<char>()) {}

CFtpClient::~CFtpClient() {
    CloseData();
}

int CFtpClient::SocketKind() const {
    return kSockFtpControl;
}

ReadHints CFtpClient::Hints() const {
    ReadHints h;
    h.ftp = true;
    return h;
}

bool CFtpClient::Ftps() const {
    return StartsWithNoCase(m_job->Target().url, "ftps://");
}

bool CFtpClient::TlsFromConnect() const {
    // ftps:// on the implicit port speaks TLS from the first byte; on any other port it asks with AUTH.
    return Ftps() && m_job->Target().port == kFtpsImplicitPort;
}

void CFtpClient::ResetForRequest() {
    CloseData();
    m_parser.Reset();
    m_state = kFtpGreeting;
    m_lastReplyText.clear();
    m_typeSent = false;
    m_authSsl = false;
    m_serverType = kFtpServerUnix;
    m_currentDir.clear();
    m_features = {};
    m_controlPeer.clear();
    m_retrSent = m_transferStarted = m_transferReplied = m_dataClosed = m_dataConnected = false;
    m_awaitingEnd = false;
    m_serverSize = 0;
}

bool CFtpClient::Gone() {
    return m_job->Socket() == nullptr;
}

std::string CFtpClient::ServerError(const FtpReply& r) const {
    return OneLineCause(r.Text(), 200);
}

bool CFtpClient::Send(int state, const std::string& text, const std::string& logText) {
    CMyAsyncSocket* socket = m_job->Socket();
    if (!socket) return false;
    m_state = state + 1;
    m_job->AddToLog(logText.empty() ? text : logText, true);
    if (socket->SendAll(text) < 0) {
        // The close event that follows decides what happens next.
        m_job->AddToLog("ERROR!", false, true);
        return false;
    }
    m_job->RequestSent();
    return true;
}

void CFtpClient::OnConnected() {
    CMyAsyncSocket* socket = m_job->Socket();
    if (!socket) return;
    if (m_state == kFtpPbsz) {
        // The secure channel asked for with AUTH is up.
        m_job->AddToLog("Secure channel up.\r\n", false, false, kLogBlue);
        Send(kFtpPbsz, "PBSZ 0\r\n");
        return;
    }
    if (m_state == kFtpClearText) {
        // The data connections stay protected; only the commands go in clear text from here.
        m_job->AddToLog("Control connection in clear text.\r\n", false, false, kLogBlue);
        Send(kFtpSyst, "SYST\r\n");
        return;
    }
    std::string address;
    uint16_t port = 0;
    if (socket->GetPeerName(address, port)) m_controlPeer = address;
    m_state = kFtpGreeting;
}

void CFtpClient::OnBytes(const char* data, size_t n) {
    size_t pos = 0;
    while (pos < n) {
        ParseResult result = m_parser.Feed(data + pos, n - pos);
        if (result.Failed()) {
            m_job->AddToLog(result.error, false, true);
            m_job->StopItem(ErrorWithCause(LoadString(IDS_ERR_SERVER_PROBLEM), result.error));
            return;
        }
        if (result.NeedMore()) return;
        pos += result.consumed;
        const FtpReply reply = m_parser.Take();
        OnReply(reply);
        if (Gone()) return;
    }
}

void CFtpClient::OnReply(const FtpReply& r) {
    const int colour = r.code >= 500 ? kLogRed : r.code >= 400 ? kLogPurple : kLogBlack;
    m_job->AddToLog("[" + FtpStateName(m_state) + "] " + r.Text(), false, false, colour);
    m_lastReplyText = r.Text();
    // A 226 left over from an earlier transfer on this connection.
    if (r.code == 226 && (m_state == kFtpTypeI + 1 || m_state == kFtpCwd + 1 || m_state == kFtpMdtm + 1 ||
                          m_state == kFtpPort + 1 || m_state == kFtpPasv + 1))
        return;
    const bool retr = m_state == kFtpRetrPath + 1 || m_state == kFtpRetrName + 1;
    // A preliminary answer (120 "ready in a moment", say): the real one follows.
    if (r.code < 200 && r.code >= 100 && !retr) return;
    switch (m_state) {
        case kFtpGreeting:
            return OnGreeting(r);
        case kFtpAuthTls + 1:
            return OnAuthReply(r, false);
        case kFtpAuthSsl + 1:
            return OnAuthReply(r, true);
        case kFtpPbsz + 1:
            return OnPbszReply(r);
        case kFtpProt + 1:
            return OnProtReply(r);
        case kFtpUser + 1:
        case kFtpPass + 1:
        case kFtpAcct + 1:
        case kFtpProxyUser + 1:
        case kFtpProxyPass + 1:
        case kFtpProxyOpen + 1:
            return OnLoginReply(r);
        case kFtpCcc + 1:
            return OnCccReply(r);
        case kFtpSyst + 1:
            return OnSystReply(r);
        case kFtpPwd + 1:
            return OnPwdReply(r);
        case kFtpFeat + 1:
            return OnFeatReply(r);
        case kFtpTypeI + 1:
            return AfterTypeOrCwd(false);
        case kFtpCwd + 1:
            if (Good(r.code)) return AfterTypeOrCwd(true);
            return RefusedBeforeData(r);
        case kFtpStat + 1:
            return OnStatReply(r);
        case kFtpMdtm + 1:
            return OnMdtmReply(r);
        case kFtpSize + 1:
            return OnSizeReply(r, false);
        case kFtpSizeAgain + 1:
            return OnSizeReply(r, true);
        case kFtpPasv + 1:
            return OnPasvReply(r);
        case kFtpEpsv + 1:
            return OnEpsvReply(r);
        case kFtpPort + 1:
            return OnPortReply(r);
        case kFtpRestTest + 1:
            return OnRestTestReply(r);
        case kFtpRest + 1:
            return OnRestReply(r);
        case kFtpAbor + 1:
            return OnAborReply(r);
        case kFtpNextChunk + 1:
            return OnNextChunkReply(r);
        case kFtpNextChunkNoop + 1:
            return OnNextChunkNoopReply(r);
        case kFtpRetrPath + 1:
        case kFtpRetrName + 1:
        case kFtpTransferring:
            return OnRetrReply(r);
        default:
            m_job->AddToLog("Reply not expected in state " + std::to_string(m_state) + "; ignored.", false,
                            true);
            return;
    }
}

// ---- login ----

void CFtpClient::OnGreeting(const FtpReply& r) {
    if (!Good(r.code)) return LoginFailed(r);
    if (TlsFromConnect()) {
        Send(kFtpPbsz, "PBSZ 0\r\n");
        return;
    }
    if (Secure()) {
        Send(kFtpAuthTls, "AUTH TLS\r\n");
        return;
    }
    StartLogin();
}

void CFtpClient::OnAuthReply(const FtpReply& r, bool ssl) {
    CMyAsyncSocket* socket = m_job->Socket();
    if (!socket) return;
    if (Good(r.code)) {
        // The socket runs the handshake now; its connect event brings us back in kFtpPbsz.
        m_authSsl = ssl;
        m_state = kFtpPbsz;
        socket->StartTls(m_job->Target().host, nullptr, m_job->Target().port);
        return;
    }
    if (!ssl) {
        Send(kFtpAuthSsl, "AUTH SSL\r\n");
        return;
    }
    // Never on in clear text once a secure connection was asked for.
    m_job->StopItem(ErrorWithCause(LoadString(IDS_ERR_NO_SSL), "The server refuses TLS: " + ServerError(r)));
}

void CFtpClient::OnPbszReply(const FtpReply&) {
    Send(kFtpProt, "PROT P\r\n");
}

void CFtpClient::OnProtReply(const FtpReply& r) {
    if (r.code >= 200 && r.code < 300) return StartLogin();
    // The file would come in clear text over a connection that was to be secure.
    m_job->StopItem(ErrorWithCause(LoadString(IDS_ERR_NO_SSL),
                                   "The server will not protect the data connection: " + ServerError(r)));
}

void CFtpClient::StartLogin() {
    const JobTarget& target = m_job->Target();
    FtpLoginInput in;
    if (target.route.via == ProxyVia::FtpProxy) {
        in.type = FtpProxyTypeFromText(ReadText("ProxyFtpType", ""));
        in.proxyHost = target.route.proxy.host;
        in.proxyPort = target.route.proxy.port;
        const ProxyLogin proxyLogin = FtpProxyLogin();
        in.proxyUser = proxyLogin.user;
        in.proxyPassword = proxyLogin.password;
        m_job->AddToLog(std::string(FtpProxyTypeText(in.type)) + " Proxy Login Type.\r\n", false, false,
                        kLogBlue);
    }
    in.host = target.host;
    in.port = target.port;
    in.user = target.login.user;
    in.password = target.login.password;
    // Anonymous FTP: the password is the address the user gives for it.
    if (in.user.empty() && in.password.empty()) in.password = ReadText("EMail", kAnonymousPassword);
    m_plan = PlanFtpLogin(in);
    if (m_plan.badInput) {
        m_job->StopItem(ErrorWithCause(LoadString(IDS_ERR_BAD_URL), "The login or host holds a line break"));
        return;
    }
    const FtpLoginNext first = FirstFtpLoginStep(m_plan);
    if (first.kind == FtpLoginNext::LoggedIn) return LoggedIn();
    SendLoginStep(first.index);
}

void CFtpClient::SendLoginStep(size_t index) {
    const FtpLoginCommand& command = m_plan.commands[index];
    m_loginIndex = index;
    const std::string verb = command.line.substr(0, command.line.find(' '));
    int state = kFtpUser;
    if (verb == "PASS")
        state = command.proxyLogin ? kFtpProxyPass : kFtpPass;
    else if (verb == "ACCT")
        state = kFtpAcct;
    else if (verb == "USER")
        state = command.proxyLogin ? kFtpProxyUser : kFtpUser;
    else
        state = kFtpProxyOpen;  // OPEN, SITE or CONNECT: the proxy is told the server
    Send(state, command.line, command.logLine);
}

void CFtpClient::OnLoginReply(const FtpReply& r) {
    const FtpLoginNext next = NextFtpLoginStep(m_plan, m_loginIndex, r.code);
    switch (next.kind) {
        case FtpLoginNext::Send:
            return SendLoginStep(next.index);
        case FtpLoginNext::LoggedIn:
            return LoggedIn();
        case FtpLoginNext::Refused:
            if (next.proxyLogin) {
                // The proxy's own login: asking the user for the server's login would not help.
                m_job->StopItem(ErrorWithCause(LoadString(IDS_ERR_LOGIN),
                                               "The FTP proxy refused its login: " + ServerError(r)));
                return;
            }
            return LoginFailed(r);
    }
}

void CFtpClient::LoggedIn() {
    if (Secure() && ReadInt("FtpsUseCCC", 0) != 0) {
        Send(kFtpCcc, "CCC\r\n");
        return;
    }
    Send(kFtpSyst, "SYST\r\n");
}

void CFtpClient::OnCccReply(const FtpReply& r) {
    CMyAsyncSocket* socket = m_job->Socket();
    if (r.code >= 200 && r.code < 300 && socket && socket->TlsUp()) {
        // Both sides close the secure channel (close_notify each way); its connect event brings us
        // back in kFtpClearText.
        m_state = kFtpClearText;
        socket->EndTls();
        return;
    }
    // Refused: the commands stay encrypted.
    Send(kFtpSyst, "SYST\r\n");
}

void CFtpClient::OnSystReply(const FtpReply& r) {
    if (Good(r.code)) m_serverType = ServerTypeOf(r.FirstText());
    Send(kFtpPwd, "PWD\r\n");
}

void CFtpClient::OnPwdReply(const FtpReply& r) {
    if (Good(r.code)) m_currentDir = PwdDirectory(r.FirstText(), m_serverType);
    Send(kFtpFeat, "FEAT\r\n");
}

void CFtpClient::OnFeatReply(const FtpReply& r) {
    if (Good(r.code)) {
        m_features = ParseFeatures(r.Text());
        const std::string log = FeaturesLogText(m_features);
        if (!log.empty()) m_job->AddToLog(log + "\r\n", false, false, kLogBlue);
    }
    StartTransfer();
}

void CFtpClient::LoginFailed(const FtpReply& r) {
    const std::string text = r.Text();
    if (m_state == kFtpUser + 1 && !Secure() && MentionsSecurity(text)) {
        // The server wants TLS: the same login again over a secure connection.
        m_job->AddToLog("Trying again using AUTH TLS\r\n", false, false, kLogBlue);
        m_tlsRetried = true;
        m_job->CleanupStuff(true);
        m_job->ScheduleRestart();
        return;
    }
    const FtpLoginFailure failure = ClassifyLoginFailure(r.code, text, ReadInt("BusyReconnect", 1) != 0,
                                                         ReadInt("BusyUseServerDelay", 1) != 0);
    const std::string cause = "The server refused the login: " + ServerError(r);
    if (failure.verdict != FtpLoginVerdict::Busy && m_job->OtherAlternateLeft()) {
        // Another mirror may take us as we are: nobody is asked for a login this one wants.
        m_job->AddToLog(cause, false, true);
        if (m_job->DropAsAlternate("Requires Login and have more mirrors, discarding\r\n")) return;
    }
    switch (failure.verdict) {
        case FtpLoginVerdict::Refused:
            if (m_job->IsQuiet()) {
                m_job->StopItem(ErrorWithCause(LoadString(IDS_ERR_LOGIN), cause));
                return;
            }
            m_job->AddToLog(cause, false, true);
            m_job->CleanupStuff(true);
            m_job->PostToWindow(MSG_NEED_LOGIN, kLoginFtp);
            return;
        case FtpLoginVerdict::Busy:
            m_job->AddToLog("Server busy" +
                                (failure.delaySeconds > 0
                                     ? ", asks to wait " + std::to_string(failure.delaySeconds) + " seconds"
                                     : std::string()) +
                                ".\r\n",
                            false, true);
            if (!KeepTryingBusy(r)) return;
            // Once the user said to keep trying, the rounds come every BusyPause seconds.
            m_job->ServerBusy(true, m_keepTryingAsked ? 0 : failure.delaySeconds);
            return;
        case FtpLoginVerdict::Permanent:
            m_job->StopItem(ErrorWithCause(LoadString(IDS_ERR_LOGIN), cause));
            return;
    }
}

bool CFtpClient::KeepTryingBusy(const FtpReply& r) {
    ++m_busyAnswers;
    if (m_keepTryingAsked || m_busyAnswers < kBusyAnswersBeforeAsking) return true;
    // With alternates the job moves to another server instead of waiting on this one.
    if (m_job->Item().Count(CountField::HasAlts) != 0) return true;
    m_keepTryingAsked = true;
    // The connection goes before the question: the box may stay up for minutes.
    m_job->CleanupStuff(true);
    const std::string question = FillArgs(LoadString(IDS_FTP_KEEP_TRYING), {r.Text()});
    const int answer = m_job->Ask(question, MB_YESNO | MB_ICONQUESTION, kKeepTryingSeconds);
    if (answer == IDYES) return true;
    const std::string spent =
        FillArgs(ReplaceAll(LoadString(IDS_ERR_BUSY_SPENT), "%i", std::to_string(m_busyAnswers)),
                 {m_job->Target().host});
    m_job->AddToLog("The user stopped waiting for the busy server.", false, true);
    m_job->StopItem(spent);
    return false;
}

// ---- transfer ----

void CFtpClient::StartTransfer() {
    m_serverSize = 0;
    m_retrSent = m_transferStarted = m_transferReplied = m_dataClosed = m_dataConnected = false;
    std::optional<std::string> path = FtpCommandPath(m_job->Target().object);
    if (!path) {
        m_job->StopItem(
            ErrorWithCause(LoadString(IDS_ERR_BAD_URL), "The file's path holds a control character"));
        return;
    }
    m_path = *path;
    if (m_slashRetried && !m_path.empty() && m_path[0] == '/') m_path.erase(0, 1);
    m_useCwd = UseCwdFor(m_job->Target().object, ReadInt("FtpAlwaysUseCwd", 0) != 0);
    if (!m_typeSent) {
        m_typeSent = true;
        Send(kFtpTypeI, "TYPE I\r\n");
        return;
    }
    AfterTypeOrCwd(false);
}

void CFtpClient::AfterTypeOrCwd(bool cwdDone) {
    if (m_useCwd && !cwdDone) {
        std::string dir = FtpDirectoryOf(m_path);
        if (m_slashRetried && dir.size() > 1 && dir[0] == '/') dir.erase(0, 1);
        Send(kFtpCwd, "CWD " + dir + "\r\n");
        m_currentDir = dir;
        return;
    }
    if (cwdDone && m_job->Item().HasFlagWord("NOSTAT")) return OpenDataConnection();
    const std::string target = m_useCwd ? NameOf(m_path) : m_path;
    if (ReadInt("SetToServerDate", 0) != 0 && !m_job->Item().HasFlagWord("NOSTAT")) {
        Send(kFtpStat, "STAT " + target + "\r\n");
        return;
    }
    AfterStat();
}

void CFtpClient::AfterStat() {
    const std::string target = m_useCwd ? NameOf(m_path) : m_path;
    // MDTM gives the seconds and the zone, which a listing line does not.
    if (ReadInt("SetToServerDate", 0) != 0 && m_features.mdtm) {
        Send(kFtpMdtm, "MDTM " + target + "\r\n");
        return;
    }
    Send(kFtpSize, "SIZE " + target + "\r\n");
}

void CFtpClient::OnMdtmReply(const FtpReply& r) {
    std::optional<int64_t> when;
    if (r.code == 213) when = ParseMdtmReply(r.FirstText());
    if (when) {
        ServerDate date;
        date.time = *when;
        date.valid = true;
        m_job->AddToLog("Got Date: " + FormatDate(date) + "\r\n", false, false, kLogBlue);
        m_job->SetServerFileTime(*when);
    }
    Send(kFtpSize, "SIZE " + (m_useCwd ? NameOf(m_path) : m_path) + "\r\n");
}

void CFtpClient::OnStatReply(const FtpReply& r) {
    const std::string text = r.Text();
    if (StatUnsupported(text)) m_job->Item().AddFlagWord("NOSTAT");
    ListingEntry entry;
    int style = m_serverType;
    const bool listing =
        r.lines.front().size() > 3 && r.lines.front()[3] == '-' && (r.code == 211 || r.code == 213);
    if (listing && FindListingEntry(text, NameOf(m_path), style, entry, ListingTodayNow()) &&
        !entry.date.empty()) {
        m_job->AddToLog("Got Date: " + entry.date + "\r\n", false, false, kLogBlue);
        if (entry.modified.valid && ReadInt("SetToServerDate", 0) != 0)
            m_job->SetServerFileTime(entry.modified.time);
    } else {
        m_job->AddToLog("Didn't get file date...\r\n", false, false, kLogBlue);
    }
    AfterStat();
}

IJobHost::SizeChange CFtpClient::TakeServerSize(int64_t size) {
    m_serverSize = size;
    DownloadItem& item = m_job->Item();
    if (item.Size() > 0 && size != item.Size()) return m_job->AcceptSizeChange(size);
    return IJobHost::SizeChange::Accepted;
}

void CFtpClient::OnSizeReply(const FtpReply& r, bool again) {
    if (r.code == 213) {
        const FtpSize size = ParseSizeReply(r.FirstText());
        if (size.huge) {
            m_job->StopItem(
                ErrorWithCause(LoadString(IDS_ERR_SERVER_PROBLEM),
                               "The server names a size that does not fit 63 bits: " + ServerError(r)));
            return;
        }
        // "213 0" is no size anyone can trust.
        if (size.ok && size.size > 0 &&
            (TakeServerSize(size.size) == IJobHost::SizeChange::Refused || Gone()))
            return;
        return OpenDataConnection();
    }
    if (!again) {
        Send(kFtpSizeAgain, "SIZE " + (m_useCwd ? NameOf(m_path) : m_path) + "\r\n");
        return;
    }
    OpenDataConnection();
}

void CFtpClient::OpenDataConnection() {
    CloseData();
    m_dataClosed = m_dataConnected = false;
    const ProxyRoute& route = m_job->Target().route;
    bool passive = ReadInt("PasvFTP", 1) != 0 || m_forcePassive;
    if (route.socks || route.forcePassive) {
        if (!passive) m_job->AddToLog("SOCKS proxy, using PASV FTP mode.\r\n", false, false, kLogBlue);
        passive = true;
    }
    if (m_forceActive && !route.socks && !route.forcePassive) passive = false;
    m_passive = passive;
    const bool v6 = m_controlPeer.find(':') != std::string::npos;
    if (passive) {
        if ((m_features.epsv || v6) && !m_epsvRefused)
            Send(kFtpEpsv, "EPSV\r\n");
        else
            Send(kFtpPasv, "PASV\r\n");
        return;
    }
    ListenActive(v6);
}

bool CFtpClient::ConnectPassive(uint16_t port) {
    m_data = std::make_unique<CMyAsyncSocket>();
    if (!m_data->Create(m_job->JobWindow(), kSockFtpPassiveData)) {
        m_job->AddToLog(LoadString(IDS_SOCKET_CREATE_ERROR), false, true);
        m_data.reset();
        return false;
    }
    m_job->AddToLog(LoadString(IDS_JOB_CONNECTING) + " [" + m_controlPeer + ":" + std::to_string(port) +
                    "]\r\n");
    if (Secure()) m_data->StartTls(m_job->Target().host, m_job->Socket());
    // Through SOCKS the proxy reaches the server by its name; else the control connection's peer.
    const ProxyRoute& route = m_job->Target().route;
    const std::string host = route.socks || m_controlPeer.empty() ? m_job->Target().host : m_controlPeer;
    if (!m_data->Connect(host, port, ServiceType::Ftp)) {
        const int error = m_data->LastError();
        std::string message = AppTextFormat(IDS_ERROR_CONNECTING, host);
        SocketErrorText(error, message, false, true);
        m_job->AddToLog(message + "  (Error #" + std::to_string(error) + ")", false, true);
        m_data.reset();
        // No further command: the job's time-outs take over.
        return false;
    }
    return true;
}

void CFtpClient::OnPasvReply(const FtpReply& r) {
    if (r.code != 227) {
        m_job->AddToLog("Switching and trying PORT FTP mode.\r\n", false, false, kLogBlue);
        m_forceActive = true;
        m_forcePassive = false;
        const ProxyRoute& route = m_job->Target().route;
        if (route.socks || route.forcePassive) {
            m_job->StopItem(ErrorWithCause(
                LoadString(IDS_ERR_SERVER_PROBLEM),
                "The server refuses passive mode, which a SOCKS proxy needs: " + ServerError(r)));
            return;
        }
        return OpenDataConnection();
    }
    std::optional<FtpEndpoint> endpoint = ParsePasvReply(r.FirstText());
    if (!endpoint) {
        m_job->StopItem(ErrorWithCause(LoadString(IDS_ERR_SERVER_PROBLEM),
                                       "The server's passive address cannot be read: " + ServerError(r)));
        return;
    }
    // The data connection goes where the control connection goes, whatever the reply names: a reply
    // naming another host would make us connect to a third party (the FTP bounce).
    if (!m_controlPeer.empty() && endpoint->host != m_controlPeer && !m_job->Target().route.socks)
        m_job->AddToLog("The passive reply names " + endpoint->host + "; connecting to " + m_controlPeer +
                            " instead.\r\n",
                        false, true);
    if (!ConnectPassive(endpoint->port)) return;
    AfterDataConnection();
}

void CFtpClient::OnEpsvReply(const FtpReply& r) {
    std::optional<uint16_t> port;
    if (r.code == 229) port = ParseEpsvReply(r.FirstText());
    if (!port) {
        m_epsvRefused = true;
        Send(kFtpPasv, "PASV\r\n");
        return;
    }
    if (!ConnectPassive(*port)) return;
    AfterDataConnection();
}

bool CFtpClient::ListenActive(bool extended) {
    CMyAsyncSocket* control = m_job->Socket();
    if (!control) return false;
    std::string local;
    uint16_t localPort = 0;
    control->GetSockName(local, localPort);
    m_listen = std::make_unique<CMyAsyncSocket>();
    if (!m_listen->Create(m_job->JobWindow(), kSockFtpActiveData) || !m_listen->Listen(1, local)) {
        const int error = m_listen->LastError();
        std::string message = LoadString(IDS_SOCKET_LISTEN_ERROR);
        SocketErrorText(error, message, false, true);
        m_job->AddToLog(message, false, true);
        m_listen.reset();
        m_job->AddToLog("Switching and trying PASV FTP mode.\r\n", false, false, kLogBlue);
        m_forcePassive = true;
        m_forceActive = false;
        OpenDataConnection();
        return false;
    }
    std::string address;
    uint16_t port = 0;
    m_listen->GetSockName(address, port);
    const std::string portArg = extended ? std::string() : PortArgument(local, port);
    if (portArg.empty())
        Send(kFtpPort, "EPRT " + EprtArgument(local, port) + "\r\n");
    else
        Send(kFtpPort, "PORT " + portArg + "\r\n");
    return true;
}

void CFtpClient::OnPortReply(const FtpReply& r) {
    if (!Good(r.code)) {
        m_job->AddToLog("Switching and trying PASV FTP mode.\r\n", false, false, kLogBlue);
        m_forcePassive = true;
        m_forceActive = false;
        return OpenDataConnection();
    }
    AfterDataConnection();
}

void CFtpClient::AfterDataConnection() {
    const int64_t offset = m_job->StartOffset();
    if (offset > 0) {
        Send(kFtpRest, "REST " + Int64Text(offset) + "\r\n");
        return;
    }
    if (m_job->Item().HasFlagWord("NOTESTREST") || m_restTested) return SendRetr();
    Send(kFtpRestTest, "REST 1\r\n");
}

void CFtpClient::SendRetr() {
    m_retrSent = true;
    // Known before the first byte arrives (the data may beat the 150 to us).
    if (m_serverSize > 0) {
        m_job->SetAnnouncedTotal(m_serverSize);
        m_job->SetExpected(std::max<int64_t>(m_serverSize - m_job->StartOffset(), 0));
    }
    if (m_useCwd)
        Send(kFtpRetrName, "RETR " + NameOf(m_path) + "\r\n");
    else
        Send(kFtpRetrPath, "RETR " + m_path + "\r\n");
}

void CFtpClient::OnRestTestReply(const FtpReply& r) {
    if (Good(r.code)) {
        m_restTested = true;
        m_job->SetResumeSupported(true);
        m_job->Item().SetText(TextField::ResumeAnswer, LoadString(IDS_RESUME_YES));
        m_job->PostToWindow(MSG_RESUME_KNOWN, kResumeSupported);
        Send(kFtpRest, "REST 0\r\n");
        return;
    }
    m_job->SetResumeSupported(false);
    m_job->Item().SetText(TextField::ResumeAnswer, LoadString(IDS_RESUME_NO));
    if (m_job->StartOffset() > 0) m_job->RestartFromZero();
    if (Gone()) return;
    SendRetr();
}

void CFtpClient::OnRestReply(const FtpReply& r) {
    if (Good(r.code)) {
        m_job->SetResumeSupported(true);
        return SendRetr();
    }
    // No resuming here: the whole file comes, so what is on disk goes first; the new bytes must not
    // land behind the old ones.
    m_job->Item().AddFlagWord("NOTESTREST");
    m_job->SetResumeSupported(false);
    m_job->Item().SetText(TextField::ResumeAnswer, LoadString(IDS_RESUME_NO));
    m_job->AddToLog("Server Won't Resume; downloading from the start.\r\n", false, true);
    m_job->RestartFromZero();
    if (Gone()) return;
    Send(kFtpAbor, "ABOR\r\n");
}

void CFtpClient::OnAborReply(const FtpReply& r) {
    if (!Good(r.code))
        m_job->AddToLog("No ABOR command to maybe fix no REST 0...Downloading.\r\n", false, false, kLogBlue);
    // The server may have dropped the data connection with the ABOR: a fresh one for the retrieval.
    OpenDataConnection();
}

void CFtpClient::OnRetrReply(const FtpReply& r) {
    if (m_awaitingEnd) {
        // The last file's end on a connection taken over for the next: whatever it says, that file is
        // complete and on disk.
        if (r.code < 200) return;
        m_awaitingEnd = false;
        return StartTransfer();
    }
    if (r.code >= 100 && r.code < 200) {
        if (m_transferStarted) return;
        m_transferStarted = true;
        const FtpSize bytes = ParseRetrBytes(r.Text());
        if (bytes.huge) {
            m_job->StopItem(
                ErrorWithCause(LoadString(IDS_ERR_SERVER_PROBLEM),
                               "The server names a size that does not fit 63 bits: " + ServerError(r)));
            return;
        }
        const int64_t offset = m_job->StartOffset();
        const int64_t known = m_serverSize > 0 ? m_serverSize : m_job->Item().Size();
        const int64_t size = bytes.ok ? SizeFromRetrBytes(bytes.size, offset, known) : 0;
        if (size < 0) {
            m_job->AddToLog("The byte count of the answer fits neither the file nor its rest; not taken.\r\n",
                            false, true);
        } else if (size > 0 && size != known) {
            const IJobHost::SizeChange change = TakeServerSize(size);
            if (change == IJobHost::SizeChange::Refused || Gone()) return;
            // The bytes on their way start where REST put them, not at the new start.
            if (change == IJobHost::SizeChange::Restarted && offset > 0) {
                m_job->RetrySoon();
                return;
            }
        } else if (size > 0) {
            m_serverSize = size;
        }
        if (m_serverSize > 0) {
            m_job->SetAnnouncedTotal(m_serverSize);
            m_job->SetExpected(std::max<int64_t>(m_serverSize - offset, 0));
        }
        return;
    }
    if (r.code >= 200 && r.code < 300) {
        m_transferReplied = true;
        m_state = kFtpTransferring;
        return MaybeTransferDone();
    }
    if (!m_transferStarted && !m_dataClosed) {
        const bool activeRefusal = !m_passive && (r.code == 425 || r.code == 423);
        if (activeRefusal) {
            m_job->AddToLog("Switching and trying PASV FTP mode.\r\n", false, false, kLogBlue);
            m_forcePassive = true;
            m_forceActive = false;
            return OpenDataConnection();
        }
        return RefusedBeforeData(r);
    }
    // 426, 451 and the like after the transfer began: the data is not whole.
    m_job->AddToLog("The transfer ended with an error: " + ServerError(r), false, true);
    CloseData();
    m_job->ConnectionClosed(true);
}

void CFtpClient::RefusedBeforeData(const FtpReply& r) {
    if (!m_slashRetried && !m_path.empty() && m_path[0] == '/') {
        m_job->AddToLog("Trying without initial '/' character.\r\n", false, false, kLogBlue);
        m_slashRetried = true;
        m_path.erase(0, 1);
        if (m_useCwd && m_state == kFtpCwd + 1) return AfterTypeOrCwd(false);
        return OpenDataConnection();
    }
    const std::string text = r.Text();
    const bool permanentMissing = r.code == 450 || r.code == 550;
    if (permanentMissing && text.find("No port specified") != std::string::npos) return OpenDataConnection();
    const std::string cause = "The server refused the file: " + ServerError(r);
    if (m_job->OtherAlternateLeft()) {
        // The file is not to be had from this mirror; others remain to fetch it from.
        m_job->AddToLog(cause, false, true);
        const bool missing = SaysNotFound(text) || !permanentMissing;
        if (m_job->DropAsAlternate(missing ? "File Not Found, removing as alternate.\r\n"
                                           : "Server Error, removing as alternate.\r\n"))
            return;
    }
    if (permanentMissing && IsCreditServer(text)) {
        const std::string message = LoadString(IDS_FTP_NEEDS_UPLOADS) + "\r\n\r\n" +
                                    LoadString(IDS_FTP_SERVER_MESSAGE) + "\r\n" + text;
        m_job->CleanupStuff(true);
        if (!m_job->IsQuiet()) m_job->Ask(message, MB_OK | MB_ICONWARNING, 180);
        m_job->StopItem(ErrorWithCause(LoadString(IDS_ERR_NEED_CREDITS), cause));
        return;
    }
    if (SaysNotFound(text) || !permanentMissing) {
        m_job->CleanupStuff(true);
        m_job->PostToWindow(MSG_FILE_NOT_FOUND, 1);
        m_job->StopItem(ErrorWithCause(LoadString(IDS_ERR_NOT_FOUND), cause));
        return;
    }
    m_job->CleanupStuff(true);
    if (!m_job->IsQuiet())
        m_job->Ask(LoadString(IDS_FTP_SERVER_MESSAGE) + "\r\n" + text, MB_OK | MB_ICONWARNING, 180);
    m_job->StopItem(ErrorWithCause(LoadString(IDS_ERR_UNCLASSED), cause));
}

void CFtpClient::MaybeTransferDone() {
    // Both ends must have said so: the server's 226/250 and the close of the data connection.
    if (!m_transferReplied || !m_dataClosed) return;
    m_job->OnBodyComplete();
}

}  // namespace wf
