#include "platform/interrupt.h"
#include "platform/posix/child_signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/event_loop.h"

namespace wf {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::mutex g_mutex;
std::function<void()> g_hook;
std::atomic<bool> g_installed{false};

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kStopSignals) sigaddset(&set, sig);
    return set;
}

// As the signal would have done: a handler someone installed (the terminal's restore) runs, then
// the default action ends the process.
[[noreturn]] void Deliver(int sig) {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    // Still here: somebody ignores it. The process ends anyway, as asked.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    ::_exit(128 + sig);
}

[[noreturn]] void Wait() {
    const sigset_t set = StopSet();
    bool asked = false;
    for (;;) {
        int sig = 0;
        if (::sigwait(&set, &sig) != 0) continue;
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> g(g_mutex);
            hook = g_hook;
        }
        if (asked || !hook) Deliver(sig);
        asked = true;
        EventLoop::Instance().Defer(hook);
    }
}

}  // namespace

void InstallInterruptHandling() {
    if (g_installed.exchange(true)) return;
    const sigset_t set = StopSet();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(Wait).detach();
}

void SetInterruptHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> g(g_mutex);
    g_hook = std::move(hook);
}

void InitChildSignals(posix_spawnattr_t& attr) {
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults = StopSet();
    sigaddset(&defaults, SIGPIPE);  // ignored by us, not by the programs we start
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

}  // namespace wf
