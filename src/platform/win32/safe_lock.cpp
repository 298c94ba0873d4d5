// CSafeSingleLock on Windows: the same per-name in-process part as on Linux, and across processes
// a named mutex of the user's session in place of the lock file.
#include "platform/safe_lock.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "platform/folders.h"
#include "platform/win32/named_mutex.h"

namespace wf {

struct CSafeSingleLock::Slot {
    std::timed_mutex mutex;
    // The thread holding it: a second lock of the same name on that thread is already held.
    std::atomic<std::thread::id> owner{};
};

namespace {

// Never destroyed: stores held by static objects save (and lock) in their destructors at exit.
std::mutex& SlotsMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
std::map<std::string, std::weak_ptr<CSafeSingleLock::Slot>>& Slots() {
    static auto* slots = new std::map<std::string, std::weak_ptr<CSafeSingleLock::Slot>>;
    return *slots;
}

}  // namespace

// The mutexes need no folder; the private temporary folder stands in for callers that ask.
std::string LockFolder() {
    return PrivateTempFolder();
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
    if (allProcesses) m_fd = OpenNamedMutex(MutexName("WayfetchTote.lock.", name));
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
    CloseNamedMutex(m_fd);
}

bool CSafeSingleLock::Acquire(int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    if (m_slot->owner.load() == std::this_thread::get_id()) {
        m_nested = true;
        return true;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!m_slot->mutex.try_lock_until(deadline)) return false;
    auto owned = [this] {
        m_slot->owner = std::this_thread::get_id();
        return true;
    };
    if (m_fd < 0) return owned();  // no mutex to be had: threads of this process are still ordered
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int taken = TakeNamedMutex(m_fd, left > 0 ? static_cast<int>(left) : 0);
    if (taken != 0) return owned();  // a broken mutex must not stall us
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
    // A mutex belongs to the thread that took it; the lock is let go on that thread.
    if (m_fd >= 0) ReleaseNamedMutex(m_fd);
    m_slot->mutex.unlock();
}

}  // namespace wf
