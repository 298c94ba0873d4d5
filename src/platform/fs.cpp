#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>
#include <vector>

namespace wf {

namespace {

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

std::atomic<void (*)(const std::string&)> g_syncObserver{nullptr};

void Observe(const std::string& path) {
    if (auto* observer = g_syncObserver.load()) observer(path);
}

void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
        Observe(folder);
    }
}

struct DeferredSyncs {
    std::mutex mutex;
    bool on = false;
    std::vector<std::string> paths;  // written in the deferred time, in order

    bool Noted(const std::string& path) const {
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    }
};

DeferredSyncs& Deferred() {
    static DeferredSyncs d;
    return d;
}

thread_local int t_held = 0;

void NoteLocked(DeferredSyncs& d, const std::string& path) {
    if (!d.Noted(path)) d.paths.push_back(path);
}

// True when path's sync waits: it is held on this thread, or the deferred time lasts and the file
// holds nothing that was there before it (noted then, if new).
bool DeferSyncOf(const std::string& path) {
    DeferredSyncs& d = Deferred();
    std::lock_guard<std::mutex> g(d.mutex);
    if (t_held > 0) {
        NoteLocked(d, path);
        return true;
    }
    if (!d.on) return false;
    if (d.Noted(path)) return true;
    if (FileExists(path)) return false;
    d.paths.push_back(path);
    return true;
}


}  // namespace

std::string DirName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool MakeFolders(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    std::string cur;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        cur = path.substr(0, next);
        if (!cur.empty()) {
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

bool IsPrivateFolder(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

int OpenNoFollow(const std::string& path, int flags, unsigned mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

namespace {

// Reads fd to its end and closes it.
bool ReadAndClose(int fd, std::string& out) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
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
    int fd = noFollow ? OpenNoFollow(path, O_RDONLY) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    return ReadAndClose(fd, out);
}

bool ReadRegularFile(const std::string& path, std::string& out) {
    out.clear();
    // Non-blocking for the open only: a FIFO at the name must not wait for a writer.
    int fd = OpenNoFollow(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return false;
    }
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return ReadAndClose(fd, out);
}

bool WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
    static std::atomic<unsigned> counter{0};
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".tmp-%d-%u", static_cast<int>(::getpid()), counter++);
    std::string tmp = path + suffix;
    int fd = OpenNoFollow(tmp, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd < 0) return false;
    const bool wait = DeferSyncOf(path);
    bool ok = WriteAll(fd, data.data(), data.size());
    if (ok && !wait) {
        ok = ::fsync(fd) == 0;
        Observe(path);
    }
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    if (!wait) SyncFolder(DirName(path));
    return true;
}

void DeferSyncs() {
    DeferredSyncs& d = Deferred();
    std::lock_guard<std::mutex> g(d.mutex);
    d.on = true;
}

bool SyncsDeferred() {
    DeferredSyncs& d = Deferred();
    std::lock_guard<std::mutex> g(d.mutex);
    return d.on;
}

bool SyncMayWait(const std::string& path) {
    DeferredSyncs& d = Deferred();
    std::lock_guard<std::mutex> g(d.mutex);
    if (t_held > 0) {
        NoteLocked(d, path);
        return true;
    }
    return d.on && d.Noted(path);
}

CHeldSyncs::CHeldSyncs() {
    ++t_held;
}

CHeldSyncs::~CHeldSyncs() {
    --t_held;
}

void SyncDeferred() {
    DeferredSyncs& d = Deferred();
    // Held throughout: a write that starts meanwhile must not take the time as still lasting.
    std::lock_guard<std::mutex> g(d.mutex);
    if (!d.on && d.paths.empty()) return;
    d.on = false;
    std::vector<std::string> folders;
    for (const std::string& path : d.paths) {
        int fd = OpenNoFollow(path, O_RDONLY);
        if (fd < 0) continue;  // removed since: nothing of it to keep
        ::fsync(fd);
        ::close(fd);
        Observe(path);
        const std::string folder = DirName(path);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    d.paths.clear();
    for (const std::string& folder : folders) SyncFolder(folder);
}

void SetSyncObserver(void (*observer)(const std::string& path)) {
    g_syncObserver = observer;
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

bool SetFileModifiedTime(const std::string& path, int64_t unixSeconds) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = static_cast<time_t>(unixSeconds);
    times[1].tv_nsec = 0;
    // Never through a link: the date belongs to the downloaded file itself.
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool CopyFileAtomic(const std::string& from, const std::string& to, unsigned mode) {
    std::string data;
    if (!ReadWholeFile(from, data, true)) return false;
    return WriteFileAtomic(to, data, mode);
}

int TempFilePid(std::string_view name) {
    // ".tmp-" digits "-" digits at the very end.
    size_t at = name.rfind(".tmp-");
    if (at == std::string_view::npos) return 0;
    std::string_view rest = name.substr(at + 5);
    size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size() || dash > 9) return 0;
    for (size_t i = 0; i < rest.size(); ++i)
        if (i != dash && (rest[i] < '0' || rest[i] > '9')) return 0;
    int pid = 0;
    for (size_t i = 0; i < dash; ++i) pid = pid * 10 + (rest[i] - '0');
    return pid;
}

int RemoveStaleTempFiles(const std::string& folder, std::string_view prefix) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    int removed = 0;
    while (struct dirent* e = ::readdir(dir)) {
        std::string_view name(e->d_name);
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const int pid = TempFilePid(name);
        if (pid <= 0 || pid == ::getpid()) continue;
        // A live process (of anyone) may still be writing it; its pid may also have been reused,
        // and then the file waits for a later start.
        if (::kill(pid, 0) == 0 || errno == EPERM) continue;
        std::string path = folder + "/" + std::string(name);
        struct stat st;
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
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace wf
