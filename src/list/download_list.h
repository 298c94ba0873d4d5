// DownloadList: the files of the run in 101 numbered slots (0..100; slot 100 is never saved), the
// per-slot tables the jobs and the window share, and the reader of the list file.
//
// The list file is the working copy of the data block: numbered sections ("[0003]", "[#7]") of item
// keys and segment keys; other sections ("[Branded]", "[Tote]") are skipped. Writing it is the
// saver's job (list_saver.h); the list gives the saver each slot's section text.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "list/download_item.h"
#include "list/list_saver.h"

namespace wf {

class CProfile;

class DownloadList : public IListSource {
  public:
    static constexpr int kSlots = 101;
    static constexpr int kSavedSlots = 100;

    explicit DownloadList(std::string listPath = "");
    ~DownloadList() override;
    DownloadList(const DownloadList&) = delete;
    DownloadList& operator=(const DownloadList&) = delete;

    void SetListPath(std::string path) { m_listPath = std::move(path); }
    // The user settings the list reads (DefaultDir, ExactOrdering); the user's profile unless set.
    void SetProfile(CProfile* profile) { m_profile = profile; }
    CProfile& Profile() const;

    // ---- Items ----
    // Gives every slot an item. Call before other threads use the list: slots are not guarded.
    void CreateItems();
    // The slot's item, or null (also for a slot outside 0..100).
    DownloadItem* Item(int slot) const;
    // The slot's item, created when missing; null for a slot outside 0..100 or when out of memory.
    DownloadItem* EnsureItem(int slot);

    // ---- Per-slot tables ----
    // The window now showing the slot's item (0 = none).
    int OwnerWindow(int slot) const;
    void SetOwnerWindow(int slot, int handle);
    // Name of the item's lock: "WF%i" (slot 0's name for a slot outside the list).
    static std::string LockName(int slot);
    // Jobs working on the item now.
    int JobCount(int slot) const;
    void SetJobCount(int slot, int count);
    // The item's last error text, and the jobs' and the window's status texts.
    std::string ErrorText(int slot) const;
    void SetErrorText(int slot, std::string_view text);
    std::string JobStatusText(int slot) const;
    void SetJobStatusText(int slot, std::string_view text);
    std::string WindowStatusText(int slot) const;
    void SetWindowStatusText(int slot, std::string_view text);
    // A slot got its first URL: its job counter and error text start afresh.
    void OnNewUrl(int slot);

    // ---- List-wide values ----
    bool IsListDirty() override { return m_listDirty.load(); }
    void SetListDirty(bool dirty) override { m_listDirty = dirty; }
    bool IsDisplayDirty() const { return m_displayDirty.load(); }
    void SetDisplayDirty(bool dirty) { m_displayDirty = dirty; }
    // Set once any URL was read in a scrambled or encoded form; URLs are then written scrambled.
    bool HideUrls() const { return m_hideUrls.load(); }
    void SetHideUrls(bool hide) { m_hideUrls = hide; }
    int HighestSlot() const { return m_highestSlot.load(); }
    void RaiseHighestSlot(int slot);

    // ---- Shared sets (case-insensitive): what the list already holds ----
    enum class SharedSet { Urls, UrlFileNames, LocalPaths };
    bool Contains(SharedSet set, std::string_view value) const;
    // Removes the old value and adds the new one (empty values are neither removed nor added).
    void ReplaceInSet(SharedSet set, std::string_view oldValue, std::string_view newValue);

    // The user's default download folder, ending in "/".
    std::string DefaultDir() const;

    // ---- Operations ----
    // Empties the slot: its values leave the shared sets, the item is reset and marked dirty, and
    // its section is written empty in place when a full save is not due.
    void RemoveItem(int slot);
    // The lowest slot other than exceptSlot (up to the highest in use + 1, never beyond 99) whose
    // item has a URL and is not finished; -1 when there is none.
    int NextItem(int exceptSlot) const;
    // Items still waiting for a download window: URL, no owner window, no job, not finished, and
    // unless the user setting ExactOrdering is on, a priority other than 6.
    int WaitingCount(int exceptSlot) const;
    // Reads the list file into the slots. False when reading had to stop (out of memory).
    //
    // A damaged list (a folder in its place, bytes no list holds, cut short) keeps what it still
    // holds whole, takes the files it lost from the recovery text, is set aside under the "001"
    // name and marks the list dirty, so the next save writes it whole again. Damaged() tells.
    bool LoadList();
    // The data block the list was made from (the pristine copy's text, or the block itself), asked
    // for when LoadList needs to judge or rebuild the list. Without one, only a list with bytes no
    // list holds, or that is no file, counts as damaged.
    void SetRecoverySource(std::function<std::string()> source) { m_recoverySource = std::move(source); }
    // The last LoadList found the list file damaged.
    bool Damaged() const { return m_damaged; }
    // The slot's record was lost with a damaged list and came back from the data block: what its
    // files on disk hold is known only once the item has its place (TrustFilesOnDisk).
    bool RecordLost(int slot) const { return m_recordLost.count(slot) != 0; }
    // Brings the item's done count to what its partial file holds, as the reader does for every
    // section with a file; an item not placed yet, or finished, is left alone.
    void TrustFilesOnDisk(int slot);

    // ---- What the saver needs ----
    int SlotCountToSave() const override { return kSavedSlots; }
    std::string SectionBody(int slot) override;
    void MarkSlotWritten(int slot) override;
    bool IsItemDirty(int slot) const;
    const std::string& ListPath() const override { return m_listPath; }
    // Installed by the saver; RemoveItem uses them. saveIfDue answers false when the list is dirty
    // and the last full save is recent (nothing started), true otherwise.
    std::function<bool()> saveIfDue;
    std::function<bool(int slot)> saveItemInPlace;

  private:
    struct SlotTexts {
        std::string error, jobStatus, windowStatus;
    };
    struct NoCaseLess {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };
    using TextSet = std::set<std::string, NoCaseLess>;

    static bool ValidSlot(int slot) { return slot >= 0 && slot < kSlots; }
    TextSet& SetOf(SharedSet set);
    const TextSet& SetOf(SharedSet set) const;
    void RecoverInterruptedSave();
    // Applies the item sections of a list text that take() accepts (slot, written out whole).
    bool ReadSections(std::string_view text, const std::function<bool(int slot, bool sealed)>& take);
    void SetAsideDamagedList();
    void FillAllUnknownStarts();
    void FinishSection(DownloadItem* item, bool hasFile, const std::string& file);
    void CheckAgainstDisk(DownloadItem* item);
    void DeleteOwnFile(const std::string& path) const;

    std::string m_listPath;
    CProfile* m_profile = nullptr;
    std::function<std::string()> m_recoverySource;
    bool m_damaged = false;
    std::set<int> m_recordLost;

    std::array<std::unique_ptr<DownloadItem>, kSlots> m_items;
    std::array<std::atomic<int>, kSlots> m_ownerWindows{};
    std::array<std::atomic<int>, kSlots> m_jobCounts{};
    mutable std::mutex m_textsMutex;
    std::array<SlotTexts, kSlots> m_texts;

    std::atomic<bool> m_listDirty{false};
    std::atomic<bool> m_displayDirty{false};
    std::atomic<bool> m_hideUrls{false};
    std::atomic<int> m_highestSlot{-1};

    mutable std::mutex m_setsMutex;
    TextSet m_urls, m_urlFileNames, m_localPaths;
};

}  // namespace wf
