// Writing the download list file: the full save, the in-place patch of one item's section, and the
// background flusher that runs a full save at most once every 15 seconds.
//
// A full save builds the whole file in memory and replaces the list through a temporary file that is
// synced and renamed into place, so a crash or power cut leaves either the old list or the new one,
// never a torn or empty file.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace wf {

// What the saver needs from the list. DownloadList implements it.
class IListSource {
  public:
    virtual ~IListSource() = default;
    virtual int SlotCountToSave() const = 0;        // 100: slot 100 is never saved
    virtual std::string SectionBody(int slot) = 0;  // item text + segment text; "" = no section
    virtual void MarkSlotWritten(int slot) = 0;     // clears that item's dirty mark
    virtual bool IsListDirty() = 0;
    virtual void SetListDirty(bool dirty) = 0;
    virtual const std::string& ListPath() const = 0;
};

// The last lines of every full save: "[ListEnd]" and "Sections=" with the number of sections
// written. A list that ends otherwise was cut short (the reader then recovers what it can).
inline constexpr const char* kListEndSection = "[ListEnd]";
inline constexpr const char* kListEndCountKey = "Sections";
std::string ListEndText(int sections);

// The list path with its last three characters replaced ("000": backup of an interrupted save of an
// older run, "001": a damaged list set aside by the reader).
std::string ListBackupPath(const std::string& listPath, const char* lastThree);

// Locks, where more than one is held: flush lock, then write lock, then the item locks that
// SectionBody takes. A saver that has not saved yet counts as due at once. The save error message is
// shown once in the saver's life (one saver per run).
class CListSaver {
  public:
    static constexpr int kSavedSlots = 100;  // slots 0..99 reach the file, slot 100 never
    static constexpr int kPadding = 230;     // blanks after each section, for growth in place
    static constexpr uint64_t kFlushEveryMs = 15000;
    static constexpr int kTryFlushLockMs = 25;

    // The source must outlive the saver; the destructor waits for a running flusher, which reads it.
    explicit CListSaver(IListSource& source);
    ~CListSaver();

    CListSaver(const CListSaver&) = delete;
    CListSaver& operator=(const CListSaver&) = delete;

    // Full rewrite of the list. True when the file now holds the list, or when another save of this
    // process is already running (it writes the list). False when the file could not be written or
    // the write lock could not be had; the list then stays dirty and the old file stays intact.
    bool SaveList();
    // Rewrites one slot's section where the last full save put it, when it still fits. False when
    // it does not fit, the file changed under us, or the write lock could not be had: a full save
    // must follow.
    bool SaveItemInPlace(int slot);
    // After a job changed its item. The caller checks that the item is in the list and dirty. Tries
    // the in-place patch, else starts the flusher when no save runs and the last save is over 15 s old.
    void RequestListSave(int slot);
    // The once-a-second record of a running download. Like RequestListSave, but when the patch does
    // not fit (the section outgrew its padding, or the list was never saved with it) a full save
    // starts at once, at most one a second, instead of waiting up to 15 s: the record is what a
    // killed run resumes from. True when the section was patched.
    bool RecordProgress(int slot);
    // Puts one item's section on disk before the caller goes on (what it does next must never be
    // seen with the old record): the in-place patch, else a full save now. False when neither
    // could be written.
    bool RecordNow(int slot);
    // From the window's timer: 0 when the list is dirty, no save runs and the last full save is at
    // most 15 s old (nothing started); 1 otherwise, having started the flusher when it was due.
    int SaveIfDue();
    // End of a run: waits for a running flusher, then saves under the flush lock. False when the list
    // could not be written or the flush lock could not be had (the list stays dirty).
    bool SaveNow();

    // Waits until no flusher thread of this saver runs.
    void WaitForFlusher();
    // The list was (re)loaded: every section position is unknown until the next full save.
    void ForgetSections();

    int64_t SectionOffset(int slot) const;
    int64_t ReservedLength(int slot) const;
    bool IsSaving() const { return m_saving.load(); }
    uint64_t LastSaveTick() const { return m_lastSaveTick.load(); }
    int FlushersStarted() const { return m_flushersStarted.load(); }  // for tests and diagnostics

  private:
    bool SaveListImpl(std::unique_lock<std::mutex>& saveLock);
    // Builds and writes the file; the caller holds the write lock. writeFailed: the file could not
    // be written (as opposed to the text not being built).
    bool WriteWholeList(bool& writeFailed);
    bool FullSaveDue() const;
    void StartFlusher(bool force = false);
    void FlusherMain();
    void ShowSaveError();

    IListSource& m_source;

    // Held for the whole of one full save, so only one runs in this process.
    std::mutex m_saveMutex;
    std::atomic<bool> m_saving{false};
    std::atomic<bool> m_everSaved{false};
    std::atomic<uint64_t> m_lastSaveTick{0};
    std::atomic<bool> m_errorShown{false};

    // Where each slot's section is in the file we wrote last, and which file that was: a list that
    // another process replaced since is never patched with our positions.
    mutable std::mutex m_tableMutex;
    std::array<int64_t, kSavedSlots> m_offsets;
    std::array<int64_t, kSavedSlots> m_reserved;
    uint64_t m_fileDev = 0;
    uint64_t m_fileIno = 0;
    bool m_fileKnown = false;

    std::mutex m_threadMutex;
    std::thread m_flusher;
    std::atomic<bool> m_flusherDone{true};
    std::atomic<int> m_flushersStarted{0};
    std::atomic<bool> m_forceNext{false};  // the next flusher saves even when the 15 s are not up
    static constexpr uint64_t kForcedEveryMs = 1000;
};

}  // namespace wf
