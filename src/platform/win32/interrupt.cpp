// Ctrl+C, Ctrl+Break and the console window's close on Windows: the first asks the program to stop
// as "finish later" would, a second (or one while nothing can stop gracefully) ends the process as
// the system would have. The system runs the handler on a thread of its own, so the request
// reaches the event loop as a deferred call.
#define NOUSER  // the program's message names are Windows' macro names
#include <windows.h>

#include <atomic>
#include <mutex>

#include "platform/event_loop.h"
#include "platform/interrupt.h"

namespace wf {

namespace {

std::mutex g_mutex;
std::function<void()> g_hook;
std::atomic<bool> g_installed{false};
std::atomic<bool> g_asked{false};

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> g(g_mutex);
        hook = g_hook;
    }
    // FALSE hands the event to the system's own handler, which ends the process.
    if (g_asked.exchange(true) || !hook) return FALSE;
    EventLoop::Instance().Defer(hook);
    if (event == CTRL_CLOSE_EVENT) {
        // The system ends the process once this returns (or after about 5 seconds): the time left
        // goes to saving the list. A program that finishes sooner exits by itself meanwhile.
        Sleep(4500);
    }
    return TRUE;
}

}  // namespace

void InstallInterruptHandling() {
    if (g_installed.exchange(true)) return;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void SetInterruptHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> g(g_mutex);
    g_hook = std::move(hook);
}

}  // namespace wf
