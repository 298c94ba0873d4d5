// CRunLock: one run of a program at a time. The lock is a file in the state folder held with flock
// for the life of the process; the kernel drops it when the holder ends, however it ends.
#pragma once

#include <cstdint>
#include <string>

namespace wf {

class CRunLock {
  public:
    CRunLock() = default;
    ~CRunLock();
    CRunLock(const CRunLock&) = delete;
    CRunLock& operator=(const CRunLock&) = delete;

    enum class Result { kTaken, kBusy, kError };
    // Takes the lock file at path without waiting (waitMs 0) or polls until waitMs have passed.
    Result Take(const std::string& path, int waitMs = 0);
    bool Held() const { return m_handle != -1; }
    // Removes the lock file while still holding it (the run's state is being cleaned up); a copy
    // that opened the old file then sees it is gone and takes a new one.
    void RemoveFile();

  private:
    std::string m_path;
    std::intptr_t m_handle = -1;  // the system's lock, or -1
};

}  // namespace wf
