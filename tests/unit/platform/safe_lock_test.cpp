#include "platform/safe_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "support/lock_holder.h"
#include "support/temp_home.h"

namespace wf {
namespace {

TEST(SafeLock, TimedTryFailsWhileAnotherThreadHoldsIt) {
    test::TempHome home;
    CSafeSingleLock held("WF_Test");
    ASSERT_TRUE(held.Locked());
    std::atomic<bool> got{true};
    std::thread([&] { got = CSafeSingleLock("WF_Test", 25).Locked(); }).join();
    EXPECT_FALSE(got);
    held.Unlock();
    std::thread([&] { got = CSafeSingleLock("WF_Test", 25).Locked(); }).join();
    EXPECT_TRUE(got);
}

// A holder that locks the same name again (a helper it calls takes the lock too) must not wait on
// itself for the whole 1.4 s of tries; the name stays held for others until the outer lock goes.
TEST(SafeLock, TheHoldingThreadMayLockTheNameAgain) {
    test::TempHome home;
    CSafeSingleLock outer("WF_Again");
    ASSERT_TRUE(outer.Locked());
    {
        CSafeSingleLock inner("WF_Again");
        EXPECT_TRUE(inner.Locked());
        CSafeSingleLock timed("WF_Again", 25);
        EXPECT_TRUE(timed.Locked());
    }
    std::atomic<bool> got{true};
    std::thread([&] { got = CSafeSingleLock("WF_Again", 25).Locked(); }).join();
    EXPECT_FALSE(got) << "the inner release let the name go";
    outer.Unlock();
    std::thread([&] { got = CSafeSingleLock("WF_Again", 25).Locked(); }).join();
    EXPECT_TRUE(got);
}

// A normal lock is never taken as had when it was not: one across processes says so after its
// tries; one within the process waits for the holder to let go.
TEST(SafeLock, ANormalLockThatIsNotHadSaysSoOrWaits) {
    test::TempHome home;
    {
        CSafeSingleLock held("WF_Busy", LockScope::AllProcesses);
        std::atomic<int> state{0};
        std::thread([&] {
            CSafeSingleLock l("WF_Busy", LockScope::AllProcesses);
            state = l.Locked() ? 1 : 2;
        }).join();
        EXPECT_EQ(state, 2);
    }
    auto held = std::make_unique<CSafeSingleLock>("WF_Busy");
    std::atomic<bool> waiting{false}, inside{false}, released{false};
    std::thread waiter([&] {
        waiting = true;
        CSafeSingleLock l("WF_Busy");
        EXPECT_TRUE(l.Locked());
        EXPECT_TRUE(released.load()) << "went in while the holder had it";
        inside = true;
    });
    while (!waiting) std::this_thread::yield();
    EXPECT_FALSE(inside.load());
    released = true;
    held.reset();
    waiter.join();
    EXPECT_TRUE(inside.load());
}

TEST(SafeLock, DifferentNamesDoNotBlockEachOther) {
    test::TempHome home;
    CSafeSingleLock a("INI-a.data");
    CSafeSingleLock b("INI-a_data");  // same readable file-name part, different lock
    EXPECT_TRUE(a.Locked());
    EXPECT_TRUE(b.Locked());
}

// A process that dies holding the lock must not block the others.
TEST(SafeLock, ACrashedHolderReleasesTheLockAcrossProcesses) {
    test::TempHome home;
    test::LockHolderProcess holder("WF_Cross");
    ASSERT_TRUE(holder.Holds());
    EXPECT_FALSE(CSafeSingleLock("WF_Cross", 50).Locked());
    holder.Kill();
    EXPECT_TRUE(CSafeSingleLock("WF_Cross", 50).Locked());
}

TEST(SafeLock, CountsAreExclusiveUnderContention) {
    test::TempHome home;
    int inside = 0, maxInside = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                CSafeSingleLock l("WF_Count");
                ASSERT_TRUE(l.Locked());
                maxInside = std::max(maxInside, ++inside);
                --inside;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(maxInside, 1);
}

}  // namespace
}  // namespace wf
