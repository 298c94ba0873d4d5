// The platform layer reports file errors as errno values on every system (platform/fs.h): the
// Windows error codes it meets, told as the errno the program knows.
#pragma once

namespace wf {

// ERROR_FILE_NOT_FOUND gives ENOENT, ERROR_DISK_FULL ENOSPC, ...; anything unknown EIO.
int ErrnoFromWindows(unsigned long error);

// errno set from GetLastError(); returns false, for "return Failed();" in a bool function.
bool Failed();

}  // namespace wf
