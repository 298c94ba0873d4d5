// CWFInternet's segments and alternates: which segment a job works on, what it does at the end of
// one, and which of the item's alternate URLs it uses.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "app/settings.h"
#include "engine/alternates.h"
#include "engine/file64.h"
#include "engine/item_errors.h"
#include "engine/piece_check.h"
#include "engine/session_state.h"
#include "engine/segment_plan.h"
#include "engine/transfer_job.h"
#include "list/download_item.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/fs.h"
#include "platform/message_box.h"
#include "platform/safe_lock.h"
#include "res/strings.h"
#include "util/md5.h"
#include "util/sha1.h"
#include "util/text.h"
#include "util/url.h"

namespace wf {

namespace {

// Failed checks of each piece of each item in this process, whichever connection fetched it.
int CountPieceFailure(const DownloadItem* item, int piece) {
    static std::mutex mutex;
    static std::map<std::pair<const DownloadItem*, int>, int> failures;
    std::lock_guard<std::mutex> lock(mutex);
    return ++failures[{item, piece}];
}

// Marks the help page as opened for item; true when it was not yet (once per item in this process).
bool FirstHelpPageFor(const DownloadItem* item, bool mark) {
    static std::mutex mutex;
    static std::set<const DownloadItem*> opened;
    std::lock_guard<std::mutex> lock(mutex);
    if (!mark) return opened.count(item) == 0;
    return opened.insert(item).second;
}

}  // namespace

namespace {

// Slot n's URL; slot 0 stands for the item's own URL when the item lists no alternates (once it
// does, the list decides: a URL taken off it does not come back through slot 0).
std::string AltSlotUrl(const DownloadItem& item, int n) {
    std::string url = item.AltUrl(n);
    if (url.empty() && n == 0 && item.Count(CountField::HasAlts) == 0) url = item.Url();
    return url;
}

// The item's alternates as a job uses them: URLs with their placeholders applied.
AlternateSlots JobSlots(const DownloadItem& item) {
    AlternateSlots slots = ReadAlternates(item);
    for (int j = 0; j < kAlternateSlots; ++j) slots[static_cast<size_t>(j)].url = AltSlotUrl(item, j);
    return slots;
}

}  // namespace

// ---- the body of a segmented job ----

bool CWFInternet::SegmentedJob() const {
    // A map works only with a cut of a known size: without one every segment ends at byte 0, and an
    // empty file would pass for a finished one. Such an item is fetched as one stream.
    return m_item.IsSegmented() && HasSegment() && m_item.Size() > 0 && m_item.Segments().SegmentSize() > 0;
}

void CWFInternet::OnSegmentBody(const char* data, size_t n) {
    CSegmentMap& map = m_item.Segments();
    while (n > 0 && m_socket && !m_finishing && SegmentedJob()) {
        const int64_t position = m_startOffset + m_received;
        // Bytes this connection already has on disk, sent again by a server that does not resume.
        if (const int64_t skip = m_writer.SkipLength(position, static_cast<int64_t>(n)); skip > 0) {
            CountBody(skip, true);
            data += skip;
            n -= static_cast<size_t>(skip);
            try {
                m_writer.PassOver(position, skip);
            } catch (const CFileException& e) {
                ReportFileError(e, false);
                return;
            }
            continue;
        }
        if (map.IsSegmentDone(m_segment)) {
            // Another connection completed and checked this segment: nothing more goes into it.
            if (!PickSegment(true)) GoIdle();
            return;
        }
        const SegmentSlice slice =
            SliceForSegment(static_cast<int64_t>(n), position, map.SegmentEnd(m_segment), m_expected, m_received);
        const int64_t take = slice.take;
        if (take <= 0) {
            // At or past the end of the segment (a segment the job was given at its end).
            if (slice.atEnd && SegmentEndStep()) continue;
            return;
        }
        const bool firstBlock = m_received == 0;
        CountBody(take, true);
        m_retryAllowed = true;
        if (m_writer.IsOpen() && !m_discard && !Facts().authFailed) {
            if (m_shared) {
                // Which mirrors the piece's bytes come from, afresh from its first byte. A piece
                // taken up in its middle with nothing known of its bytes has some of an earlier run.
                if (position == map.SegmentStart(m_segment))
                    m_shared->ForgetSources(m_segment);
                else if (m_shared->Sources(m_segment).empty())
                    m_shared->NoteEarlierBytes(m_segment);
                m_shared->NoteSource(m_segment, m_target.url);
            }
            try {
                m_writer.WriteSegment(m_segment, data, static_cast<size_t>(take), m_localPath);
            } catch (const CFileException& e) {
                ReportFileError(e, firstBlock);
                return;
            }
        }
        data += take;
        n -= static_cast<size_t>(take);
        if (slice.endsSegment && !SegmentEndStep()) return;
    }
    if (m_socket && m_expected > 0 && m_received >= m_expected) {
        if (m_item.Segments().AllDone()) {
            CompleteTransfer();
            return;
        }
        // The stretch asked for is in, and the segment goes on: ask again from here.
        EndRequestKeepingConnection();
        PostMessage(MSG_JOB_GO, 0, 0);
    }
}

int64_t CWFInternet::RangeEnd() const {
    if (!SegmentedJob()) return -1;
    CSegmentMap& map = m_item.Segments();
    const int n = map.SegmentCount();
    if (m_segment >= n) return -1;
    // The job's segment and every untouched one after it that no peer has: what it can go on into.
    int last = m_segment;
    CSafeSingleLock group(m_groupLockName);
    while (last + 1 < n) {
        const int next = last + 1;
        if (map.IsSegmentDone(next) || map.Position(next) > map.SegmentStart(next)) break;
        bool held = false;
        for (const CWFInternet* peer : m_peers) held = held || peer->m_segment == next;
        if (held) break;
        last = next;
    }
    return last + 1 < n ? map.SegmentEnd(last) : -1;
}

bool CWFInternet::SegmentEndStep() {
    CSegmentMap& map = m_item.Segments();
    const int segment = m_segment;
    const int64_t reached = m_startOffset + m_received;
    if (m_writer.IsOpen()) {
        try {
            m_writer.Flush();
        } catch (const CFileException& e) {
            ReportFileError(e, false);
            return false;
        }
    }
    bool good = true;
    if (!map.IsSegmentDone(segment)) {
        good = VerifyPiece(segment);
        if (!m_socket || m_destroyed) return false;  // the item stopped
        if (good) {
            map.SetPosition(segment, map.SegmentEnd(segment));
            map.MarkDone(segment, m_slot);
        }
    }
    if (map.AllDone()) {
        if (!m_item.IsFinishing()) PostToWindow(MSG_SINGLE_CONNECTION);
        FinishFile();
        return false;
    }
    if (!good && m_switchAfterPiece) {
        m_switchAfterPiece = false;
        // The segment starts over at once from a mirror that has not failed it.
        if (RefetchElsewhere(segment)) return false;
    }
    if (good && ContinueIntoNextSegment()) {
        // Only the segment the job goes on into takes the position reached.
        if (map.Position(m_segment) < reached) map.SetPosition(m_segment, reached);
        return true;
    }
    if (!PickSegment(true)) {
        GoIdle();
        PostToWindow(MSG_SLOW_SINGLE);
    }
    return false;
}

bool CWFInternet::ContinueIntoNextSegment() {
    CSegmentMap& map = m_item.Segments();
    const int next = m_segment + 1;
    if (next >= map.SegmentCount() || map.IsSegmentDone(next)) return false;
    if (map.Position(next) > map.SegmentStart(next)) return false;
    CWFInternet* holder = nullptr;
    {
        CSafeSingleLock group(m_groupLockName);
        for (CWFInternet* peer : m_peers) {
            if (peer->m_segment != next) continue;
            if (peer->Transferring()) return false;
            holder = peer;
        }
    }
    // The job takes the segment first, so the peer that was given it and has not begun on it
    // yet sees it taken when it looks elsewhere.
    if (holder) holder->SetSegment(kNoSegmentBase + holder->m_slot);
    if (!SetSegment(next)) return false;
    if (holder && !holder->PickSegment(true)) holder->GoIdle();
    return true;
}

bool CWFInternet::PickSegment(bool moveNow) {
    // A job finishing the file keeps its segment number: the window hears it by that number.
    if (m_finishing) return false;
    CSegmentMap& map = m_item.Segments();
    SegmentPickInputs in;
    in.segments = SegmentStates(map);
    in.firstConnection = m_slot == 0;
    // Every segment a peer holds is taken, whether it transfers yet or not: two connections on one
    // segment would write it twice, and the one that loses could write over a checked piece.
    in.moveNow = false;
    {
        CSafeSingleLock group(m_groupLockName);
        for (const CWFInternet* peer : m_peers)
            in.peers.push_back(
                {peer->HasSegment() ? peer->m_segment : -1, peer->Transferring(), peer->SpeedKBps()});
    }
    const int choice = wf::PickSegment(in);
    // The connection stays for the next segment when its answer is over and the server keeps it.
    if (moveNow) EndRequestKeepingConnection();
    if (choice < 0 || choice >= std::max(map.SegmentCount(), 1)) return false;
    if (!SetSegment(choice)) return false;
    if (moveNow) {
        m_writer.SkipUntil(-1);
        PostMessage(MSG_JOB_GO, 0, 0);
    }
    PostToWindow(MSG_DEDUPE_SEGMENTS);
    return true;
}

void CWFInternet::GoIdle() {
    EndRequestKeepingConnection();
    if (m_finishing) return;
    SetSegment(kNoSegmentBase + m_slot);
}

bool CWFInternet::SetSegment(int segment) {
    if (segment < 0 || segment >= kNoSegmentBase) {
        if (m_shared) m_shared->Ledger().Return(this);
        m_segment = segment;
        return true;
    }
    if (m_shared && !m_shared->Ledger().Checkout(segment, this)) return false;
    m_segment = segment;
    return true;
}

bool CWFInternet::VerifyPiece(int i) {
    CSegmentMap& map = m_item.Segments();
    if (m_item.TorrentMark()) return true;
    const std::string wanted = map.PieceChecksum(i);
    const PieceChecksumParse parsed = ParsePieceChecksum(wanted);
    if (!parsed.ok || parsed.value.kind == PieceHashKind::None) {
        AddToLog(PieceDoneLogLine(i));
        return true;
    }
    const PieceHashResult hashed =
        m_writer.HashPiece(m_localPath, i, map.SegmentStart(i), map.SegmentEnd(i), parsed.value.kind);
    if (PieceDigestMatches(parsed.value, hashed.digestHex)) {
        AddToLog(PieceMatchLogLine(i, wanted));
        return true;
    }
    AddToLog(PieceFailedLogLine(i, hashed.digestHex, wanted), false, true);
    std::string served = m_target.url;
    // Bytes of several mirrors (a connection moved, a tail handed over, an earlier run), or none
    // fetched in this session: no mirror is known bad.
    bool known = true;
    if (m_shared) {
        const std::set<std::string>& sources = m_shared->Sources(i);
        known = sources.size() == 1;
        if (known && !EqualsNoCase(*sources.begin(), served)) {
            for (const AlternateSlot& slot : JobSlots(m_item))
                if (EqualsNoCase(slot.url, *sources.begin())) served = slot.url;
        }
    }
    PieceFailureInputs in;
    in.piece = i;
    in.segmentSize = map.SegmentSize();
    in.pieceFailures =
        m_shared ? m_shared->NotePieceFailure(i, known ? served : std::string()) : CountPieceFailure(&m_item, i);
    in.jobFailures = ++m_pieceFailures;
    const bool hasAlternates = m_item.Count(CountField::HasAlts) != 0;
    in.alternateSlot = hasAlternates && known ? m_altIndex : -1;
    const std::vector<std::string> failed = FailedMirrorsOf(i);
    in.failedMirrors = std::max<int>(1, static_cast<int>(failed.size()));
    if (hasAlternates) {
        std::vector<std::string> seen;
        for (const AlternateSlot& slot : JobSlots(m_item)) {
            if (slot.url.empty() || EqualsNoCase(slot.url, served)) continue;
            if (std::any_of(seen.begin(), seen.end(), [&](const std::string& u) { return EqualsNoCase(u, slot.url); }))
                continue;
            seen.push_back(slot.url);
            ++in.otherAlternates;
            if (std::none_of(failed.begin(), failed.end(),
                             [&](const std::string& u) { return EqualsNoCase(u, slot.url); }))
                ++in.untriedMirrors;
        }
    }
    in.quiet = IsQuiet();
    in.helpOpenedForItem = !FirstHelpPageFor(&m_item, false);
    const PieceFailurePlan plan = PlanPieceFailure(in);
    // Fetched again from its start.
    StartPieceOver(i);
    bool yes = false;
    if (plan.ask) {
        WindowToken token = AliveToken();
        CleanupStuff(true);
        yes = Ask(ChecksumQuestionText(in.jobFailures), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2,
                  kChecksumQuestionSeconds) == IDYES;
        CheckAlive(token);
        if (plan.openHelp && FirstHelpPageFor(&m_item, true) && !m_destroyed && GetSafeHwnd() &&
            IsWindow(GetParent()))
            wf::PostMessage(GetParent(), WM_COMMAND, kHelpPageCommand, 0);
    }
    const PieceAnswerOutcome outcome = ApplyChecksumAnswer(plan, plan.ask, yes);
    if (outcome.clearChecksums)
        for (int k = 0; k < map.SegmentCount(); ++k) map.SetPieceChecksum(k, "");
    if (outcome.acceptPiece) {
        map.SetPosition(i, map.SegmentEnd(i));
        return true;
    }
    if (outcome.stopItem) {
        StopItem(PieceStopError(i, in.pieceFailures));
        return false;
    }
    // A mirror that served a bad piece is not asked again while others are left; the piece comes
    // from one that has not failed it, at once.
    if (plan.dropAlternate) DropBadMirror(served);
    m_switchAfterPiece = plan.switchAlternate;
    return false;
}

void CWFInternet::StartPieceOver(int i) {
    CSegmentMap& map = m_item.Segments();
    map.MarkUndone(i);
    if (m_shared) m_shared->ForgetSources(i);
    if (m_segment != i) return;
    const int64_t start = map.SegmentStart(i);
    m_startOffset = start;
    m_received = 0;
    m_writer.SkipUntil(-1);
    if (!m_writer.IsOpen()) return;
    try {
        m_writer.Seek(start);
    } catch (const CFileException&) {
        // Its buffer was written out before the check: closed, it claims nothing; the next opening
        // seeks to the piece's start.
        m_writer.Drop();
    }
}

std::vector<std::string> CWFInternet::FailedMirrorsOf(int piece) const {
    if (!m_shared) return {m_target.url};
    const std::set<std::string>& failed = m_shared->FailedMirrors(piece);
    return {failed.begin(), failed.end()};
}

bool CWFInternet::RefetchElsewhere(int piece) {
    CleanupStuff(true);
    if (m_item.Count(CountField::HasAlts) == 0 || m_finishing) return false;
    const int slot = PickRefetchAlternate(JobSlots(m_item), PeerUrls(), FailedMirrorsOf(piece));
    if (slot < 0) return false;
    TakeAlternate(slot);
    AddToLog("Fetching piece " + std::to_string(piece) + " again from another alternate", false, true);
    // No pause: this mirror has not been tried for the piece.
    m_writer.SkipUntil(-1);
    PostMessage(MSG_JOB_GO, 0, 0);
    return true;
}

void CWFInternet::DropBadMirror(const std::string& url) {
    for (int j = 0; j < DownloadItem::kAlternates; ++j) {
        if (!EqualsNoCase(AltSlotUrl(m_item, j), url)) continue;
        AltMeasure m = m_item.AltMeasurement(j);
        m.ping = kPingUnknown;
        m.speed = 0;
        m_item.SetAltMeasurement(j, m);
        if (!m_item.AltUrl(j).empty()) m_item.SetAltUrl(j, "");
    }
    bool others = false;
    for (int j = 0; j < DownloadItem::kAlternates; ++j) others = others || !m_item.AltUrl(j).empty();
    if (!others) m_item.SetCount(CountField::HasAlts, 0);
    if (m_shared) m_shared->NoteDropped(url, "a piece it served failed its check");
    AddToLog("Removed alternate " + MaskUrlPasswords(url) + ": a piece it served failed its check", false, true);
    // Connections still on it have bytes from it in their segments: those start over elsewhere.
    std::vector<CWFInternet*> peers;
    {
        CSafeSingleLock group(m_groupLockName);
        peers = m_peers;
    }
    CSegmentMap& map = m_item.Segments();
    for (CWFInternet* peer : peers) {
        if (!EqualsNoCase(peer->m_target.url, url) || peer->m_finishing || peer->m_retired) continue;
        const int segment = peer->m_segment;
        peer->CleanupStuff(true);
        if (peer->HasSegment() && segment < map.SegmentCount() && !map.IsSegmentDone(segment))
            peer->StartPieceOver(segment);
        if (!peer->HasSegment() || !peer->RefetchElsewhere(segment)) peer->SwitchAlternate();
    }
}

// ---- a server that does not resume ----

bool CWFInternet::DropNonResuming() {
    if (m_peers.empty()) {
        // The only connection: the bytes it has are skipped, not written again over the file.
        m_writer.SkipUntil(m_startOffset);
        return false;
    }
    AddToLog("Server Won't Resume, removing as alternate.\r\n", false, true);
    const std::string url = m_target.url;
    CleanupStuff(true);
    if (m_item.Count(CountField::HasAlts) != 0) {
        RemoveAlternate(url);
        if (SwitchAlternate()) return true;
    }
    PostToWindow(MSG_DROP_CONNECTION);
    return true;
}

// ---- alternates ----

std::vector<std::string> CWFInternet::PeerUrls() const {
    CSafeSingleLock group(m_groupLockName);
    std::vector<std::string> urls;
    for (const CWFInternet* peer : m_peers) urls.push_back(peer->m_target.url);
    return urls;
}


void CWFInternet::TakeAlternate(int slot) {
    const std::string url = AltSlotUrl(m_item, slot);
    m_altIndex = slot;
    const std::string user = m_item.AltUser(slot);
    if (!user.empty()) {
        // An alternate's login belongs to the alternate's server.
        m_target.login = LoginForUrl(url, user, m_item.AltPassword(slot));
    } else {
        ReloadLogin();
    }
    SetTargetUrl(url);
}

bool CWFInternet::UseAlternateUrl(const std::string& url) {
    const int slot = FindAlternate(JobSlots(m_item), url);
    if (slot < 0) return false;
    if (url != m_target.url) TakeAlternate(slot);
    return true;
}

bool CWFInternet::ChooseAlternate() {
    NewConnectionInputs in;
    in.slots = JobSlots(m_item);
    in.peerUrls = PeerUrls();
    in.limit = m_perAltLimit;
    in.segmented = m_item.IsSegmented();
    in.hasAlternates = m_item.Count(CountField::HasAlts) != 0;
    in.connectionCount = m_item.Segments().Connections();
    const int slot = ChooseAlternateForNewConnection(in);
    if (slot >= 0) TakeAlternate(slot);
    return slot >= 0 || slot == kKeepUrl;
}

bool CWFInternet::SwitchAlternate() {
    CleanupStuff(true);
    if (m_item.Count(CountField::HasAlts) == 0) return false;
    if (m_busyCount > ReadInt("BusyRetryTimes", 60)) return false;
    SwitchInputs in;
    in.slots = JobSlots(m_item);
    in.jobUrl = m_target.url;
    in.peerUrls = PeerUrls();
    in.limit = m_perAltLimit;
    in.findFastest = ReadInt("FMLFindFastest", 1) != 0;
    if (in.findFastest) in.random = Random().Below(10);
    in.segmented = m_item.IsSegmented();
    const int found = PickSwitchAlternate(in);
    if (found < 0) {
        if (!in.segmented) return false;
        if (WaitInsteadOfDrop(m_item.Segments().Connections(), CountAlternates(in.slots), m_perAltLimit)) {
            ServerBusy(false, 0);
        } else {
            CleanupStuff(true);
            PostToWindow(MSG_DROP_CONNECTION);
        }
        return true;
    }
    TakeAlternate(found);
    AltMeasure measure = m_item.AltMeasurement(found);
    const int64_t now = static_cast<int64_t>(Clock().TickMs());
    if (SwitchedTooRecently(measure.switchTime, now, std::max(ReadInt("BusyPause", 60), 0))) {
        // Every alternate was tried within one pause: wait as for a busy server.
        for (int j = 0; j < kAlternateSlots; ++j) {
            AltMeasure m = m_item.AltMeasurement(j);
            m.switchTime = 0;
            m_item.SetAltMeasurement(j, m);
        }
        ServerBusy(false, 0);
        return true;
    }
    measure.switchTime = now == 0 ? 1 : now;
    m_item.SetAltMeasurement(found, measure);
    ++m_busyCount;
    AddToLog("Switching to Alternate", false, true);
    ScheduleRestart();
    return true;
}

void CWFInternet::RemoveAlternate(const std::string& url) {
    const int n = DownloadItem::kAlternates;
    auto clearSlots = [&](bool empty) {
        for (int j = 0; j < n; ++j) {
            if (AltSlotUrl(m_item, j) != url) continue;
            AltMeasure m = m_item.AltMeasurement(j);
            m.ping = kPingUnknown;
            m.speed = 0;
            m_item.SetAltMeasurement(j, m);
            if (empty && !m_item.AltUrl(j).empty()) m_item.SetAltUrl(j, "");
        }
    };
    if (m_item.IsSegmented()) {
        CSafeSingleLock group(m_groupLockName);
        for (const CWFInternet* peer : m_peers) {
            if (peer->m_target.url == url && peer->Transferring()) {
                // Another connection still gets good bytes from it: it only sorts last.
                clearSlots(false);
                return;
            }
        }
    }
    clearSlots(true);
    bool others = false;
    for (int j = 0; j < n; ++j) others = others || !m_item.AltUrl(j).empty();
    if (!others) m_item.SetCount(CountField::HasAlts, 0);
    AddToLog("Removed alternate " + MaskUrlPasswords(url), false, true);
}

bool CWFInternet::DropAsAlternate(const std::string& why) {
    if (m_item.Count(CountField::HasAlts) == 0) return false;
    const std::string url = m_target.url;
    AddToLog(why, false, true);
    CleanupStuff(true);
    RemoveAlternate(url);
    if (m_item.Count(CountField::HasAlts) == 0) return false;
    return SwitchAlternate();
}

bool CWFInternet::OtherAlternateLeft() const {
    if (m_item.Count(CountField::HasAlts) == 0) return false;
    for (int j = 0; j < DownloadItem::kAlternates; ++j) {
        const std::string url = AltSlotUrl(m_item, j);
        if (!url.empty() && url != m_target.url && !EndsWithNoCase(url, ".torrent")) return true;
    }
    return false;
}

void CWFInternet::StoreAlternateSpeed() {
    for (int j = 0; j < DownloadItem::kAlternates; ++j) {
        if (AltSlotUrl(m_item, j) == m_target.url) {
            m_altIndex = j;
            break;
        }
    }
    AltMeasure m = m_item.AltMeasurement(m_altIndex);
    m.speed = static_cast<int>(SpeedKBps());
    m_item.SetAltMeasurement(m_altIndex, m);
}

void CWFInternet::SwitchToFastest(bool connectNow) {
    StoreAlternateSpeed();
    const int best = FastestAlternate(JobSlots(m_item), m_target.url);
    if (best < 0) return;
    TakeAlternate(best);
    ++m_busyCount;
    AddToLog("Switching to Fastest Alternate", false, true);
    if (connectNow) {
        CleanupStuff(true);
        ScheduleRestart();
    }
}

void CWFInternet::StartMeasurement(RoundTripMethod method) {
    if (Measuring() || m_item.Count(CountField::HasAlts) == 0) return;
    // Of a segmented item's connections only the first measures.
    if (m_item.IsSegmented() && m_slot != 0) return;
    m_measurement = std::make_unique<CAlternateMeasurement>();
    m_measurement->Start(GetSafeHwnd(), RoundTripTargets(ReadAlternates(m_item)), method);
}

void CWFInternet::OnMeasureMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    // Only the worker this job started is heard.
    if (!m_measurement) return;
    const int slot = static_cast<int>(static_cast<intptr_t>(wParam));
    const bool inList = slot >= 0 && slot < kAlternateSlots;
    if (msg == MSG_MEASURE_SLOT) {
        if (inList)
            SetStatus(LoadString(IDS_FINDING_SPEED) + CrackUrl(NormaliseUrl(m_item.AltUrl(slot)).url).host +
                      "...");
        return;
    }
    if (msg == MSG_MEASURE_PING) {
        if (!inList || m_item.RawAltUrl(slot).empty()) return;
        AltMeasure m = m_item.AltMeasurement(slot);
        m.ping = static_cast<int>(std::clamp<LPARAM>(lParam, 1, kPingFailed));
        m_item.SetAltMeasurement(slot, m);
        m_item.MarkChanged();
        return;
    }
    // The worker has ended; it is joined here, before anything else happens.
    m_measurement.reset();
    SetStatus("");
    if (lParam > 0) ApplyMeasurement();
}

void CWFInternet::ApplyMeasurement() {
    if (!IsBusy()) return;
    WriteAlternates(m_item, ReorderByPing(ReadAlternates(m_item)));
    const AlternateSlots slots = JobSlots(m_item);
    const int found = FindAlternate(slots, m_target.url);
    if (found >= 0) m_altIndex = found;
    const int current = std::clamp(m_altIndex, 0, kAlternateSlots - 1);
    if (StayAfterMeasurement(slots[static_cast<size_t>(current)].ping, slots[0].ping)) return;
    const int next = FirstUsableAlternate(slots, PeerUrls(), m_perAltLimit);
    if (next < 0 || slots[static_cast<size_t>(next)].url == m_target.url) return;
    TakeAlternate(next);
    AddToLog("Switching to Fastest Alternate", false, true);
    CleanupStuff(true);
    ScheduleRestart();
}

}  // namespace wf
