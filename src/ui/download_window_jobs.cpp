// The download window's side of its jobs: what it does with every message a job sends, the state
// codes, and moving on to the next item of the list.
#include <algorithm>
#include <cstdio>

#include "app/app_name.h"
#include "app/settings.h"
#include "app/startup.h"
#include "platform/message_box.h"
#include "engine/finish_file.h"
#include "engine/item_errors.h"
#include "engine/job_messages.h"
#include "engine/piece_check.h"
#include "engine/segment_plan.h"
#include "engine/transfer_job.h"
#include "list/download_item.h"
#include "list/download_list.h"
#include "list/list_saver.h"
#include "list/segment_rule.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/safe_lock.h"
#include "protocols/http/auth_challenge.h"
#include "res/strings.h"
#include "ui/download_window.h"
#include "ui/face/face_controller.h"
#include "ui/progress_text.h"
#include "util/text.h"
#include "util/url.h"

namespace wf {

// A job asks for the help page with the window's own command.
static_assert(kCmdHelpPage == kHelpPageCommand);

bool CWayfetchDlg::HandleJobMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    const JobSender sender = JobSender::Of(wParam);
    // A connection that no slot holds (a retired one, or a segment nobody works on) is not heard,
    // except where the answer itself is the point.
    const bool known = !sender.HasSegmentNumber() || m_session.Set().SlotOfSegment(sender.code) >= 0;
    const bool connection = sender.IsConnection() && known;
    result = 0;
    switch (msg) {
        case MSG_JOB_ENDED:
            if (known) OnJobEnded(sender);
            return true;
        case MSG_JOB_STOPPED:
            if (connection) OnJobStopped();
            return true;
        case MSG_JOB_STATUS:
            if (known) OnJobStatus(sender, lParam);
            return true;
        case MSG_NEED_LOGIN:
            if (connection) OnNeedLogin(sender, lParam);
            return true;
        case MSG_RESUME_KNOWN:
            if (connection) OnResumeKnown(lParam);
            return true;
        case MSG_JOB_STATE:
            if (known) ApplyState(sender, static_cast<JobState>(lParam));
            return true;
        case MSG_PAUSE_REQUEST:
            if (connection) OnPauseRequest(lParam);
            return true;
        case MSG_SWITCH_ITEM:
            result = known ? OnSwitchItem(sender, lParam) : 0;
            return true;
        case MSG_QUERY_HIDDEN2:
            return true;
        case MSG_QUERY_HIDDEN:
            result = m_hidden ? 1 : 0;
            return true;
        case MSG_DROP_CONNECTION:
            if (known && sender.HasSegmentNumber() && !m_closing) {
                result = m_session.DropConnection(sender.code);
                RefreshTopLine();
            }
            return true;
        case MSG_SINGLE_CONNECTION:
            if (connection && !m_closing) {
                m_session.SingleConnection();
                RefreshTopLine();
            }
            return true;
        case MSG_REFRESH_URL:
            if (known) {
                RefreshTopLine();
                RefreshFileLine();
            }
            return true;
        case MSG_DEDUPE_SEGMENTS:
            if (known && !m_closing) m_session.OnDedupe();
            return true;
        case MSG_SPEED_MEASURED:
            if (known && !m_closing) m_session.OnSpeedMeasured();
            return true;
        case MSG_SLOW_SINGLE:
            if (known && !m_closing) m_session.OnSlowSingle(m_meter.Speed(), SegmentedItemCounters().remaining);
            return true;
        case MSG_DONE_CHECK_CLOSE:
            // The window stays in its finished form, unless the run closes when done or nobody is
            // there to close it.
            if (known && m_finished && (m_context.closeWhenDone || !UserCanAct())) OnCloseWhenDone();
            return true;
        case MSG_FILE_DONE:
            if (!known) return true;
            // The bar's last picture is the whole file, not the tick before its last segments.
            ShowSegments();
            OnFileDone(sender);
            return true;
        case MSG_CLOSE_WHEN_DONE:
            if (connection) OnCloseWhenDone();
            return true;
        case MSG_JOB_FATAL:
            if (connection) OnJobFatal(sender);
            return true;
        case MSG_VERIFY_FILE:
            result = known ? OnVerifyFile() : 0;
            return true;
        case MSG_FILE_NOT_FOUND:
            if (known) OnFileNotFound();
            return true;
        case MSG_BUSY_WAIT:
        case MSG_CONNECT_STARTING:
        case MSG_PREPARED:
        case MSG_WEB_LOGIN:
            return true;
        default:
            return false;
    }
}

void CWayfetchDlg::OnJobEnded(JobSender sender) {
    if (m_closing) return;
    if (sender.code != 0 && !m_hidden) PostMessage(MSG_SHOW_WINDOW, 0, kShowWindow);
    CWFInternet* job0 = Connection(0);
    if (!job0 || !job0->IsBusy()) m_stopped = true;
    if (m_stopped && !m_finished) PauseToggle();
}

void CWayfetchDlg::OnJobStopped() {
    m_stopped = true;
    if (m_closing || TransferActive()) return;
    if (m_finished) {
        ApplyState(JobSender::Window(), kStateFinishedWithData);
    } else {
        ApplyState(JobSender::Window(), m_retryLater ? kStateFinishedWithoutData : kStateStopped);
    }
    m_retryLater = false;
    SetStateIcon("idle");
    SetPauseMode(kPauseButtonResume);
    RefreshTopLine();
    ShowItemError();
}

void CWayfetchDlg::OnJobStatus(JobSender sender, LPARAM lParam) {
    if (m_closing || !sender.HasSegmentNumber()) return;
    RefreshFileLine();
    UpdateProgress();
    CWFInternet* job = Connection(m_session.Set().SlotOfSegment(sender.code));
    const std::string status = job ? job->StatusText() : "";
    if (status.empty() || StartsWithNoCase(status, "torrpeer:")) {
        RefreshTopLine();
        // A cleared status ("Connecting..." once data flows) must not stay on the time line until
        // the speed meter has its first sample.
        if (status.empty()) {
            SetTimeLine("");
            RefreshTimeLine();
        }
        return;
    }
    // One connection waiting to try again while others transfer: the time line stays.
    const std::string busy = LoadString(IDS_JOB_BUSY_WAIT).substr(0, 20);
    const std::string lost = LoadString(IDS_JOB_LOST_WAIT).substr(0, 20);
    if (m_item->IsSegmented() && TransferActive() &&
        (StartsWithNoCase(status, busy) || StartsWithNoCase(status, lost))) {
        RefreshTopLine();
        return;
    }
    if (lParam != 0 || StartsWithNoCase(status, "http:") || StartsWithNoCase(status, "ftp:")) {
        RefreshTimeLine();
        return;
    }
    SetTimeLine(status);
}

void CWayfetchDlg::OnNeedLogin(JobSender sender, LPARAM lParam) {
    if (m_closing) return;
    CWFInternet* job = Connection(m_session.Set().SlotOfSegment(sender.code));
    if (!job) return;
    job->CleanupStuff(true);
    const std::string host = CrackUrl(NormaliseUrl(m_item->Url()).url).host;
    std::string prompt;
    if (lParam == kLoginFtp)
        prompt = FillArgs(LoadString(IDS_LOGIN_FTP), {host});
    else
        prompt = HttpLoginPrompt(job->Realm(), host);
    // The login given was refused: the user hears that, not only the same question again.
    const std::string refusal = LoadString(IDS_LOGIN_REFUSED);
    const bool refused = SplitItemError(m_list.ErrorText(m_slot)).cause == refusal;
    if (refused) {
        prompt = refusal + "  " + prompt;
        SetStatusBox(refusal);
        m_view.Refresh();
    }
    std::string user = m_item->Text(TextField::User);
    std::string password = m_item->Text(TextField::Password);
    WindowToken token = AliveToken();
    // Asked in quiet mode too: the prompt then gives up after 90 seconds by itself.
    const bool ok = m_loginPrompter && m_loginPrompter(ApplyAppName(prompt), user, password);
    if (!token.Alive() || m_closing) return;
    if (ok) {
        m_item->SetText(TextField::User, user);
        m_item->SetText(TextField::Password, password);
        job->SetLogin(user, password);
        job->StartRequest();
        return;
    }
    if (Quiet()) {
        if (!refused) m_list.SetErrorText(m_slot, LoadString(IDS_ERR_LOGIN_CANCELLED));
        StartCloseSequence(300);
        return;
    }
    if (!m_stopped) PauseToggle();
}

void CWayfetchDlg::OnResumeKnown(LPARAM lParam) {
    if (m_closing) return;
    SetStatusBox("");
    if (CFaceController* face = Face()) face->Resumes(lParam != kResumeUnsupported);
    if (lParam == kResumeUnsupported) {
        SetStatusBox(NoResumeStatus(m_compact));
        SetPauseMode(kPauseButtonStop);
        return;
    }
    if (m_item->IsSegmented()) return;
    const std::string answer = m_item->Text(TextField::ResumeAnswer);
    if (EqualsNoCase(answer, "Yes")) {
        const int resumes = m_item->Count(CountField::Resumes);
        if (resumes > 0) SetStatusBox(ResumedStatus(resumes, m_compact));
        SetPauseMode(kPauseButtonPause);
    } else if (EqualsNoCase(answer, "No")) {
        SetPauseMode(kPauseButtonStop);
    } else {
        SetStatusBox("");
        SetPauseMode(kPauseButtonPause);
    }
}

void CWayfetchDlg::ApplyState(JobSender sender, JobState code) {
    if (m_closing) return;
    if (!sender.IsConnection() && !sender.IsWindow()) return;  // auxiliary jobs never change the icons
    m_stateCode = code;
    switch (code) {
        case kStateTransferStarted:
            SetStateIcon("active");
            if (CFaceController* face = Face()) face->StateZero();
            StartTimers();
            if (sender.code == 0 ||
                (m_item->IsSegmented() && m_session.Set().SlotOfSegment(sender.code) == 0)) {
                // The acceleration decision; with no segment left undone the file is finished.
                m_session.OnPrimaryTransferStarted();
                LowDiskCheck();
                ReadFastestMirrorSettings();
                // A mirror search the user asks for starts the item's search state afresh (there is
                // no search to run here; the mark only records it).
                if (!m_item->TorrentMark() && m_item->Count(CountField::FtpSearch) != 0 &&
                    (ReadInt("FileMirrorSearch", 0) != 0 ||
                     (ReadInt("FtpSearch", 0) != 0 && !ReadText("FTPSearchServer", "").empty()))) {
                    m_item->SetCount(CountField::FtpSearch, 0);
                    m_item->MarkChanged();
                }
                RefreshTopLine();
            }
            return;
        case kStateFinishedWithData:
            SetStateIcon("done");
            return;
        case kStateFinishedWithoutData:
            SetStateIcon("busy");
            return;
        case kStateRequestStarting:
            if (m_finished) return;
            m_stopped = false;
            SetPauseMode(kPauseButtonPause);
            SetStateIcon("receiving");
            StartTimers();
            if (!m_transferSeen) {
                m_transferSeen = true;
                m_meter.RestartSampling(Clock().TickMs());
            }
            return;
        case kStateConnecting:
        case kStateMeasuring:
        case kStateConnectingFrame:
            SetStateIcon("connecting");
            return;
        case kStateBusyWait:
            // Other connections still bring the file: one waiting does not change the icon.
            if (!(m_item->IsSegmented() && TransferActive())) SetStateIcon("waiting");
            return;
        case kStateStopped:
            if (!(m_item->IsSegmented() && TransferActive())) SetStateIcon("stopped");
            return;
        case kStateError:
            SetStateIcon("error");
            return;
        case kStateIdle:
            SetStateIcon("idle");
            return;
        default:
            return;
    }
}

void CWayfetchDlg::OnPauseRequest(LPARAM lParam) {
    if (m_closing) return;
    if (lParam == kPauseRetryLater) m_retryLater = true;
    if (!m_stopped) PauseToggle();
}

int CWayfetchDlg::PickNextItem(int exceptSlot) const {
    for (int i = 0; i < DownloadList::kSavedSlots; ++i) {
        if (i == exceptSlot || m_failedSlots.count(i)) continue;
        DownloadItem* item = m_list.Item(i);
        if (!item || item->HasNoUrl() || item->Url().empty() || item->IsFinished()) continue;
        if (m_list.OwnerWindow(i) != 0 && m_list.OwnerWindow(i) != static_cast<int>(GetSafeHwnd())) continue;
        return i;
    }
    return -1;
}

// A job asks to go on with the next item of the list (its own is finished, or failed in quiet mode).
// The job keeps its item for life, so the next item gets a new connection; the asking one retires.
LRESULT CWayfetchDlg::OnSwitchItem(JobSender sender, LPARAM lParam) {
    if (m_closing || !sender.HasSegmentNumber()) return 0;
    const int previous = static_cast<int>(lParam & 0xFFFF);
    if (previous != m_slot) return 0;
    return SwitchToNextItem() ? 1 : 0;
}

// The current item stopped and nobody can press Resume (a pause request, a job that gave up): the
// run goes on with the next file, and ends resumable when there is none. That end asks nothing:
// "finish later?" would be put to nobody, and for a file the server lacks it would promise what
// the run's last words take back.
void CWayfetchDlg::OnMoveOn() {
    if (m_closing || m_finished || !m_stopped || UserCanAct()) return;
    if (!SwitchToNextItem()) FinishLater();
}

bool CWayfetchDlg::CanOfferSkip() const {
    if (m_closing || m_finished || !m_stopped || !UserCanAct() || Quiet()) return false;
    return IsPermanentItemError(m_list.ErrorText(m_slot)) && PickNextItem(m_slot) >= 0;
}

bool CWayfetchDlg::OfferSkip(const std::string& notice) {
    if (!CanOfferSkip()) return false;
    MessageBoxRequest request;
    const std::string why = notice.empty() ? FileNameOf(FinalPathOf(m_item->LocalPath())) + ": " +
                                                 ItemErrorLine(m_list.ErrorText(m_slot))
                                           : notice;
    request.text = ApplyAppName(why + LoadString(IDS_SKIP_OR_RETRY));
    // Enter and a box nobody answers leave the window as it is (stopped, Resume to try again).
    request.flags = MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON3;
    request.yesLabel = LoadString(IDS_SKIP);
    request.noLabel = LoadString(IDS_RETRY);
    request.yesKey = 's';
    request.noKey = 'r';
    WindowToken token = AliveToken();
    const int answer = ShowMessageBox(request);
    // The window may have gone on meanwhile (closed, resumed by its button).
    if (!token.Alive() || !CanOfferSkip()) return true;
    if (answer == IDYES) {
        SwitchToNextItem();
    } else if (answer == IDNO) {
        PauseToggle();
    }
    // Cancel: the window stays stopped; Resume tries the file again.
    return true;
}

bool CWayfetchDlg::SwitchToNextItem() {
    const bool failed = !m_item->IsFinished();
    if (failed) {
        m_failedSlots.insert(m_slot);
        DropEmptyPartial();
    } else if (!m_checkFailedSlots.count(m_slot)) {
        NoteFinishedFile();
    }
    const int next = PickNextItem(m_slot);
    if (next < 0) return false;
    if (failed) {
        // A line of its own before the next file's, so the reason stays on the screen.
        std::string why = ItemErrorLine(m_list.ErrorText(m_slot));
        if (why.empty()) why = LoadString(IDS_STOP_UNFINISHED);
        SetTopLine(FileNameOf(FinalPathOf(m_item->LocalPath())) + ": " + why);
        m_view.Refresh();
    }
    if (!failed) {
        // The finished file's last line shows it whole before the next file's lines replace it.
        UpdateProgress(true);
        SetTimeLine(RunElapsedLine());
        m_view.Refresh();
    }
    if (m_item->IsDirty()) m_saver.RequestListSave(m_slot);
    m_session.Set().RetireAll();
    {
        CSafeSingleLock lock("WF_Updating");
        if (m_list.OwnerWindow(m_slot) == static_cast<int>(GetSafeHwnd())) m_list.SetOwnerWindow(m_slot, 0);
        m_list.SetOwnerWindow(next, static_cast<int>(GetSafeHwnd()));
    }
    m_slot = next;
    m_item = m_list.Item(next);
    m_session.SetItem(*m_item, m_slot, &m_list);
    NoteNewItem();
    ResetForItem();
    if (CFaceController* face = Face()) face->Moment(FaceMoment::NextItem);
    // The new connection starts from a message of its own, after the asking job has unwound.
    std::weak_ptr<char> life = m_life;
    Defer([this, life] {
        if (life.expired() || m_closing) return;
        if (!CreateConnection(0)) {
            m_stopped = true;
            return;
        }
        // Every file of the run gets its connections, not only the first one.
        m_session.StartSegmentedConnections();
    });
    return true;
}

void CWayfetchDlg::ResetForItem() {
    m_finished = false;
    m_holdingFinishPage = false;
    m_stopped = false;
    m_checkFailed = false;
    m_checkLine.clear();
    m_retryLater = false;
    m_lowDiskChecked = false;
    m_transferSeen = false;
    m_downloadSeconds = 0;
    m_meter.Reset();
    m_rate.Reset();
    m_runBytes.Reset();
    m_paused = false;
    m_item->SetFinishing(false);
    m_view.SetText(kDlgFinishedFile, "");
    ApplyState(JobSender::Window(), kStateTransferStarted);
    RefreshTopLine();
    RefreshFileLine();
    SetProgressText("");
    SetTimeLine("");
    SetStatusBox("");
    SetPercent(0);
    m_view.Show(kDlgSegments, false);
    SetPauseMode(kPauseButtonPause);
    m_view.SetText(kDlgCancel, m_compact ? "" : LoadString(IDS_WIN_CANCEL));
    StartTimers();
    m_view.Refresh();
}

}  // namespace wf
