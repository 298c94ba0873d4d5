// The system's part of shell.cpp: the desktop's own opener, one implementation per system.
// Private to the platform layer.
#pragma once

#include <string>

namespace wf {

// Hands target (already checked: not empty, no leading "-", no control bytes) to the desktop's
// handler and does not wait for it. True when it could be started.
bool SystemOpenWithDesktop(const std::string& target);

}  // namespace wf
