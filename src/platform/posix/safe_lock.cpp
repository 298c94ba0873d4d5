#include "platform/safe_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "platform/folders.h"
#include "platform/fs.h"

namespace wf {

struct CSafeSingleLock::Slot {
    std::timed_mutex mutex;
    // The thread holding it: a second lock of the same name on that thread is already held, as a
    // named mutex of the desktop systems is for its owner, instead of waiting on itself.
    std::atomic<std::thread::id> owner{};
};

namespace {

// Never destroyed: stores held by static objects save (and lock) in their destructors at exit,
// after any registry made on first use would be gone.
std::mutex& SlotsMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
std::map<std::string, std::weak_ptr<CSafeSingleLock::Slot>>& Slots() {
    static auto* slots = new std::map<std::string, std::weak_ptr<CSafeSingleLock::Slot>>;
    return *slots;
}

// Lock names hold any text ("INI-" + a file name); the file name keeps a readable part and a hash,
// so two names never share a file.
std::string LockFileName(std::string_view name) {
    uint64_t h = 1469598103934665603ull;
    std::string readable;
    for (unsigned char c : name) {
        h = (h ^ c) * 1099511628211ull;
        if (readable.size() < 80)
            readable += (isalnum(c) || c == '.' || c == '-' || c == '_') ? char(c) : '_';
    }
    char hex[20];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return readable + "-" + hex + ".lock";
}

}  // namespace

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

void CSafeSingleLock::Init(std::string_view name, bool allProcesses) {
    {
        std::lock_guard<std::mutex> g(SlotsMutex());
        auto& weak = Slots()[std::string(name)];
        m_slot = weak.lock();
        if (!m_slot) {
            m_slot = std::make_shared<Slot>();
            weak = m_slot;
        }
    }
    if (!allProcesses) return;
    std::string folder = LockFolder();
    if (!folder.empty())
        m_fd = static_cast<int>(
            OpenNoFollow(folder + "/" + LockFileName(name), kOpenReadWrite | kOpenCreate, 0600));
}

CSafeSingleLock::CSafeSingleLock(std::string_view name, LockScope scope) {
    const bool allProcesses = scope == LockScope::AllProcesses;
    Init(name, allProcesses);
    if (allProcesses) {
        for (int i = 0; i < kTries && !m_locked; ++i) m_locked = Acquire(kTryMs);
        return;
    }
    m_locked = Acquire(kLongestWaitMs);
    if (!m_locked) {
        std::fprintf(stderr,
                     "WayfetchTote: the lock \"%.*s\" was not free after %d seconds; a step of this program "
                     "waits on itself. Stopping rather than going on without it.\n",
                     static_cast<int>(name.size()), name.data(), kLongestWaitMs / 1000);
        std::abort();
    }
}

CSafeSingleLock::CSafeSingleLock(std::string_view name, int timeoutMs) {
    Init(name, true);
    m_locked = Acquire(timeoutMs);
}

CSafeSingleLock::~CSafeSingleLock() {
    Unlock();
    if (m_fd >= 0) ::close(m_fd);
}

bool CSafeSingleLock::Acquire(int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    if (m_slot->owner.load() == std::this_thread::get_id()) {
        m_nested = true;
        return true;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!m_slot->mutex.try_lock_until(deadline)) return false;
    auto owned = [this] {
        m_slot->owner = std::this_thread::get_id();
        return true;
    };
    if (m_fd < 0) return owned();  // no lock folder: threads of this process are still ordered
    // flock has no timed wait: poll, backing off a little, until the deadline.
    int pauseMs = 1;
    for (;;) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) return owned();
        if (errno != EWOULDBLOCK && errno != EINTR) return owned();  // a broken lock file must not stall us
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        if (pauseMs < 10) pauseMs *= 2;
    }
    m_slot->mutex.unlock();
    return false;
}

void CSafeSingleLock::Unlock() {
    if (!m_locked) return;
    m_locked = false;
    if (m_nested) {
        m_nested = false;  // the outer lock still holds it
        return;
    }
    m_slot->owner = std::thread::id();
    if (m_fd >= 0) ::flock(m_fd, LOCK_UN);
    m_slot->mutex.unlock();
}

}  // namespace wf
