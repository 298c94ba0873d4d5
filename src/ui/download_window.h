// CWayfetchDlg: the download window's logic, toolkit-free, on the event loop. It shows the progress
// of the current item, runs the transfer job that fetches it, reacts to the job's messages, and moves
// on to the next item of the list when a file is done. The view draws it (GTK or the terminal).
//
// The class spans three files: download_window.cpp (initialisation, timers, the display, the
// commands, finishing and closing), download_window_jobs.cpp (what it does with its jobs' messages,
// the state codes, moving on to the next item) and download_window_commands.cpp (the menus and
// what they open). The item's connections are owned by its CDownloadSession (engine/download_session.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/download_session.h"
#include "engine/finish_file.h"
#include "engine/job_messages.h"
#include "engine/round_trip.h"
#include "platform/window.h"
#include "ui/download_face.h"
#include "ui/progress_text.h"
#include "ui/rate_meter.h"
#include "ui/view.h"

namespace wf {

struct RunContext;
class CWFInternet;
class DownloadItem;
class DownloadList;
class CListSaver;
struct ConnectionInputs;

// The window's controls and commands.
enum DownloadControlId : ControlId {
    kDlgTopLine = 1000,      // description or URL, "  (File i of N)"
    kDlgProgress = 1001,     // "12.50MB / 40.00MB (31%)"
    kDlgTimeLine = 1002,     // time left and speed, elapsed, or a job's status
    kDlgPercent = 1003,      // the percent bar
    kDlgFileLine = 1004,     // the save path
    kDlgSegments = 1006,     // the segment bar (hidden)
    kDlgConnections = 1007,  // connections and mirrors in use ("4 connections, 2 mirrors"); "" for one
    kDlgFinishedFile = 1009,  // the finished file's full path (its icon), "" while downloading; not drawn
    kDlgStateIcon = 1020,    // its text names the state icon: "active", "done", "stopped", ...
    kDlgStatusBox = 1025,    // "Resumed 3 times.", "Disconnected from the server."
    kDlgFileOf = 1026,       // "File i of N"
    kDlgCancel = 1056,
    kDlgPause = 1057,  // Pause / Resume / Stop / Run... / View...
    kDlgOptions = 1251,
    kDlgPoweredBy = 1300,  // the "Powered by" link at the bottom left (runs)
};

enum DownloadCommand : ControlId {
    kCmdAbout = 2070,
    kCmdToggleRunWhenDone = 2077,
    kCmdProxySettings = 2078,
    kCmdShowAcceleration = 2079,
    kCmdFinishLater = 2080,
    kCmdPauseToggle = 2081,
    kCmdFaceCancel = 2082,
    kCmdFaceOptions = 2083,  // the Options menu at the pointer
    kCmdDebugText = 2090,
    kCmdHelpPage = 2100,
    kCmdWebPage = 2110,
    kCmdTransferDetails = 2120,
    // The finished window's View... menu: one entry per file it finished, kCmdViewFile + its index.
    kCmdViewFile = 2200,
    kCmdViewFileLast = 2299,
    // The Pause button pressed with the Control key held (Run... then opens the file's folder).
    kCmdPauseWithControl = 0x10000 + kDlgPause,
};

// ---- window -> itself ---- (WM_USER + n; the jobs' messages are engine/job_messages.h's)
enum DownloadWindowMessage : UINT {
    MSG_CLOSE_NOW = 1128,
    MSG_SHOW_WINDOW = 1129,  // lparam: ShowWindowRequest
    MSG_CONFIRM_CLOSE = 1140,
    MSG_MOVE_ON = 1141,  // nobody can resume the stopped item: go on with the next one, or end
};
inline constexpr UINT kDownloadWindowMessages[] = {MSG_CLOSE_NOW, MSG_SHOW_WINDOW, MSG_CONFIRM_CLOSE,
                                                   MSG_MOVE_ON};

// lparam of MSG_SHOW_WINDOW.
enum ShowWindowRequest : LPARAM {
    kShowWindow = 1,   // show (in quiet mode without taking the focus)
    kShowToFront = 2,  // show and bring to the front
    kHideWindow = 3,
};

// What the Pause button does (its text says so).
enum PauseButtonMode : int {
    kPauseButtonPause = 0,
    kPauseButtonResume = 1,
    kPauseButtonStop = 2,  // the server cannot resume
};

// Timers of the window.
enum DownloadTimer : UINT_PTR {
    kDlgTimerClose = 10,        // once: post MSG_CONFIRM_CLOSE
    kDlgTimerRetryClose = 11,   // once: try the shutdown again
    kDlgTimerFaceRefresh = 30,  // every 30 s while the face refreshes its page
    kDlgTimerJobGo = 150,       // once: finish a complete file, else let every job go on
    kDlgTimerAnim = 200,
    kDlgTimerQuietClose = 999,  // once: close a finished window in quiet mode
    kDlgTimerTick = 1000,
};

// How long the finish page stays in view when the run closes by itself.
constexpr unsigned kFinishPageHoldMs = 10000;

// A view may say that nobody can press its buttons (a terminal without a reader): the window then
// decides itself where a user would be asked, so that a run never waits for a click that cannot come.
class IUnattendedView {
  public:
    virtual ~IUnattendedView() = default;
    virtual bool UserCanAct() const = 0;
    // The key that presses the Pause/Resume button, 0 when none can be pressed.
    virtual char ResumeKey() const { return 0; }
};

// Asks for a login: prompt, and the user name and password to prefill and to change. False: cancelled.
using LoginPrompter =
    std::function<bool(const std::string& prompt, std::string& user, std::string& password)>;

class CWayfetchDlg : public CWindow, private IViewListener, private IFaceWindow, private ISessionObserver {
  public:
    // view: the back end's view of the window, owned by the caller.
    CWayfetchDlg(RunContext& context, DownloadList& list, CListSaver& saver, int firstSlot, IView& view);
    ~CWayfetchDlg() override;

    int DoModal();  // creates the window and job 0, runs until it closes
    bool CurrentItemFinished() const;
    bool DeletedPartial() const { return m_deletedPartial; }
    bool AnyItemLeft() const;  // some item of the list still to download (not finished)
    // Items whose file failed its whole-file check in this window (complete, but not the right file).
    const std::set<int>& CheckFailedSlots() const { return m_checkFailedSlots; }
    // Seconds this window's transfers ran: the time its finished line names.
    int64_t RunSeconds() const { return m_runSeconds; }

    // Creates the window and job 0 without running a loop (DoModal does this first). False when the
    // window could not be created or there is no item (it has shut down then).
    bool Open();
    // The dialog ended (the modal loop returned, or the shutdown ran without one).
    bool Ended() const { return m_ended; }

    // ---- State for the run sequence and the tests ----
    int CurrentSlot() const { return m_slot; }
    bool IsFinished() const { return m_finished; }
    bool IsStopped() const { return m_stopped; }
    bool IsClosing() const { return m_closing; }
    bool CheckFailed() const { return m_checkFailed; }
    int ButtonMode() const { return m_buttonMode; }
    JobState StateCode() const { return m_stateCode; }
    CWFInternet* Connection(int slot) const { return m_session.Connection(slot); }
    size_t RetiredCount() const { return m_session.Set().RetiredCount(); }
    const CDownloadSession& Session() const { return m_session; }
    void SetLoginPrompter(LoginPrompter prompter) { m_loginPrompter = std::move(prompter); }

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // The Options menu as it would be shown now, and the entries a view adds to its system menu.
    std::vector<MenuEntry> OptionsMenu() const;
    static std::vector<MenuEntry> SystemMenu();
    // The text of "Copy Debug Text to Clipboard", between its BEGIN and END lines.
    std::string DebugText() const;
    // What the transfer-details viewer opens with.
    std::string DetailsText() const;
    bool SegmentsShown() const { return m_showSegments; }

    // The fastest-mirror recheck: connection 0 measures the round trips to the item's alternates
    // and may move. The countdown starts it; tests start it directly, with the TCP method.
    void StartFastestMirrorRecheck();
    bool MeasuringAlternates() const;
    void SetRoundTripMethod(RoundTripMethod method) {
        m_roundTripMethod = method;
        m_session.SetMeasureMethod(method);
    }

  private:
    // ISessionObserver
    bool SessionClosing() const override { return m_closing; }
    bool SessionQuiet() const override { return Quiet(); }
    void SessionTopLine(const std::string& text) override;
    void SessionRecordItem() override;
    void SessionConnectionsStarted(int count) override;
    void SessionStopped() override;

    CFaceController* Face() const;  // nullptr when the window has no face
    // IFaceWindow
    FaceFacts FaceFactsNow() const override;
    void PostFaceCommand(int command) override;
    void ShowFaceTitle(const std::string& title) override;
    void LogFaceLine(const std::string& line) override;

    // IViewListener
    void OnCommand(ControlId id) override;
    void OnCloseRequest() override;
    void OnLink(const std::string& link) override;  // the "Powered by" line's
    void OnMoved(int x, int y) override;
    void ShowPoweredBy();
    void HandleCommand(ControlId id);

    // ---- initialisation, timers, display (download_window.cpp) ----
    void Initialise();
    bool CreateConnection(int slot);
    void StartTimers();
    void StopTimers();
    void OnTimer(UINT_PTR id);
    void OnTick();
    // complete: the file is whole though the window has not finished it yet (its check runs).
    void UpdateProgress(bool complete = false);
    void RefreshTimeLine();
    ProgressCounters Counters() const;
    // This run's bytes of the item into the rate meter, once a second.
    void FeedRateMeter();
    std::string RunElapsedLine() const;
    void ViewFinishedFile(size_t index);
    void NoteFinishedFile();  // the current item is finished: for View... and the summary
    RunTotals Totals() const;
    bool Quiet() const;
    bool UserCanAct() const;
    bool TransferActive() const;
    void SetTopLine(const std::string& text);
    void SetProgressText(const std::string& text);
    void SetTimeLine(const std::string& text);
    void SetStatusBox(const std::string& text);
    void SetFileLine(const std::string& path);
    void SetPercent(int percent);
    void SetWindowTitle(const std::string& title);
    void SetDisplay(ControlId id, const std::string& text);
    bool Showing(ControlId id, const std::string& text) const;  // the control shows this text
    void RefreshTopLine();
    void RefreshFileLine();
    void SetPauseMode(int mode);  // a PauseButtonMode; -1: the current one again
    void ReadFaceFile();          // the buttons' text offsets
    void ApplyTextGaps();
    void PlaceWindow();           // where the item's window was, on the screen there is now
    void SaveGeometry();
    void SetStateIcon(const char* name);

    // ---- commands and closing (download_window.cpp) ----
    void PauseCommand();
    void PauseToggle();
    void Resume();
    void Pause();
    void Cancel();
    // Stops every connection and closes at once, asking nothing: the partial file stays for a
    // later run.
    void FinishLater();
    void StartCloseSequence(unsigned ms);
    void ConfirmClose();
    void Shutdown();
    void ShowWebPage(const std::string& url);

    // ---- menus and their commands (download_window_commands.cpp) ----
    void ShowAboutBox();
    void ShowProxySettings();
    void ShowAcceleration();
    std::string AuxiliaryLogText() const;
    void CopyDebugText();
    void StopDetailsFeed();
    void ShowTransferDetails();
    void OpenFileFolder();

    // ---- finishing (download_window.cpp) ----
    void OnFileDone(JobSender sender);
    void OnCloseWhenDone();
    void OnJobFatal(JobSender sender);
    LRESULT OnVerifyFile();
    void FollowWholeFileCheck();  // tell the whole-file check how far the file is final
    void OnFileNotFound();
    void LowDiskCheck();

    // ---- job coordination (download_window_jobs.cpp) ----
    bool HandleJobMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);
    void OnJobEnded(JobSender sender);
    void OnJobStopped();
    void OnJobStatus(JobSender sender, LPARAM lParam);
    void OnNeedLogin(JobSender sender, LPARAM lParam);
    void OnResumeKnown(LPARAM lParam);
    void ApplyState(JobSender sender, JobState code);
    void OnPauseRequest(LPARAM lParam);
    LRESULT OnSwitchItem(JobSender sender, LPARAM lParam);

    // ---- several connections (their owner is the session) ----
    void ReadFastestMirrorSettings();
    ProgressCounters SegmentedItemCounters() const;
    void ShowSegments();
    int PickNextItem(int exceptSlot) const;
    bool SwitchToNextItem();
    void OnMoveOn();
    // A file stopped for good while others are left: the user may skip it (go on with the next
    // file) or try it again. False when there is nothing to offer.
    // notice: the box's text before the question; "" = the file's name and why it stopped.
    bool CanOfferSkip() const;
    bool OfferSkip(const std::string& notice = "");
    void ResetForItem();
    void NoteNewItem();
    void ShowItemError();
    void DropEmptyPartial();

    RunContext& m_context;
    DownloadList& m_list;
    CListSaver& m_saver;
    IView& m_view;
    int m_slot;
    DownloadItem* m_item = nullptr;

    CDownloadSession m_session{*this};  // the item's connections; the window shows what they do
    std::set<int> m_failedSlots;   // items that failed in this window: never picked again
    std::set<int> m_checkFailedSlots;
    bool m_partialWasThere = false;  // the current item's partial file existed before this window
    // The item's whole-file check, hashing the file's final prefix while the rest comes in.
    std::unique_ptr<CWholeFileCheck> m_wholeCheck;
    std::string m_wholeCheckPath;
    std::string m_lastFolder;        // where the last item's file went, with a trailing separator

    // flags
    bool m_created = false;
    bool m_ended = false;
    bool m_finished = false;
    bool m_stopped = false;
    bool m_closing = false;
    bool m_hidden = false;
    bool m_renameOnClose = true;
    bool m_deletedPartial = false;
    bool m_retryLater = false;
    bool m_compact = false;
    bool m_cancelledByUser = false;
    bool m_checkFailed = false;
    bool m_lowDiskChecked = false;
    bool m_timersRunning = false;
    bool m_transferSeen = false;  // data arrived since the last (re)start
    bool m_shutdownDone = false;
    bool m_showSegments = false;  // asked for once, shown for the rest of the run
    bool m_detailsOpen = false;
    bool m_holdingFinishPage = false;
    bool m_pictureNoted = false;  // closing once the finish page has been seen
    CWFInternet* m_detailsJob = nullptr;  // the job feeding the open details viewer
    std::string m_transferLog;            // what the auxiliary jobs said
    int m_buttonMode = kPauseButtonPause;
    int m_textOffset = 20;  // from the face file
    int m_resumeTextOffset = 13;
    JobState m_stateCode = kStateIdle;
    int m_animFrame = 0;
    int m_downloadSeconds = 0;  // of the current item, in this window
    int m_runSeconds = 0;       // of every item of this window
    int m_balanceTicks = 0;
    int m_fastestCountdown = -1;  // seconds to the next fastest-mirror recheck, -1 off
    RoundTripMethod m_roundTripMethod = RoundTripMethod::Automatic;

    // display cache
    std::map<ControlId, std::string> m_shown;
    int m_shownPercent = -1;
    std::string m_shownTitle;
    std::string m_checkLine;  // the whole-file check's result stays the top line of its file

    CSpeedMeter m_meter;
    CRateMeter m_rate;        // the speed shown: recent bytes of this run
    CRunBytes m_runBytes;     // the current item's bytes of this run, over all its connections
    bool m_paused = false;    // stopped by the user (not by an error): the title and status say so
    std::vector<FinishedFile> m_finishedFiles;  // what this window finished, for View... and its summary
    LoginPrompter m_loginPrompter;
    std::unique_ptr<CDownloadFace> m_face;
    int m_facePercent = -1;  // the total percent the face heard last
    std::shared_ptr<char> m_life = std::make_shared<char>();
};

}  // namespace wf
