// Winsock is started once per process, before the first socket call of any part of the program.
#pragma once

namespace wf {

// Safe to call from any thread, any number of times; stops the program when Winsock cannot start.
void StartWinsock();

}  // namespace wf
