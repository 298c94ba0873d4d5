// One run at a time on Windows: a named mutex per lock path, held for the life of the process.
#include "platform/run_lock.h"

#include <mutex>
#include <set>

#include "platform/win32/named_mutex.h"

namespace wf {

namespace {

// A mutex is its owner thread's again at once; a second lock of the same run in this process must
// be busy as another process's would, so the names held here are kept.
std::mutex g_heldMutex;
std::set<std::wstring> g_held;

}  // namespace

CRunLock::~CRunLock() {
    if (m_handle == -1) return;
    // Closing the last handle lets it go; the process ending does the same.
    ReleaseNamedMutex(m_handle);
    CloseNamedMutex(m_handle);
    std::lock_guard<std::mutex> g(g_heldMutex);
    g_held.erase(MutexName("WayfetchTote.run.", m_path));
}

CRunLock::Result CRunLock::Take(const std::string& path, int waitMs) {
    const std::wstring name = MutexName("WayfetchTote.run.", path);
    {
        std::lock_guard<std::mutex> g(g_heldMutex);
        if (g_held.count(name)) return m_handle != -1 && name == MutexName("WayfetchTote.run.", m_path) ? Result::kTaken : Result::kBusy;
    }
    const std::intptr_t mutex = OpenNamedMutex(name);
    if (mutex == -1) return Result::kError;
    switch (TakeNamedMutex(mutex, waitMs)) {
        case 1: {
            std::lock_guard<std::mutex> g(g_heldMutex);
            if (m_handle != -1) {
                ReleaseNamedMutex(m_handle);
                CloseNamedMutex(m_handle);
                g_held.erase(MutexName("WayfetchTote.run.", m_path));
            }
            g_held.insert(name);
            m_handle = mutex;
            m_path = path;
            return Result::kTaken;
        }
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
