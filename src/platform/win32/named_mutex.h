// Named mutexes of this user's session ("Local\" names): the cross-process locks on Windows. The
// system releases one whose holder ended, however it ended; the next taker sees it abandoned,
// which counts as free.
#pragma once

#include <string>
#include <string_view>

namespace wf {

// A name the system takes for any text: a readable part and a hash, so two texts never share one.
std::wstring MutexName(std::string_view prefix, std::string_view text);

// Opens (or makes) the mutex; -1 when the system refuses. The handle fits an int: Windows keeps
// the values of kernel handles within 32 bits.
int OpenNamedMutex(const std::wstring& name);
// Waits up to waitMs (0: not at all) for it: 1 taken, 0 busy, -1 an error.
int TakeNamedMutex(int mutex, int waitMs);
void ReleaseNamedMutex(int mutex);
void CloseNamedMutex(int mutex);

}  // namespace wf
