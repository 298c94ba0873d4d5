// The seam between a transfer job and the protocol it speaks. The job (transfer_job.h) owns the
// connection, the file, the timers and the retry rules; a protocol client (HTTP now, FTP next, both
// under protocols/) owns the dialogue on the connection. Each sees the other only through the
// interface here:
//
//   socket events -> CWFInternet --IProtocolClient--> CHttpClient
//                    CWFInternet <--IJobHost--------- CHttpClient, FollowRedirect
//
// The engine knows no client by name: the protocols layer installs a factory
// (SetProtocolClientFactory, done by InstallProtocolClients in protocols/protocol_factory.h) and the
// job asks it for a client when it connects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/connection/stack_plan.h"
#include "engine/job_log.h"
#include "engine/job_messages.h"
#include "engine/job_target.h"
#include "engine/proxy_settings.h"
#include "platform/messages.h"
#include "util/url.h"

namespace wf {

class CMyAsyncSocket;
class IJobHost;
class DownloadItem;
class DownloadList;

// The longest wait a server may ask for before the next try (a busy server's "try again in").
inline constexpr int kMaxServerWaitSeconds = 600;

// What the receive path needs from the client to size its next read.
struct ReadHints {
    bool ftp = false;
    bool chunked = false;      // the body comes in chunks: the length is known only at the end
    bool statusKnown = false;  // the answer's status line is read
    bool inHeaders = false;    // the status line or the headers are being read
    int status = 0;            // the answer's status, once known
    bool keepAlive = false;
};

// What the job's retry rules read of the last answer.
struct AnswerFacts {
    int httpStatus = 0;       // the HTTP status; 0 before any answer and for other protocols
    bool zeroLength = false;  // the answer announced an empty body
    bool authFailed = false;  // the login was refused: the body is the server's page, not the file
};

// What a protocol client implements. One client per job, living as long as the job keeps speaking
// its protocol; the job calls it from its window procedure, on the UI thread.
class IProtocolClient {
  public:
    virtual ~IProtocolClient() = default;

    // The kind of socket the job makes for this protocol (async_socket.h); its events come here.
    virtual int SocketKind() const = 0;
    // A new request on a new connection: the state of the last answer goes.
    virtual void ResetForRequest() = 0;
    // The connection (or its secure channel) is up.
    virtual void OnConnected() = 0;
    // The proxy login the CONNECT of a new connection's tunnel carries; false when no tunnel request
    // can be made (the client has stopped the item).
    virtual bool FillTunnelLogin(TunnelLogin& login) {
        (void)login;
        return true;
    }
    // The socket can take more bytes.
    virtual void OnWritable() = 0;
    // Bytes as they arrive from the connection.
    virtual void OnBytes(const char* data, size_t n) = 0;
    // The connection closed after its last bytes were handed on: true when that close ends the
    // body (a body read until the close), false when the data stopped short (a loss).
    virtual bool CloseEndsBody() const = 0;
    // The connection closed (after CloseEndsBody was asked nothing yet): true when the client takes
    // the close on itself (a login handshake goes on with a new connection, or stops the item),
    // false when the job's own close handling applies.
    virtual bool OnClosed() { return false; }
    virtual ReadHints Hints() const = 0;
    virtual AnswerFacts Facts() const = 0;

    // ---- for a client that speaks over more than the job's one connection (FTP's data) ----
    // The connection is secure from its first byte: the job starts TLS before it connects.
    virtual bool TlsFromConnect() const { return false; }
    // A message of a socket the client made itself, owned by the job's window (IJobHost::JobWindow);
    // true when it was one of the client's.
    virtual bool OnOwnSocketMessage(UINT msg, WPARAM wParam) {
        (void)msg;
        (void)wParam;
        return false;
    }
    // The job is ending its connection: the client's last words on it, and its own sockets close.
    virtual void OnConnectionEnd() {}

    // ---- the job's next request on the same connection (another segment of the file) ----
    // The last answer is read to its end, its framing told where that is, and the server keeps the
    // connection open after it: the job's next request can go on it.
    virtual bool CanAskAgain() const { return false; }
    // The job keeps the connection for its next request: what still belongs to the last answer
    // (a data connection) ends now.
    virtual void KeepForNextRequest() {}
    // The job's next request goes on the connection that stayed open (in place of ResetForRequest);
    // false when the connection cannot take it after all (the job then opens a new one).
    virtual bool AskAgain() { return false; }

    // ---- a connection kept for the next item (connection_pool.h) ----
    // The file is done and the connection can serve another file as it is (logged in, quiet).
    virtual bool CanBeReused() const { return false; }
    // Another job took the kept connection over: the client speaks for that job from now on and
    // starts its request on the open connection.
    virtual void ContinueFor(IJobHost& job) { (void)job; }
};

// What the job offers its protocol client. A call that stops the job (StopItem, CleanupStuff, a
// retry) closes the socket: a client checks Socket() afterwards and returns when it is gone.
class IJobHost {
  public:
    // ---- what the job works on ----
    virtual CMyAsyncSocket* Socket() = 0;
    virtual const JobTarget& Target() const = 0;
    virtual DownloadItem& Item() = 0;
    // The item's list; null for an item on its own.
    virtual DownloadList* List() = 0;
    virtual int Segment() const = 0;
    // Where this request starts in the file.
    virtual int64_t StartOffset() const = 0;
    // One past the last byte the request is to ask for; -1: up to the end of the file. A
    // connection of a segmented item asks only for the stretch that is free ahead of it.
    virtual int64_t RangeEnd() const { return -1; }
    // The URL does not work (an error answer, a missing file): with alternates it leaves them and
    // the job goes on with the next one (true); false when the item has none left to go on with.
    virtual bool DropAsAlternate(const std::string& /*why*/) { return false; }
    // Another alternate than the URL in use is there to go on with.
    virtual bool OtherAlternateLeft() const { return false; }
    virtual const std::string& LocalPath() const = 0;
    virtual bool IsQuiet() const = 0;
    // The job's window: owner of the sockets a client opens besides the job's own.
    virtual HWND JobWindow() = 0;

    // ---- talking ----
    virtual void AddToLog(std::string_view text, bool sent = false, bool error = false,
                          int colour = kLogBlack) = 0;
    virtual void PostToWindow(JobToWindowMessage msg, LPARAM lParam = 0) = 0;
    virtual LRESULT SendToWindow(JobToWindowMessage msg, LPARAM lParam = 0) = 0;
    // A question or warning (the default button when quiet). May pump messages.
    virtual int Ask(const std::string& text, unsigned flags, int timeoutSeconds = 0) = 0;
    // The request went: the connect time-out waits for the answer now.
    virtual void RequestSent() = 0;

    // ---- the answer ----
    // The server says whether it resumes.
    virtual void SetResumeSupported(bool supported) = 0;
    // Body bytes announced by this answer (0: unknown).
    virtual void SetExpected(int64_t expected) = 0;
    // The file's size by this answer (0: unknown).
    virtual void SetAnnouncedTotal(int64_t total) = 0;
    virtual int64_t AnnouncedTotal() const = 0;
    // The body bytes after the framing; fileOffset: where they go, or -1 for next to the last.
    virtual void OnBodyData(const char* data, size_t n, int64_t fileOffset = -1) = 0;
    virtual void OnBodyComplete() = 0;
    // Reads what waits on one of the client's own sockets as body bytes (OnBodyData), sized by the
    // job's read rules and the speed limit; over the limit the socket's read message is posted to the
    // job's window again a moment later. drain: everything now, whatever the limit (the socket has
    // closed). The job may stop while it reads: the client checks Socket() afterwards.
    virtual void ReadBodyFrom(CMyAsyncSocket& socket, bool drain) = 0;
    // The server sends the whole file, not the rest of it.
    virtual void RestartFromZero() = 0;
    enum class SizeChange { Refused, Accepted, Restarted };
    // The server's size differs from the item's (see CWFInternet::AcceptSizeChange).
    virtual SizeChange AcceptSizeChange(int64_t newSize) = 0;
    // The server's date of the file (seconds since 1970, UTC), for the finished file to carry. Only
    // called when the user wants the server's dates ("SetToServerDate").
    virtual void SetServerFileTime(int64_t unixSeconds) = 0;
    // The realm of the server's login request.
    virtual void SetRealm(const std::string& realm) = 0;

    // ---- stopping and retrying ----
    // Ends the connection; with close also the output file.
    virtual void CleanupStuff(bool close) = 0;
    virtual void SetItemError(const std::string& text) = 0;
    // Records the item's error text, cleans up and fails.
    virtual void StopItem(const std::string& errorText) = 0;
    // Drops the answer and starts again in 500 ms; false when the retries are spent.
    virtual bool RetrySoon() = 0;
    // The one retry after an unusable range answer; false when it was used.
    virtual bool TakeRangeRetry() = 0;
    // Starts the request again after 500 ms.
    virtual void ScheduleRestart() = 0;
    // Waits and tries again; serverDelaySeconds: the wait the server asked for (0: the busy pause
    // of the settings), at most kMaxServerWaitSeconds.
    virtual void ServerBusy(bool maySwitchAlternate, int serverDelaySeconds) = 0;
    // The server closed the connection; lost: the data is incomplete.
    virtual void ConnectionClosed(bool lost) = 0;

    // ---- redirects ----
    // A redirect takes over: a loss of this connection is not retried.
    virtual void MarkRedirected() = 0;
    // Counts one more redirect for the item's run; gives the count.
    virtual int CountRedirect() = 0;
    // The rest of this answer is not for the file; rewindFile: bytes of it were written from the
    // file's start (a playlist), and the file goes back there.
    virtual void DiscardRestOfAnswer(bool rewindFile) = 0;
    // The next request goes to url (the item records it as its current address).
    virtual void SetTargetUrl(const std::string& url) = 0;
    virtual void SetJobLogin(const OriginLogin& login) = 0;
    // Empty: taken again from the item when the file opens.
    virtual void SetLocalPath(const std::string& path) = 0;
    // Nothing of this connection counts: the next request starts at byte 0.
    virtual void ForgetProgress() = 0;
    virtual void SetWebLoginUrl(const std::string& url) = 0;

  protected:
    ~IJobHost() = default;
};

// The protocol a request is spoken in: HTTP for http and https URLs and for any URL fetched
// through an HTTP proxy (route.speakHttp), else the URL's own scheme.
enum class WireProtocol { Http, Ftp, None };
WireProtocol WireProtocolFor(ServiceType service, const ProxyRoute& route);

// Makes the client for a protocol, or null when no client speaks it.
using ProtocolClientFactory = std::function<std::unique_ptr<IProtocolClient>(WireProtocol, IJobHost&)>;
void SetProtocolClientFactory(ProtocolClientFactory factory);
const ProtocolClientFactory& ProtocolClients();

}  // namespace wf
