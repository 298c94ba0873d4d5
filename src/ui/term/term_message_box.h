// Message boxes without a display: CMyMessageBox over a terminal view. The text and the buttons go
// to stderr. On a terminal the user types an answer; otherwise one line is read from standard
// input (a button's text or its letter, any case), at end of input the default button answers at
// once, and a box with only an OK button reads nothing. A time-out answers with the default
// button too. The box runs in a modal loop, so timers and sockets go on while it waits.
#pragma once

#include "platform/message_box.h"

namespace wf {

int TerminalMessageBox(const MessageBoxRequest& request);

// The calling thread is taken as the one that runs the event loop; a box asked for on any other
// thread is printed and answered by its default button.
void TakeThisThreadForTerminalBoxes();

// Installs TerminalMessageBox as the process's message-box handler, taking the calling thread as
// above.
void InstallTerminalMessageBox();

}  // namespace wf
