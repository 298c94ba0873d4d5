// The lock across processes on Windows: a named mutex of the user's session in place of the lock
// file.
#include <chrono>

#include "platform/folders.h"
#include "platform/safe_lock.h"
#include "platform/safe_lock_system.h"
#include "platform/win32/named_mutex.h"

namespace wf {

// The mutexes need no folder; the private temporary folder stands in for callers that ask.
std::string LockFolder() {
    return PrivateTempFolder();
}

std::intptr_t OpenProcessLock(std::string_view name) {
    const std::intptr_t mutex = OpenNamedMutex(MutexName("WayfetchTote.lock.", name));
    return mutex < 0 ? kNoProcessLock : mutex;
}

bool TakeProcessLock(std::intptr_t lock, std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return TakeNamedMutex(lock, left > 0 ? static_cast<int>(left) : 0) != 0;  // a broken mutex must not stall us
}

// A mutex belongs to the thread that took it; the lock is let go on that thread.
void ReleaseProcessLock(std::intptr_t lock) {
    ReleaseNamedMutex(lock);
}

void CloseProcessLock(std::intptr_t lock) {
    CloseNamedMutex(lock);
}

}  // namespace wf
