/*
 * Wraps the POSIX file calls for the rest of the program: handles for open files, questions about
 * paths, and whole-file reads and writes. The open functions translate portable flags through
 * OpenFlags and finish in Opened; the reading and writing helpers build on them. Failures come
 * back as false, -1, kNoFile or an empty result, mostly with errno left from the failing call.
 * WriteFileAtomic and RemoveStaleTempFiles are two ends of one scheme: the first writes a
 * temporary file with the process id in its name, the second clears out files whose process is
 * gone.
 */
#include "platform/fs.h"

#include <sys/statvfs.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/process.h"

namespace wf {

namespace {

// write may take only part of the data: if 4096 of 10000 bytes go out, p moves on by 4096 and the
// loop goes round with 5904 left. On false, part of the data may already be in the file.
bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// A rename lives in the folder's own data, so it survives a power loss for sure only once the
// folder is synced as well. Best effort: a folder that cannot be opened is skipped without a word.
void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
        ReportSync(folder);
    }
}

}  // namespace

// ---- open files ----

namespace {

int Fd(FileHandle file) {
    return static_cast<int>(file);
}

int OpenFlags(unsigned how) {
    const unsigned access = how & kOpenAccessMask;
    // Access is a choice of one, not a set of bits: whatever is neither plain read nor plain write
    // opens for both.
    int flags = access == kOpenRead ? O_RDONLY : access == kOpenWrite ? O_WRONLY : O_RDWR;
    if (how & kOpenCreate) flags |= O_CREAT;
    if (how & kOpenTruncate) flags |= O_TRUNC;
    if (how & kOpenExclusive) flags |= O_EXCL;
    if (how & kOpenNoFollow) flags |= O_NOFOLLOW;
    if (how & kOpenNoWait) flags |= O_NONBLOCK;
    if (how & kOpenFolder) flags |= O_DIRECTORY;
    // Close-on-exec is set in the open itself, so a program started from another thread at that
    // moment cannot inherit the descriptor.
    return flags | O_CLOEXEC;
}

// The open's own O_NONBLOCK goes again, so reads and writes wait as on any file.
FileHandle Opened(int fd, unsigned how) {
    if (fd >= 0 && (how & kOpenNoWait)) {
        int fl = ::fcntl(fd, F_GETFL);
        if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    return fd < 0 ? kNoFile : fd;
}

// What it says about links depends on the caller's stat: kLink can only come out of lstat, as stat
// and fstat describe a link's target.
void FillInfo(const struct stat& st, FileInfo& info) {
    info.kind = S_ISREG(st.st_mode)   ? FileInfo::kRegular
                : S_ISDIR(st.st_mode) ? FileInfo::kFolder
                : S_ISLNK(st.st_mode) ? FileInfo::kLink
                                      : FileInfo::kOther;
    info.size = static_cast<int64_t>(st.st_size);
    info.device = static_cast<uint64_t>(st.st_dev);
    info.inode = static_cast<uint64_t>(st.st_ino);
    info.links = static_cast<uint64_t>(st.st_nlink);
    info.ownedByUser = st.st_uid == ::geteuid();
    info.blockSize = static_cast<int64_t>(st.st_blksize);
    // Seconds and nanoseconds join in one number: 2 s and 5 ns give 2000000005.
    info.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

// mode matters only when the call creates the file, and the process umask still takes bits away
// from it.
FileHandle OpenFile(const std::string& path, unsigned how, unsigned mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), OpenFlags(how), mode);
    } while (fd < 0 && errno == EINTR);
    return Opened(fd, how);
}

// name is looked up from the open folder, so renaming or replacing the folder's path meanwhile
// does not redirect it. An absolute name ignores the folder.
FileHandle OpenFileIn(FileHandle folder, const std::string& name, unsigned how, unsigned mode) {
    int fd;
    do {
        fd = ::openat(Fd(folder), name.c_str(), OpenFlags(how), mode);
    } while (fd < 0 && errno == EINTR);
    return Opened(fd, how);
}

bool CloseFile(FileHandle file) {
    // On Linux the descriptor is released even when close reports EINTR; only real errors count.
    return ::close(Fd(file)) == 0 || errno == EINTR;
}

// Reads at offset without moving the file position, so several readers can share one handle. The
// result may be less than n; 0 means the end of the file, -1 an error.
int64_t ReadFileAt(FileHandle file, void* buffer, size_t n, int64_t offset) {
    ssize_t r;
    do {
        r = ::pread(Fd(file), buffer, n, static_cast<off_t>(offset));
    } while (r < 0 && errno == EINTR);
    return r;
}

// May write fewer than n bytes; unlike WriteAll it does not go on with the rest, so the caller
// must check the count.
int64_t WriteFileAt(FileHandle file, const void* data, size_t n, int64_t offset) {
    ssize_t r;
    do {
        r = ::pwrite(Fd(file), data, n, static_cast<off_t>(offset));
    } while (r < 0 && errno == EINTR);
    return r;
}

// Reads from the file position and moves it on, so the position is state shared by everyone who
// uses this handle.
int64_t ReadFileNext(FileHandle file, void* buffer, size_t n) {
    ssize_t r;
    do {
        r = ::read(Fd(file), buffer, n);
    } while (r < 0 && errno == EINTR);
    return r;
}

bool TruncateFile(FileHandle file, int64_t size) {
    int r;
    do {
        r = ::ftruncate(Fd(file), static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

bool SyncFile(FileHandle file) {
    return ::fsync(Fd(file)) == 0;
}

// Leaves out metadata that is not needed to read the data back, such as the modification time; a
// changed size is still written.
bool SyncFileData(FileHandle file) {
    return ::fdatasync(Fd(file)) == 0;
}

// A file without holes gives its size, because its end counts as a hole; an empty file gives -1.
// The seek moves the file position, which matters to ReadFileNext but not to the calls that take
// an offset.
int64_t FirstHoleOffset(FileHandle file) {
    const off_t hole = ::lseek(Fd(file), 0, SEEK_HOLE);
    return hole < 0 ? -1 : static_cast<int64_t>(hole);
}

bool FileInfoOf(FileHandle file, FileInfo& info) {
    struct stat st;
    if (::fstat(Fd(file), &st) != 0) return false;
    FillInfo(st, info);
    return true;
}

bool PathInfo(const std::string& path, FileInfo& info, bool followLinks) {
    struct stat st;
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return false;
    FillInfo(st, info);
    return true;
}

// Looks at the name itself, so a link to nothing exists here, while FileExists follows it and says
// no.
bool PathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool RenameFile(const std::string& from, const std::string& to, bool replace) {
    if (replace) return ::rename(from.c_str(), to.c_str()) == 0;
    // link() refuses an existing target, so a file that appears between a check and the rename is
    // never replaced.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    // A file system without hard links: rename, after looking once more that nothing is there.
    if (PathExists(to)) {
        // Set by hand so that the caller sees the same errno as when link refuses the target.
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool TruncatePath(const std::string& path, int64_t size) {
    return ::truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

bool MayAccess(const std::string& path, unsigned what) {
    int mode = 0;
    if (what & kMayEnter) mode |= X_OK;
    if (what & kMayWrite) mode |= W_OK;
    if (what & kMayRead) mode |= R_OK;
    // access judges by the real user id, not the effective one. With no bits asked for, it only
    // tests that the path exists.
    return ::access(path.c_str(), mode == 0 ? F_OK : mode) == 0;
}

// names is emptied first, so it holds nothing after a failure. The order is whatever the file
// system gives, unsorted.
bool ListFolder(const std::string& folder, std::vector<std::string>& names) {
    names.clear();
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return false;
    while (struct dirent* e = ::readdir(dir)) {
        std::string_view name(e->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return true;
}

std::string CurrentFolder() {
    char cwd[PATH_MAX];
    return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
}

std::string RealPath(const std::string& path) {
    std::string out;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        out = real;
        ::free(real);
    }
    return out;
}

// ---- whole files and folders ----

bool MakeFolders(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    std::string cur;
    size_t pos = 0;
    // For "/a/b" the cuts are "", "/a" and "/a/b": the empty one before the leading slash is
    // skipped, the others are created in turn. A doubled or trailing slash merely repeats a folder
    // that exists by then.
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        cur = path.substr(0, next);
        if (!cur.empty()) {
            // EEXIST is also what a plain file at that name gives; the next mkdir or the final
            // IsFolder then fails.
            if (::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return false;
        }
        pos = next + 1;
    }
    return IsFolder(path);
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat makes a link fail the folder test, even one that points to a private folder. The owner is
// checked before the mode, as only a folder of the user's own is worth tightening: 0755 has 055 in
// the masked bits and is changed to 0700.
bool IsPrivateFolder(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

FileHandle OpenNoFollow(const std::string& path, unsigned how, unsigned mode) {
    return OpenFile(path, how | kOpenNoFollow, mode);
}

namespace {

// Reads fd to its end and closes it.
bool ReadAndClose(int fd, std::string& out) {
    struct stat st;
    // The size is only a hint to save reallocations. Files under /proc report 0 yet have content,
    // so the loop reads until read returns 0.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            // close may overwrite errno, and the caller should see why the read failed.
            int err = errno;
            ::close(fd);
            errno = err;
            return false;
        }
        if (r == 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    ::close(fd);
    return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& out, bool noFollow) {
    out.clear();
    int fd = static_cast<int>(noFollow ? OpenNoFollow(path, kOpenRead) : OpenFile(path, kOpenRead));
    if (fd < 0) return false;
    return ReadAndClose(fd, out);
}

bool ReadRegularFile(const std::string& path, std::string& out) {
    out.clear();
    // Non-blocking for the open only: a FIFO at the name must not wait for a writer.
    int fd = static_cast<int>(OpenNoFollow(path, kOpenRead | kOpenNoWait));
    if (fd < 0) return false;
    struct stat st;
    // Asked of the open descriptor, not of the path, so the file checked is the one that is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return false;
    }
    return ReadAndClose(fd, out);
}

// Readers see either the old content or the new, never a half-written file. The order carries
// this: write, sync, close, then rename over the target. Renaming before the sync could leave an
// empty or short file under the final name after a power loss.
bool WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
    static std::atomic<unsigned> counter{0};
    char suffix[64];
    // The process id keeps processes apart and the counter keeps calls within one apart: process
    // 1234 uses .tmp-1234-0, then .tmp-1234-1. An exclusive open fails on a name already taken
    // instead of writing into it.
    std::snprintf(suffix, sizeof suffix, ".tmp-%d-%u", static_cast<int>(::getpid()), counter++);
    std::string tmp = path + suffix;
    int fd = static_cast<int>(OpenNoFollow(tmp, kOpenWrite | kOpenCreate | kOpenExclusive, mode));
    if (fd < 0) return false;
    const bool wait = SyncMayWait(path);
    bool ok = WriteAll(fd, data.data(), data.size());
    // When SyncMayWait says so, both this sync and the folder's below are left out; the
    // replacement is still atomic for readers, but not yet durable.
    if (ok && !wait) {
        ok = ::fsync(fd) == 0;
        ReportSync(path);
    }
    // close stands on the left so that it runs even after a failed write; its own error also
    // counts, as some file systems report a failed write only here.
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    if (!wait) SyncFolder(DirName(path));
    // By now the new file is in place, so a failed folder sync does not turn the result into
    // false.
    return true;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

int64_t FileSize(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool RemoveEmptyFolder(const std::string& path) {
    return ::rmdir(path.c_str()) == 0;
}

bool SetFileModifiedTime(const std::string& path, int64_t unixSeconds) {
    struct timespec times[2];
    // utimensat sets both times in one call: the access time becomes now, the modification time
    // the given second.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = static_cast<time_t>(unixSeconds);
    times[1].tv_nsec = 0;
    // Never through a link: the date belongs to the downloaded file itself.
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

int RemoveStaleTempFiles(const std::string& folder, std::string_view prefix) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    int removed = 0;
    while (struct dirent* e = ::readdir(dir)) {
        std::string_view name(e->d_name);
        // The name must go on after the prefix; one equal to it is left alone.
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const int pid = TempFilePid(name);
        if (pid <= 0 || pid == CurrentProcessId()) continue;
        // A live process (of anyone) may still be writing it; its pid may also have been reused,
        // and then the file waits for a later start.
        if (ProcessMayBeAlive(pid)) continue;
        std::string path = folder + "/" + std::string(name);
        struct stat st;
        // Only the user's own regular files go; lstat keeps a link with a matching name from
        // passing as the file it points to.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

std::string SelfExePath() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    // readlink adds no terminating zero, so the length has to come from n.
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace wf
