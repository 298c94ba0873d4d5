// The lock across processes on Linux: a per-user lock file held with flock(), which the kernel
// drops when its holder dies.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/safe_lock.h"
#include "platform/safe_lock_system.h"

namespace wf {

std::string LockFolder() {
    // The runtime folder is per user and private by definition; else our private temporary folder.
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (run && *run == '/' && IsPrivateFolder(run)) {
        std::string dir = std::string(run) + "/wayfetchtote-locks";
        if (MakeFolders(dir) && IsPrivateFolder(dir)) return dir;
    }
    std::string tmp = PrivateTempFolder();
    if (tmp.empty()) return "";
    std::string dir = tmp + "/locks";
    if (MakeFolders(dir) && IsPrivateFolder(dir)) return dir;
    return "";
}

std::intptr_t OpenProcessLock(std::string_view name) {
    const std::string folder = LockFolder();
    if (folder.empty()) return kNoProcessLock;
    const FileHandle file =
        OpenNoFollow(folder + "/" + HashedLockName(name, false) + ".lock", kOpenReadWrite | kOpenCreate, 0600);
    return file == kNoFile ? kNoProcessLock : file;
}

bool TakeProcessLock(std::intptr_t lock, std::chrono::steady_clock::time_point deadline) {
    // flock has no timed wait: poll, backing off a little, until the deadline.
    int pauseMs = 1;
    for (;;) {
        if (::flock(static_cast<int>(lock), LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return true;  // a broken lock file must not stall us
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        if (pauseMs < 10) pauseMs *= 2;
    }
}

void ReleaseProcessLock(std::intptr_t lock) {
    ::flock(static_cast<int>(lock), LOCK_UN);
}

void CloseProcessLock(std::intptr_t lock) {
    ::close(static_cast<int>(lock));
}

}  // namespace wf
