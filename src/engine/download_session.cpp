#include "engine/download_session.h"

#include <algorithm>
#include <cstdio>

#include "app/settings.h"
#include "engine/alternates.h"
#include "engine/job_messages.h"
#include "engine/progress_record.h"
#include "engine/transfer_job.h"
#include "list/download_item.h"
#include "list/segment_rule.h"
#include "platform/fs.h"
#include "platform/message_box.h"
#include "res/strings.h"
#include "util/text.h"

namespace wf {

namespace {

// Seconds a connection left alone must still need before it looks for a faster alternate.
constexpr int kSlowSingleSeconds = 180;

// Why the file goes on over one connection, with the size the disk could not take.
std::string SegmentSetupErrorText(const std::string& path, int64_t size) {
    char mb[64];
    std::snprintf(mb, sizeof mb, "%.2f", static_cast<double>(size) / 1048576.0);
    return FillArgs(ReplaceAll(LoadString(IDS_SEGMENT_SETUP_ERROR), "%.2f", mb), {path});
}

}  // namespace

CDownloadSession::CDownloadSession(ISessionObserver& observer) : m_observer(observer) {}

CDownloadSession::~CDownloadSession() = default;

void CDownloadSession::SetItem(DownloadItem& item, int itemIndex, DownloadList* list) {
    m_item = &item;
    m_set.SetItem(item, itemIndex, list);
}

CConnectionSet::StartResult CDownloadSession::StartConnection(int slot, int segment) {
    const CConnectionSet::StartResult result = m_set.Start(slot, m_parent, m_observer.SessionQuiet(), segment);
    // The job measures when its first transfer starts, after this.
    if (CWFInternet* job = Connection(slot)) job->SetMeasureMethod(m_measureMethod);
    return result;
}

ConnectionInputs CDownloadSession::AccelerationInputs() const {
    ConnectionInputs in;
    const CWFInternet* job0 = Connection(0);
    if (m_settings) {
        in.dataBlock = true;
        in.accelerate = ToteInt(*m_settings, "Accelerate", 0);
        in.requested = ToteInt(*m_settings, "Connections", 2);
    }
    in.segmented = m_item->IsSegmented();
    in.torrent = m_item->TorrentMark();
    in.closing = m_observer.SessionClosing();
    in.itemSize = m_item->Size();
    in.primaryFinishing = job0 && job0->Finishing();
    in.resumeSupported = job0 && job0->ResumeSupported();
    in.quiet = m_observer.SessionQuiet();
    in.alternates = AlternateCount();
    // A run shows one window: the connections open are this item's own.
    in.occupiedSlots = m_set.ConnectionCount();
    in.openConnections = in.occupiedSlots;
    in.serverBudget = kProcessConnections - in.occupiedSlots;
    if (in.segmented) {
        CSegmentMap& map = m_item->Segments();
        in.segments = map.SegmentCount();
        in.undoneSegments = map.UndoneCount();
        for (int i = 0; i < in.segments; ++i)
            if (!map.IsSegmentDone(i))
                in.undoneBytes += std::max<int64_t>(map.SegmentEnd(i) - map.Position(i), 0);
    } else {
        // The map the file would be cut into: the segments the done bytes cover are done.
        in.segments = SegmentCountFor(in.itemSize);
        const int64_t segmentSize = SegmentSizeFor(in.itemSize, in.segments);
        const int64_t covered = segmentSize > 0 ? m_item->DoneCount() / segmentSize : 0;
        in.undoneSegments = in.segments - static_cast<int>(std::min<int64_t>(covered, in.segments));
        in.undoneBytes = std::max<int64_t>(in.itemSize - m_item->DoneCount(), 0);
    }
    return in;
}

void CDownloadSession::OnPrimaryTransferStarted() {
    // With no segment left undone the file is finished: nothing starts.
    const ConnectionPlan plan = PlanConnections(AccelerationInputs());
    if (plan.start && !plan.reapplyUrl) StartConnections(plan.count);
}

void CDownloadSession::StartConnections(int v) {
    CWFInternet* job0 = Connection(0);
    if (m_observer.SessionClosing() || m_item->Size() <= 0 || (job0 && job0->Finishing())) return;
    CSegmentMap& map = m_item->Segments();
    if (m_item->IsSegmented() && !m_item->IsFinished() && FileSize(m_item->LocalPath()) <= 0) {
        // Nothing of the map can be on disk.
        for (int i = 0; i < map.SegmentCount(); ++i) map.MarkUndone(i);
    }
    int primary = -1;
    if (!m_item->IsSegmented()) {
        // Connections write anywhere in the file: it gets its whole length first, if the disk has room.
        m_observer.SessionTopLine(LoadString(IDS_CREATING_ACCEL_FILE));
        // Connection 0's bytes on disk, not in its buffer: the map will say they are there.
        if (job0) job0->RecordWrittenProgress();
        const int64_t reached = job0 ? job0->StartOffset() + job0->Received() : m_item->DoneCount();
        if (map.MakeSegmented() < 0) {
            m_observer.SessionTopLine("");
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
        m_observer.SessionRecordItem();
        if (PreallocatePartialFile(m_item->LocalPath(), m_item->Size()) != Preallocation::Done) {
            map.Clear();
            m_item->MarkChanged();
            m_observer.SessionRecordItem();
            m_observer.SessionTopLine("");
            if (!m_observer.SessionQuiet()) {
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
    const int count = BoundConnectionCount(v, AccelerationInputs());
    if (count <= 0) return;
    map.SetConnections(count);
    m_observer.SessionConnectionsStarted(count);
    const int segments = map.SegmentCount();
    std::weak_ptr<char> life = m_life;
    for (int i = 0; i < count && i < CConnectionSet::kConnections; ++i) {
        if (Connection(i)) continue;
        const int segment = primary >= 0 ? StartSegment(primary, segments, i, count) : -1;
        const CConnectionSet::StartResult result = StartConnection(i, segment);
        if (life.expired() || m_observer.SessionClosing()) return;
        CWFInternet* job = Connection(i);
        // More connections than the usual limit of one URL: they may share it (or the alternates).
        if (job && i > 0)
            job->SetPerAlternateLimit(
                std::max(job->PerAlternateLimit(), AddedConnectionLimit(count, AlternateCount())));
        if (result != CConnectionSet::StartResult::Started || !job || !job->ChooseAlternate()) {
            // Nothing for it to do (every segment is taken), or no URL it may use.
            m_set.Retire(i);
            break;
        }
    }
    m_set.RebuildPeerLists();
    map.SetConnections(m_set.ConnectionCount());
    m_observer.SessionTopLine("");
}

void CDownloadSession::StartSegmentedConnections() {
    if (!m_item || !m_item->IsSegmented() || m_item->TorrentMark() || m_item->Segments().AllDone()) return;
    int v = m_item->Segments().Connections();
    // A publisher who asks for acceleration gets it for a file whose pieces the block describes too.
    if (m_settings && ToteInt(*m_settings, "Accelerate", 0) != 0)
        v = std::max(v, ToteInt(*m_settings, "Connections", 2));
    if (v >= 2) StartConnections(v);
}

void CDownloadSession::RestartConnections() {
    const int undone = m_item->IsSegmented() ? m_item->Segments().UndoneCount() : 0;
    int restarted = 1;
    std::weak_ptr<char> life = m_life;
    for (int i = 1; i < CConnectionSet::kConnections; ++i) {
        CWFInternet* job = Connection(i);
        if (!job) continue;
        if (restarted >= undone) {
            m_set.Retire(i);
            continue;
        }
        job->CleanupStuff(true);
        const bool prepared = job->Prepare();
        if (life.expired() || m_observer.SessionClosing()) return;
        if (prepared) {
            job->PostMessage(MSG_JOB_GO);
            ++restarted;
        }
    }
    m_set.RebuildPeerLists();
    if (m_item->IsSegmented()) m_item->Segments().SetConnections(std::max(m_set.ConnectionCount(), 1));
    StartSegmentedConnections();
}

int CDownloadSession::DropConnection(int segmentCode) {
    const int slot = m_set.SlotOfSegment(segmentCode);
    if (slot < 0) return 0;
    if (slot == 0 && m_set.ConnectionCount() == 1) {
        if (m_item->TorrentMark()) return 1;
        // The last connection: the map and every verified segment stay; it goes on alone.
        CWFInternet* job0 = Connection(0);
        job0->CleanupStuff(true);
        if (!m_item->Url().empty() && !m_observer.SessionClosing()) {
            if (job0->Prepare()) job0->PostMessage(MSG_JOB_GO);
        } else {
            m_observer.SessionStopped();
        }
        return 0;
    }
    m_set.RetireAndCompact(slot);
    if (m_item->IsSegmented()) {
        CSegmentMap& map = m_item->Segments();
        map.SetConnections(std::max(map.Connections() - 1, 1));
    }
    return 1;
}

void CDownloadSession::SingleConnection() {
    if (m_item->IsFinishing()) return;
    for (int i = 1; i < CConnectionSet::kConnections; ++i) m_set.Retire(i);
    m_set.Retire(CConnectionSet::kMirrorSearchSlot);
    if (m_item->IsSegmented()) m_item->Segments().SetConnections(1);
}

void CDownloadSession::OnDedupe() {
    if (!m_item->IsSegmented()) return;
    HandOverSlowTail();
}

void CDownloadSession::OnSpeedMeasured() {
    // A moved connection is no longer measured, so the next slowest one is found each round.
    for (int i = 0; i < CConnectionSet::kConnections && MoveOffSlowMirror(); ++i) {
    }
}

void CDownloadSession::OnSlowSingle(double itemSpeedKBps, int64_t remaining) {
    if (!m_item->IsSegmented()) return;
    // Connections left idle help the slowest one out first.
    if (HandOverSlowTail()) return;
    if (m_item->Segments().UndoneCount() > 1 || itemSpeedKBps <= 0) return;
    const double secondsLeft = static_cast<double>(remaining) / 1024.0 / itemSpeedKBps;
    if (secondsLeft <= kSlowSingleSeconds) return;
    for (CWFInternet* job : m_set.Connections())
        if (job->IsBusy()) job->SwitchToFastest(true);
}

void CDownloadSession::Balance() {
    if (!m_item || !m_item->IsSegmented()) return;
    CSegmentMap& map = m_item->Segments();
    if (map.AllDone()) {
        CWFInternet* job0 = Connection(0);
        if (job0 && !m_item->IsFinishing()) job0->PostMessage(MSG_FINISH_FILE);
        return;
    }
    // A connection without work while a segment waits (one reset after a failed check, or one a
    // dropped connection left) takes it; one that holds an undone segment and does nothing with
    // it (stopped by a peer's move at the wrong moment) starts on it again.
    for (CWFInternet* job : m_set.Connections()) {
        if (job->IsBusy() || job->Failed() || job->Finishing()) continue;
        if (!job->HasSegment()) {
            job->PickSegment(true);
        } else if (job->Segment() < map.SegmentCount() && !map.IsSegmentDone(job->Segment())) {
            job->PostMessage(MSG_JOB_GO);
        }
    }
    if (!MoveOffSlowMirror()) HandOverSlowTail();
}

bool CDownloadSession::HandOverSlowTail() {
    if (!m_item || !m_item->IsSegmented() || m_observer.SessionClosing()) return false;
    const std::vector<CWFInternet*> jobs = m_set.Connections();
    const TailHandover plan = PlanTailHandover(TailConnections(jobs));
    if (plan.from < 0 || plan.to < 0) return false;
    CWFInternet* slow = jobs[static_cast<size_t>(plan.from)];
    CWFInternet* helper = jobs[static_cast<size_t>(plan.to)];
    const int segment = slow->Segment();
    // The slow one keeps what it has written and stops there; the helper goes on from that byte.
    slow->RecordWrittenProgress();
    slow->CleanupStuff(true);
    slow->SetSegment(CWFInternet::kNoSegmentBase + slow->SlotIndex());
    if (!helper->SetSegment(segment)) return false;
    helper->AddToLog("Taking over the rest of segment " + std::to_string(segment) + " from a slower mirror\r\n");
    if (!plan.mirror.empty()) helper->UseAlternateUrl(plan.mirror);
    helper->PostMessage(MSG_JOB_GO);
    return true;
}

std::vector<TailConnection> CDownloadSession::TailConnections(const std::vector<CWFInternet*>& jobs) {
    CSegmentMap& map = m_item->Segments();
    std::vector<TailConnection> in;
    for (CWFInternet* job : jobs) {
        TailConnection c;
        c.idle = !job->HasSegment() && !job->IsBusy() && !job->Failed() && !job->Finishing();
        // A busy connection counts on its mirror whatever it does.
        if (job->IsBusy()) c.url = job->Url();
        // A move is the window's doing, as an added connection is: the first connection's own
        // limit of 2 would keep it on a slow mirror whenever the others share the fast ones.
        c.limit = std::max(job->PerAlternateLimit(), PerAlternateLimit(ConnectionOrigin::AddedByWindow));
        if (job->HasSegment() && job->Segment() < map.SegmentCount() && !map.IsSegmentDone(job->Segment())) {
            c.segment = job->Segment();
            c.transferring = job->Transferring();
            c.speedKBps = job->SpeedKBps();
            c.measuredSeconds = job->MeasuredSeconds();
            c.rest = map.SegmentEnd(c.segment) - map.Position(c.segment);
            c.url = job->Url();
        }
        in.push_back(c);
    }
    return in;
}

bool CDownloadSession::MoveOffSlowMirror() {
    if (!m_item || !m_item->IsSegmented() || m_observer.SessionClosing()) return false;
    const std::vector<CWFInternet*> jobs = m_set.Connections();
    const MirrorMove plan = PlanSlowMirrorMove(TailConnections(jobs));
    if (plan.from < 0) return false;
    CWFInternet* job = jobs[static_cast<size_t>(plan.from)];
    // It keeps its segment and what it has written, and asks the faster mirror for the rest.
    job->RecordWrittenProgress();
    job->CleanupStuff(true);
    if (!job->UseAlternateUrl(plan.mirror)) return false;
    job->AddToLog("Moving to a faster mirror: " + plan.mirror + "\r\n");
    job->PostMessage(MSG_JOB_GO);
    return true;
}

int CDownloadSession::AlternateCount() const {
    if (!m_item || m_item->Count(CountField::HasAlts) == 0) return 0;
    return CountAlternates(ReadAlternates(*m_item));
}

std::vector<AlternateState> CDownloadSession::Alternates() const {
    std::vector<AlternateState> out;
    if (!m_item) return out;
    const std::vector<CWFInternet*> jobs = m_set.Connections();
    auto on = [&](const std::string& url) {
        return static_cast<int>(std::count_if(jobs.begin(), jobs.end(), [&](const CWFInternet* j) {
            return j->IsBusy() && EqualsNoCase(j->Url(), url);
        }));
    };
    for (const AlternateSlot& s : ReadAlternates(*m_item)) {
        if (s.url.empty()) continue;
        out.push_back({s.url, true, "", on(s.url), s.speed, s.ping});
    }
    for (const DroppedAlternate& d : m_set.Shared().Dropped()) {
        const bool listed = std::any_of(out.begin(), out.end(),
                                        [&](const AlternateState& a) { return EqualsNoCase(a.url, d.url); });
        if (!listed) out.push_back({d.url, false, d.why, on(d.url), 0, 0});
    }
    return out;
}

std::vector<ConnectionState> CDownloadSession::Connections() const {
    std::vector<ConnectionState> out;
    for (const CWFInternet* job : m_set.Connections()) {
        ConnectionState c;
        c.slot = job->SlotIndex();
        c.segment = job->HasSegment() ? job->Segment() : -1;
        c.busy = job->IsBusy();
        c.transferring = job->Transferring();
        c.speedKBps = job->SpeedKBps();
        c.bytesThisRun = job->ByteCounter();
        c.host = ToLower(job->Target().host) + ":" + std::to_string(job->Target().port);
        c.url = job->Url();
        out.push_back(c);
    }
    return out;
}

}  // namespace wf
