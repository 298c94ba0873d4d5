// Message boxes without a display. The text and the buttons go to stderr. On a terminal the user
// types an answer; otherwise one line is read from standard input (a button's text or its first
// letter, any case), and at end of input the default button answers at once. A time-out answers
// with the default button too.
#pragma once

#include "platform/message_box.h"

namespace wf {

int TerminalMessageBox(const MessageBoxRequest& request);

// Installs TerminalMessageBox as the process's message-box handler.
void InstallTerminalMessageBox();

}  // namespace wf
