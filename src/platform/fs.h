// Small file-system helpers with the safety rules the program keeps everywhere: files it owns are
// private (0600, folders 0700), are opened without following symbolic links, and are replaced by
// writing a temporary file, syncing it and renaming it into place.
//
// Errors are errno values (set in errno, or returned), on every system: the program's file errors
// and their texts are told by them. Every call that the system may cut short by a signal is tried
// again by itself. Handles are opened close-on-exec, so no program we start inherits one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"

namespace wf {

// ---- open files ----

// An open file or folder: a descriptor on Linux. Opaque outside the platform layer.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

enum FileOpenHow : unsigned {
    kOpenRead = 0,
    kOpenWrite = 1,
    kOpenReadWrite = 2,
    kOpenAccessMask = 3,
    kOpenCreate = 0x10,     // make the file when it is missing
    kOpenTruncate = 0x20,   // cut an existing file to nothing
    kOpenExclusive = 0x40,  // with kOpenCreate: fail (EEXIST) when the name exists
    kOpenNoFollow = 0x80,   // a symbolic link at the name is refused (ELOOP)
    kOpenNoWait = 0x100,    // the open itself never waits (a FIFO at the name); reads and writes do
    kOpenFolder = 0x200,    // a folder, for SyncFile
};

// Opens path; kNoFile with errno set. New files get mode less the umask.
FileHandle OpenFile(const std::string& path, unsigned how, unsigned mode = 0666);
// Opens name (one part, no "/") inside folder, a handle of OpenTrustedFolder.
FileHandle OpenFileIn(FileHandle folder, const std::string& name, unsigned how, unsigned mode = 0666);
// False (errno set) when the system reports an error; the handle is gone either way.
bool CloseFile(FileHandle file);

// One read or write at offset: bytes moved (fewer than n only at the end of the file, or when
// the disk takes less), 0 at the end, -1 with errno set.
int64_t ReadFileAt(FileHandle file, void* buffer, size_t n, int64_t offset);
int64_t WriteFileAt(FileHandle file, const void* data, size_t n, int64_t offset);
// All n bytes at offset, or false (errno set; ENOSPC... or 0 when the file ended or took nothing).
bool ReadExactAt(FileHandle file, void* buffer, size_t n, int64_t offset);
bool WriteExactAt(FileHandle file, const void* data, size_t n, int64_t offset);
// Reads from the file's own position on: bytes read, 0 at the end, -1 with errno set.
int64_t ReadFileNext(FileHandle file, void* buffer, size_t n);

bool TruncateFile(FileHandle file, int64_t size);
// The file's data and its size put on the disk (SyncFileData may leave other details behind).
bool SyncFile(FileHandle file);
bool SyncFileData(FileHandle file);
// Where the file's first hole starts (the end when it has none); -1 when the system cannot tell.
int64_t FirstHoleOffset(FileHandle file);

// What the system tells of a file.
struct FileInfo {
    enum Kind { kRegular, kFolder, kLink, kOther };
    Kind kind = kOther;
    int64_t size = 0;
    // Together, one file whatever its names.
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t links = 0;        // names the file has
    bool ownedByUser = false;  // by the user the program runs as
    int64_t blockSize = 0;     // the file system's preferred unit of writes
    int64_t modifiedNs = 0;    // last change of the data, nanoseconds since 1970 (UTC)
};
bool FileInfoOf(FileHandle file, FileInfo& info);
// Of the name itself (a link is a kLink) unless followLinks. False with errno set.
bool PathInfo(const std::string& path, FileInfo& info, bool followLinks = false);
// A name exists, whatever it is (a link is not followed).
bool PathExists(const std::string& path);

// A regular file owned by the running user with no other name: one we may resume and write.
bool IsResumableFile(const FileInfo& info);

// Renames from to to; replaces an existing to (atomically) when replace, else fails with EEXIST
// and leaves what is there untouched, even when it appears meanwhile.
bool RenameFile(const std::string& from, const std::string& to, bool replace = true);
// Cuts the file at path to size without opening it for the caller.
bool TruncatePath(const std::string& path, int64_t size);

// What the user may do with a name: kMayRead, kMayWrite, kMayEnter (a folder's files). False with
// errno set when not all of it.
enum FileAccess : unsigned { kMayEnter = 1, kMayWrite = 2, kMayRead = 4 };
bool MayAccess(const std::string& path, unsigned what);

// The names in folder, without "." and "..". False with errno set when it cannot be read.
bool ListFolder(const std::string& folder, std::vector<std::string>& names);

// The current folder ("" when unknown), and path with every link and "." or ".." resolved ("" when
// it cannot be, as for a path that does not exist).
std::string CurrentFolder();
std::string RealPath(const std::string& path);
// IsFullPath and the other rules of path texts are in paths.h.

// ---- whole files and folders ----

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
// Asked before a file's syncs: true when they may wait (the file is then noted for SyncDeferred),
// false when the caller syncs now. WriteFileAtomic asks it; so does a caller that patches a file
// in place.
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
// Tests: called with each path synced (files and folders). The system's WriteFileAtomic reports
// its own syncs through ReportSync.
void SetSyncObserver(void (*observer)(const std::string& path));
void ReportSync(const std::string& path);

// OpenFile with kOpenNoFollow added (mode 0600 for a new file).
FileHandle OpenNoFollow(const std::string& path, unsigned how, unsigned mode = 0600);

bool FileExists(const std::string& path);
// An existing folder (a link to one counts).
bool IsFolder(const std::string& path);
// Size in bytes, or -1 when the file does not exist.
int64_t FileSize(const std::string& path);
// Sets a file's modification time (seconds since 1970, UTC); the access time becomes now.
bool SetFileModifiedTime(const std::string& path, int64_t unixSeconds);
// Deletes a file; errors are ignored by callers that only tidy up.
bool RemoveFile(const std::string& path);
// Deletes a folder that holds nothing.
bool RemoveEmptyFolder(const std::string& path);
bool CopyFileAtomic(const std::string& from, const std::string& to, unsigned mode = 0600);

// Removes what WriteFileAtomic left behind in folder when a process stopped before its rename: the
// files named prefix + anything + ".tmp-<pid>-<n>" whose process is gone. Returns how many.
int RemoveStaleTempFiles(const std::string& folder, std::string_view prefix);
// The pid of a WriteFileAtomic temporary name, or 0 when name is not one.
int TempFilePid(std::string_view name);

// Full path of the running program.
std::string SelfExePath();

// The folder part of a local path (before its last separator; a root stays whole: "/", "C:\"),
// "" when there is none.
std::string DirName(const std::string& path);

}  // namespace wf
