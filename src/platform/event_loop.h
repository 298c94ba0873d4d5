// The UI thread's event loop: a registry of windows with integer handles, posted and sent
// messages, timers by (window, id), watches of file descriptors and sockets, deferred calls,
// nested pumping at any depth and modal loops.
//
// One loop per process (EventLoop::Instance()), driven from the UI thread. Only PostMessage,
// Defer and PostQuit may be called from other threads; everything else belongs to the UI thread.
//
// A pass of the loop, in order: deferred calls; fd events (waiting for them when asked to and
// nothing else is ready); the messages that were queued when the fd events were done; the timers
// that are due. Work a pass causes (a message posted by a handler, a deferred call made inside
// one) waits for the next pass, so a handler that re-posts itself cannot trap a pump.
//
// Timer deadlines come from wf::Clock(), so tests with a ManualClock move time by hand. The
// bounds of waits (RunOnce, SpinUntil) are real time, so a wait always ends.
//
// Every handler runs behind an edge that catches what it throws: WindowDestroyed is dropped
// silently, anything else is reported on stderr and dropped; the loop goes on either way.
//
// Driven by another main loop (a toolkit's, GTK's later). The loop can be one source of an outer
// loop that owns the UI thread and waits for everything itself:
//
//     for (;;) {
//         int timeout = loop.PollTimeoutMs();           // combined with the outer loop's own
//         pollfd p{loop.PollFd(), POLLIN, 0};
//         poll(&p, 1, timeout);                          // with the outer loop's own fds
//         loop.DispatchReady();                          // whether p is ready or the time is up
//     }
//
// - Thread: the three calls belong to the UI thread, like everything here but the posting calls.
//   PollFd never changes, so it may be read once and kept.
// - Order: DispatchReady is one pass as above (deferred calls, fd events, the messages queued
//   before them, due timers) without waiting; work it causes waits for the next call.
// - Waking: PollTimeoutMs arms the fd, so from then on a post, a Defer or a PostQuit from any
//   thread makes it readable and ends the outer wait. Ask for the time-out again before every
//   wait: a timer set or a message posted by the outer loop's own handlers since the last call is
//   counted only then (a glib source does this in its prepare step).
// - Nested loops: a modal loop, SpinUntil or RunOnce started inside a dispatched handler (a dialog,
//   a message box) runs its passes itself, waiting in the system's wait; the outer loop gets the thread
//   back only when it ends, and its own sources wait meanwhile. A toolkit whose own windows must go
//   on during our dialogs has to run them from its own nested loop. DispatchReady may itself be
//   called from such a nested loop inside a handler: passes nest like any pump.
// - Quitting is unchanged: PostQuit ends the nested loops that run and the outermost of them takes
//   it away; the outer loop reads QuitPending if it wants to end on it too.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/messages.h"

namespace wf {

class CWindow;
class CEventWait;

// What a watch waits for and what its callback is told. kIoError and kIoHangup are reported
// whether asked for or not; asking for kIoHangup also reports the peer's half-close of a
// connection (the read side ends).
enum IoEvent : uint32_t { kIoRead = 1, kIoWrite = 2, kIoError = 4, kIoHangup = 8 };

class EventLoop {
  public:
    static EventLoop& Instance();

    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Windows and messages.
    bool IsWindow(HWND hwnd) const;
    CWindow* FromHandle(HWND hwnd) const;  // nullptr when gone
    // Queues a message; false (and nothing queued) when hwnd is not a window. Thread-safe.
    bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    // Calls the window's handler at once; 0 when hwnd is not a window.
    LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    // The first pending message (for hwnd when non-zero), posted messages before due timers.
    // With PM_REMOVE it is taken off the queue (a due timer is re-armed). Fd events are not
    // polled here: this looks only at what is already waiting.
    bool PeekMessage(MSG& msg, HWND hwnd = 0, unsigned flags = PM_NOREMOVE);
    // Hands a message taken with PeekMessage to its window (dropped when the window is gone).
    void DispatchMessage(const MSG& msg);

    // Timers: WM_TIMER with wparam = id every ms milliseconds (0 counts as 1). Setting an
    // existing (hwnd, id) restarts it. SetTimer fails when hwnd is not a window.
    bool SetTimer(HWND hwnd, UINT_PTR id, unsigned ms);
    bool KillTimer(HWND hwnd, UINT_PTR id);

    // Watches of file descriptors and sockets (a SocketHandle fits), level-triggered, with IoEvent
    // masks such as kIoRead | kIoWrite. The callback runs on the UI thread with the events that are
    // ready; it may unwatch its own or any other handle. WatchFd fails when the handle is already
    // watched or the system refuses it.
    using FdCallback = std::function<void(uint32_t events)>;
    bool WatchFd(std::intptr_t fd, uint32_t events, FdCallback callback);
    bool ModifyFd(std::intptr_t fd, uint32_t events);
    bool UnwatchFd(std::intptr_t fd);

    // Runs fn on the UI thread at the start of the next pass, in the order of the calls.
    // Thread-safe. Used to report a failure outside the handler that noticed it.
    void Defer(std::function<void()> fn);

    // One pass over everything that is ready now, without waiting. True when anything ran.
    bool PumpMessages();
    // One pass, first waiting up to timeoutMs (< 0: no limit) for something to become ready.
    bool RunOnce(int timeoutMs);
    // Runs passes until predicate is true (then true), timeoutMs passes or a quit is pending
    // (then false, unless the predicate has just become true).
    bool SpinUntil(const std::function<bool()>& predicate, int timeoutMs);

    // For an outer main loop (see the top of this file). PollFd: readable when something is ready
    // (an fd watch has events, or work was posted since PollTimeoutMs). PollTimeoutMs: how long the
    // outer loop may wait: 0 when work is waiting now, else the milliseconds until the next timer
    // is due, -1 when there is no timer. DispatchReady: one pass without waiting; true when
    // anything ran.
    int PollFd() const;
    int PollTimeoutMs();
    bool DispatchReady();

    // Another loop that must go on inside ours, nested loops included (a toolkit's windows during
    // our modal dialogs): every pass hands its wait for fd events to the hook, which waits up to
    // waitMs (0: not at all, < 0: no limit) for PollFd or its own sources, runs its own work and
    // returns whether it ran any. The pass then reads PollFd's events without waiting. The hook
    // runs on the UI thread and must not throw. An empty hook restores the plain wait.
    using WaitHook = std::function<bool(int pollFd, int waitMs)>;
    void SetWaitHook(WaitHook hook) { m_waitHook = std::move(hook); }

    // Runs until PostQuit; returns its code.
    int Run();
    // Runs until EndModalLoop(window, result) and returns result. Returns -1 when the window is
    // destroyed first, was not a window, or a quit is pending. Nests to any depth: an inner loop
    // must end before an outer one can return, even when the outer one was ended first.
    int RunModalLoop(CWindow& window);
    // Ends the innermost modal loop of window. When none runs, the next RunModalLoop of that
    // window ends at once with result (a dialog may end itself while it is being set up).
    void EndModalLoop(CWindow& window, int result);

    // Ends every Run and modal loop; the outermost one takes the quit away as it returns, so a
    // later run starts afresh. Thread-safe.
    void PostQuit(int code);
    bool QuitPending() const { return m_quit.load(); }

    // For tests and diagnostics.
    size_t WindowCount() const;
    size_t PendingMessages() const;
    size_t TimerCount() const { return m_timers.size(); }

  private:
    friend class CWindow;

    struct QueuedMsg {
        MSG msg;
        uint64_t seq;
    };
    struct Timer {
        uint64_t deadline;
        unsigned interval;
    };
    struct WindowEntry {
        CWindow* window;
        HWND parent;
    };
    struct Watch {
        std::intptr_t fd;
        uint64_t id;
        uint32_t events;
        uint64_t lastWait = 0;  // serial of the wait whose event it last served
        FdCallback callback;
    };
    struct ModalFrame {
        HWND hwnd;
        bool ended = false;
        int result = -1;
    };
    using TimerKey = std::pair<HWND, UINT_PTR>;

    EventLoop();
    ~EventLoop();

    // Used by CWindow.
    HWND Register(CWindow* window, HWND parent);
    void Unregister(HWND hwnd);
    std::vector<HWND> Children(HWND hwnd) const;

    bool RunPass(int timeoutMs);
    bool RunDeferred();
    bool RunFdEvents(int waitMs);
    bool RunPosted();
    bool RunTimers();
    int WaitMs(int timeoutMs) const;
    void Wake();
    LRESULT Deliver(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void EnterRun() { ++m_runDepth; }
    void LeaveRun();

    mutable std::mutex m_mutex;  // guards the queue, the registry, the deferred calls, m_waiting
    std::deque<QueuedMsg> m_queue;
    uint64_t m_nextSeq = 1;
    std::unordered_map<HWND, WindowEntry> m_windows;
    HWND m_nextHwnd = 1;
    std::vector<std::function<void()>> m_deferred;
    bool m_waiting = false;  // the UI thread is (about to be) blocked in the wait

    std::atomic<bool> m_quit{false};
    std::atomic<int> m_quitCode{0};
    int m_runDepth = 0;

    // UI thread only.
    std::map<TimerKey, Timer> m_timers;
    std::unordered_map<std::intptr_t, std::shared_ptr<Watch>> m_watchByFd;
    std::unordered_map<uint64_t, std::shared_ptr<Watch>> m_watchById;
    uint64_t m_nextWatchId = 1;
    uint64_t m_waitSerial = 0;
    std::vector<ModalFrame*> m_modal;
    std::unordered_map<HWND, int> m_earlyEnd;  // EndModalLoop before the loop started

    std::unique_ptr<CEventWait> m_wait;
    WaitHook m_waitHook;
};

// The usual free-standing forms, all going to EventLoop::Instance().
inline bool IsWindow(HWND hwnd) {
    return EventLoop::Instance().IsWindow(hwnd);
}
inline CWindow* FromHandle(HWND hwnd) {
    return EventLoop::Instance().FromHandle(hwnd);
}
inline bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
    return EventLoop::Instance().PostMessage(hwnd, msg, wParam, lParam);
}
inline LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
    return EventLoop::Instance().SendMessage(hwnd, msg, wParam, lParam);
}
inline bool SetTimer(HWND hwnd, UINT_PTR id, unsigned ms) {
    return EventLoop::Instance().SetTimer(hwnd, id, ms);
}
inline bool KillTimer(HWND hwnd, UINT_PTR id) {
    return EventLoop::Instance().KillTimer(hwnd, id);
}
inline void Defer(std::function<void()> fn) {
    EventLoop::Instance().Defer(std::move(fn));
}
inline bool PumpMessages() {
    return EventLoop::Instance().PumpMessages();
}

}  // namespace wf
