// The event loop's wait for handles, one implementation per system (posix: epoll and an eventfd).
// Private to the platform layer: only event_loop.cpp includes it.
//
// Watches are level-triggered: a handle stays ready, and is reported at every wait, until what
// made it ready has been dealt with. Handles are identified in results by the key they were added
// with, so a handle closed and reused within one batch cannot reach the new watch.
#pragma once

#include <cstdint>

namespace wf {

class CEventWait {
  public:
    // Stops the program when the system refuses the set-up: nothing can run without it.
    CEventWait();
    ~CEventWait();
    CEventWait(const CEventWait&) = delete;
    CEventWait& operator=(const CEventWait&) = delete;

    // events: IoEvent masks (event_loop.h). kIoError and kIoHangup are reported whether asked
    // for or not; asking for kIoHangup also reports the peer's half-close of a connection.
    bool Add(std::intptr_t handle, uint32_t events, uint64_t key);
    bool Modify(std::intptr_t handle, uint32_t events, uint64_t key);
    // Harmless when the handle was closed already.
    void Remove(std::intptr_t handle);

    struct Ready {
        uint64_t key;
        uint32_t events;  // IoEvent masks
    };
    // Waits up to waitMs (0: not at all, < 0: no limit) until a watch is ready or Wake is called,
    // and fills up to max entries. Returns how many; 0 after a wake-up, a time-out or a signal.
    int Wait(Ready* ready, int max, int waitMs);

    // Ends a Wait that runs now or the next one to start. Thread-safe; any number of calls before
    // a wait end it once.
    void Wake();

    // A descriptor another loop can poll for readability: ready whenever Wait would report
    // something. -1 where the system has none.
    int PollFd() const;

  private:
    std::intptr_t m_wait = -1;
    std::intptr_t m_wake = -1;
};

}  // namespace wf
