// The terminal back end: the download window's progress line, the dialogs and the message boxes
// on stderr, answered from standard input.
#pragma once

namespace wf {

// Installs the terminal as the process's back end (ui/backend.h). The calling thread is taken as
// the one that runs the event loop.
void InstallTerminalBackend();

}  // namespace wf
