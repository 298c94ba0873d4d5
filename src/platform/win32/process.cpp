#include "platform/process.h"

#include <windows.h>

#include <cstdlib>

namespace wf {

int CurrentProcessId() {
    return static_cast<int>(GetCurrentProcessId());
}

bool ProcessMayBeAlive(int pid) {
    if (pid <= 0) return false;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) {
        // Another user's process refuses us: it is there all the same.
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    // A process that has ended keeps its id while a handle to it is open.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

// Windows has no signal for a broken connection: a send to a closed peer is an error already.
void IgnoreBrokenPipes() {}

[[noreturn]] void KillCurrentProcess() {
    TerminateProcess(GetCurrentProcess(), 1);
    std::_Exit(1);
}

}  // namespace wf
