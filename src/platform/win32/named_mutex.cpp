#include "platform/win32/named_mutex.h"

#include <windows.h>

#include "platform/safe_lock_system.h"
#include "platform/win32/wide.h"

namespace wf {

namespace {

HANDLE Handle(std::intptr_t mutex) {
    return reinterpret_cast<HANDLE>(mutex);
}

}  // namespace

std::wstring MutexName(std::string_view prefix, std::string_view text) {
    // Paths name the same file in any case on Windows: so do the names made of them.
    return L"Local\\" + Utf8ToWide(std::string(prefix) + HashedLockName(text, true));
}

std::intptr_t OpenNamedMutex(const std::wstring& name) {
    HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!h) return -1;
    return reinterpret_cast<std::intptr_t>(h);
}

int TakeNamedMutex(std::intptr_t mutex, int waitMs) {
    switch (WaitForSingleObject(Handle(mutex), waitMs < 0 ? INFINITE : static_cast<DWORD>(waitMs))) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED:  // its holder ended without letting go
            return 1;
        case WAIT_TIMEOUT:
            return 0;
        default:
            return -1;
    }
}

void ReleaseNamedMutex(std::intptr_t mutex) {
    ReleaseMutex(Handle(mutex));
}

void CloseNamedMutex(std::intptr_t mutex) {
    if (mutex != -1) CloseHandle(Handle(mutex));
}

}  // namespace wf
