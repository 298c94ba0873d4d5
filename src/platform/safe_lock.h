// CSafeSingleLock: the one lock used across threads and processes.
//
// A name stands for a lock of count 1. Inside the process a per-name timed mutex orders threads;
// across processes a per-user lock file held with flock() does, and the kernel drops that when a
// holder dies, so a crashed process never blocks the others. A thread that holds a name may lock it
// again (the inner lock is taken at once and its release leaves the outer one held).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace wf {

class CSafeSingleLock {
  public:
    // Normal lock: up to 7 tries of 200 ms each, then proceed without the lock (Locked() is false).
    explicit CSafeSingleLock(std::string_view name);
    // Timed try: waits at most timeoutMs; Locked() tells whether the lock was taken.
    CSafeSingleLock(std::string_view name, int timeoutMs);
    ~CSafeSingleLock();

    CSafeSingleLock(const CSafeSingleLock&) = delete;
    CSafeSingleLock& operator=(const CSafeSingleLock&) = delete;

    bool Locked() const { return m_locked; }
    void Unlock();

    static constexpr int kTries = 7;
    static constexpr int kTryMs = 200;

    struct Slot;  // per-name in-process part, shared by every lock on that name

  private:
    void Init(std::string_view name);
    bool Acquire(int timeoutMs);

    std::shared_ptr<Slot> m_slot;
    int m_fd = -1;
    bool m_locked = false;
    bool m_nested = false;  // taken inside a lock of the same name on the same thread
};

// Folder that holds the lock files (private to the user); created on first use.
std::string LockFolder();

}  // namespace wf
