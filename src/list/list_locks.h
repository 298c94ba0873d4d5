// Names of the two locks that order list saving across threads and processes. Where both are held,
// the flush lock is taken first, then the write lock, then any item lock.
#pragma once

namespace wf {

// Held while a full save of the list runs.
inline constexpr const char* kFlushLockName = "WF_FlushingList";
// Held while the list file is replaced, rewritten or patched.
inline constexpr const char* kWriteLockName = "WF_Write";

}  // namespace wf
