#include "platform/win32/named_mutex.h"

#include <windows.h>

#include <cctype>
#include <cstdio>

#include "platform/win32/wide.h"

namespace wf {

namespace {

HANDLE Handle(int mutex) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(mutex));
}

}  // namespace

std::wstring MutexName(std::string_view prefix, std::string_view text) {
    uint64_t h = 1469598103934665603ull;
    std::string readable;
    for (unsigned char c : text) {
        // Paths name the same file in any case on Windows: so do the names made of them.
        c = static_cast<unsigned char>(std::tolower(c));
        h = (h ^ c) * 1099511628211ull;
        if (readable.size() < 80) readable += (std::isalnum(c) || c == '.' || c == '-' || c == '_') ? char(c) : '_';
    }
    char hex[20];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return L"Local\\" + Utf8ToWide(std::string(prefix) + readable + "-" + hex);
}

int OpenNamedMutex(const std::wstring& name) {
    HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!h) return -1;
    return static_cast<int>(reinterpret_cast<intptr_t>(h));
}

int TakeNamedMutex(int mutex, int waitMs) {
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

void ReleaseNamedMutex(int mutex) {
    ReleaseMutex(Handle(mutex));
}

void CloseNamedMutex(int mutex) {
    if (mutex >= 0) CloseHandle(Handle(mutex));
}

}  // namespace wf
