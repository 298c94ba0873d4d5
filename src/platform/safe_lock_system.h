// The system's part of safe_lock.cpp: the lock that orders the user's processes, one
// implementation per system (a lock file held with flock, a named mutex). Private to the platform
// layer.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace wf {

constexpr std::intptr_t kNoProcessLock = -1;

// Opens (making it when missing) the lock of that name that every process of the user shares;
// kNoProcessLock when none can be had.
std::intptr_t OpenProcessLock(std::string_view name);
// Takes it, waiting until deadline at the longest. False when another process still held it then;
// true when taken, and also when the lock turns out broken (it must not stall us).
bool TakeProcessLock(std::intptr_t lock, std::chrono::steady_clock::time_point deadline);
void ReleaseProcessLock(std::intptr_t lock);
void CloseProcessLock(std::intptr_t lock);

// A name for the system's lock made of any text: a readable part (letters, digits and ".-_", the
// rest as "_", at most 80 bytes), "-" and a hash of the whole text as 16 hex digits, so two texts
// never share one. foldCase: made of the text in lower case (for names that, like Windows' paths,
// are case-blind).
std::string HashedLockName(std::string_view text, bool foldCase);

}  // namespace wf
