// Test entry point with a watchdog: a test that hangs fails the run instead of stalling CI.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/test_env.h"

#ifdef WF_INSTALL_PROTOCOL_CLIENTS
#include "protocols/protocol_factory.h"
#endif

namespace {

std::atomic<long long> g_deadline{0};  // steady-clock seconds; 0 = no test running

long long NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class Watchdog : public testing::EmptyTestEventListener {
  public:
    void OnTestStart(const testing::TestInfo&) override { g_deadline = NowSeconds() + LimitSeconds(); }
    void OnTestEnd(const testing::TestInfo&) override { g_deadline = 0; }

    static long long LimitSeconds() {
        const char* env = std::getenv("WF_TEST_WATCHDOG");
        return env ? std::atoll(env) : 240;
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Tests never touch the desktop keyring of whoever runs them.
    wf::test::SetEnvDefault("WAYFETCH_SECRET_STORE", "off");
    // Nor the display: a program a test starts would open its windows there and wait for clicks.
    // The window tests start a virtual display of their own.
    wf::test::UnsetEnv("DISPLAY");
    wf::test::UnsetEnv("WAYLAND_DISPLAY");
#ifdef WF_INSTALL_PROTOCOL_CLIENTS
    // The jobs of these tests speak HTTP, as the program's do.
    wf::InstallProtocolClients();
#endif
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
    // The tests start only once the watchdog's thread runs: a test that forks while a new thread
    // is still being set up (the sanitizers allocate for it under their locks) would leave the
    // child a lock nobody releases.
    static std::atomic<bool> watching{false};
    std::thread([] {
        watching = true;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            long long d = g_deadline.load();
            if (d != 0 && NowSeconds() > d) {
                const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
                std::fprintf(stderr, "watchdog: test %s.%s hung, aborting\n", t ? t->test_suite_name() : "?",
                             t ? t->name() : "?");
                std::_Exit(3);
            }
        }
    }).detach();
    while (!watching) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return RUN_ALL_TESTS();
}
