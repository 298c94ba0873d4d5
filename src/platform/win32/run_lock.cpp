// One run at a time on Windows: a named mutex per lock path, held for the life of the process.
#include "platform/run_lock.h"

#include "platform/win32/named_mutex.h"

namespace wf {

CRunLock::~CRunLock() {
    // Closing the last handle lets it go; the process ending does the same.
    CloseNamedMutex(m_fd);
}

CRunLock::Result CRunLock::Take(const std::string& path, int waitMs) {
    const int mutex = OpenNamedMutex(MutexName("WayfetchTote.run.", path));
    if (mutex < 0) return Result::kError;
    switch (TakeNamedMutex(mutex, waitMs)) {
        case 1:
            CloseNamedMutex(m_fd);
            m_fd = mutex;
            m_path = path;
            return Result::kTaken;
        case 0:
            CloseNamedMutex(mutex);
            return Result::kBusy;
        default:
            CloseNamedMutex(mutex);
            return Result::kError;
    }
}

// The lock is no file: nothing is left under the name for a later run to find.
void CRunLock::RemoveFile() {}

}  // namespace wf
