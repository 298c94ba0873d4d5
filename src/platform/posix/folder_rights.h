// Who may change a folder, by its owner, group and mode bits.
#pragma once

#include <sys/stat.h>

namespace wf {

// True when a folder with this status could be changed by a user other than the running one: owned
// by someone else (not root), or writable by others or by a group that is not the user's own alone,
// without the sticky bit.
bool OthersMayChangeFolder(const struct stat& st);

}  // namespace wf
