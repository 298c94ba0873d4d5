// CFtpClient's data connection (passive and active), the end of a control connection, and a
// connection kept open for the next file.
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

// ---- the data connection ----

bool CFtpClient::OnOwnSocketMessage(UINT msg, WPARAM wParam) {
    const int error = static_cast<int>(wParam);
    for (int kind : {kSockFtpPassiveData, kSockFtpActiveData}) {
        if (msg == SocketMessage(kind, kSockEvAccept)) {
            if (m_listen) OnAccept();
            return true;
        }
        if (msg == SocketMessage(kind, kSockEvConnect)) {
            if (m_data && m_data->Kind() == kind) OnDataConnect(error);
            return true;
        }
        if (msg == SocketMessage(kind, kSockEvRead)) {
            if (m_data && m_data->Kind() == kind && m_data->Connected() && m_job->Socket())
                m_job->ReadBodyFrom(*m_data, false);
            return true;
        }
        if (msg == SocketMessage(kind, kSockEvClose)) {
            if (m_data && m_data->Kind() == kind && m_data->Closed()) OnDataClose();
            return true;
        }
        if (msg == SocketMessage(kind, kSockEvWrite) || msg == SocketMessage(kind, kSockEvOutOfBand))
            return true;
    }
    return false;
}

void CFtpClient::OnDataConnect(int error) {
    if (error != 0) {
        std::string message = AppTextFormat(IDS_ERROR_CONNECTING, m_controlPeer);
        if (m_data && m_data->UsesTls() && !m_data->TlsErrorDetail().empty())
            message += " (secure data connection: " + m_data->TlsErrorDetail() + ")";
        SocketErrorText(error, message, false, true);
        m_job->AddToLog(message + "  (Error #" + std::to_string(error) + ")", false, true);
        m_data.reset();
        if (error == kErrTlsVerify || error == kErrTlsHandshake) {
            m_job->StopItem(ErrorWithCause(LoadString(IDS_ERR_NO_SSL), "The secure data connection failed"));
        }
        // Otherwise the job's time-outs take over.
        return;
    }
    m_dataConnected = true;
}

void CFtpClient::OnAccept() {
    auto data = std::make_unique<CMyAsyncSocket>();
    if (!m_listen->Accept(*data, m_job->JobWindow(), kSockFtpActiveData)) return;
    std::string peer;
    uint16_t port = 0;
    data->GetPeerName(peer, port);
    if (!m_controlPeer.empty() && peer != m_controlPeer) {
        // Only the server we talk to may bring the file; anyone else could feed us theirs.
        m_job->AddToLog("A data connection from " + peer + " is not the server's; refused.\r\n", false, true);
        data->Close();
        return;
    }
    m_listen.reset();
    m_data = std::move(data);
    m_dataConnected = true;
    if (Secure()) m_data->StartTls(m_job->Target().host, m_job->Socket());
}

void CFtpClient::OnDataClose() {
    if (!m_data || !m_job->Socket()) return;
    m_job->ReadBodyFrom(*m_data, true);
    if (Gone() || !m_data) return;
    m_data.reset();
    m_dataClosed = true;
    MaybeTransferDone();
}

void CFtpClient::CloseData() {
    m_data.reset();
    m_listen.reset();
}

bool CFtpClient::CanBeReused() const {
    // Logged in, and the last file's bytes are all in: its data connection closed, or every byte of
    // the size the server named arrived (the server's 226 may still be on its way).
    const CMyAsyncSocket* control = m_job->Socket();
    if (!control || !control->Connected() || control->Closed() || !m_retrSent || !m_transferStarted)
        return false;
    const bool allIn = m_serverSize > 0 && m_job->Item().DoneCount() >= m_serverSize;
    return m_dataClosed || m_transferReplied || allIn;
}

void CFtpClient::ContinueFor(IJobHost& job) {
    m_job = &job;
    CloseData();
    // What belongs to the last file goes; what was learnt of the server stays.
    m_slashRetried = false;
    m_busyAnswers = 0;
    m_keepTryingAsked = false;
    if (!m_transferReplied) {
        // The end of the last transfer comes first; the next file follows it.
        m_awaitingEnd = true;
        m_job->RequestSent();
        return;
    }
    StartTransfer();
}

bool CFtpClient::CanAskAgain() const {
    // Logged in and a transfer under way or done: the next range is asked with REST and RETR.
    const CMyAsyncSocket* control = m_job->Socket();
    if (!control || !control->Connected() || control->Closed() || m_awaitingEnd) return false;
    const bool retr =
        m_state == kFtpRetrPath + 1 || m_state == kFtpRetrName + 1 || m_state == kFtpTransferring;
    return retr && m_retrSent && m_transferStarted;
}

void CFtpClient::KeepForNextRequest() {
    // No more of the last segment is wanted: its data connection ends at once.
    CloseData();
}

bool CFtpClient::AskAgain() {
    m_job->AddToLog("Re-use FTP connection for next chunk", false, true);
    CloseData();
    if (m_transferReplied) {
        StartNextChunk();
        return true;
    }
    // The server may still be sending, or its end of the transfer is on its way: ABOR, then its
    // answers (426 and 226, or 226 and 225) are read off before the next range is asked.
    return Send(kFtpNextChunk, "ABOR\r\n");
}

void CFtpClient::OnNextChunkReply(const FtpReply& r) {
    // 426/451: the transfer was cut; the ABOR's own answer follows.
    if (r.code >= 400 && r.code < 500) return;
    // The 226 that came may be the transfer's end, with the ABOR's answer still to come: a NOOP's
    // answer tells where the replies of the last segment end.
    Send(kFtpNextChunkNoop, "NOOP\r\n");
}

void CFtpClient::OnNextChunkNoopReply(const FtpReply& r) {
    if (r.code == 225 || r.code == 226 || (r.code >= 400 && r.code < 500)) return;
    StartNextChunk();
}

void CFtpClient::StartNextChunk() {
    m_retrSent = m_transferStarted = m_transferReplied = m_dataClosed = m_dataConnected = false;
    // TYPE I holds for the connection and the size is known: the data connection, REST, RETR.
    if (m_serverSize <= 0) return StartTransfer();
    OpenDataConnection();
}

// The server may close the control connection before we have read what its data connection
// already carried: keep those bytes, so the next connection resumes behind them.
bool CFtpClient::OnClosed() {
    if (AwaitingServerLogin()) return ClosedDuringLogin();
    if (!m_data || !m_dataConnected || !m_job->Socket()) return false;
    m_job->ReadBodyFrom(*m_data, true);
    return !m_job->Socket();
}

bool CFtpClient::AwaitingServerLogin() const {
    const bool loginState = m_state == kFtpUser + 1 || m_state == kFtpPass + 1 || m_state == kFtpAcct + 1;
    return loginState && m_loginIndex < m_plan.commands.size() && !m_plan.commands[m_loginIndex].proxyLogin;
}

// Some servers answer a login they refuse by hanging up. The user is asked once whether the login
// should change; any later hang-up (or one with other servers to go to) is a lost connection.
bool CFtpClient::ClosedDuringLogin() {
    m_job->AddToLog("FTP Connection Closed.\r\n", false, true);
    if (m_changeLoginAsked || m_job->Item().Count(CountField::HasAlts) != 0) return false;
    m_changeLoginAsked = true;
    const std::string cause = "The server closed the connection during the login";
    if (m_job->IsQuiet()) {
        m_job->StopItem(ErrorWithCause(LoadString(IDS_ERR_LOGIN), cause));
        return true;
    }
    // The connection goes before the question: the box may stay up for minutes.
    m_job->CleanupStuff(true);
    const std::string said = m_lastReplyText + "FTP Connection Closed.";
    const int answer = m_job->Ask(FillArgs(LoadString(IDS_FTP_CHANGE_LOGIN), {said}),
                                  MB_YESNO | MB_ICONQUESTION, kChangeLoginSeconds);
    if (answer == IDYES) {
        m_job->PostToWindow(MSG_NEED_LOGIN, 1);
        return true;
    }
    // The same login once more.
    m_job->ScheduleRestart();
    return true;
}

void CFtpClient::OnConnectionEnd() {
    CMyAsyncSocket* control = m_job->Socket();
    if (control && control->Connected()) {
        const bool allIn = m_serverSize > 0 && m_job->Item().DoneCount() >= m_serverSize;
        if (m_data && m_retrSent && !m_transferReplied && !allIn) control->SendAll("ABOR\r\n");
        control->SendAll("QUIT\r\n");
    }
    CloseData();
}

}  // namespace wf
