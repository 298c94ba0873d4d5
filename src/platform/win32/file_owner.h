// Whether a file belongs to the user the program runs as: its owner is the user, or the owner the
// user's new files get (the Administrators group for an elevated administrator).
#pragma once

#include <windows.h>

namespace wf {

bool OwnedByUser(HANDLE file);

}  // namespace wf
