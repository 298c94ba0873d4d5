// The FTP side of a transfer job: the control dialogue from the greeting through the login (with
// AUTH TLS and protection of the data connection for ftps, then CCC if asked), server identification
// and features, then per file TYPE I, CWD, STAT or SIZE, the data connection (passive or active),
// REST and RETR, and the bytes of the data connection into the file.
//
// The dialogue is a state machine. The state is a number: each command has the state it is sent in,
// sending adds 1, so a reply is handled in the sent state + 1 (kFtpUser = 2: "USER" goes, its answer
// comes in state 3). One handler per answered state; every reply is written to the job log with the
// state it came in.
//
// The job's socket is the control connection; the data connection and the listening socket of active
// mode are the client's own sockets, owned by the job's window (IJobHost::JobWindow). A file is done
// when every byte of a known size is in, or when the data connection has closed and the server has
// said 226/250; a data connection that closes without that (or with 426/451) is a lost connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/protocol_client.h"
#include "protocols/ftp/ftp_proxy_login.h"
#include "protocols/ftp/ftp_reply.h"
#include "protocols/ftp/ftp_rules.h"

namespace wf {

// The states in which commands are sent (the state before sending).
enum FtpState : int {
    kFtpGreeting = 0,
    kFtpUser = 2,
    kFtpPass = 4,
    kFtpTypeI = 6,
    kFtpPort = 8,
    kFtpRest = 10,
    kFtpRestTest = 12,
    kFtpPasv = 14,
    kFtpEpsv = 16,
    kFtpRetrPath = 20,
    kFtpRetrName = 22,
    kFtpProxyUser = 30,
    kFtpProxyPass = 32,
    kFtpProxyOpen = 36,
    kFtpSyst = 40,
    kFtpCwd = 42,
    kFtpPwd = 44,
    kFtpAcct = 46,
    kFtpHelpSite = 56,
    kFtpFeat = 58,
    kFtpStat = 70,
    kFtpMdtm = 74,
    kFtpAbor = 80,
    kFtpNextChunk = 82,      // ABOR of the last segment's transfer; its answers come in state 83
    kFtpNextChunkNoop = 84,  // NOOP after them: its answer ends what the ABOR left to read
    kFtpSize = 90,
    kFtpSizeAgain = 94,
    kFtpAuthTls = 110,
    kFtpPbsz = 112,  // waiting for the secure channel; "PBSZ 0" goes once it is up
    kFtpProt = 114,
    kFtpAuthSsl = 116,
    kFtpCcc = 120,
    kFtpClearText = 122,     // CCC accepted: waiting for the secure channel's closure both ways
    kFtpTransferring = 200,  // after the final reply of RETR: nothing more is asked on this file
};

// The state's name for the job log ("3 USER sent").
std::string FtpStateName(int state);

class CFtpClient : public IProtocolClient {
  public:
    explicit CFtpClient(IJobHost& job);
    ~CFtpClient() override;

    // ---- IProtocolClient ----
    int SocketKind() const override;
    void ResetForRequest() override;
    void OnConnected() override;
    void OnWritable() override {}
    void OnBytes(const char* data, size_t n) override;
    bool CloseEndsBody() const override { return m_dataClosed && m_transferReplied; }
    ReadHints Hints() const override;
    AnswerFacts Facts() const override { return {}; }
    bool TlsFromConnect() const override;
    bool OnOwnSocketMessage(UINT msg, WPARAM wParam) override;
    bool OnClosed() override;
    void OnConnectionEnd() override;
    bool CanBeReused() const override;
    void ContinueFor(IJobHost& job) override;
    bool CanAskAgain() const override;
    void KeepForNextRequest() override;
    bool AskAgain() override;

    int State() const { return m_state; }
    bool Passive() const { return m_passive; }
    int ServerType() const { return m_serverType; }
    const std::string& CurrentDirectory() const { return m_currentDir; }

  private:
    // Sends text in state `state` (the state then becomes state + 1). logText: what the log shows
    // instead (a password). False when the send failed (the job is stopped then).
    bool Send(int state, const std::string& text, const std::string& logText = "");
    void OnReply(const FtpReply& reply);
    bool Gone();

    // ---- login ----
    void OnGreeting(const FtpReply& r);
    void OnAuthReply(const FtpReply& r, bool ssl);
    void OnPbszReply(const FtpReply& r);
    void OnProtReply(const FtpReply& r);
    // The login by plan (ftp_proxy_login.h): directly, or through an FTP proxy in its style.
    void StartLogin();
    void SendLoginStep(size_t index);
    void OnLoginReply(const FtpReply& r);
    void LoggedIn();
    void OnCccReply(const FtpReply& r);
    void OnSystReply(const FtpReply& r);
    void OnPwdReply(const FtpReply& r);
    void OnFeatReply(const FtpReply& r);
    void LoginFailed(const FtpReply& r);
    // After a few busy answers in a row (and no other server to go to) the user is asked whether to
    // keep trying; false when the answer was no (the item is stopped then).
    bool KeepTryingBusy(const FtpReply& r);
    static constexpr int kBusyAnswersBeforeAsking = 3;
    static constexpr int kKeepTryingSeconds = 180;
    // The control connection closed while the server had the login to answer.
    bool AwaitingServerLogin() const;
    bool ClosedDuringLogin();
    static constexpr int kChangeLoginSeconds = 180;

    // ---- transfer ----
    void StartTransfer();
    void AfterTypeOrCwd(bool cwdDone);
    void OnSizeReply(const FtpReply& r, bool again);
    void OnStatReply(const FtpReply& r);
    // After STAT (or in its place): MDTM when the user wants the server's date and the server has
    // it, then SIZE.
    void AfterStat();
    void OnMdtmReply(const FtpReply& r);
    // A size the server named for the file, through the job's rule for a changed size.
    IJobHost::SizeChange TakeServerSize(int64_t size);
    void OpenDataConnection();
    void OnPasvReply(const FtpReply& r);
    void OnEpsvReply(const FtpReply& r);
    void OnPortReply(const FtpReply& r);
    bool ConnectPassive(uint16_t port);
    bool ListenActive(bool extended);
    void AfterDataConnection();
    void SendRetr();
    void OnRestTestReply(const FtpReply& r);
    void OnRestReply(const FtpReply& r);
    void OnAborReply(const FtpReply& r);
    void OnRetrReply(const FtpReply& r);
    void RefusedBeforeData(const FtpReply& r);
    void MaybeTransferDone();
    void CloseData();
    // The next segment on this control connection, once the last transfer's answers are read.
    void OnNextChunkReply(const FtpReply& r);
    void OnNextChunkNoopReply(const FtpReply& r);
    void StartNextChunk();

    void OnDataConnect(int error);
    void OnAccept();
    void OnDataClose();

    bool Ftps() const;
    bool Secure() const { return Ftps() || m_tlsRetried; }
    std::string ServerError(const FtpReply& r) const;

    IJobHost* m_job;  // another job's after a re-used connection is taken over
    CFtpReplyParser m_parser;
    int m_state = kFtpGreeting;
    std::string m_lastReplyText;  // the last complete reply on this connection

    // for the whole job (the next connection too)
    bool m_forcePassive = false;
    bool m_forceActive = false;
    bool m_epsvRefused = false;
    bool m_restTested = false;
    bool m_slashRetried = false;
    bool m_tlsRetried = false;
    int m_busyAnswers = 0;  // busy answers to the login, over every connection of the job
    bool m_keepTryingAsked = false;
    bool m_changeLoginAsked = false;

    // per connection
    bool m_typeSent = false;
    FtpLoginPlan m_plan;
    size_t m_loginIndex = 0;
    bool m_authSsl = false;
    int m_serverType = kFtpServerUnix;
    std::string m_currentDir;
    FtpFeatures m_features;
    std::string m_path;  // the file's path as the server sees it
    bool m_useCwd = false;
    bool m_passive = true;
    std::string m_controlPeer;

    // per file
    int64_t m_serverSize = 0;  // by SIZE or the RETR answer, 0 when unknown
    bool m_retrSent = false;
    bool m_awaitingEnd = false;      // a taken-over connection: the last file's 226 is still to come
    bool m_transferStarted = false;  // 1xx to RETR
    bool m_transferReplied = false;  // 226/250 to RETR
    bool m_dataClosed = false;
    bool m_dataConnected = false;
    std::unique_ptr<CMyAsyncSocket> m_data;
    std::unique_ptr<CMyAsyncSocket> m_listen;
    std::shared_ptr<char> m_life;
};

}  // namespace wf
