// CSafeSingleLock: the one lock used across threads and processes.
//
// A name stands for a lock of count 1. Inside the process a per-name timed mutex orders threads;
// across processes (for the locks that guard files) a per-user lock file held with flock() does (a
// named mutex on Windows), and the system drops that when a holder dies, so a crashed process never
// blocks the others. A
// lock that was not had is never taken as had: Locked() says so, or the program stops. A thread that holds a name may lock it
// again (the inner lock is taken at once and its release leaves the outer one held).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace wf {

// What a lock keeps others from: threads of this process (the data it guards live only here), or
// every process of the user (a file that other runs read and write too).
enum class LockScope { ThisProcess, AllProcesses };

class CSafeSingleLock {
  public:
    // Normal lock.
    // ThisProcess: waits until it has the lock. Every holder is a thread of ours holding it for a
    // short step, so a wait of kLongestWaitMs can only be a deadlock of ours: the program then
    // stops with a message naming the lock rather than go on unguarded. Locked() is always true.
    // AllProcesses: up to 7 tries of 200 ms, as another run may hold it for a while; Locked()
    // tells, and a caller that did not get it must not touch what it guards.
    explicit CSafeSingleLock(std::string_view name, LockScope scope = LockScope::ThisProcess);
    // Timed try, across processes: waits at most timeoutMs; Locked() tells whether it was taken.
    CSafeSingleLock(std::string_view name, int timeoutMs);
    ~CSafeSingleLock();

    CSafeSingleLock(const CSafeSingleLock&) = delete;
    CSafeSingleLock& operator=(const CSafeSingleLock&) = delete;

    bool Locked() const { return m_locked; }
    void Unlock();

    static constexpr int kTries = 7;
    static constexpr int kTryMs = 200;
    static constexpr int kLongestWaitMs = 60000;

    struct Slot;  // per-name in-process part, shared by every lock on that name

  private:
    void Init(std::string_view name, bool allProcesses);
    bool Acquire(int timeoutMs);

    std::shared_ptr<Slot> m_slot;
    std::intptr_t m_handle = -1;  // the system's lock across processes, or -1
    bool m_locked = false;
    bool m_nested = false;  // taken inside a lock of the same name on the same thread
};

// Folder that holds the lock files (private to the user); created on first use.
std::string LockFolder();

}  // namespace wf
