#include "list/list_saver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>

#include "app/app_name.h"
#include "app/ini_store.h"
#include "list/list_locks.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/message_box.h"
#include "platform/safe_lock.h"
#include "res/strings.h"
#include "util/text.h"

namespace wf {

namespace {

constexpr size_t kHeaderLen = 8;  // "[%04i]\r\n"

std::string HeaderLine(int slot) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "[%04i]\r\n", slot);
    return buf;
}

bool SameNoCase(const char* a, const std::string& b) {
    for (size_t i = 0; i < b.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The leftovers of a save that was killed before its rename: "<list>.tmp-<pid>-<n>". Only files of
// processes that no longer exist are removed; the caller holds the write lock, so no live saver of
// ours is writing one.
void RemoveStaleListTemps(const std::string& listPath) {
    const std::string folder = DirName(listPath);
    const std::string prefix = (folder.empty() ? listPath : listPath.substr(folder.size() + 1)) + ".tmp-";
    RemoveStaleTempFiles(folder.empty() ? "." : folder, prefix);
}

// An "000" file tells the reader that a save was interrupted and makes it the list. Ours never make
// one, so one found after a good save is stale and would replace the newer list at the next start.
void RemoveStaleBackup(const std::string& backup) {
    if (!FileExists(backup)) return;
    if (RemoveFile(backup) || !FileExists(backup)) return;
    // Could not delete it: an empty "000" is ignored by the reader.
    if (!TruncatePath(backup, 0)) {
        // Nothing more to try; the reader will set it aside as it would any interrupted save.
    }
}

// The working copy of an XML block holds the block's settings and never a list section.
bool HoldsXmlBlock(const std::string& path) {
    const FileHandle fd = OpenNoFollow(path, kOpenRead);
    if (fd == kNoFile) return false;
    char head[8];
    const int64_t n = ReadFileAt(fd, head, sizeof head, 0);
    CloseFile(fd);
    return n > 0 && IniStore::IsXmlText(std::string_view(head, static_cast<size_t>(n)));
}

}  // namespace

std::string ListBackupPath(const std::string& listPath, const char* lastThree) {
    if (listPath.size() < 3) return listPath + lastThree;
    return listPath.substr(0, listPath.size() - 3) + lastThree;
}

CListSaver::CListSaver(IListSource& source) : m_source(source) {
    m_offsets.fill(-1);
    m_reserved.fill(-1);
}

CListSaver::~CListSaver() {
    WaitForFlusher();
}

void CListSaver::ForgetSections() {
    std::lock_guard<std::mutex> g(m_tableMutex);
    m_offsets.fill(-1);
    m_reserved.fill(-1);
    m_fileKnown = false;
}

int64_t CListSaver::SectionOffset(int slot) const {
    if (slot < 0 || slot >= kSavedSlots) return -1;
    std::lock_guard<std::mutex> g(m_tableMutex);
    return m_offsets[static_cast<size_t>(slot)];
}

int64_t CListSaver::ReservedLength(int slot) const {
    if (slot < 0 || slot >= kSavedSlots) return -1;
    std::lock_guard<std::mutex> g(m_tableMutex);
    return m_reserved[static_cast<size_t>(slot)];
}

std::string ListEndText(int sections) {
    return std::string(kListEndSection) + "\r\n" + kListEndCountKey + "=" + std::to_string(sections) + "\r\n";
}

bool CListSaver::SaveList() {
    std::unique_lock<std::mutex> saveLock(m_saveMutex, std::try_to_lock);
    if (!saveLock.owns_lock()) return true;  // the running save writes the list
    return SaveListImpl(saveLock);
}

// The list used to be renamed to "000" before the new one was written in its place, so that a crash
// left the old list behind. The new list is now written to a temporary file, synced and renamed over
// the old one, which is atomic: the old list stays whole until the new one is complete on disk. That
// makes the "000" step, and with it the BackupWayfetch000 setting, unnecessary; no "000" file is made
// whatever the setting says, because the reader takes one as the sign of an interrupted save.
bool CListSaver::SaveListImpl(std::unique_lock<std::mutex>& saveLock) {
    m_saving = true;
    m_everSaved = true;
    m_lastSaveTick = Clock().TickMs();
    // Whatever happens below, the save ends: the flags are cleared and the mutex released.
    struct EndOfSave {
        CListSaver& saver;
        std::unique_lock<std::mutex>& lock;
        ~EndOfSave() {
            saver.m_lastSaveTick = Clock().TickMs();
            saver.m_saving = false;
            if (lock.owns_lock()) lock.unlock();
        }
    };
    bool ok = false;
    bool writeFailed = false;
    {
        EndOfSave end{*this, saveLock};
        CSafeSingleLock writeLock(kWriteLockName, LockScope::AllProcesses);
        // Without the write lock another saver may be writing: nothing is written, the list stays dirty.
        if (!writeLock.Locked()) return false;
        ok = WriteWholeList(writeFailed);
    }
    // Shown after the locks are released: the box may wait for the user for minutes.
    if (writeFailed && !m_errorShown.exchange(true)) ShowSaveError();
    return ok;
}

bool CListSaver::WriteWholeList(bool& writeFailed) {
    const std::string& path = m_source.ListPath();
    m_source.SetListDirty(false);
    std::array<int64_t, kSavedSlots> offsets;
    std::array<int64_t, kSavedSlots> reserved;
    offsets.fill(-1);
    reserved.fill(-1);
    std::array<bool, kSavedSlots> written{};
    const std::string padding = std::string(kPadding, ' ') + "\r\n";
    std::string text;
    try {
        int count = std::min(m_source.SlotCountToSave(), kSavedSlots);
        for (int slot = 0; slot < count; ++slot) {
            std::string body = m_source.SectionBody(slot);
            if (body.empty()) continue;
            auto i = static_cast<size_t>(slot);
            offsets[i] = static_cast<int64_t>(text.size());
            reserved[i] = static_cast<int64_t>(body.size()) + kPadding;
            written[i] = true;
            text += HeaderLine(slot);
            text += body;
            text += padding;
        }
        text += ListEndText(static_cast<int>(std::count(written.begin(), written.end(), true)));
    } catch (...) {
        m_source.SetListDirty(true);
        return false;
    }
    // A list without files has nothing to put in place of an XML block's settings.
    if (std::count(written.begin(), written.end(), true) == 0 && HoldsXmlBlock(path)) {
        std::lock_guard<std::mutex> g(m_tableMutex);
        m_offsets = offsets;
        m_reserved = reserved;
        m_fileKnown = false;
        return true;
    }
    if (!WriteFileAtomic(path, text, 0600)) {
        // The old file is untouched, and so are the positions that describe it.
        writeFailed = true;
        m_source.SetListDirty(true);
        return false;
    }
    FileInfo st;
    bool identified = PathInfo(path, st, true);
    {
        std::lock_guard<std::mutex> g(m_tableMutex);
        m_offsets = offsets;
        m_reserved = reserved;
        // Without the file's identity the positions cannot be trusted for patching.
        m_fileKnown = identified;
        if (identified) {
            m_fileDev = st.device;
            m_fileIno = st.inode;
        }
    }
    RemoveStaleBackup(ListBackupPath(path, "000"));
    RemoveStaleListTemps(path);
    for (int slot = 0; slot < kSavedSlots; ++slot)
        if (written[static_cast<size_t>(slot)]) m_source.MarkSlotWritten(slot);
    return true;
}

void CListSaver::ShowSaveError() {
    MessageBoxRequest request;
    request.text = FillArgs(AppText(IDS_LIST_SAVE_ERROR), {m_source.ListPath()});
    request.flags = MB_OK;
    request.timeoutSeconds = 180;
    ShowMessageBox(request);
}

bool CListSaver::SaveItemInPlace(int slot) {
    if (slot < 0 || slot >= kSavedSlots) return false;
    if (SectionOffset(slot) < 0) return false;

    CSafeSingleLock writeLock(kWriteLockName, LockScope::AllProcesses);
    if (!writeLock.Locked()) return false;

    int64_t offset, reserved;
    uint64_t dev;
    uint64_t ino;
    {
        std::lock_guard<std::mutex> g(m_tableMutex);
        offset = m_offsets[static_cast<size_t>(slot)];
        reserved = m_reserved[static_cast<size_t>(slot)];
        if (offset < 0 || reserved < 0 || !m_fileKnown) return false;
        dev = m_fileDev;
        ino = m_fileIno;
    }
    // Built under the write lock, so a full save cannot overtake it with newer text.
    std::string body = m_source.SectionBody(slot);
    if (static_cast<int64_t>(body.size()) >= reserved) return false;

    const FileHandle fd = OpenNoFollow(m_source.ListPath(), kOpenReadWrite);
    if (fd == kNoFile) return false;
    const std::string header = HeaderLine(slot);
    const int64_t at = offset;
    const int64_t end = at + static_cast<int64_t>(kHeaderLen) + reserved;
    FileInfo st;
    char head[kHeaderLen];
    char tail[2];
    // The file must be the one we wrote, with our header at the offset and the padding line's end
    // where we left it; anything else means our positions are stale.
    bool matches = FileInfoOf(fd, st) && st.device == dev && st.inode == ino && st.size >= end + 2 &&
                   ReadExactAt(fd, head, sizeof head, at) && SameNoCase(head, header) &&
                   ReadExactAt(fd, tail, sizeof tail, end) && tail[0] == '\r' && tail[1] == '\n';
    if (!matches) {
        CloseFile(fd);
        return false;
    }
    std::string patch = header + body;
    patch.append(static_cast<size_t>(reserved) - body.size(), ' ');
    bool ok = WriteExactAt(fd, patch.data(), patch.size(), at) &&
              (SyncMayWait(m_source.ListPath()) || SyncFileData(fd));
    ok = CloseFile(fd) && ok;
    if (!ok) {
        // The section may be half written: only a full save can put it right.
        {
            std::lock_guard<std::mutex> g(m_tableMutex);
            m_offsets[static_cast<size_t>(slot)] = -1;
            m_reserved[static_cast<size_t>(slot)] = -1;
        }
        m_source.SetListDirty(true);
        return false;
    }
    m_source.MarkSlotWritten(slot);
    return true;
}

bool CListSaver::FullSaveDue() const {
    if (!m_everSaved) return true;
    uint64_t now = Clock().TickMs();
    uint64_t last = m_lastSaveTick.load();
    return now > last && now - last > kFlushEveryMs;
}

void CListSaver::RequestListSave(int slot) {
    if (slot < 0 || slot >= kSavedSlots) return;
    if (SaveItemInPlace(slot)) return;
    {
        CSafeSingleLock flushLock(kFlushLockName, kTryFlushLockMs);
        if (!flushLock.Locked()) return;  // a save runs; the next request tries again
    }
    if (FullSaveDue()) StartFlusher();
}

bool CListSaver::RecordProgress(int slot) {
    if (slot < 0 || slot >= kSavedSlots) return false;
    // Bytes are on disk: from here on the run has something to lose.
    SyncDeferred();
    if (SaveItemInPlace(slot)) return true;
    {
        CSafeSingleLock flushLock(kFlushLockName, kTryFlushLockMs);
        if (!flushLock.Locked()) return false;  // a save runs and writes the item
    }
    const uint64_t now = Clock().TickMs();
    const uint64_t last = m_lastSaveTick.load();
    if (FullSaveDue() || now < last || now - last >= kForcedEveryMs) StartFlusher(true);
    return false;
}

bool CListSaver::RecordNow(int slot) {
    if (slot < 0 || slot >= kSavedSlots) return false;
    // An answer worth keeping (a size, a validator, a new address).
    SyncDeferred();
    return SaveItemInPlace(slot) || SaveNow();
}

int CListSaver::SaveIfDue() {
    if (!m_source.IsListDirty()) return 1;
    {
        CSafeSingleLock flushLock(kFlushLockName, kTryFlushLockMs);
        if (!flushLock.Locked()) return 1;
    }
    if (!FullSaveDue()) return 0;
    StartFlusher();
    return 1;
}

bool CListSaver::SaveNow() {
    WaitForFlusher();
    // What is saved now must be there after a power cut, and so must what it builds on.
    SyncDeferred();
    CSafeSingleLock flushLock(kFlushLockName, LockScope::AllProcesses);
    if (!flushLock.Locked()) return false;  // another process saves; the list stays dirty
    // Waits for a save that another thread of ours started directly, then saves what is current.
    std::unique_lock<std::mutex> saveLock(m_saveMutex);
    return SaveListImpl(saveLock);
}

void CListSaver::StartFlusher(bool force) {
    std::lock_guard<std::mutex> g(m_threadMutex);
    if (m_flusher.joinable()) {
        if (!m_flusherDone) return;  // at most one flusher at a time
        m_flusher.join();
    }
    m_flusherDone = false;
    m_forceNext = force;
    try {
        m_flusher = std::thread(&CListSaver::FlusherMain, this);
        ++m_flushersStarted;
    } catch (const std::system_error&) {
        m_flusherDone = true;  // no thread to be had now; the list stays dirty for the next try
    }
}

void CListSaver::FlusherMain() {
    try {
        if (m_forceNext.exchange(false) || FullSaveDue()) {
            CSafeSingleLock flushLock(kFlushLockName, kTryFlushLockMs);
            if (flushLock.Locked()) SaveList();
        }
    } catch (...) {
        // A thread must not end by an exception; the list stays dirty and is saved later.
        m_source.SetListDirty(true);
    }
    m_flusherDone = true;
}

void CListSaver::WaitForFlusher() {
    std::lock_guard<std::mutex> g(m_threadMutex);
    if (m_flusher.joinable()) m_flusher.join();
    m_flusherDone = true;
}

}  // namespace wf
