// The signal set-up of the programs we start (xdg-open, the desktop's proxy tools): the stop
// signals we block and SIGPIPE we ignore are given back to them as a fresh program expects.
#pragma once

#include <spawn.h>

namespace wf {

// posix_spawnattr_destroy when done.
void InitChildSignals(posix_spawnattr_t& attr);

}  // namespace wf
