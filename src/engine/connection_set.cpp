#include "engine/connection_set.h"

#include <algorithm>

#include "engine/alternates.h"
#include "engine/job_messages.h"
#include "engine/transfer_job.h"
#include "platform/clock.h"
#include "platform/safe_lock.h"

namespace wf {

CConnectionSet::~CConnectionSet() {
    m_life.reset();
    DestroyAll();
}

void CConnectionSet::SetItem(DownloadItem& item, int itemIndex, DownloadList* list) {
    m_item = &item;
    m_list = list;
    m_itemIndex = itemIndex;
    // The same name each job of the item takes for itself.
    m_groupLockName = "WF_OtherWFI" + std::to_string(itemIndex);
    m_shared.Clear();
}

CConnectionSet::StartResult CConnectionSet::Start(int slot, HWND parent, bool quiet, int segment) {
    if (!m_item || slot < 0 || slot >= kConnections || m_slots[static_cast<size_t>(slot)])
        return StartResult::NotCreated;
    auto job = std::make_unique<CWFInternet>(*m_item, m_itemIndex, quiet, segment, m_list);
    if (!job->CreateJob(parent)) return StartResult::NotCreated;
    CWFInternet* raw = job.get();
    raw->SetSlotIndex(slot);
    // The item's first connection may share an alternate with one more; the window's others with nine.
    raw->SetPerAlternateLimit(
        PerAlternateLimit(slot == 0 ? ConnectionOrigin::First : ConnectionOrigin::AddedByWindow));
    raw->SetSessionState(&m_shared);
    // The segment the holder chose, unless another connection has it: then the job picks one.
    if (!raw->SetSegment(segment)) raw->SetSegment(-1);
    m_slots[static_cast<size_t>(slot)] = std::move(job);
    RebuildPeerLists();
    std::weak_ptr<char> life = m_life;
    const bool prepared = raw->Prepare();
    if (life.expired()) return StartResult::Gone;
    if (!prepared) return StartResult::NotPrepared;
    raw->PostMessage(MSG_JOB_GO);
    return StartResult::Started;
}

CWFInternet* CConnectionSet::Job(int slot) const {
    return slot >= 0 && slot < kSlots ? m_slots[static_cast<size_t>(slot)].get() : nullptr;
}

int CConnectionSet::SlotOfSegment(int segment) const {
    for (int i = 0; i < kConnections; ++i) {
        const CWFInternet* job = m_slots[static_cast<size_t>(i)].get();
        if (job && job->Segment() == segment) return i;
    }
    return -1;
}

CWFInternet* CConnectionSet::JobOfSegment(int segment) const {
    return Job(SlotOfSegment(segment));
}

std::vector<CWFInternet*> CConnectionSet::Connections() const {
    std::vector<CWFInternet*> jobs;
    for (int i = 0; i < kConnections; ++i)
        if (CWFInternet* job = m_slots[static_cast<size_t>(i)].get()) jobs.push_back(job);
    return jobs;
}

int CConnectionSet::ConnectionCount() const {
    return static_cast<int>(Connections().size());
}

bool CConnectionSet::AnyBusy() const {
    const std::vector<CWFInternet*> jobs = Connections();
    return std::any_of(jobs.begin(), jobs.end(), [](const CWFInternet* job) { return job->IsBusy(); });
}

bool CConnectionSet::Holds(const CWFInternet* job) const {
    if (!job) return false;
    for (const auto& held : m_slots)
        if (held.get() == job) return true;
    for (const Retired& r : m_retired)
        if (r.job.get() == job) return true;
    return false;
}

void CConnectionSet::StopAll() {
    for (CWFInternet* job : Connections()) job->CleanupStuff(true);
}

void CConnectionSet::Retire(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    auto& held = m_slots[static_cast<size_t>(slot)];
    if (!held) return;
    std::unique_ptr<CWFInternet> job = std::move(held);
    job->Retire();
    // Its segment is free for the others; it no longer sees what they share.
    m_shared.Ledger().Return(job.get());
    job->SetSessionState(nullptr);
    RebuildPeerLists();
    {
        // A retired job knows no peers: they may be destroyed before it.
        CSafeSingleLock group(m_groupLockName);
        job->SetPeers({});
    }
    m_retired.push_back({std::move(job), Clock().TickMs() + kRetireMs});
}

void CConnectionSet::RetireAndCompact(int slot) {
    if (slot < 0 || slot >= kConnections || !m_slots[static_cast<size_t>(slot)]) return;
    Retire(slot);
    for (int i = slot; i + 1 < kConnections; ++i)
        m_slots[static_cast<size_t>(i)] = std::move(m_slots[static_cast<size_t>(i + 1)]);
    if (!m_slots[0]) {
        for (int i = 1; i < kConnections; ++i) {
            if (!m_slots[static_cast<size_t>(i)]) continue;
            m_slots[0] = std::move(m_slots[static_cast<size_t>(i)]);
            break;
        }
    }
    RebuildPeerLists();
}

void CConnectionSet::RetireAll() {
    for (int i = 0; i < kSlots; ++i) Retire(i);
}

void CConnectionSet::ExpireRetired(bool all) {
    const uint64_t now = Clock().TickMs();
    std::erase_if(m_retired, [&](const Retired& r) { return all || r.expiry <= now; });
}

void CConnectionSet::DestroyAll() {
    for (auto& job : m_slots) job.reset();
    m_retired.clear();
    m_shared.Ledger().Clear();
}

void CConnectionSet::RebuildPeerLists() {
    const std::vector<CWFInternet*> jobs = Connections();
    CSafeSingleLock group(m_groupLockName);
    for (int i = 0; i < kConnections; ++i) {
        CWFInternet* job = m_slots[static_cast<size_t>(i)].get();
        if (!job) continue;
        job->SetSlotIndex(i);
        // An idle connection's stand-in segment number follows its slot.
        if (job->Segment() >= CWFInternet::kNoSegmentBase) job->SetSegment(CWFInternet::kNoSegmentBase + i);
    }
    for (CWFInternet* job : jobs) {
        std::vector<CWFInternet*> peers;
        for (CWFInternet* other : jobs)
            if (other != job) peers.push_back(other);
        job->SetPeers(std::move(peers));
    }
}

}  // namespace wf
