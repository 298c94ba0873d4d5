// CConnectionSet: the transfer jobs of one download item. It owns them: 40 connection slots (slot 0
// the primary connection), 4 auxiliary slots apart for jobs that are not connections of the item,
// and the retired list. Whoever holds the set (the download window, the bench tool, the tests'
// job driver) decides when a job starts or goes; the set does the bookkeeping that must stay
// consistent: a removed job is stopped at once and kept for 90 s so that its late messages find it
// still there, and every connection knows its peers (the other occupied connection slots, in slot
// order) through a list rebuilt under the item's group lock whenever a slot changes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/session_state.h"
#include "platform/window.h"

namespace wf {

class CWFInternet;
class DownloadItem;
class DownloadList;

class CConnectionSet {
  public:
    static constexpr int kConnections = 40;
    // Auxiliary slots, after the connections.
    static constexpr int kMirrorSearchSlot = 40;
    static constexpr int kSiteLoginSlot = 41;
    static constexpr int kTrackerSlot = 42;
    static constexpr int kSpareSlot = 43;
    static constexpr int kSlots = 44;
    static constexpr uint64_t kRetireMs = 90000;

    CConnectionSet() = default;
    // The jobs go with the set (their windows first, while the parent window still exists).
    ~CConnectionSet();
    CConnectionSet(const CConnectionSet&) = delete;
    CConnectionSet& operator=(const CConnectionSet&) = delete;

    // The item new jobs fetch, its index in the list (it names the item's group lock) and the list
    // (may be null: an item on its own). The item must outlive the jobs made for it; the holder
    // retires the jobs of the previous item before it names another.
    void SetItem(DownloadItem& item, int itemIndex, DownloadList* list = nullptr);
    DownloadItem* Item() const { return m_item; }
    const std::string& GroupLockName() const { return m_groupLockName; }

    enum class StartResult {
        Started,      // prepared and told to go
        NotPrepared,  // in its slot, but prepare found nothing to fetch (or finished the file)
        NotCreated,   // no job window: the slot stays empty
        Gone,         // the set went away while the job prepared (prepare can pump messages)
    };
    // A new job in the empty connection slot: made for the item, created as a hidden window under
    // parent, prepared and told to go (MSG_JOB_GO). What happens to a job that did not start is the
    // holder's decision.
    StartResult Start(int slot, HWND parent, bool quiet, int segment = 0);

    // The job in a slot (connection or auxiliary), null when the slot is empty.
    CWFInternet* Job(int slot) const;
    // The connection whose segment number is segment; -1 / null when none has it.
    int SlotOfSegment(int segment) const;
    CWFInternet* JobOfSegment(int segment) const;
    // The occupied connection slots' jobs, in slot order.
    std::vector<CWFInternet*> Connections() const;
    int ConnectionCount() const;
    // Some connection is connecting or transferring.
    bool AnyBusy() const;
    // The job is in a slot or on the retired list (a pointer from earlier may be stale otherwise).
    bool Holds(const CWFInternet* job) const;

    // Every job in a slot stops (cleanup with close); the slots keep them.
    void StopAll();
    // The job leaves its slot: stopped at once, kept on the retired list for kRetireMs.
    void Retire(int slot);
    void RetireAll();
    // Retires the job in slot and closes the gap: every later connection moves down by one, and
    // when slot 0 is left empty the first remaining connection takes it.
    void RetireAndCompact(int slot);
    // Destroys the retired jobs whose time is up (all: every one); on the holder's tick.
    void ExpireRetired(bool all = false);
    size_t RetiredCount() const { return m_retired.size(); }
    // Every job at once, in the slots and retired (a driver ending its job, the holder closing).
    void DestroyAll();

    // Every connection's peer list anew (and its slot index), under the item's group lock.
    void RebuildPeerLists();

    // What the connections share: the segment ledger, failed pieces, dropped alternates.
    CSessionState& Shared() { return m_shared; }
    const CSessionState& Shared() const { return m_shared; }

  private:
    struct Retired {
        std::unique_ptr<CWFInternet> job;
        uint64_t expiry;
    };

    DownloadItem* m_item = nullptr;
    DownloadList* m_list = nullptr;
    int m_itemIndex = 0;
    std::string m_groupLockName;
    CSessionState m_shared;
    std::array<std::unique_ptr<CWFInternet>, kSlots> m_slots;
    std::vector<Retired> m_retired;
    std::shared_ptr<char> m_life = std::make_shared<char>();
};

}  // namespace wf
