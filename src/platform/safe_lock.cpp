// The in-process part of CSafeSingleLock, the same on every system: a per-name timed mutex and its
// owner thread. The system's lock across processes is behind safe_lock_system.h.
#include "platform/safe_lock.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "platform/safe_lock_system.h"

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

}  // namespace

std::string HashedLockName(std::string_view text, bool foldCase) {
    uint64_t h = 1469598103934665603ull;
    std::string readable;
    for (unsigned char c : text) {
        if (foldCase) c = static_cast<unsigned char>(std::tolower(c));
        h = (h ^ c) * 1099511628211ull;
        if (readable.size() < 80) readable += (std::isalnum(c) || c == '.' || c == '-' || c == '_') ? char(c) : '_';
    }
    char hex[20];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return readable + "-" + hex;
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
    if (allProcesses) m_handle = OpenProcessLock(name);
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
    if (m_handle != kNoProcessLock) CloseProcessLock(m_handle);
}

bool CSafeSingleLock::Acquire(int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    if (m_slot->owner.load() == std::this_thread::get_id()) {
        m_nested = true;
        return true;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!m_slot->mutex.try_lock_until(deadline)) return false;
    // Without a lock across processes the threads of this one are still ordered.
    if (m_handle == kNoProcessLock || TakeProcessLock(m_handle, deadline)) {
        m_slot->owner = std::this_thread::get_id();
        return true;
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
    if (m_handle != kNoProcessLock) ReleaseProcessLock(m_handle);
    m_slot->mutex.unlock();
}

}  // namespace wf
