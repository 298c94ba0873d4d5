// Named mutexes of this user's session ("Local\" names): the cross-process locks on Windows. The
// system releases one whose holder ended, however it ended; the next taker sees it abandoned,
// which counts as free.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wf {

// A name the system takes for any text: a readable part and a hash, so two texts never share one.
std::wstring MutexName(std::string_view prefix, std::string_view text);

// Opens (or makes) the mutex: its handle, or -1 when the system refuses.
std::intptr_t OpenNamedMutex(const std::wstring& name);
// Waits up to waitMs (0: not at all) for it: 1 taken, 0 busy, -1 an error.
int TakeNamedMutex(std::intptr_t mutex, int waitMs);
void ReleaseNamedMutex(std::intptr_t mutex);
void CloseNamedMutex(std::intptr_t mutex);

}  // namespace wf
