#include "ui/download_window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/app_name.h"
#include "app/ini_store.h"
#include "app/settings.h"
#include "app/startup.h"
#include "engine/item_errors.h"
#include "engine/finish_file.h"
#include "engine/job_log.h"
#include "engine/job_messages.h"
#include "engine/progress_record.h"
#include "engine/receive_data.h"
#include "engine/segment_plan.h"
#include "engine/file_cache.h"
#include "engine/transfer_job.h"
#include "list/download_item.h"
#include "list/download_list.h"
#include "list/list_saver.h"
#include "platform/clock.h"
#include "platform/disk_info.h"
#include "platform/event_loop.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/safe_lock.h"
#include "platform/shell.h"
#include "protocols/http/auth/auth_rules.h"
#include "protocols/http/redirects.h"
#include "res/strings.h"
#include "ui/dialog_views.h"
#include "ui/download_face.h"
#include "ui/finish_actions.h"
#include "ui/message_box.h"
#include "ui/save_location.h"
#include "util/text.h"
#include "util/url.h"

namespace wf {

namespace {

// Connection 0's transfer time before the fastest-mirror recheck applies.
constexpr int kRecheckAfterSeconds = 300;

int Ask(const std::string& text, unsigned flags, int timeoutSeconds = 0) {
    MessageBoxRequest request;
    request.text = ApplyAppName(text);
    request.flags = flags;
    request.timeoutSeconds = timeoutSeconds;
    return ShowMessageBox(request);
}

}  // namespace

CWayfetchDlg::CWayfetchDlg(RunContext& context, DownloadList& list, CListSaver& saver, int firstSlot,
                           IView& view)
    : m_context(context), m_list(list), m_saver(saver), m_view(view), m_slot(firstSlot) {
    m_item = m_list.Item(firstSlot);
    if (m_item) m_session.SetItem(*m_item, m_slot, &m_list);
    m_session.SetSettings(m_context.settings.get());
}

CWayfetchDlg::~CWayfetchDlg() {
    m_life.reset();
    m_face.reset();  // the face goes before the window's controls
    m_view.SetListener(nullptr);
    if (m_context.settings && FinishStatsStore() == m_context.settings.get()) SetFinishStatsStore(nullptr);
    // The jobs are child windows of this one: they go first, while this window still exists.
    m_session.Set().DestroyAll();
}

bool CWayfetchDlg::CurrentItemFinished() const {
    return m_finished || (m_item && m_item->IsFinished());
}

bool CWayfetchDlg::AnyItemLeft() const {
    for (int i = 0; i < DownloadList::kSavedSlots; ++i) {
        DownloadItem* item = m_list.Item(i);
        if (item && !item->HasNoUrl() && !item->Url().empty() && !item->IsFinished()) return true;
    }
    return false;
}

int CWayfetchDlg::DoModal() {
    if (!Open()) return 1;
    if (m_ended) return 1;
    EventLoop::Instance().RunModalLoop(*this);
    m_ended = true;
    return 1;
}

bool CWayfetchDlg::Open() {
    if (m_created) return GetSafeHwnd() != 0;
    m_created = true;
    if (!Create()) return false;
    Initialise();
    return GetSafeHwnd() != 0 && !m_closing;
}

bool CWayfetchDlg::Quiet() const {
    return ProcessQuiet();
}

bool CWayfetchDlg::UserCanAct() const {
    auto* caps = dynamic_cast<const IUnattendedView*>(&m_view);
    return !caps || caps->UserCanAct();
}

bool CWayfetchDlg::TransferActive() const {
    return m_session.Set().AnyBusy();
}

// ---- initialisation ----

void CWayfetchDlg::Initialise() {
    m_view.SetListener(this);
    if (!m_item || m_item->HasNoUrl()) {
        Shutdown();
        return;
    }
    if (m_context.settings) {
        SetFinishStatsStore(m_context.settings.get());
        SetHttpsToHttpAllowed(ToteInt(*m_context.settings, "AllowHttpsToHttp", 0) != 0);
    }
    SetSendLoginFirst(m_context.settings && ToteInt(*m_context.settings, "SendLoginFirst", 0) != 0);
    SetSpeedLimit(m_context.speedLimitBytes);
    m_compact = ReadInt("Smaller", 0) != 0;
    ReadFaceFile();
    SetPauseMode(kPauseButtonPause);
    m_view.SetText(kDlgCancel, m_compact ? "" : LoadString(IDS_WIN_CANCEL));
    m_view.SetText(kDlgOptions, m_compact ? "" : LoadString(IDS_WIN_OPTIONS));
    m_view.Show(kDlgSegments, false);
    m_view.SetPercent(kDlgPercent, 0);
    {
        CSafeSingleLock lock("WF_Updating");
        m_list.SetOwnerWindow(m_slot, static_cast<int>(GetSafeHwnd()));
    }
    if (m_context.settings && ToteInt(*m_context.settings, "DisableMinimize", 0) != 0) m_view.AllowMinimize(false);
    ApplyTextGaps();
    m_view.Open();
    PlaceWindow();
    m_face = CDownloadFace::Create(*this, m_context, m_view);
    if (m_face && m_face->RefreshTimer()) SetTimer(kDlgTimerFaceRefresh, 30000);
    StartTimers();
    NoteNewItem();
    RefreshFileLine();
    RefreshTopLine();
    SetWindowTitle(ApplyAppName("XWayfetchX"));
    ShowPoweredBy();
    const bool started = CreateConnection(0);
    // Said once, in the first file's log: the publisher's picture that the windows could not take.
    if (!m_context.picture.problem.empty() && !m_pictureNoted && !m_closing) {
        m_pictureNoted = true;
        LogFaceLine(m_context.picture.problem);
    }
    if (!started) {
        m_stopped = true;
    } else {
        m_session.StartSegmentedConnections();
    }
    m_view.Refresh();
}

bool CWayfetchDlg::CreateConnection(int slot) {
    WindowToken token = AliveToken();
    m_transferSeen = false;
    m_session.SetParent(GetSafeHwnd());
    const CConnectionSet::StartResult result = m_session.StartConnection(slot);
    if (!token.Alive() || m_closing) return false;
    if (result == CConnectionSet::StartResult::Started) return true;
    // A complete file was finished by Prepare; anything else has nothing to fetch.
    CWFInternet* job = Connection(slot);
    return result == CConnectionSet::StartResult::NotPrepared && job && job->Finishing();
}

// ---- timers ----

void CWayfetchDlg::StartTimers() {
    if (m_timersRunning || m_closing) return;
    m_timersRunning = SetTimer(kDlgTimerAnim, 200) && SetTimer(kDlgTimerTick, 1000);
}

void CWayfetchDlg::StopTimers() {
    if (!m_timersRunning) return;
    if (TransferActive()) return;
    KillTimer(kDlgTimerAnim);
    KillTimer(kDlgTimerTick);
    m_timersRunning = false;
}

void CWayfetchDlg::OnTimer(UINT_PTR id) {
    switch (id) {
        case kDlgTimerAnim:
            if (!m_hidden && ++m_animFrame % 2 == 0) m_view.Refresh();
            return;
        case kDlgTimerTick:
            OnTick();
            return;
        case kDlgTimerFaceRefresh:
            if (CFaceController* face = Face()) face->OnRefreshTick();
            return;
        case kDlgTimerQuietClose:
            KillTimer(kDlgTimerQuietClose);
            // The finish page's own time is not cut short.
            if (!m_holdingFinishPage) StartCloseSequence(300);
            return;
        case kDlgTimerClose:
            KillTimer(kDlgTimerClose);
            PostMessage(MSG_CONFIRM_CLOSE);
            return;
        case kDlgTimerRetryClose:
            KillTimer(kDlgTimerRetryClose);
            Shutdown();
            return;
        case kDlgTimerJobGo: {
            KillTimer(kDlgTimerJobGo);
            CWFInternet* job0 = Connection(0);
            if (m_item && !m_item->IsSegmented() && m_item->Size() > 0 &&
                m_item->DoneCount() == m_item->Size()) {
                if (job0) job0->PostMessage(MSG_FINISH_FILE);
            } else {
                for (CWFInternet* job : m_session.Set().Connections()) job->PostMessage(MSG_JOB_GO);
            }
            return;
        }
        default:
            return;
    }
}

void CWayfetchDlg::OnTick() {
    if (CFaceController* face = Face()) face->OnSecond();
    if (m_finished) {
        // A quiet window closes on its own three seconds after its last tick.
        if (Quiet()) SetTimer(kDlgTimerQuietClose, 3000);
        return;
    }
    UpdateProgress();
    FeedRateMeter();
    FollowWholeFileCheck();
    if (TransferActive()) {
        m_item->SetCount(CountField::Elapsed, m_item->Count(CountField::Elapsed) + 1);
        ++m_runSeconds;
        if (++m_downloadSeconds % 10 == 0) m_item->MarkChanged();
    }
    ResetBytesThisSecond();
    // Every second, with the bytes line beside it: the meter's window already keeps the figure
    // steady, and a time left seconds older than the bytes next to it reads as wrong.
    if (TransferActive()) RefreshTimeLine();
    if (++m_balanceTicks % 3 == 0 && !m_stopped && !m_finished && !m_closing) m_session.Balance();
    if (m_fastestCountdown > 0 && --m_fastestCountdown == 0) {
        m_fastestCountdown = -1;
        CWFInternet* job0 = Connection(0);
        if (job0 && m_downloadSeconds > kRecheckAfterSeconds && m_session.AlternateCount() > 0)
            StartFastestMirrorRecheck();
    }
    ShowSegments();
    // A segmented download shows its bar, and its connections beside it, without being asked.
    m_view.Show(kDlgSegments, m_item->IsSegmented());
    if (Random().Below(10) == 0) m_session.Set().ExpireRetired();
    // The item is recorded every second, of bytes on disk only, so a killed run loses at most that.
    if (TransferActive() && !m_item->IsFinishing()) {
        PrepareProgressRecord(m_session.Set().Connections());
        if (m_item->IsDirty()) m_saver.RecordProgress(m_slot);
    }
    // Every tick, not one in ten at random: SaveIfDue itself starts a save only when the last one is
    // 15 s old, and a random wait on top could leave a killed run's progress unsaved for a minute.
    m_saver.SaveIfDue();
    m_view.Refresh();
}

RunTotals CWayfetchDlg::Totals() const {
    RunTotals totals;
    if (m_context.settings) {
        IniStore& store = *m_context.settings;
        totals.totalFiles = RunFileCount(store, m_list);
        totals.totalSize = ToteInt64(store, "TotalSize", -1);
        totals.totalDone = StatsInt64(store, "TotalDone", 0);
        totals.totalElapsed = StatsInt64(store, "TotalElapsed", 0);
    } else {
        IniStore none;
        totals.totalFiles = RunFileCount(none, m_list);
    }
    return totals;
}

ProgressCounters CWayfetchDlg::Counters() const {
    if (m_item->IsSegmented()) return SegmentedItemCounters();
    CWFInternet* job0 = Connection(0);
    if (!job0) return UnsegmentedCounters(m_item->DoneCount(), 0, 0, m_item->Size());
    // The counters' remainder is what the current request brings in all (the total is the bytes
    // on disk before it plus that), not what is still to come.
    return UnsegmentedCounters(job0->StartOffset(), job0->Received(), job0->Expected(), m_item->Size());
}

void CWayfetchDlg::FeedRateMeter() {
    std::vector<CRunBytes::Counter> counters;
    for (const CWFInternet* job : m_session.Set().Connections()) counters.push_back({job, job->RunBytes()});
    m_rate.Add(Clock().TickMs(), m_runBytes.Update(counters));
}

std::string CWayfetchDlg::RunElapsedLine() const {
    // This run's time on the file and this run's bytes of it: a resumed file's earlier bytes and
    // time belong to the run that brought them.
    return ElapsedLine(m_downloadSeconds, m_downloadSeconds, m_runBytes.Total());
}

void CWayfetchDlg::UpdateProgress(bool complete) {
    if (!m_item) return;
    const bool finished = m_finished || complete;
    const ProgressCounters counters = Counters();
    const RunTotals totals = Totals();
    SetPercent(finished ? 100 : FilePercent(counters));
    // The bytes line is the file's, like the bar beside it; the run's share is the title's.
    const ProgressTextResult progress = ProgressText(counters, finished, m_item->Size());
    const bool progressChanged = !Showing(kDlgProgress, progress.text);
    SetProgressText(progress.text);
    CFaceController* face = Face();
    if (face) face->Progress(progress.text, progress.current, progress.total, progressChanged);
    TitleInput in;
    in.counters = counters;
    in.totals = totals;
    in.itemIndex = m_slot;
    in.finished = finished;
    in.itemSize = m_item->Size();
    in.bytesPresent = m_item->DoneCount();
    in.description = m_item->Description();
    in.fileName = FileNameOf(FinalPathOf(m_item->LocalPath()));
    in.paused = m_paused && m_stopped && !finished;
    const TitleParts title = Title(in);
    if (face) {
        if (title.totalPercentValue >= 0 && title.totalPercentValue != m_facePercent) {
            m_facePercent = title.totalPercentValue;
            face->TotalPercent(m_facePercent);
        }
        face->MakeTitle({title.faceArgs.begin(), title.faceArgs.end()});
    }
    SetWindowTitle(m_face && !m_face->PageTitle().empty() ? m_face->PageTitle() : title.title);
}

void CWayfetchDlg::RefreshTimeLine() {
    TimeLineInput in;
    in.nowMs = Clock().TickMs();
    in.stopped = m_stopped;
    in.complete = m_finished;
    const RunTotals totals = Totals();
    // Time left is the file's, as its bytes line and its bar are.
    in.counters = Counters();
    in.bytesPerSecond = m_rate.BytesPerSecond();
    in.elapsedSeconds = ElapsedSeconds(m_item->Count(CountField::Elapsed), totals, m_finished);
    TimeLineResult r = m_meter.TimeLine(in);
    // A new text reaches the page as the window shows it.
    if (!r.text.empty()) SetTimeLine(r.text);
    if (CFaceController* face = Face(); face && r.measured)
        face->TimeLine(r.text, false, r.kpsText,
                       r.remainSecSent ? std::optional(r.secondsLeft) : std::nullopt, r.elapsedSeconds);
}

// ---- display setters: nothing happens while closing or when the value is what is shown ----

void CWayfetchDlg::SetDisplay(ControlId id, const std::string& text) {
    if (m_closing) return;
    auto it = m_shown.find(id);
    if (it != m_shown.end() && it->second == text) return;
    m_shown[id] = text;
    m_view.SetText(id, text);
    if (CFaceController* face = Face()) {
        if (id == kDlgTopLine) face->UrlChanged();
        if (id == kDlgFileLine) face->FileChanged();
        // Every time line the window shows, measured or not (paused, finished), reaches the page.
        if (id == kDlgTimeLine) face->TimeText(text);
    }
}

bool CWayfetchDlg::Showing(ControlId id, const std::string& text) const {
    auto it = m_shown.find(id);
    return it != m_shown.end() && it->second == text;
}

CFaceController* CWayfetchDlg::Face() const {
    return m_face && !m_closing ? &m_face->Logic() : nullptr;
}

FaceFacts CWayfetchDlg::FaceFactsNow() const {
    FaceFacts f;
    if (!m_item) return f;
    const RunTotals totals = Totals();
    f.itemIndex = m_slot;
    f.totalFiles = totals.totalFiles;
    // The page names the file as it will be, not the partial file it is written to meanwhile.
    f.filePath = FinalPathOf(m_item->LocalPath());
    f.fileName = FileNameOf(f.filePath);
    f.description = m_item->Description();
    // The page sees what the window shows: a password in the address stays masked.
    f.url = m_list.HideUrls() ? FileNameFromUrl(m_item->Url()) : MaskUrlPasswords(m_item->Url());
    f.custom = m_item->Text(TextField::Custom);
    f.fileSize = m_item->Size();
    f.finished = m_finished || m_item->IsFinished();
    f.runWhenDone = m_item->Count(CountField::RunWhenDone) != 0;
    static const int kTexts[] = {IDS_WIN_PAUSE, IDS_WIN_RESUME, IDS_WIN_STOP};
    // The page's button says what the window's own says: Run... for a program, View... otherwise.
    f.buttonText = f.finished ? FinishedButtonText(f.filePath, false)
                              : LoadString(kTexts[std::clamp(m_buttonMode, 0, 2)]);
    f.xOfYText = FileOfText(m_slot, totals.totalFiles);
    return f;
}

void CWayfetchDlg::PostFaceCommand(int command) {
    // Posted: a command may close the window, which must not happen inside the page's call.
    PostMessage(WM_COMMAND, static_cast<WPARAM>(command));
}

void CWayfetchDlg::ShowFaceTitle(const std::string& title) {
    SetWindowTitle(title);
}

void CWayfetchDlg::LogFaceLine(const std::string& line) {
    if (CWFInternet* job = Connection(0)) {
        job->AddToLog(line, false, true);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

void CWayfetchDlg::SetTopLine(const std::string& text) {
    SetDisplay(kDlgTopLine, ApplyAppName(text));
}
void CWayfetchDlg::SetProgressText(const std::string& text) {
    SetDisplay(kDlgProgress, text);
}
void CWayfetchDlg::SetTimeLine(const std::string& text) {
    SetDisplay(kDlgTimeLine, text);
}
void CWayfetchDlg::SetStatusBox(const std::string& text) {
    SetDisplay(kDlgStatusBox, text);
}
void CWayfetchDlg::SetFileLine(const std::string& path) {
    SetDisplay(kDlgFileLine, FileLine(FinalPathOf(path), UserFolder("DOCUMENTS")));
}
void CWayfetchDlg::SetPercent(int percent) {
    if (m_closing) return;
    percent = std::clamp(percent, 0, 100);
    if (percent == m_shownPercent) return;
    m_shownPercent = percent;
    m_view.SetPercent(kDlgPercent, percent);
    if (CFaceController* face = Face()) face->Percent(percent);
}
void CWayfetchDlg::SetWindowTitle(const std::string& title) {
    if (m_closing || title == m_shownTitle) return;
    m_shownTitle = title;
    m_view.SetTitle(title);
    if (CFaceController* face = Face()) face->Title(title);
}

void CWayfetchDlg::RefreshTopLine() {
    if (!m_item) return;
    if (!m_checkLine.empty()) {
        SetTopLine(m_checkLine);
        return;
    }
    const RunTotals totals = Totals();
    std::string text = TopLineText(m_item->Description(), m_item->Url(), m_list.HideUrls(), 0);
    SetTopLine(WithFileOf(text, m_slot, totals.totalFiles));
    if (totals.totalFiles >= 2) SetDisplay(kDlgFileOf, FileOfText(m_slot, totals.totalFiles));
}

void CWayfetchDlg::RefreshFileLine() {
    if (m_item) SetFileLine(m_item->LocalPath());
}

void CWayfetchDlg::SetPauseMode(int mode) {
    if (mode < 0) mode = m_buttonMode;
    m_buttonMode = mode;
    if (m_closing) return;
    static const int kTexts[] = {IDS_WIN_PAUSE, IDS_WIN_RESUME, IDS_WIN_STOP};
    const int text = kTexts[std::clamp<int>(mode, kPauseButtonPause, kPauseButtonStop)];
    m_view.SetText(kDlgPause, m_compact ? "" : LoadString(text));
    m_view.SetTextGap(kDlgPause, mode == kPauseButtonResume ? m_resumeTextOffset : m_textOffset);
    m_view.Enable(kDlgPause, true);
    if (CFaceController* face = Face()) face->ButtonChanged();
}

void CWayfetchDlg::ReadFaceFile() {
    m_textOffset = 20;
    m_resumeTextOffset = 13;
    const std::string path = ReadText("FaceFile", "");
    if (path.empty()) return;
    IniStore face;
    if (!face.Load(path)) return;
    m_textOffset = std::atoi(face.GetString("Downloads", "TextOffset", "20").c_str());
    m_resumeTextOffset = std::atoi(face.GetString("Downloads", "ResumeTextOffset", "13").c_str());
}

void CWayfetchDlg::ApplyTextGaps() {
    if (m_closing) return;
    m_view.SetTextGap(kDlgCancel, m_textOffset);
    m_view.SetTextGap(kDlgOptions, m_textOffset);
    m_view.SetTextGap(kDlgPause, !m_finished && m_buttonMode == kPauseButtonResume ? m_resumeTextOffset
                                                                                 : m_textOffset);
}

void CWayfetchDlg::PlaceWindow() {
    WindowPlace window, area;
    if (!m_item || !m_view.Placement(window, area) || area.width <= 0 || area.height <= 0) return;
    int x = static_cast<int>(m_item->Count(CountField::WinX));
    int y = static_cast<int>(m_item->Count(CountField::WinY));
    if (x == -1 || y == -1) {
        // Never shown: where the last window of these programs closed, else a cascade from the
        // top left corner.
        x = ReadInt("LastX", -1);
        y = ReadInt("LastY", -1);
        if (x < 0 || y < 0) {
            const int d = static_cast<int>(Random().Below(static_cast<uint32_t>(std::max(1, area.height / 3)))) +
                          area.height / 8;
            x = area.x + d;
            y = area.y + d;
        }
    }
    // A place from another screen (a larger one, another monitor) is brought onto this one whole.
    x = std::max(area.x, std::min(x, area.x + area.width - window.width));
    y = std::max(area.y, std::min(y, area.y + area.height - window.height));
    m_view.MoveTo(x, y);
}

void CWayfetchDlg::OnMoved(int x, int y) {
    if (m_closing || !m_item || m_view.IsMinimized()) return;
    m_item->SetCount(CountField::WinX, x);
    m_item->SetCount(CountField::WinY, y);
}

void CWayfetchDlg::SaveGeometry() {
    WindowPlace window, area;
    if (!m_item || m_hidden || m_view.IsMinimized() || !m_view.Placement(window, area)) return;
    if (std::abs(window.width - static_cast<int>(m_item->Count(CountField::WinW))) > 4) {
        m_item->SetCount(CountField::WinW, window.width);
        m_item->SetCount(CountField::WinH, window.height);
    }
    if (std::abs(window.width - ReadInt("DownloadWindowWidth", 0)) > 5) WriteInt("DownloadWindowWidth", window.width);
    // A finished or failed download leaves its corner for the next window of these programs.
    if (m_finished || !m_list.ErrorText(m_slot).empty()) {
        WriteInt("LastX", window.x);
        WriteInt("LastY", window.y);
    }
}

void CWayfetchDlg::SetStateIcon(const char* name) {
    if (!m_closing) m_view.SetText(kDlgStateIcon, name);
}

// ---- messages ----

// The window's own messages and its jobs' come to one window.
static_assert(AllDistinct(kDownloadWindowMessages) && NoneShared(kDownloadWindowMessages, kMessagesToWindow));

LRESULT CWayfetchDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CREATE || msg == WM_DESTROY) return 0;
    if (m_closing && msg != MSG_QUERY_HIDDEN && msg != MSG_QUERY_HIDDEN2) return 0;
    switch (msg) {
        case WM_TIMER:
            OnTimer(wParam);
            return 0;
        case WM_COMMAND:
            OnCommand(static_cast<ControlId>(wParam));
            return 0;
        case MSG_CLOSE_NOW:
            m_hidden = false;
            Shutdown();
            return 0;
        case MSG_SHOW_WINDOW:
            if (lParam == kHideWindow) {
                m_hidden = true;
            } else if (lParam == kShowWindow || lParam == kShowToFront) {
                m_hidden = false;
            }
            return 0;
        case MSG_CONFIRM_CLOSE:
            ConfirmClose();
            return 0;
        case MSG_MOVE_ON:
            OnMoveOn();
            return 0;
        default:
            break;
    }
    LRESULT result = 0;
    if (HandleJobMessage(msg, wParam, lParam, result)) return result;
    return CWindow::WindowProc(msg, wParam, lParam);
}

// ---- commands ----

void CWayfetchDlg::OnCommand(ControlId id) {
    if (m_closing) return;
    WindowToken token = AliveToken();
    HandleCommand(id);
    // A paused window has no timer to draw what the command changed.
    if (token.Alive() && !m_closing) m_view.Refresh();
}

void CWayfetchDlg::HandleCommand(ControlId id) {
    switch (id) {
        case kDlgCancel:
        case kCmdFaceCancel:
            Cancel();
            return;
        case kPictureControl:
            OpenPictureLink();
            return;
        case kDlgPause:
            PauseCommand();
            return;
        case kCmdPauseWithControl:
            // Run... with Control held opens the file's folder and leaves the window open.
            if (m_finished) {
                OpenFileFolder();
                return;
            }
            PauseCommand();
            return;
        case kDlgOptions:
            m_view.ShowMenu(kDlgOptions, OptionsMenu());
            return;
        case kCmdFaceOptions:
            m_view.ShowMenu(0, OptionsMenu());
            return;
        case kCmdAbout:
            ShowAboutBox();
            return;
        case kCmdProxySettings:
            ShowProxySettings();
            return;
        case kCmdShowAcceleration:
            ShowAcceleration();
            return;
        case kCmdDebugText:
            CopyDebugText();
            return;
        case kCmdTransferDetails:
            ShowTransferDetails();
            return;
        case kCmdPauseToggle:
            PauseToggle();
            return;
        case kCmdFinishLater:
            FinishLater();
            return;
        case kCmdToggleRunWhenDone:
            if (m_item)
                m_item->SetCount(CountField::RunWhenDone, m_item->Count(CountField::RunWhenDone) ? 0 : 1);
            if (CFaceController* face = Face()) face->RunWhenDoneChanged();
            return;
        case kCmdHelpPage:
        case kCmdWebPage: {
            if (!m_context.settings) return;
            IniStore& store = *m_context.settings;
            ShowWebPage(id == kCmdHelpPage ? BrandedHelpPage(store) : BrandedText(store, "WebPage"));
            return;
        }
        default:
            if (id >= kCmdViewFile && id <= kCmdViewFileLast) ViewFinishedFile(static_cast<size_t>(id - kCmdViewFile));
            return;
    }
}

void CWayfetchDlg::ViewFinishedFile(size_t index) {
    if (index < m_finishedFiles.size()) OpenDownloadedFile(m_finishedFiles[index].path, Quiet());
}

void CWayfetchDlg::OnCloseRequest() {
    if (!m_closing) Cancel();
}

void CWayfetchDlg::ShowWebPage(const std::string& url) {
    // Only web addresses: a data block must not be able to start local programs or open files.
    if (!OpenWebPage(Trim(url)))
        std::fprintf(stderr, "Not opened (not an http or https page): %s\n", url.c_str());
}

void CWayfetchDlg::OpenFileFolder() {
    m_session.Set().StopAll();
    m_stopped = true;
    if (!m_item) return;
    const std::string folder = ParentPath(m_item->LocalPath());
    if (!folder.empty()) OpenWithDesktop(folder);
}

void CWayfetchDlg::PauseCommand() {
    if (m_closing) return;
    m_retryLater = false;
    if (m_item && !m_item->IsSegmented()) m_item->SetStupid(0);
    if (!m_finished && !m_stopped) m_session.Set().StopAll();
    PauseToggle();
}

void CWayfetchDlg::PauseToggle() {
    if (m_closing) return;
    if (m_finished) {
        m_session.Set().StopAll();
        m_stopped = true;
        if (m_finishedFiles.size() > 1) {
            // Several files: each is offered, and the window stays for the next one.
            std::vector<MenuEntry> entries;
            for (size_t i = 0; i < m_finishedFiles.size() && kCmdViewFile + i <= kCmdViewFileLast; ++i)
                entries.push_back({static_cast<ControlId>(kCmdViewFile + i), FileNameOf(m_finishedFiles[i].path)});
            m_view.ShowMenu(kDlgPause, entries);
            return;
        }
        // A file that failed its check is never opened.
        if (!m_checkFailed && m_item) OpenDownloadedFile(m_item->LocalPath(), Quiet());
        Cancel();
    } else if (m_stopped) {
        Resume();
    } else {
        Pause();
    }
}

void CWayfetchDlg::Resume() {
    StartTimers();
    m_stopped = false;
    m_paused = false;
    // The time the window stood still is no part of the speed.
    m_rate.Reset();
    // Tried again: the last stop's reason no longer holds.
    m_list.SetErrorText(m_slot, "");
    SetStatusBox("");
    m_item->SetFinishing(false);
    ApplyState(JobSender::Window(), kStateTransferStarted);
    SetPauseMode(EqualsNoCase(m_item->Text(TextField::ResumeAnswer), "Yes") ? kPauseButtonPause
                                                                            : kPauseButtonStop);
    RefreshTopLine();
    CWFInternet* job0 = Connection(0);
    if (!job0) {
        if (!CreateConnection(0)) m_stopped = true;
        return;
    }
    job0->CleanupStuff(true);
    WindowToken token = AliveToken();
    m_transferSeen = false;
    const bool prepared = job0->Prepare();
    if (!token.Alive() || m_closing) return;
    if (prepared) job0->PostMessage(MSG_JOB_GO);
    if (CFaceController* face = Face()) face->Moment(FaceMoment::UserResumed);
    if (m_item->IsSegmented()) m_session.RestartConnections();
}

void CWayfetchDlg::Pause() {
    m_session.Set().StopAll();
    StopTimers();
    m_stopped = true;
    // Stopped by the user rather than by an error or a busy server: the window says "Paused".
    m_paused = !m_finished && !m_retryLater && m_list.ErrorText(m_slot).empty();
    UpdateProgress();
    SetTimeLine(RunElapsedLine());
    if (m_paused) SetStatusBox(PausedStatus());
    if (m_closing) return;
    // Stopped by an error (a 404, say): the icon beside its reason is the error's, not a pause.
    const bool failed = !m_finished && !m_retryLater && !m_list.ErrorText(m_slot).empty();
    ApplyState(JobSender::Window(), m_finished     ? kStateFinishedWithData
                                    : m_retryLater ? kStateFinishedWithoutData
                                    : failed       ? kStateError
                                                   : kStateStopped);
    m_retryLater = false;
    SetPauseMode(kPauseButtonResume);
    RefreshTopLine();
    if (!m_list.ErrorText(m_slot).empty()) {
        ShowItemError();
        DropEmptyPartial();
        // After what the job posted before it stopped; a file-not-found notice offers it itself.
        if (CanOfferSkip() && SplitItemError(m_list.ErrorText(m_slot)).code != "NotFound") {
            std::weak_ptr<char> life = m_life;
            Defer([this, life] {
                if (!life.expired()) OfferSkip();
            });
        }
    }
    // Nobody can press Resume: the run goes on with the next file, or ends resumable. Posted, so
    // what the job posted before it stopped (a file-not-found notice) is heard first.
    if (!UserCanAct() && !m_cancelledByUser) PostMessage(MSG_MOVE_ON);
}

void CWayfetchDlg::Cancel() {
    if (m_closing) return;
    m_cancelledByUser = true;
    m_session.Set().StopAll();
    if (!m_stopped) PauseCommand();
    StartCloseSequence(300);
}

void CWayfetchDlg::FinishLater() {
    m_session.Set().StopAll();
    PostMessage(MSG_CLOSE_NOW);
}

void CWayfetchDlg::StartCloseSequence(unsigned ms) {
    if (!SetTimer(kDlgTimerClose, ms)) PostMessage(MSG_CONFIRM_CLOSE);
}

void CWayfetchDlg::ConfirmClose() {
    if (m_closing) return;
    if (m_cancelledByUser) {
        m_context.closeWhenDone = false;
        if (ReadInt("UserStopAuto", 1) != 0) SetProcessQuiet(false);
    }
    if (m_finished || (m_item->Size() > 0 && m_item->DoneCount() >= m_item->Size() && m_item->IsFinished())) {
        m_finished = true;
        PostMessage(MSG_CLOSE_NOW);
        return;
    }
    WindowToken token = AliveToken();
    int answer = Ask(LoadString(IDS_CONFIRM_LATER), MB_YESNOCANCEL | MB_ICONQUESTION);
    if (!token.Alive() || m_closing) return;
    // Nobody could return to the window afterwards: staying is finishing later.
    if (answer == IDCANCEL && !UserCanAct()) answer = IDYES;
    if (answer == IDCANCEL) {
        m_cancelledByUser = false;
        return;
    }
    if (answer == IDNO) {
        // Asked whenever the file holds bytes, whichever connection wrote them, also bytes a
        // resume stepped back over.
        bool holdsBytes = m_item->DoneCount() > 0 || FileSize(m_item->LocalPath()) > 0;
        for (const CWFInternet* job : m_session.Set().Connections())
            if (job->StartOffset() > 0 || job->Received() > 0) holdsBytes = true;
        if (holdsBytes) {
            int really = Ask(LoadString(IDS_CONFIRM_DELETE), MB_YESNO | MB_ICONQUESTION);
            if (!token.Alive() || m_closing) return;
            if (really != IDYES) {
                m_cancelledByUser = false;
                return;
            }
        }
        const std::string path = m_item->LocalPath();
        m_deletedPartial = true;
        m_session.Set().StopAll();
        m_list.RemoveItem(m_slot);
        if (!path.empty() && path.find('*') == std::string::npos) {
            RemoveFile(path);
            RemoveFile(path + ".txt");
            RemoveFile(path + ".log");
        }
    } else {
        m_session.Set().StopAll();
    }
    PostMessage(MSG_CLOSE_NOW);
}

void CWayfetchDlg::Shutdown() {
    if (m_shutdownDone) return;
    m_shutdownDone = true;
    SaveGeometry();
    m_closing = true;
    m_hidden = false;
    // A finished item keeps its record with its Finished mark; the list never fetches it again.
    m_session.Set().StopAll();
    if (m_item && !m_item->IsFinished() && !m_list.ErrorText(m_slot).empty()) DropEmptyPartial();
    PumpMessages();
    m_session.Set().RetireAll();
    m_face.reset();
    if (m_timersRunning) {
        KillTimer(kDlgTimerAnim);
        KillTimer(kDlgTimerTick);
        m_timersRunning = false;
    }
    {
        CSafeSingleLock lock("WF_Updating");
        if (m_list.OwnerWindow(m_slot) == static_cast<int>(GetSafeHwnd())) m_list.SetOwnerWindow(m_slot, 0);
    }
    m_view.Close();
    m_ended = true;
    if (m_renameOnClose) EventLoop::Instance().EndModalLoop(*this, 1);
}

// ---- finishing ----

void CWayfetchDlg::OnFileDone(JobSender sender) {
    if (!sender.IsConnection()) return;  // the auxiliary jobs are not run by this window
    if (sender.HasSegmentNumber()) {
        const CWFInternet* job = m_session.Set().JobOfSegment(sender.code);
        if (job && !job->Finishing()) return;
    }
    m_finished = true;
    m_stopped = true;
    StopTimers();
    UpdateProgress();
    SetPercent(100);
    ApplyState(JobSender::Window(), kStateFinishedWithData);
    const std::string path = m_item->LocalPath();
    // The finished file's own icon, from the desktop's file types, goes with Run... or View....
    m_view.SetText(kDlgFinishedFile, m_checkFailed ? "" : FinalPathOf(path));
    m_view.SetText(kDlgPause, FinishedButtonText(path, m_compact));
    m_view.SetTextGap(kDlgPause, m_textOffset);
    // A file that failed its check is never run from here.
    m_view.Enable(kDlgPause, !m_checkFailed);
    SetTimeLine(RunElapsedLine());
    if (!m_checkFailed) {
        NoteFinishedFile();
        SetStatusBox(FinishedSummary(m_finishedFiles, m_runSeconds));
    }
    m_view.SetText(kDlgCancel, m_compact ? "" : LoadString(IDS_WIN_CLOSE));
    SetStateIcon("done");
    if (m_item->IsDirty()) {
        // The record made before the rename is on disk: a start that finds the file under its
        // final name takes it as done, so this one need not wait for the disk (a run that goes on
        // syncs it with its next record; the clean-up removes it).
        CHeldSyncs held;
        m_saver.RequestListSave(m_slot);
    }
    if (CFaceController* face = Face()) face->Moment(FaceMoment::FileDone);
    m_view.Refresh();
}

void CWayfetchDlg::NoteFinishedFile() {
    const std::string final = FinalPathOf(m_item->LocalPath());
    for (const FinishedFile& f : m_finishedFiles)
        if (f.path == final) return;
    m_finishedFiles.push_back({final, m_item->Size()});
}

void CWayfetchDlg::OnCloseWhenDone() {
    // The publisher's finish page in the face is there to be read: it stays a while before the
    // window goes. Without one (no face, no page, or a page that did not load) it goes at once.
    const CFaceController* face = Face();
    if (m_finished && face && !face->Failed() && m_context.settings &&
        !Trim(m_context.settings->GetString("Tote", "FinishWebPage", "")).empty()) {
        m_holdingFinishPage = true;
        m_view.Enable(kDlgPause, false);
        StartCloseSequence(kFinishPageHoldMs);
        return;
    }
    // The pause lets a shown window's last state be seen; where no window is shown (the terminal,
    // a quiet run) nobody waits for it.
    if (dynamic_cast<const IUnattendedView*>(&m_view)) {
        PostMessage(MSG_CONFIRM_CLOSE);
        return;
    }
    StartCloseSequence(300);
}

void CWayfetchDlg::OnJobFatal(JobSender sender) {
    if (sender.HasSegmentNumber() && m_item) m_failedSlots.insert(m_slot);
    // The reason goes on the screen before the window closes (the run's end lists it again).
    ShowItemError();
    m_view.Refresh();
    Shutdown();
}

LRESULT CWayfetchDlg::OnVerifyFile() {
    m_checkFailed = false;
    m_checkLine.clear();
    const std::string stored = m_item->Text(TextField::Checksum);
    if (ChecksumKindOf(NormaliseChecksum(stored)) == ChecksumKind::None) return 0;
    // The file is complete (and counted in the run's totals): the check's lines say so, whatever
    // the last tick showed.
    UpdateProgress(true);
    SetTopLine(LoadString(IDS_CHECKSUM_VERIFYING));
    m_view.Refresh();
    const std::string path = m_item->LocalPath();
    ChecksumResult r;
    if (m_wholeCheck && m_wholeCheckPath == path) {
        r = m_wholeCheck->Finish();
    } else {
        r = CheckWholeFile(path, stored, [this](int percent) { SetPercent(percent); });
    }
    m_wholeCheck.reset();
    m_wholeCheckPath.clear();
    SetPercent(100);
    if (r.match) {
        m_checkLine = LoadString(IDS_CHECKSUM_MATCH);
        SetTopLine(m_checkLine);
        m_view.Refresh();
        return 0;
    }
    m_checkFailed = true;
    m_checkFailedSlots.insert(m_slot);
    m_checkLine = LoadString(IDS_CHECKSUM_MISMATCH_LINE);
    SetTopLine(m_checkLine);
    SetStatusBox(Trim(FillArgs(LoadString(IDS_CHECKSUM_KEPT_PARTIAL), {path})));
    m_view.Refresh();
    if (!Quiet()) {
        WindowToken token = AliveToken();
        Ask(LoadString(IDS_CHECKSUM_MISMATCH_BOX) + FillArgs(LoadString(IDS_CHECKSUM_KEPT_PARTIAL), {path}),
            MB_OK | MB_ICONWARNING);
        if (!token.Alive()) return kVerifyFailed;
    }
    return kVerifyFailed;
}

void CWayfetchDlg::OnFileNotFound() {
    if (Quiet() || !m_context.settings) return;
    // Say what can be done where the user is: the Resume button of a window, the key of a terminal
    // that reads keys, or, where nothing can be pressed, running the program again.
    std::string text = LoadString(IDS_FILE_NOT_FOUND);
    if (auto* caps = dynamic_cast<const IUnattendedView*>(&m_view)) {
        const char key = caps->UserCanAct() ? caps->ResumeKey() : 0;
        text = key ? FillArgs(LoadString(IDS_FILE_NOT_FOUND_KEY), {std::string(1, key)})
                   : LoadString(IDS_FILE_NOT_FOUND_RUN_AGAIN);
    }
    // Other files are left: the notice asks whether to skip this one, its buttons the way to retry.
    if (OfferSkip(LoadString(IDS_FILE_NOT_FOUND_SKIP))) return;
    const std::string page = BrandedHelpPage(*m_context.settings);
    if (!IsWebPageUrl(Trim(page))) {
        Ask(text, MB_OK | MB_ICONWARNING);
        return;
    }
    if (Ask(text + LoadString(IDS_VISIT_WEB_SITE), MB_YESNO | MB_ICONWARNING) == IDYES) ShowWebPage(page);
}

void CWayfetchDlg::ShowItemError() {
    if (!m_item) return;
    const std::string why = ItemErrorLine(m_list.ErrorText(m_slot));
    if (!why.empty()) SetStatusBox(why);
}

void CWayfetchDlg::NoteNewItem() {
    if (!m_item) return;
    // A file needs a place before a job can write it: beside the run's other files, else in the
    // user's download folder.
    if (m_item->LocalPath().empty())
        m_item->SetFile(m_lastFolder.empty() ? m_list.DefaultDir() : m_lastFolder);
    const std::string path = m_item->LocalPath();
    m_lastFolder = ParentPath(path);
    if (!m_lastFolder.empty() && !IsSeparator(m_lastFolder.back())) m_lastFolder += PreferredSeparator();
    m_partialWasThere = FileExists(path);
    FollowWholeFileCheck();
}

void CWayfetchDlg::FollowWholeFileCheck() {
    if (!m_item || m_finished || m_item->IsFinishing()) return;
    const std::string path = m_item->LocalPath();
    const std::string stored = m_item->Text(TextField::Checksum);
    if (path.empty() || ChecksumKindOf(NormaliseChecksum(stored)) == ChecksumKind::None) {
        m_wholeCheck.reset();
        return;
    }
    if (!m_wholeCheck || m_wholeCheckPath != path) {
        m_wholeCheck = std::make_unique<CWholeFileCheck>(path, stored);
        m_wholeCheckPath = path;
    }
    // Only bytes no job holds in its buffer any more: done segments from the start, or what the one
    // connection has written out (with no file open, what it recorded when it closed it).
    int64_t upTo = 0;
    const CSegmentMap& map = m_item->Segments();
    if (m_item->IsSegmented() && map.SegmentCount() > 0) {
        for (int i = 0; i < map.SegmentCount() && map.IsSegmentDone(i); ++i) upTo = map.SegmentEnd(i);
    } else {
        CWFInternet* job0 = Connection(0);
        CFileCache* file = job0 ? job0->Writer().File() : nullptr;
        upTo = file && file->IsCacheOpen() ? file->WrittenPosition() : m_item->DoneCount();
    }
    m_wholeCheck->Allow(upTo);
}

void CWayfetchDlg::DropEmptyPartial() {
    // Only an empty partial file this window made: one that was there before may be someone's.
    if (!m_item || m_partialWasThere || m_item->IsSegmented() || m_item->DoneCount() > 0) return;
    const std::string path = m_item->LocalPath();
    if (path.empty() || path.find('*') != std::string::npos || !IsPartialPath(path)) return;
    if (FileSize(path) == 0 && !IsFolder(path)) RemoveFile(path);
}

void CWayfetchDlg::LowDiskCheck() {
    if (m_lowDiskChecked) return;
    m_lowDiskChecked = true;
    CWFInternet* job0 = Connection(0);
    const int64_t remaining = m_item->Size() - m_item->DoneCount();
    if (remaining <= 0) return;
    const int64_t needed = remaining - (job0 ? job0->Received() : 0);
    const int64_t free = FreeDiskBytes(m_item->LocalPath());
    if (free < 0 || needed <= free || Quiet()) return;
    // A warning to read, not to count down: it waits for the user.
    CMyMessageBox::Show(ApplyAppName(LoadString(IDS_LOW_DISK)), MB_OK | MB_ICONWARNING, 0);
}

}  // namespace wf

// ---- what the session does, as a person sees it ----

namespace wf {

void CWayfetchDlg::SessionTopLine(const std::string& text) {
    if (text.empty()) {
        RefreshTopLine();
        return;
    }
    SetTopLine(text);
    m_view.Refresh();
}

void CWayfetchDlg::SessionRecordItem() {
    m_saver.RecordNow(m_slot);
}

void CWayfetchDlg::SessionConnectionsStarted(int) {
    if (!m_compact && m_showSegments) m_view.Show(kDlgSegments, true);
}

void CWayfetchDlg::SessionStopped() {
    m_stopped = true;
    SetPauseMode(kPauseButtonResume);
}

void CWayfetchDlg::StartFastestMirrorRecheck() {
    CWFInternet* job0 = Connection(0);
    if (job0 && !m_closing) job0->StartMeasurement(m_roundTripMethod);
}

bool CWayfetchDlg::MeasuringAlternates() const {
    CWFInternet* job0 = Connection(0);
    return job0 && job0->Measuring();
}

void CWayfetchDlg::ReadFastestMirrorSettings() {
    m_fastestCountdown = ReadInt("FMLRecalcFastest", 1) != 0 ? ReadInt("FMLRecalcFastestMin", 30) * 60 : -1;
}

ProgressCounters CWayfetchDlg::SegmentedItemCounters() const {
    std::vector<ConnectionBytes> connections;
    for (const ConnectionState& job : m_session.Connections()) {
        ConnectionBytes c;
        c.segment = job.segment;
        c.sinceStart = job.bytesThisRun;
        connections.push_back(c);
    }
    // The map's positions follow every write, so they stand for what every connection brought.
    return SegmentedCounters(SegmentProgressOf(m_item->Segments()), connections, m_item->Size());
}

void CWayfetchDlg::ShowSegments() {
    if (!m_item || !m_item->IsSegmented()) {
        m_view.SetSegments(kDlgSegments, {});
        m_view.SetText(kDlgConnections, "");
        return;
    }
    CSegmentMap& map = m_item->Segments();
    const std::vector<ConnectionState> jobs = m_session.Connections();
    std::vector<SegmentCell> cells;
    const int n = map.SegmentCount();
    cells.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        SegmentCell cell = map.IsSegmentDone(i) ? SegmentCell::Done : SegmentCell::Undone;
        if (cell == SegmentCell::Undone)
            for (const ConnectionState& job : jobs)
                if (job.segment == i && job.busy) cell = SegmentCell::Active;
        cells.push_back(cell);
    }
    m_view.SetSegments(kDlgSegments, cells);
    int working = 0;
    std::vector<std::string> hosts;
    for (const ConnectionState& job : jobs) {
        if (!job.busy) continue;
        ++working;
        if (std::find(hosts.begin(), hosts.end(), job.host) == hosts.end()) hosts.push_back(job.host);
    }
    std::string text;
    if (working > 1 || hosts.size() > 1) {
        text = std::to_string(working) + (working == 1 ? " connection" : " connections");
        if (hosts.size() > 1) text += ", " + std::to_string(hosts.size()) + " mirrors";
    }
    m_view.SetText(kDlgConnections, text);
}

}  // namespace wf
