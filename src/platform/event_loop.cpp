#include "platform/event_loop.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <type_traits>

#include "platform/clock.h"
#include "platform/event_wait.h"
#include "platform/window.h"

namespace wf {
namespace {

constexpr int kWaitBatch = 64;

// The edge every handler runs behind: a handler that throws ends there, the loop goes on.
template <class F>
auto AtHandlerEdge(const char* what, F&& fn) -> decltype(fn()) {
    using Result = decltype(fn());
    try {
        return fn();
    } catch (const WindowDestroyed&) {
        // The handler's window went away under it; abandoning the handler is all there is to do.
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wayfetchtote: %s ended by an error: %s\n", what, e.what());
    } catch (...) {
        std::fprintf(stderr, "wayfetchtote: %s ended by an unknown error\n", what);
    }
    if constexpr (!std::is_void_v<Result>) return Result{};
}

}  // namespace

EventLoop& EventLoop::Instance() {
    // Never destroyed: windows living in static objects may still unregister at exit.
    static EventLoop* loop = new EventLoop;
    return *loop;
}

EventLoop::EventLoop() : m_wait(std::make_unique<CEventWait>()) {}

EventLoop::~EventLoop() = default;

int EventLoop::PollFd() const {
    return m_wait->PollFd();
}

// ---- windows ----

HWND EventLoop::Register(CWindow* window, HWND parent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    HWND hwnd = m_nextHwnd++;
    m_windows.emplace(hwnd, WindowEntry{window, parent});
    return hwnd;
}

void EventLoop::Unregister(HWND hwnd) {
    {
        // Registry and queue change together, so a worker's post either lands before the purge
        // or finds the window gone.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_windows.erase(hwnd);
        std::erase_if(m_queue, [hwnd](const QueuedMsg& q) { return q.msg.hwnd == hwnd; });
    }
    auto first = m_timers.lower_bound(TimerKey{hwnd, 0});
    auto last = first;
    while (last != m_timers.end() && last->first.first == hwnd) ++last;
    m_timers.erase(first, last);
    for (ModalFrame* frame : m_modal) {
        if (frame->hwnd == hwnd) frame->ended = true;
    }
    m_earlyEnd.erase(hwnd);
}

std::vector<HWND> EventLoop::Children(HWND hwnd) const {
    std::vector<HWND> children;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [child, entry] : m_windows) {
            if (entry.parent == hwnd) children.push_back(child);
        }
    }
    std::sort(children.begin(), children.end());  // creation order
    return children;
}

bool EventLoop::IsWindow(HWND hwnd) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return hwnd != 0 && m_windows.count(hwnd) != 0;
}

CWindow* EventLoop::FromHandle(HWND hwnd) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_windows.find(hwnd);
    return it == m_windows.end() ? nullptr : it->second.window;
}

size_t EventLoop::WindowCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_windows.size();
}

size_t EventLoop::PendingMessages() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

// ---- messages ----

bool EventLoop::PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (hwnd == 0 || m_windows.count(hwnd) == 0) return false;
        m_queue.push_back(QueuedMsg{MSG{hwnd, msg, wParam, lParam}, m_nextSeq++});
        std::swap(wake, m_waiting);  // one wake-up is enough for any number of posts
    }
    if (wake) Wake();
    return true;
}

LRESULT EventLoop::SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return Deliver(hwnd, msg, wParam, lParam);
}

LRESULT EventLoop::Deliver(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    CWindow* window = FromHandle(hwnd);
    if (!window) return 0;
    // Nothing of the window is touched after the call: the handler may have deleted it.
    return AtHandlerEdge("a message handler", [&] { return window->WindowProc(msg, wParam, lParam); });
}

bool EventLoop::PeekMessage(MSG& msg, HWND hwnd, unsigned flags) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            if (hwnd != 0 && it->msg.hwnd != hwnd) continue;
            msg = it->msg;
            if (flags & PM_REMOVE) m_queue.erase(it);
            return true;
        }
    }
    // Timers come after posted messages, as WM_TIMER always has.
    uint64_t now = Clock().TickMs();
    Timer* due = nullptr;
    TimerKey dueKey{};
    for (auto& [key, timer] : m_timers) {
        if ((hwnd != 0 && key.first != hwnd) || timer.deadline > now) continue;
        if (!due || timer.deadline < due->deadline) {
            due = &timer;
            dueKey = key;
        }
    }
    if (!due) return false;
    msg = MSG{dueKey.first, WM_TIMER, dueKey.second, 0};
    if (flags & PM_REMOVE) due->deadline = now + due->interval;
    return true;
}

void EventLoop::DispatchMessage(const MSG& msg) {
    Deliver(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

// ---- timers ----

bool EventLoop::SetTimer(HWND hwnd, UINT_PTR id, unsigned ms) {
    if (!IsWindow(hwnd)) return false;
    ms = std::max(ms, 1u);
    m_timers[TimerKey{hwnd, id}] = Timer{Clock().TickMs() + ms, ms};
    return true;
}

bool EventLoop::KillTimer(HWND hwnd, UINT_PTR id) {
    return m_timers.erase(TimerKey{hwnd, id}) != 0;
}

// ---- fd watches ----

bool EventLoop::WatchFd(std::intptr_t fd, uint32_t events, FdCallback callback) {
    if (fd < 0 || m_watchByFd.count(fd) != 0) return false;
    auto watch = std::make_shared<Watch>();
    watch->fd = fd;
    watch->id = m_nextWatchId++;
    watch->events = events;
    watch->callback = std::move(callback);
    // The watch's own id rather than the fd: a closed and reused fd number in the same batch of
    // events must not reach the new watch.
    if (!m_wait->Add(fd, events, watch->id)) return false;
    m_watchByFd.emplace(fd, watch);
    m_watchById.emplace(watch->id, std::move(watch));
    return true;
}

bool EventLoop::ModifyFd(std::intptr_t fd, uint32_t events) {
    auto it = m_watchByFd.find(fd);
    if (it == m_watchByFd.end()) return false;
    if (!m_wait->Modify(fd, events, it->second->id)) return false;
    it->second->events = events;
    return true;
}

bool EventLoop::UnwatchFd(std::intptr_t fd) {
    auto it = m_watchByFd.find(fd);
    if (it == m_watchByFd.end()) return false;
    m_wait->Remove(fd);
    m_watchById.erase(it->second->id);
    m_watchByFd.erase(it);
    return true;
}

// ---- deferred calls and quitting ----

void EventLoop::Defer(std::function<void()> fn) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deferred.push_back(std::move(fn));
        std::swap(wake, m_waiting);
    }
    if (wake) Wake();
}

void EventLoop::PostQuit(int code) {
    m_quitCode = code;
    m_quit = true;
    Wake();
}

void EventLoop::Wake() {
    m_wait->Wake();
}

void EventLoop::LeaveRun() {
    if (--m_runDepth == 0) m_quit = false;
}

// ---- passes ----

bool EventLoop::PumpMessages() {
    return RunPass(0);
}

bool EventLoop::RunOnce(int timeoutMs) {
    return RunPass(timeoutMs);
}

int EventLoop::PollTimeoutMs() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Decided under the lock that posters take, as RunPass decides its wait: a post either is
    // counted here or finds m_waiting set and makes the fd readable.
    if (!m_queue.empty() || !m_deferred.empty()) {
        m_waiting = false;
        return 0;
    }
    const int wait = WaitMs(-1);
    m_waiting = wait != 0;
    return wait;
}

bool EventLoop::DispatchReady() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting = false;
    }
    return RunPass(0);
}

bool EventLoop::SpinUntil(const std::function<bool()>& predicate, int timeoutMs) {
    using namespace std::chrono;
    auto deadline = steady_clock::now() + milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        if (predicate()) return true;
        if (m_quit) return false;
        auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) return false;
        RunPass(static_cast<int>(std::min<long long>(left, INT_MAX)));
    }
}

int EventLoop::Run() {
    EnterRun();
    while (!m_quit) RunPass(-1);
    int code = m_quitCode;
    LeaveRun();
    return code;
}

int EventLoop::RunModalLoop(CWindow& window) {
    HWND hwnd = window.GetSafeHwnd();
    if (!IsWindow(hwnd)) return -1;
    if (auto early = m_earlyEnd.find(hwnd); early != m_earlyEnd.end()) {
        int result = early->second;
        m_earlyEnd.erase(early);
        return result;
    }
    ModalFrame frame{hwnd};
    m_modal.push_back(&frame);
    EnterRun();
    while (!frame.ended && !m_quit) RunPass(-1);
    m_modal.erase(std::find(m_modal.begin(), m_modal.end(), &frame));
    LeaveRun();
    return frame.ended ? frame.result : -1;
}

void EventLoop::EndModalLoop(CWindow& window, int result) {
    HWND hwnd = window.GetSafeHwnd();
    if (!IsWindow(hwnd)) return;
    for (auto it = m_modal.rbegin(); it != m_modal.rend(); ++it) {
        if ((*it)->hwnd == hwnd) {
            (*it)->ended = true;
            (*it)->result = result;
            return;
        }
    }
    m_earlyEnd[hwnd] = result;
}

bool EventLoop::RunPass(int timeoutMs) {
    bool did = RunDeferred();
    int waitMs = 0;
    if (!did && timeoutMs != 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Decided under the lock that posters take, so a post either is seen here or wakes us.
        if (m_queue.empty() && m_deferred.empty() && !m_quit) {
            waitMs = WaitMs(timeoutMs);
            m_waiting = waitMs != 0;
        }
    }
    did |= RunFdEvents(waitMs);
    did |= RunPosted();
    did |= RunTimers();
    return did;
}

int EventLoop::WaitMs(int timeoutMs) const {
    int wait = timeoutMs;
    if (!m_timers.empty()) {
        uint64_t next = UINT64_MAX;
        for (const auto& entry : m_timers) next = std::min(next, entry.second.deadline);
        uint64_t now = Clock().TickMs();
        uint64_t until = std::min<uint64_t>(next > now ? next - now : 0, INT_MAX);
        if (wait < 0 || until < static_cast<uint64_t>(wait)) wait = static_cast<int>(until);
    }
    return wait;
}

bool EventLoop::RunDeferred() {
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_deferred.empty()) return false;
        calls.swap(m_deferred);
    }
    for (auto& call : calls) AtHandlerEdge("a deferred call", call);
    return true;
}

bool EventLoop::RunFdEvents(int waitMs) {
    bool did = false;
    if (m_waitHook) {
        // Asked even when we need not wait, so the other loop's work never starves behind ours.
        WaitHook hook = m_waitHook;  // the hook may replace itself
        did = hook(m_wait->PollFd(), waitMs);
    }
    CEventWait::Ready events[kWaitBatch];
    int n = m_wait->Wait(events, kWaitBatch, m_waitHook ? 0 : waitMs);
    if (waitMs != 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting = false;
    }
    if (n <= 0) return did;  // a wake-up, a time-out, or a signal cut the wait short
    uint64_t serial = ++m_waitSerial;
    for (int i = 0; i < n; ++i) {
        auto it = m_watchById.find(events[i].key);
        if (it == m_watchById.end()) continue;  // unwatched by an earlier callback of this batch
        // A nested pass inside an earlier callback may have served this fd with newer news.
        if (it->second->lastWait > serial) continue;
        it->second->lastWait = serial;
        std::shared_ptr<Watch> watch = it->second;  // keeps the callback alive if it unwatches
        uint32_t ready = events[i].events;
        AtHandlerEdge("an fd callback", [&] { watch->callback(ready); });
        did = true;
    }
    return did;
}

bool EventLoop::RunPosted() {
    uint64_t limit;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        limit = m_nextSeq;
    }
    bool did = false;
    for (;;) {
        MSG msg;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_queue.empty() || m_queue.front().seq >= limit) break;
            msg = m_queue.front().msg;
            m_queue.pop_front();
        }
        Deliver(msg.hwnd, msg.message, msg.wParam, msg.lParam);
        did = true;
    }
    return did;
}

bool EventLoop::RunTimers() {
    if (m_timers.empty()) return false;
    uint64_t now = Clock().TickMs();
    std::vector<std::pair<uint64_t, TimerKey>> due;
    for (const auto& [key, timer] : m_timers) {
        if (timer.deadline <= now) due.emplace_back(timer.deadline, key);
    }
    std::sort(due.begin(), due.end());
    bool did = false;
    for (const auto& [deadline, key] : due) {
        // An earlier handler of this pass may have killed or restarted it.
        auto it = m_timers.find(key);
        if (it == m_timers.end() || it->second.deadline > now) continue;
        it->second.deadline = now + it->second.interval;
        Deliver(key.first, WM_TIMER, key.second, 0);
        did = true;
    }
    return did;
}

}  // namespace wf
