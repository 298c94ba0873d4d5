#include "engine/file64.h"

#include "engine/file_digest.h"

#include <cerrno>
#include <system_error>

#include "platform/disk_info.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/trusted_folder.h"
#include "res/strings.h"
#include "util/text.h"

namespace wf {

namespace {

std::string WhatText(const std::string& path, int err, CFileException::Cause cause) {
    std::string text = "file error";
    if (!path.empty()) text += " on " + path;
    if (cause == CFileException::kClosed) return text + ": the file was closed";
    if (cause == CFileException::kUntrustedFolder) return text + ": " + LoadString(IDS_FILE_FOLDER_NOT_TRUSTED);
    if (cause == CFileException::kNotOurFile) return text + ": " + LoadString(IDS_FILE_NOT_OURS);
    if (err != 0) text += ": " + std::error_code(err, std::generic_category()).message();
    return text;
}

// A file to be made in a folder that is missing: the folder was not made for a reason of its own
// (a read-only file system, no rights), which is what the user needs to hear rather than
// "No such file or directory".
int MissingFolderCause(const std::string& path) {
    for (std::string dir = DirName(path); !dir.empty(); dir = DirName(dir)) {
        FileInfo info;
        if (PathInfo(dir, info, true)) {
            if (info.kind != FileInfo::kFolder) return ENOTDIR;
            if (IsReadOnlyFileSystem(dir)) return EROFS;
            if (!MayAccess(dir, kMayWrite | kMayEnter)) return errno == EROFS ? EROFS : EACCES;
            return ENOENT;
        }
        if (IsRootPath(dir)) break;
    }
    return ENOENT;
}

// Opens the last part of name relative to its checked folder (OpenTrustedFolder), never following a
// link there. An existing file is opened as it is (the caller checks it on the descriptor and cuts
// it when asked); a missing one is made with O_EXCL, so a name planted meanwhile is never taken for
// ours. kNoFile with errno set.
FileHandle OpenInTrustedFolder(const std::string& name, unsigned how, bool& created) {
    created = false;
    int error = 0;
    FileHandle folder = OpenTrustedFolder(FolderPartOf(name), error);
    if (folder == kNoFile) {
        errno = error;
        return kNoFile;
    }
    const std::string part = LastPathPart(name);
    const unsigned plain = how & ~(kOpenCreate | kOpenTruncate | kOpenExclusive);
    FileHandle fd = kNoFile;
    for (int attempt = 0; attempt < 8; ++attempt) {
        fd = OpenFileIn(folder, part, plain);
        if (fd != kNoFile || errno != ENOENT || !(how & kOpenCreate)) break;
        fd = OpenFileIn(folder, part, plain | kOpenCreate | kOpenExclusive);
        if (fd != kNoFile) {
            created = true;
            break;
        }
        if (errno != EEXIST) break;  // made by someone else in between: look at it again
    }
    const int err = errno;
    CloseFile(folder);
    errno = err;
    return fd;
}

}  // namespace

CFileException::CFileException(Cause cause, int osError, std::string path)
    : std::runtime_error(WhatText(path, osError, cause)),
      m_cause(cause),
      m_osError(osError),
      m_path(std::move(path)) {}

CFileException::Cause CFileException::CauseFromErrno(int err) {
    switch (err) {
        case kErrFolderNotTrusted:
            return kUntrustedFolder;
        case kErrNotOurFile:
            return kNotOurFile;
        case ENOENT:
        case ENOTDIR:
            return kFileNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case ELOOP:
        case EISDIR:
        case ETXTBSY:
            return kAccessDenied;
        case EMFILE:
        case ENFILE:
            return kTooManyOpen;
        case EBADF:
        case EINVAL:  // also what Open reports for a name that is not a regular file
            return kInvalidFile;
        case EIO:
        case ENXIO:
        case ENODEV:
            return kHardIo;
        case ENOSPC:
        case EFBIG:
#ifdef EDQUOT  // a quota; not among Windows' error numbers
        case EDQUOT:
#endif
            return kDiskFull;
        default:
            return kGeneric;
    }
}

bool CFileException::RetryMayHelp() const {
    switch (m_cause) {
        case kFileNotFound:  // the folder may come back, the disk may be put in again
        case kTooManyOpen:
        case kHardIo:
        case kDiskFull:
        case kClosed:  // a new request opens the file again
            return true;
        case kAccessDenied:
        case kInvalidFile:
        case kBadSeek:
        case kUntrustedFolder:
        case kNotOurFile:
            return false;
        case kGeneric:
            break;
    }
    return m_osError == EINTR || m_osError == EAGAIN || m_osError == ENOMEM || m_osError == EBUSY;
}

std::string CFileException::Description() const {
    std::string text;
    if (m_cause == kClosed)
        text = "The file was closed.";
    else if (m_cause == kUntrustedFolder)
        text = LoadString(IDS_FILE_FOLDER_NOT_TRUSTED);
    else if (m_cause == kNotOurFile)
        text = LoadString(IDS_FILE_NOT_OURS);
    else if (m_osError != 0)
        text = std::error_code(m_osError, std::generic_category()).message();
    else
        text = "Unknown error.";
    if (text.size() > 255) text.resize(255);
    return text;
}

CFile64::~CFile64() {
    Abort();
}

bool CFile64::Open(const std::string& name, unsigned flags) {
    Abort();
    m_fileName = name;
    m_pos = 0;
    m_dev = 0;
    m_ino = 0;

    const unsigned access = flags & 3;
    unsigned how = access == kFileRead ? kOpenRead : access == kFileWrite ? kOpenWrite : kOpenReadWrite;
    if (flags & kFileCreate) {
        how |= kOpenCreate;
        if (!(flags & kFileNoTruncate) && access != kFileRead) how |= kOpenTruncate;
    }
    // Handles are always close-on-exec: no child process may hold a download open.
    const bool regularOnly = (flags & kFileNoFollow) != 0;
    // Not waiting for the open itself, so a FIFO planted at the name cannot hang us here.
    if (regularOnly) how |= kOpenNoFollow | kOpenNoWait;

    FileHandle fd;
    bool created = false;
    if (regularOnly)
        fd = OpenInTrustedFolder(name, how, created);
    else
        fd = OpenFile(name, how);
    if (fd == kNoFile) {
        m_openError = errno;
        if (m_openError == ENOENT && (how & kOpenCreate)) m_openError = MissingFolderCause(name);
        return false;
    }
    FileInfo info;
    if (!FileInfoOf(fd, info)) {
        m_openError = errno;
        CloseFile(fd);
        return false;
    }
    if (regularOnly) {
        if (info.kind != FileInfo::kRegular) {
            CloseFile(fd);
            m_openError = EINVAL;
            return false;
        }
        // A file we did not make just now is written only when it is ours and has no other name: a
        // hard link would put the download into the linked file, another user's file would stay
        // theirs to read and change.
        if (!created && access != kFileRead && !IsResumableFile(info)) {
            CloseFile(fd);
            m_openError = kErrNotOurFile;
            return false;
        }
        if (!created && (how & kOpenTruncate) && !TruncateFile(fd, 0)) {
            m_openError = errno;
            CloseFile(fd);
            return false;
        }
    }
    m_fd = fd;
    m_closeOnDelete = true;
    m_openError = 0;
    m_dev = info.device;
    m_ino = info.inode;
    return true;
}

void CFile64::Close() {
    if (m_fd == kNoFile) return;
    FileHandle fd = m_fd;
    m_fd = kNoFile;
    m_closeOnDelete = false;
    if (!CloseFile(fd)) Raise(errno);
}

void CFile64::Abort() {
    if (m_fd != kNoFile && m_closeOnDelete) CloseFile(m_fd);
    m_fd = kNoFile;
    m_closeOnDelete = false;
}

size_t CFile64::Read(void* buffer, size_t n) {
    if (m_fd == kNoFile) RaiseNotOpen();
    char* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < n) {
        const int64_t r = ReadFileAt(m_fd, p + done, n - done, m_pos + static_cast<int64_t>(done));
        if (r < 0) Raise(errno);
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    m_pos += static_cast<int64_t>(done);
    return done;
}

void CFile64::Write(const void* data, size_t n) {
    if (m_fd == kNoFile) RaiseNotOpen();
    WriteAt(data, n, m_pos);
    m_pos += static_cast<int64_t>(n);
}

void CFile64::WriteAt(const void* data, size_t n, int64_t offset) {
    if (m_fd == kNoFile) RaiseNotOpen();
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < n) {
        const int64_t r = WriteFileAt(m_fd, p + done, n - done, offset + static_cast<int64_t>(done));
        if (r < 0) {
            const int err = errno;
            NoteFileChanged(m_dev, m_ino, m_fileName, offset, static_cast<int64_t>(done));
            Raise(err);
        }
        // A write that takes nothing is a full disk; a short one is retried for the rest, and the
        // system then reports why it stopped.
        if (r == 0) {
            NoteFileChanged(m_dev, m_ino, m_fileName, offset, static_cast<int64_t>(done));
            throw CFileException(CFileException::kDiskFull, ENOSPC, m_fileName);
        }
        done += static_cast<size_t>(r);
    }
    NoteFileChanged(m_dev, m_ino, m_fileName, offset, static_cast<int64_t>(n));
}

int64_t CFile64::Seek(int64_t offset, SeekOrigin origin) {
    return SeekFile(offset, origin);
}

int64_t CFile64::SeekFile(int64_t offset, SeekOrigin origin) {
    if (m_fd == kNoFile) RaiseNotOpen();
    int64_t base = 0;
    if (origin == kCurrent) {
        base = m_pos;
    } else if (origin == kEnd) {
        FileInfo info;
        if (!FileInfoOf(m_fd, info)) Raise(errno);
        base = info.size;
    }
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target) || target < 0)
        throw CFileException(CFileException::kBadSeek, EINVAL, m_fileName);
    m_pos = target;
    return m_pos;
}

int64_t CFile64::GetPosition() const {
    if (m_fd == kNoFile) RaiseNotOpen();
    return m_pos;
}

void CFile64::SetLength(int64_t length) {
    if (m_fd == kNoFile) RaiseNotOpen();
    if (length < 0) throw CFileException(CFileException::kBadSeek, EINVAL, m_fileName);
    if (!TruncateFile(m_fd, length)) Raise(errno);
    NoteFileChanged(m_dev, m_ino, m_fileName, length, -1);
    m_pos = length;
}

int64_t CFile64::GetLength() {
    if (m_fd == kNoFile) return 0;
    FileInfo info;
    if (!FileInfoOf(m_fd, info)) return 0;
    return info.size;
}

void CFile64::Flush() {
    if (m_fd == kNoFile) RaiseNotOpen();
    if (!SyncFile(m_fd) && errno != EINVAL) Raise(errno);
}

void CFile64::Raise(int err) const {
    throw CFileException(CFileException::CauseFromErrno(err), err, m_fileName);
}

void CFile64::RaiseNotOpen() const {
    // The reason the open was refused is the useful one to report.
    if (m_openError != 0) Raise(m_openError);
    throw CFileException(CFileException::kInvalidFile, EBADF, m_fileName);
}

std::string FileOpenErrorText(const std::string& path, const CFileException& error) {
    return FillArgs(LoadString(IDS_FILE_OPEN_ERROR), {path}) + "\n\n" + error.Description();
}

}  // namespace wf
