// The download window's several connections of one item: starting them on different undone
// segments, dropping and collapsing them, keeping them busy on the tick, and the segment bar.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "app/settings.h"
#include "app/startup.h"
#include "engine/alternates.h"
#include "engine/job_messages.h"
#include "engine/progress_record.h"
#include "engine/segment_plan.h"
#include "engine/transfer_job.h"
#include "list/download_item.h"
#include "list/download_list.h"
#include "platform/disk_info.h"
#include "platform/fs.h"
#include "platform/message_box.h"
#include "res/strings.h"
#include "ui/download_window.h"
#include "ui/progress_text.h"
#include "util/text.h"

namespace wf {

namespace {

// Seconds a connection left alone must still need before it looks for a faster alternate.
constexpr int kSlowSingleSeconds = 180;

// Sets the partial file's length to size without cutting what it holds. False, with nothing
// changed, when the disk has no room for the rest.
bool PreAllocate(const std::string& path, int64_t size) {
    return PreallocatePartialFile(path, size) == Preallocation::Done;
}

// Why the file goes on over one connection, with the size the disk could not take.
std::string SegmentSetupErrorText(const std::string& path, int64_t size) {
    char mb[64];
    std::snprintf(mb, sizeof mb, "%.2f", static_cast<double>(size) / 1048576.0);
    return FillArgs(ReplaceAll(LoadString(IDS_SEGMENT_SETUP_ERROR), "%.2f", mb), {path});
}

}  // namespace

int CWayfetchDlg::AlternateCount() const {
    if (m_item->Count(CountField::HasAlts) == 0) return 0;
    return CountAlternates(ReadAlternates(*m_item));
}

void CWayfetchDlg::StartConnections(int v) {
    CWFInternet* job0 = Connection(0);
    if (m_closing || m_item->Size() <= 0 || (job0 && job0->Finishing())) return;
    CSegmentMap& map = m_item->Segments();
    if (m_item->IsSegmented() && !m_item->IsFinished() && FileSize(m_item->LocalPath()) <= 0) {
        // Nothing of the map can be on disk.
        for (int i = 0; i < map.SegmentCount(); ++i) map.MarkUndone(i);
    }
    int primary = -1;
    if (!m_item->IsSegmented()) {
        // Connections write anywhere in the file: it gets its whole length first, if the disk has room.
        SetTopLine(LoadString(IDS_CREATING_ACCEL_FILE));
        m_view.Refresh();
        // Connection 0's bytes on disk, not in its buffer: the map will say they are there.
        if (job0) job0->RecordWrittenProgress();
        const int64_t reached = job0 ? job0->StartOffset() + job0->Received() : m_item->DoneCount();
        if (map.MakeSegmented() < 0) {
            RefreshTopLine();
            return;
        }
        // Connection 0 keeps the segment its bytes have got to.
        const int n = map.SegmentCount();
        for (int i = 0; i < n; ++i) {
            if (map.IsSegmentDone(i)) continue;
            if (map.SegmentEnd(i) <= reached) {
                map.SetPosition(i, map.SegmentEnd(i));
                map.MarkDone(i, 0);
                continue;
            }
            primary = i;
            if (reached > map.SegmentStart(i)) map.SetPosition(i, reached);
            break;
        }
        if (primary < 0) return;  // every byte is there: connection 0 finishes
        m_item->MarkChanged();
        // The map reaches the disk before the file gets its length: a list that still called the
        // item unsegmented would take the whole pre-allocated length for bytes received.
        m_saver.RecordNow(m_slot);
        if (!PreAllocate(m_item->LocalPath(), m_item->Size())) {
            map.Clear();
            m_item->MarkChanged();
            m_saver.RecordNow(m_slot);
            RefreshTopLine();
            if (!Quiet()) {
                MessageBoxRequest request;
                request.text = SegmentSetupErrorText(m_item->LocalPath(), m_item->Size());
                request.flags = MB_OK | MB_ICONWARNING;
                ShowMessageBox(request);
            }
            return;
        }
        if (job0) job0->SetSegment(primary);
    } else if (!job0 || job0->Segment() == 0) {
        primary = SpreadPrimary(SegmentStates(map));
    }
    ConnectionInputs in = AccelerationInputs();
    const int count = BoundConnectionCount(v, in);
    if (count <= 0) return;
    map.SetConnections(count);
    if (!m_compact && m_showSegments) m_view.Show(kDlgSegments, true);
    const int segments = map.SegmentCount();
    WindowToken token = AliveToken();
    for (int i = 0; i < count && i < CConnectionSet::kConnections; ++i) {
        if (Connection(i)) continue;
        const int segment = primary >= 0 ? StartSegment(primary, segments, i, count) : -1;
        const CConnectionSet::StartResult result = m_connections.Start(i, GetSafeHwnd(), Quiet(), segment);
        if (!token.Alive() || m_closing) return;
        CWFInternet* job = Connection(i);
        if (result != CConnectionSet::StartResult::Started || !job || !job->ChooseAlternate()) {
            // Nothing for it to do (every segment is taken), or no URL it may use.
            m_connections.Retire(i);
            break;
        }
    }
    m_connections.RebuildPeerLists();
    map.SetConnections(m_connections.ConnectionCount());
    RefreshTopLine();
}

void CWayfetchDlg::StartSegmentedConnections() {
    if (!m_item->IsSegmented() || m_item->TorrentMark() || m_item->Segments().AllDone()) return;
    int v = m_item->Segments().Connections();
    // A publisher who asks for acceleration gets it for a file whose pieces the block describes too.
    if (m_context.settings && ToteInt(*m_context.settings, "Accelerate", 0) != 0)
        v = std::max(v, ToteInt(*m_context.settings, "Connections", 2));
    if (v >= 2) StartConnections(v);
}

void CWayfetchDlg::RestartConnections() {
    // Connection 0 was restarted by the caller; the others go on where their segments stand.
    const int undone = m_item->IsSegmented() ? m_item->Segments().UndoneCount() : 0;
    int restarted = 1;
    for (int i = 1; i < CConnectionSet::kConnections; ++i) {
        CWFInternet* job = Connection(i);
        if (!job) continue;
        if (restarted >= undone) {
            m_connections.Retire(i);
            continue;
        }
        job->CleanupStuff(true);
        WindowToken token = AliveToken();
        const bool prepared = job->Prepare();
        if (!token.Alive() || m_closing) return;
        if (prepared) {
            job->PostMessage(MSG_JOB_GO);
            ++restarted;
        }
    }
    m_connections.RebuildPeerLists();
    if (m_item->IsSegmented())
        m_item->Segments().SetConnections(std::max(m_connections.ConnectionCount(), 1));
    StartSegmentedConnections();
}

LRESULT CWayfetchDlg::OnDropConnection(JobSender sender) {
    const int slot = m_connections.SlotOfSegment(sender.code);
    if (slot < 0) return 0;
    if (slot == 0 && m_connections.ConnectionCount() == 1) {
        if (m_item->TorrentMark()) return 1;
        // The last connection: the map and every verified segment stay; it goes on alone.
        CWFInternet* job0 = Connection(0);
        job0->CleanupStuff(true);
        if (!m_item->Url().empty() && !m_closing) {
            if (job0->Prepare()) job0->PostMessage(MSG_JOB_GO);
        } else {
            m_stopped = true;
            SetPauseMode(kPauseButtonResume);
        }
        return 0;
    }
    m_connections.RetireAndCompact(slot);
    if (m_item->IsSegmented()) {
        CSegmentMap& map = m_item->Segments();
        map.SetConnections(std::max(map.Connections() - 1, 1));
    }
    RefreshTopLine();
    return 1;
}

void CWayfetchDlg::OnSingleConnection() {
    if (m_item->IsFinishing()) return;
    for (int i = 1; i < CConnectionSet::kConnections; ++i) m_connections.Retire(i);
    m_connections.Retire(CConnectionSet::kMirrorSearchSlot);
    if (m_item->IsSegmented()) m_item->Segments().SetConnections(1);
    RefreshTopLine();
}

void CWayfetchDlg::OnDedupeSegments() {
    if (!m_item->IsSegmented()) return;
    const std::vector<CWFInternet*> jobs = m_connections.Connections();
    for (size_t a = 0; a < jobs.size(); ++a) {
        for (size_t b = a + 1; b < jobs.size(); ++b) {
            if (!jobs[a]->HasSegment() || jobs[a]->Segment() != jobs[b]->Segment()) continue;
            // The one further on keeps the segment; the other takes a free one, or leaves.
            CWFInternet* loser = jobs[a]->Received() >= jobs[b]->Received() ? jobs[b] : jobs[a];
            if (!loser->PickSegment(true)) OnDropConnection(JobSender{loser->Segment()});
            return;
        }
    }
}

void CWayfetchDlg::OnSlowSingle() {
    if (!m_item->IsSegmented() || m_item->Segments().UndoneCount() > 1) return;
    const ProgressCounters c = SegmentedItemCounters();
    const double speed = m_meter.Speed();
    if (speed <= 0) return;
    const double secondsLeft = static_cast<double>(c.remaining) / 1024.0 / speed;
    if (secondsLeft <= kSlowSingleSeconds) return;
    for (CWFInternet* job : m_connections.Connections())
        if (job->IsBusy()) job->SwitchToFastest(true);
}

void CWayfetchDlg::BalanceConnections() {
    if (!m_item->IsSegmented() || m_stopped || m_finished || m_closing) return;
    CSegmentMap& map = m_item->Segments();
    const std::vector<CWFInternet*> jobs = m_connections.Connections();
    if (map.AllDone()) {
        CWFInternet* job0 = Connection(0);
        if (job0 && !m_item->IsFinishing()) job0->PostMessage(MSG_FINISH_FILE);
        return;
    }
    for (size_t a = 0; a < jobs.size(); ++a) {
        for (size_t b = a + 1; b < jobs.size(); ++b) {
            CWFInternet* x = jobs[a];
            CWFInternet* y = jobs[b];
            if (!x->HasSegment() || x->Segment() != y->Segment() || !x->Transferring() || !y->Transferring())
                continue;
            CWFInternet* loser = x->Received() >= y->Received() ? y : x;
            if (!loser->PickSegment(true)) loser->CleanupStuff(true);
            return;
        }
    }
    // A connection without work while a segment waits (one reset after a failed check, or one a
    // dropped connection left) takes it; one that holds an undone segment and does nothing with
    // it (stopped by a peer's move at the wrong moment) starts on it again.
    for (CWFInternet* job : jobs) {
        if (job->IsBusy() || job->Failed() || job->Finishing()) continue;
        if (!job->HasSegment()) {
            job->PickSegment(true);
        } else if (job->Segment() < map.SegmentCount() && !map.IsSegmentDone(job->Segment())) {
            job->PostMessage(MSG_JOB_GO);
        }
    }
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
    for (const CWFInternet* job : m_connections.Connections()) {
        ConnectionBytes c;
        c.segment = job->HasSegment() ? job->Segment() : -1;
        c.sinceStart = job->ByteCounter();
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
    const std::vector<CWFInternet*> jobs = m_connections.Connections();
    std::vector<SegmentCell> cells;
    const int n = map.SegmentCount();
    cells.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        SegmentCell cell = map.IsSegmentDone(i) ? SegmentCell::Done : SegmentCell::Undone;
        if (cell == SegmentCell::Undone)
            for (const CWFInternet* job : jobs)
                if (job->Segment() == i && job->IsBusy()) cell = SegmentCell::Active;
        cells.push_back(cell);
    }
    m_view.SetSegments(kDlgSegments, cells);
    int working = 0;
    std::vector<std::string> hosts;
    for (const CWFInternet* job : jobs) {
        if (!job->IsBusy()) continue;
        ++working;
        const std::string host = ToLower(job->Target().host) + ":" + std::to_string(job->Target().port);
        if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
    }
    std::string text;
    if (working > 1 || hosts.size() > 1) {
        text = std::to_string(working) + (working == 1 ? " connection" : " connections");
        if (hosts.size() > 1) text += ", " + std::to_string(hosts.size()) + " mirrors";
    }
    m_view.SetText(kDlgConnections, text);
}

}  // namespace wf
