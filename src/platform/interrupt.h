// Ctrl+C, a hang-up and "kill" on a run: the first one asks the program to stop as "finish later"
// would (the list saved, the run left resumable); a second one, or one that comes while nothing can
// stop gracefully, ends the process as the signal would have.
//
// The signals are taken by a thread of their own (they are blocked everywhere else), so the
// request reaches the event loop as an ordinary deferred call.
#pragma once

#include <functional>

namespace wf {

// Call first in main, before any other thread starts: the block is inherited by every thread.
void InstallInterruptHandling();

// What the first signal runs on the event loop; an empty function removes it. Thread-safe.
void SetInterruptHook(std::function<void()> hook);

}  // namespace wf
