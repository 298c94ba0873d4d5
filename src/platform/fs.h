// Small file-system helpers with the safety rules the program keeps everywhere: files it owns are
// private (0600, folders 0700), are opened without following symbolic links, and are replaced by
// writing a temporary file, syncing it and renaming it into place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wf {

// Creates every missing folder along path with the given mode (0700 for the program's own state;
// 0777 & ~umask for folders the user saves into). True when path is a folder afterwards.
bool MakeFolders(const std::string& path, unsigned mode = 0700);
// True when path is a real folder (not a link) owned by this user that only this user can enter;
// a folder of ours with wider rights is narrowed to 0700 first.
bool IsPrivateFolder(const std::string& path);

// Whole-file helpers. ReadWholeFile follows links unless noFollow is set.
bool ReadWholeFile(const std::string& path, std::string& out, bool noFollow = false);
// Reads a regular file only, never following a link: anything else (a FIFO, a device, a folder)
// is refused without waiting on it. False with errno set.
bool ReadRegularFile(const std::string& path, std::string& out);
// Writes data to path through "path.tmp-<unique>", fsync, rename, fsync of the folder. The old file
// stays intact when anything fails.
bool WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0600);

// A fresh run has nothing to lose before its first bytes and answers: what it writes until then
// (its list, the block's copy, the launchers, a new profile) is written again by the next start if
// a power cut takes it. DeferSyncs starts that time. While it lasts, a file that did not exist, or
// that was first written in it, is replaced without its syncs and noted; a file that held something
// before is synced as ever. SyncDeferred puts every noted file that still exists and its folder on
// disk, each once, and ends the time (safe to call any number of times, from any thread; it also
// syncs what a CHeldSyncs held back).
void DeferSyncs();
void SyncDeferred();
bool SyncsDeferred();
// For a file patched in place: true when its sync may wait (it was first written in the deferred
// time), else the caller syncs it now.
bool SyncMayWait(const std::string& path);
// While one is alive, what this thread writes through WriteFileAtomic or patches in place waits
// for the next SyncDeferred, whatever the file held: for records whose loss a power cut may cost
// (a finished file's statistics, its record after the rename, which the start can rebuild).
class CHeldSyncs {
  public:
    CHeldSyncs();
    ~CHeldSyncs();
    CHeldSyncs(const CHeldSyncs&) = delete;
    CHeldSyncs& operator=(const CHeldSyncs&) = delete;
};
// Tests: called with each path synced (files and folders), instead of nothing.
void SetSyncObserver(void (*observer)(const std::string& path));

// Opens with O_NOFOLLOW | O_CLOEXEC added; -1 on failure (errno set).
int OpenNoFollow(const std::string& path, int flags, unsigned mode = 0600);

bool FileExists(const std::string& path);
// An existing folder (a link to one counts).
bool IsFolder(const std::string& path);
// Size in bytes, or -1 when the file does not exist.
int64_t FileSize(const std::string& path);
// Sets a file's modification time (seconds since 1970, UTC); the access time becomes now.
bool SetFileModifiedTime(const std::string& path, int64_t unixSeconds);
// Deletes a file; errors are ignored by callers that only tidy up.
bool RemoveFile(const std::string& path);
bool CopyFileAtomic(const std::string& from, const std::string& to, unsigned mode = 0600);

// Removes what WriteFileAtomic left behind in folder when a process stopped before its rename: the
// files named prefix + anything + ".tmp-<pid>-<n>" whose process is gone. Returns how many.
int RemoveStaleTempFiles(const std::string& folder, std::string_view prefix);
// The pid of a WriteFileAtomic temporary name, or 0 when name is not one.
int TempFilePid(std::string_view name);

// Full path of the running program.
std::string SelfExePath();

// The folder part of a local path (before the last "/"), "" when there is none.
std::string DirName(const std::string& path);

}  // namespace wf
