// The running process and others, by their system ids.
#pragma once

namespace wf {

int CurrentProcessId();

// False only when the system says no process has this id; one of another user counts as alive.
bool ProcessMayBeAlive(int pid);

// Writing to a connection the peer has closed gives an error to the writer instead of ending the
// process. Call once at start.
void IgnoreBrokenPipes();

// Ends this process at once, the way a kill would: nothing is flushed, saved or cleaned up.
[[noreturn]] void KillCurrentProcess();

}  // namespace wf
