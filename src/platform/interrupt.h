// Ctrl+C, a hang-up and "kill" on a run: the first one asks the program to stop as "finish later"
// would (the list saved, the run left resumable); a second one, or one that comes while nothing can
// stop gracefully, ends the process as the signal would have.
//
// The signals are taken by a thread of their own (they are blocked everywhere else), so the
// request reaches the event loop as an ordinary deferred call.
#pragma once

#include <functional>
#include <spawn.h>

namespace wf {

// Call first in main, before any other thread starts: the block is inherited by every thread.
void InstallInterruptHandling();

// What the first signal runs on the event loop; an empty function removes it. Thread-safe.
void SetInterruptHook(std::function<void()> hook);

// Spawn attributes that give a child the signals back as a fresh program expects them.
// posix_spawnattr_destroy when done.
void InitChildSignals(posix_spawnattr_t& attr);

}  // namespace wf
