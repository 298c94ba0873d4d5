/*
 * Asks about and signals processes by plain POSIX calls.
 */
#include "platform/process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace wf {

int CurrentProcessId() {
    return static_cast<int>(::getpid());
}

// EPERM also means alive: the process exists but may not be signalled.
bool ProcessMayBeAlive(int pid) {
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

void IgnoreBrokenPipes() {
    ::signal(SIGPIPE, SIG_IGN);
}

void KillCurrentProcess() {
    ::raise(SIGKILL);
    ::_exit(137);  // never reached
}

}  // namespace wf
