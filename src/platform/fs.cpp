// The parts of the file helpers that need nothing of the system but the calls of fs.h.
#include "platform/fs.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/paths.h"

namespace wf {

std::string DirName(const std::string& path) {
    size_t after = path.size();
    while (after > 0 && !IsSeparator(path[after - 1])) --after;
    if (after == 0) return "";
    const size_t root = RootLength(path);
    return after <= root ? path.substr(0, root) : path.substr(0, after - 1);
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

bool IsResumableFile(const FileInfo& info) {
    return info.kind == FileInfo::kRegular && info.ownedByUser && info.links == 1;
}

bool ReadExactAt(FileHandle file, void* buffer, size_t n, int64_t offset) {
    char* p = static_cast<char*>(buffer);
    while (n > 0) {
        const int64_t r = ReadFileAt(file, p, n, offset);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
        offset += r;
    }
    return true;
}

bool WriteExactAt(FileHandle file, const void* data, size_t n, int64_t offset) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const int64_t w = WriteFileAt(file, p, n, offset);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
        offset += w;
    }
    return true;
}

namespace {

std::atomic<void (*)(const std::string&)> g_syncObserver{nullptr};

struct DeferredSyncs {
    std::mutex mutex;
    bool on = false;
    std::vector<std::string> paths;  // waiting for SyncDeferred, in order

    bool Noted(const std::string& path) const {
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    }
    void Note(const std::string& path) {
        if (!Noted(path)) paths.push_back(path);
    }
};

DeferredSyncs& Deferred() {
    static DeferredSyncs d;
    return d;
}

thread_local int t_held = 0;

void SyncPath(const std::string& path, unsigned how) {
    const FileHandle f = OpenNoFollow(path, kOpenRead | how);
    if (f == kNoFile) return;  // removed since: nothing of it to keep
    SyncFile(f);
    CloseFile(f);
    ReportSync(path);
}

}  // namespace

void ReportSync(const std::string& path) {
    if (auto* observer = g_syncObserver.load()) observer(path);
}

void SetSyncObserver(void (*observer)(const std::string& path)) {
    g_syncObserver = observer;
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
        d.Note(path);
        return true;
    }
    if (!d.on) return false;
    if (d.Noted(path)) return true;
    // What held something before is synced as ever.
    if (PathExists(path)) return false;
    d.Note(path);
    return true;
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
        if (!PathExists(path)) continue;
        SyncPath(path, 0);
        std::string folder = DirName(path);
        if (folder.empty()) folder = ".";
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    d.paths.clear();
    for (const std::string& folder : folders) SyncPath(folder, kOpenFolder);
}

}  // namespace wf
