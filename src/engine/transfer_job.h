// CWFInternet: one transfer job, one connection of one download item. A hidden child window of the
// download window: it owns its socket, its timers and its log, and its segment writer (the output
// file, its cache, the piece hashing and the progress record: engine/segment_writer.h), and reports
// to its parent only by messages (job_messages.h), naming itself by its segment number in wparam.
//
// Everything runs on the UI thread, driven by messages. Handlers that may pump messages (message
// boxes, sends to the window, the file-open retries) check afterwards that the job still exists
// and otherwise unwind with WindowDestroyed, which the loop drops.
//
// The connection comes from the job's connector (engine/connection/connector.h): the lookup, the
// layers (TCP, SOCKS, an HTTP proxy's tunnel, TLS) and the socket that makes them. A job of a
// segmented item works on one segment at a time: it asks from that segment's position on, writes
// no byte past the segment's end, and at the end goes on into the next segment when nobody else
// has it, or picks another one (transfer_job_segments_alternates.cpp).
//
// The class spans four files, each named for what it holds: transfer_job_request.cpp (the job's
// window and messages, its target and login, one request's life: asking for its connection,
// retries and the tick), transfer_job_receive.cpp (reading, the body, sizes, progress and speed),
// transfer_job_segments_alternates.cpp (segments and alternates) and transfer_job_finish.cpp
// (completing the file, moving on to the next item).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/async_socket.h"
#include "engine/connection/connector.h"
#include "engine/job_log.h"
#include "engine/job_messages.h"
#include "engine/protocol_client.h"
#include "engine/proxy_settings.h"
#include "engine/receive_data.h"
#include "engine/round_trip.h"
#include "engine/segment_writer.h"
#include "platform/window.h"
#include "util/url.h"

namespace wf {

class CFileException;
class CSessionState;
class DownloadItem;
class DownloadList;

// The process-wide quiet mode (no questions, errors end the run or move on).
bool ProcessQuiet();
void SetProcessQuiet(bool quiet);

// Protocol state: before the first download, and while one runs (both protocols use it).
inline constexpr int kProtocolIdle = 0;
inline constexpr int kProtocolDownloading = 8;

// The job's side of the protocol seam (protocol_client.h): it holds one protocol client, made for
// the URL's protocol when it connects, and hands it the socket's events.
class CWFInternet : public CWindow, public IJobHost {
  public:
    // item must outlive the job; list may be null (an item on its own: the last-error texts are then
    // kept by the job only).
    CWFInternet(DownloadItem& item, int itemIndex, bool quiet, int segment, DownloadList* list = nullptr);
    ~CWFInternet() override;

    // Creates the hidden job window under the download window.
    bool CreateJob(HWND parent) { return Create(parent); }

    // ---- Operations of the download window ----
    // URL, start offset and login from the item. False when the item is complete (the file is then
    // finished) or there is nothing to fetch.
    bool Prepare();
    // The item records url (its last-modified text is cleared); returns the job's previous URL.
    std::string SetUrl(const std::string& url);
    void SetLogin(const std::string& user, const std::string& password);
    void ReloadLogin();
    // Ends the connection; with close also flushes and closes the output file.
    void CleanupStuff(bool close) override;
    double PercentDone();
    void SetSpeed(double kbPerSecond);
    // Measures the job's speed; returns the time-left text.
    std::string SampleSpeed();
    bool IsBusy() const;
    // Writes out the output file's buffer and brings the item's progress (done count or segment
    // positions) up to what the file now holds, so a record of the item taken next claims only
    // bytes on disk. File errors are left to the next write, which reports them.
    void RecordWrittenProgress();

    // ---- Operations of the protocol clients (IJobHost) ----
    void StartRequest();
    // Starts the request again after 500 ms.
    void ScheduleRestart() override;
    void TransferStarted();
    // The server closed the connection; lost: the data is incomplete.
    void ConnectionClosed(bool lost) override;
    void ServerBusy(bool maySwitchAlternate, int serverDelaySeconds) override;
    // An answer that cannot be used is dropped and the request starts again in 500 ms; it counts as
    // a retry like a lost connection. False when the retries are spent (the job gave up).
    bool RetrySoon() override;
    // A range answer the job cannot use (416, a part that starts elsewhere) is retried once; false
    // when that retry was already used without the download getting further.
    bool TakeRangeRetry() override;
    // Retries are spent, or nothing more can be tried now: the item keeps errorText and the run can
    // be resumed later. Outside quiet mode the window is asked to pause (retry later); in quiet mode
    // the window moves on to the next item or the run ends.
    void GiveUpForNow(const std::string& errorText, bool keepStatus = false);
    void Fail(bool quiet);
    // Records the item's error text, cleans up with close and fails.
    void StopItem(const std::string& errorText) override;
    void FinishFile();
    // A finished file's connection is kept for the next item when its client can go on with it;
    // the next job to the same place takes it instead of connecting (true when it did).
    void KeepConnectionForNextItem();
    bool TakeKeptConnection();
    // Ends the request like CleanupStuff(true), but a connection whose answer is over and that the
    // server keeps open stays with the job for its next request (another segment).
    void EndRequestKeepingConnection();
    // The next request goes on the connection the job kept; false when it has none for this target.
    bool AskOnKeptConnection();
    // The server's date recorded for the item goes to the finished file at path.
    void ApplyServerFileTime(const std::string& path);
    void AddToLog(std::string_view text, bool sent = false, bool error = false,
                  int colour = kLogBlack) override;
    void PostToWindow(JobToWindowMessage msg, LPARAM lParam = 0) override;
    LRESULT SendToWindow(JobToWindowMessage msg, LPARAM lParam = 0) override;
    // Shows a question or warning unless quiet; the answer, or the default button when quiet. May
    // pump messages: the job may be gone afterwards (the caller checks with its token).
    int Ask(const std::string& text, unsigned flags, int timeoutSeconds = 0) override;
    bool IsQuiet() const override;
    // Whether the window found another item for this job (then the failure is not reported).
    bool MoveToNextItem();

    // The body bytes of the response, after its framing. fileOffset: where they go when the framing
    // says so (a part of a multipart answer), else -1 (next to the bytes before).
    void OnBodyData(const char* data, size_t n, int64_t fileOffset = -1) override;
    // The framing says the body is complete (last chunk, closing delimiter, a length of 0).
    void OnBodyComplete() override;
    void ReadBodyFrom(CMyAsyncSocket& socket, bool drain) override;
    HWND JobWindow() override { return GetSafeHwnd(); }
    // A response for a fresh start: the server sends the whole file (it did not resume).
    void RestartFromZero() override;
    // The server's size differs from what the item has. Refused: the item was stopped. Accepted: go
    // on with the new size. Restarted: data of the old size was on disk, so the file starts over
    // from byte 0 (map reset, file truncated) and this answer can only be used when it starts there.
    SizeChange AcceptSizeChange(int64_t newSize) override;

    // ---- State read by the window and the tests ----
    const std::string& Url() const { return m_target.url; }
    const std::string& Host() const { return m_target.host; }
    const std::string& LocalPath() const override { return m_localPath; }
    const std::string& StatusText() const { return m_status; }
    const std::string& LogText() const { return m_log.Text(); }
    CJobLog& Log() { return m_log; }
    const std::string& LastErrorText() const { return m_lastErrorText; }
    int64_t StartOffset() const override { return m_startOffset; }
    int64_t RangeEnd() const override;
    bool DropAsAlternate(const std::string& why) override;
    bool OtherAlternateLeft() const override;
    int64_t Received() const { return m_received; }
    int64_t Expected() const { return m_expected; }
    int64_t ByteCounter() const { return m_writer.ByteCounter(); }
    // Body bytes that brought the file on, for the speed: the counter without the bytes skipped.
    int64_t RunBytes() const { return m_writer.ByteCounter() - m_writer.SkippedBytes(); }
    bool ResumeSupported() const { return m_resumeSupported; }
    bool Failed() const { return m_failed; }
    bool Finishing() const { return m_finishing; }
    int Segment() const override { return m_segment; }
    int RetryCount() const { return m_retryCount; }
    int BusyCount() const { return m_busyCount; }
    // Seconds left before the request starts again, -1 when no restart waits.
    int RetryCountdown() const { return m_retryCountdown; }
    int ConnectCountdown() const { return m_connectCountdown; }
    // The data time-out in force now, in seconds (the settings are read each time).
    int DataTimeoutSeconds() const;
    DownloadItem& Item() override { return m_item; }
    // The protocol client; null until the job first connects.
    IProtocolClient* Client() { return m_client.get(); }
    CMyAsyncSocket* Socket() override { return m_socket.get(); }
    // The job's file and what it records of it.
    CSegmentWriter& Writer() { return m_writer; }
    const JobTarget& Target() const override { return m_target; }
    const ProxyRoute& Route() const { return m_target.route; }
    bool Quiet() const { return m_quiet; }
    // The login page a redirect led to (see StartWebLogin); empty when none.
    const std::string& WebLoginUrl() const { return m_webLoginUrl; }
    // The realm of the server's last login request.
    const std::string& Realm() const { return m_realm; }
    // The item's other connections, set by its connection set; both sides hold the item's group
    // lock while they touch the list.
    void SetPeers(std::vector<CWFInternet*> peers) { m_peers = std::move(peers); }
    const std::vector<CWFInternet*>& Peers() const { return m_peers; }

    // Out of its slot for good: it stops and does nothing with what still reaches it.
    void Retire();
    bool IsRetired() const { return m_retired; }

    // ---- Segments and alternates (transfer_job_segments_alternates.cpp) ----
    // The connection slot the job sits in (its set tells it when it moves).
    void SetSlotIndex(int slot) { m_slot = slot; }
    int SlotIndex() const { return m_slot; }
    // The segment the job is to work on (the window's choice when it starts the job, or its own
    // pick). A segment another connection has checked out in the item's ledger is not taken: false.
    // A number of kNoSegmentBase and above (idle) or below 0 (pick one at the start) holds nothing.
    bool SetSegment(int segment);
    // What the item's connections share (set by the connection set; null for a job alone).
    void SetSessionState(CSessionState* state) { m_shared = state; }
    // How many connections of the item may use one alternate URL together.
    void SetPerAlternateLimit(int limit) { m_perAltLimit = limit; }
    int PerAlternateLimit() const { return m_perAltLimit; }
    int AlternateIndex() const { return m_altIndex; }
    // Connected, and bytes of the current request have arrived.
    bool Transferring() const { return m_socket != nullptr && m_received > 0; }
    // Its speed over the last few seconds of the current transfer (0 while not transferring), and
    // how long that transfer has been measured.
    double SpeedKBps() const;
    double MeasuredSeconds() const;
    // A segment number of this value and above stands for "no segment" (an idle connection).
    static constexpr int kNoSegmentBase = 1000;
    bool HasSegment() const { return m_segment >= 0 && m_segment < kNoSegmentBase; }
    // Chooses the job's segment; false when there is nothing to do. With moveNow the job also
    // leaves its connection and starts on the new segment.
    bool PickSegment(bool moveNow);
    // The URL of a new connection from the item's alternates; false when none may be used.
    bool ChooseAlternate();
    // Moves to another alternate and restarts; true when it did something (switched, waits, or
    // dropped the connection).
    bool SwitchAlternate();
    // A URL that does not work leaves the item's alternates.
    void RemoveAlternate(const std::string& url);
    // Moves to the item's alternate with this URL (exact match); false when none has it. The job's
    // next request goes there.
    bool UseAlternateUrl(const std::string& url);
    // Moves to the alternate with the best recorded speed.
    void SwitchToFastest(bool connectNow);
    // Measures the round trips to the item's alternates on a worker; the results are written into
    // the item as they arrive (on this thread), and at the end, while the job is at work, the list is
    // re-ordered by them and the job moves when its alternate is clearly slower.
    void StartMeasurement(RoundTripMethod method = RoundTripMethod::Automatic);
    bool Measuring() const { return m_measurement && m_measurement->Running(); }
    // How the measurement at the first transfer's start measures (tests take TCP connects).
    void SetMeasureMethod(RoundTripMethod method) { m_measureMethod = method; }
    // The URLs the peers use.
    std::vector<std::string> PeerUrls() const;

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

  private:
    // ---- IJobHost, for the protocol client only ----
    DownloadList* List() override { return m_list; }
    void RequestSent() override;
    void SetResumeSupported(bool supported) override { m_resumeSupported = supported; }
    void SetExpected(int64_t expected) override { m_expected = expected; }
    void SetAnnouncedTotal(int64_t total) override { m_announcedTotal = total; }
    int64_t AnnouncedTotal() const override { return m_announcedTotal; }
    void SetRealm(const std::string& realm) override { m_realm = realm; }
    // Kept with the item (every connection of it, and a later run), given to the file when it is done.
    void SetServerFileTime(int64_t unixSeconds) override;
    void SetItemError(const std::string& text) override;
    void MarkRedirected() override { m_redirected = true; }
    int CountRedirect() override { return ++m_redirects; }
    void DiscardRestOfAnswer(bool rewindFile) override;
    // The one place the target's URL is built (cracked once) from a URL that came with the item.
    void SetTargetUrl(const std::string& url) override;
    // The item records the target's URL as its current one.
    void RecordUrlInItem();
    void SetJobLogin(const OriginLogin& login) override { m_target.login = login; }
    void SetLocalPath(const std::string& path) override { m_localPath = path; }
    void ForgetProgress() override;
    void SetWebLoginUrl(const std::string& url) override { m_webLoginUrl = url; }

    bool StartTimer(UINT_PTR id, unsigned ms);
    void StopTimer(UINT_PTR id);
    void SetStatus(const std::string& text, bool post = true);
    // Settings the job reads where it uses them, so a change takes effect at once.
    static int ConnectTimeoutSetting();
    int64_t ComputeStartOffset();
    // The lookup starts a moment later, on a timer.
    void DelayLookup();
    void StartLookup();
    void OnLookupDone(WPARAM id, LPARAM error);
    void Connect();
    bool OpenOutputFile();
    void OnConnectEvent(int error);
    void ConnectFailed(int error);
    // What sizes the next read: the connection's hints and the job's progress and limit.
    ReadSizeInputs ReadInputs(const ReadHints& hints) const;
    // One read from the socket into the buffer, counted for the speed limit: the count; 0 on an
    // error (kept in m_lastSocketError), kReadNothing when nothing was waiting.
    int ReadCounted(CMyAsyncSocket& socket, size_t bytes);
    // The one place a body byte the job takes is counted: into the writer's count always, into
    // m_received when it continues the stream from the start offset.
    void CountBody(int64_t n, bool inStream);
    void OnReadEvent();
    void OnCloseEvent(int error);
    void DrainClosedSocket();
    void OnTick();
    void TickSpeedWindow();
    bool TickDataTimeout();
    bool TickConnectTimeout();
    void TickCompletionWatch();
    void TickFlush();
    void TickRetryCountdown();
    // Notes the place the download has reached; true (and the retries start afresh) when it is
    // further than ever before.
    bool NoteProgress();
    // The transfer reached the end of the item (every byte of a known size, or every segment).
    bool ReachedEnd();
    // Counts one retry unless the download got further; false when the setting's bound is passed.
    // progressCounts: getting further than ever before gives the whole bound again.
    bool SpendRetry(const char* boundSetting, int boundDefault, bool progressCounts = true);
    void ResetRequestState();
    // The client for the protocol of the URL and route now chosen; false when none speaks it.
    bool EnsureClient();
    // The facts of the last answer (none before the first client).
    AnswerFacts Facts() const;
    void ReportFileError(const CFileException& error, bool firstBlock);
    // Where the request stands, for the writer's progress record.
    WritePlace Place() const;
    bool SegmentedJob() const;
    // The body of a segmented job: written up to the segment's end, then the segment-end step.
    void OnSegmentBody(const char* data, size_t n);
    // The job's segment is complete: check it, mark it done and go on; false when the transfer on
    // this connection ends here.
    bool SegmentEndStep();
    // True when the job goes on into the next segment (it then has that segment).
    bool ContinueIntoNextSegment();
    // The piece of segment i may be marked done.
    bool VerifyPiece(int i);
    // Piece i goes back undone to its first byte, and so does this job's place in it when it holds
    // it: its file still stands where the bad bytes end, and a record of progress taken from there
    // (the connection's close, the tick's write-out) would count them as fetched again.
    void StartPieceOver(int i);
    // The mirrors that served the piece bad bytes (this job's own URL for a job alone).
    std::vector<std::string> FailedMirrorsOf(int piece) const;
    // The job fetches the piece again at once from a mirror that has not failed it; false when
    // there is none.
    bool RefetchElsewhere(int piece);
    // A mirror that served bad bytes leaves the item's alternates, whoever else uses it: the
    // connections on it start their segments over from other mirrors.
    void DropBadMirror(const std::string& url);
    // Becomes idle: no segment, no connection.
    void GoIdle();
    void OnMeasureMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    void ApplyMeasurement();
    void TakeAlternate(int slot);
    void StoreAlternateSpeed();
    // A segmented job met a server that does not resume: the connection goes before it writes.
    bool DropNonResuming();
    void CompleteTransfer();
    bool ItemComplete();
    // After a multipart answer with a gap: cuts the file at the end of the run without one. False
    // when the file could not be cut (the error is reported then).
    bool CutPartsBeyondGap();
    // cause: the item's error text when no retry is allowed (else the lost connection's own).
    void RetryAfterLoss(const std::string& cause = "");
    // Server busy with the status text of the wait (busy, or a connection the server closed).
    void WaitToRetry(bool maySwitchAlternate, int serverDelaySeconds, int waitTextId);
    // ---- the network itself (transfer_job_network.cpp) ----
    // After a failure: when the machine has no way to the first hop, the job waits for the network
    // (the connection is ended) and true is returned; no retry is spent and no alternate dropped.
    bool WaitIfNetworkGone();
    // keepSocket: a connection that cannot resume stays open through the wait.
    void EnterNetworkWait(const std::string& host, bool keepSocket);
    void LeaveNetworkWait();
    void OnNetworkChanged();
    // The one-second look: a wait that can end, or a connection that stalls because the route went.
    // True when the tick has nothing more to do.
    bool TickNetwork();
    void CheckDiskFormat();

    // identity
    DownloadItem& m_item;
    DownloadList* m_list;
    int m_itemIndex;
    std::string m_itemIndexText;
    int m_segment;
    CSessionState* m_shared = nullptr;
    int m_slot = 0;
    int m_altIndex = 0;
    std::unique_ptr<CAlternateMeasurement> m_measurement;  // the round trips under way, if any
    RoundTripMethod m_measureMethod = RoundTripMethod::Automatic;
    int m_perAltLimit = 2;
    int m_pieceFailures = 0;          // failed piece checks of this job, never reset
    bool m_switchAfterPiece = false;  // the last failed piece is to come from another alternate
    uint64_t m_serial;
    bool m_quiet;
    std::string m_groupLockName;
    std::vector<CWFInternet*> m_peers;

    // address
    JobTarget m_target;
    // The way to the connection: the lookup, the layers and the socket that makes them.
    CConnector m_connector;
    // The kind of the job's socket, as its client asks for it; its events go to the client.
    int m_socketKind = kSockHttp;

    // file
    std::string m_localPath;
    // The file, its cache, the piece hashing, the progress record and the byte counts.
    CSegmentWriter m_writer;

    // connection
    std::unique_ptr<CMyAsyncSocket> m_socket;
    // The job's own connection kept between two requests (ConnectionPlace of its target).
    std::unique_ptr<CMyAsyncSocket> m_keptSocket;
    std::string m_keptPlace;
    bool m_keepConnection = false;    // the CleanupStuff under way may keep the connection
    bool m_onKeptConnection = false;  // the request goes on a connection kept from the last one
    int m_lastSocketError = 0;

    // progress
    int64_t m_startOffset = 0;
    int64_t m_requestFirstByte = 0;
    // Body bytes of this request in order from m_startOffset (CountBody adds; parts of a
    // multipart answer set it to their run without a gap).
    int64_t m_received = 0;
    int64_t m_expected = 0;
    int64_t m_announcedTotal = 0;  // the file's size by the current answer, 0 when unknown
    double m_speed = 0;
    double m_avgSpeed = 0;
    // The current transfer's speed window: when the transfer began, where the window starts and the
    // bytes received then; whether the window was told the first measurement is there.
    uint64_t m_transferTick = 0;
    uint64_t m_speedMarkTick = 0;
    int64_t m_speedMarkReceived = 0;
    bool m_measuredPosted = false;
    std::array<double, 15> m_samples{};
    int m_sampleIndex = 0;
    int m_sampleFill = 0;
    uint64_t m_lastSampleTick = 0;
    int64_t m_lastSampleReceived = 0;
    int64_t m_secondsLeft = 0;
    std::unique_ptr<char[]> m_buffer;
    std::unique_ptr<IProtocolClient> m_client;
    WireProtocol m_clientProtocol = WireProtocol::None;
    UINT m_ownReadMessage = 0;  // the read message of the client's socket that the limiter holds back

    // state
    int m_protocolState = kProtocolIdle;
    bool m_connectionClosed = false;
    bool m_requestPending = false;
    bool m_finishing = false;
    bool m_failed = false;
    bool m_completeSeen = false;
    bool m_resumeSupported = false;
    bool m_retryAllowed = false;
    bool m_redirected = false;
    bool m_tickStarted = false;
    bool m_firstData = false;
    bool m_discard = false;
    bool m_measureDone = false;
    bool m_draining = false;
    bool m_destroyed = false;
    bool m_retired = false;
    bool m_netWait = false;        // waiting for the network to come back
    std::string m_netWaitHost;     // the address (or name) the wait is for
    int m_netWatchId = 0;          // the listener for the system's route changes, 0 for none
    bool m_transferSeen = false;   // a transfer started on this job (the data time-out changes)
    bool m_dataResumable = false;  // whether the server of the last transfer supports resuming
    bool m_shortPause = false;     // the next busy wait is 5 seconds (asked for by the protocol)
    bool m_rangeRetried = false;   // the one retry after an unusable range answer is used
    std::set<UINT_PTR> m_timers;

    // countdowns (seconds, -1 = off)
    int m_connectCountdown = -1;
    int m_idleSeconds = 0;
    int m_retryCountdown = -1;
    int m_busyCountdown = -1;
    int m_waitTextId = 0;  // the status text while a countdown runs (its seconds filled in)

    // counters
    int m_busyCount = 1;
    int m_retryCount = 0;
    int m_redirects = 0;
    int m_lookupFailures = 0;
    int64_t m_bestPosition = -1;  // the furthest place the download reached (retries start afresh past it)

    // texts
    std::string m_status;
    std::string m_realm;
    std::string m_webLoginUrl;
    std::string m_lastErrorText;
    CJobLog m_log;
};

}  // namespace wf
