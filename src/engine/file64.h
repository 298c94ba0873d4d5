// A thin 64-bit file over the system's file handle (platform/fs.h). Failures are raised as CFileException
// (cause, errno, path, whether trying again may help); callers catch them at the edge of the handler that
// wrote.
//
// Open flags keep the classic numbering the rest of the program uses (0x3042 for the partial file),
// with two bits of our own above them. Share modes mean nothing on Linux and are ignored; every
// descriptor is opened close-on-exec, so a program we start (xdg-open) never inherits a download.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/fs.h"

namespace wf {

enum FileOpenFlags : unsigned {
    kFileRead = 0x0000,
    kFileWrite = 0x0001,
    kFileReadWrite = 0x0002,
    kFileShareExclusive = 0x0010,  // share bits: accepted, ignored
    kFileShareDenyWrite = 0x0020,
    kFileShareDenyRead = 0x0030,
    kFileShareDenyNone = 0x0040,
    kFileNoInherit = 0x0080,   // always in effect (O_CLOEXEC)
    kFileCreate = 0x1000,      // without kFileNoTruncate: create or truncate
    kFileNoTruncate = 0x2000,  // with kFileCreate: create or open as it is
    // Ours: refuse a symbolic link at the name (O_NOFOLLOW) and anything that is not a regular file
    // (a FIFO or device planted at the name would block or divert the writes). The folder must be the
    // user's own (platform/trusted_folder) and the file is opened relative to it; a new file is made
    // with O_EXCL, and an existing one is written only when it is ours with one name (IsResumableFile).
    kFileNoFollow = 0x10000,
};

// The error Open gives (LastOpenError) for a file that is not ours to write; outside errno's range.
inline constexpr int kErrNotOurFile = 0x10002;

// The partial file of a download: create or open without truncating, read and write. A link planted
// at its name never redirects our writes.
inline constexpr unsigned kPartialFileFlags = 0x3042 | kFileNoFollow;
// The partial file of a fresh download (start offset 0): the same, but an older, longer file is cut
// to nothing, so no tail of it survives after the new, shorter data.
inline constexpr unsigned kFreshPartialFileFlags = 0x1042 | kFileNoFollow;

class CFileException : public std::runtime_error {
  public:
    enum Cause {
        kGeneric,
        kFileNotFound,  // the file or a folder of its path is missing
        kAccessDenied,  // permissions, read-only volume, a refused link
        kTooManyOpen,
        kInvalidFile,  // no open descriptor, or not a regular file
        kBadSeek,
        kHardIo,
        kDiskFull,  // no space, quota, or the file-size limit
        kClosed,    // written after the cache was closed
        kUntrustedFolder,  // the folder is reached through a link or a folder another user can change
        kNotOurFile,       // the file at the name is another user's, or has a second name (hard link)
    };

    CFileException(Cause cause, int osError, std::string path);

    Cause GetCause() const { return m_cause; }
    int OsError() const { return m_osError; }
    const std::string& Path() const { return m_path; }
    // True when the same step may succeed later without the program changing anything (space freed,
    // a removable disk put back, a folder restored).
    bool RetryMayHelp() const;
    // The system's description of the error, at most 255 characters.
    std::string Description() const;

    static Cause CauseFromErrno(int err);

  private:
    Cause m_cause;
    int m_osError;
    std::string m_path;
};

class CFile64 {
  public:
    enum SeekOrigin { kBegin, kCurrent, kEnd };

    CFile64() = default;
    // Closes an open descriptor; never throws.
    virtual ~CFile64();
    CFile64(const CFile64&) = delete;
    CFile64& operator=(const CFile64&) = delete;

    // False when the system refuses (LastOpenError() tells why); raises nothing. New files get
    // 0666 less the umask, like any file the user saves.
    bool Open(const std::string& name, unsigned flags);
    // A failing close raises a file error; the descriptor is gone either way.
    virtual void Close();
    // Closes without reporting anything.
    void Abort();

    // Reads up to n bytes at the position; fewer only at the end of the file.
    virtual size_t Read(void* buffer, size_t n);
    // Writes all n bytes at the position; a short write raises kDiskFull.
    virtual void Write(const void* data, size_t n);
    // The new position from the start of the file.
    virtual int64_t Seek(int64_t offset, SeekOrigin origin);
    virtual int64_t GetPosition() const;
    // Sets the size and moves the position to the new end.
    virtual void SetLength(int64_t length);
    // The file's size; 0 when the system cannot tell.
    virtual int64_t GetLength();
    // Asks the system to put the file's data on the disk.
    virtual void Flush();

    bool IsOpen() const { return m_fd != kNoFile; }
    FileHandle Handle() const { return m_fd; }
    const std::string& FileName() const { return m_fileName; }
    // errno of the last refused Open (0 after a successful one).
    int LastOpenError() const { return m_openError; }
    // Device and inode of the open file (0 when not open), to tell two names of one file apart.
    uint64_t Device() const { return m_dev; }
    uint64_t Inode() const { return m_ino; }

  protected:
    // Moves the position without touching any buffer of a derived class.
    int64_t SeekFile(int64_t offset, SeekOrigin origin);
    void WriteAt(const void* data, size_t n, int64_t offset);
    [[noreturn]] void Raise(int err) const;
    [[noreturn]] void RaiseNotOpen() const;

    FileHandle m_fd = kNoFile;
    bool m_closeOnDelete = false;
    std::string m_fileName;
    int64_t m_pos = 0;  // our own file position: reads and writes go through pread/pwrite
    int m_openError = 0;
    uint64_t m_dev = 0;
    uint64_t m_ino = 0;
};

// Text 107 formatted with the path and followed by the system's description of the error, for the
// message that offers to retry opening the partial file.
std::string FileOpenErrorText(const std::string& path, const CFileException& error);

}  // namespace wf
