#include "platform/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/event_loop.h"

namespace wf {
namespace {

// Runs body in a child process and returns how it ended: the exit status, or 128 + the signal.
int InChild(void (*body)()) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

TEST(Interrupt, TheFirstSignalAsksTheLoopTheSecondEndsTheProcess) {
    const int ended = InChild([] {
        InstallInterruptHandling();
        static std::atomic<int> asked{0};
        SetInterruptHook([] { ++asked; });
        ::kill(::getpid(), SIGINT);
        // The request arrives as a deferred call on the loop; the process goes on.
        for (int i = 0; i < 200 && asked == 0; ++i) {
            EventLoop::Instance().RunOnce(10);
        }
        if (asked != 1) ::_exit(3);
        ::kill(::getpid(), SIGINT);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        ::_exit(4);  // still alive: the second signal was swallowed
    });
    EXPECT_EQ(ended, 128 + SIGINT) << "3: the hook never ran, 4: the second signal did nothing";
}

TEST(Interrupt, WithoutAHookTheSignalDoesWhatItAlwaysDid) {
    const int ended = InChild([] {
        InstallInterruptHandling();
        ::kill(::getpid(), SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        ::_exit(4);
    });
    EXPECT_EQ(ended, 128 + SIGTERM);
}

}  // namespace
}  // namespace wf
