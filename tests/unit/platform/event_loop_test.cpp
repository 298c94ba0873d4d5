#include "platform/event_loop.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/window.h"
#include "support/test_socket.h"

namespace wf {
namespace {

constexpr UINT kMsgA = WM_USER + 1;
constexpr UINT kMsgB = WM_USER + 2;
constexpr UINT kMsgC = WM_USER + 3;
constexpr int kWaitMs = 10000;  // generous bound for anything that involves real waiting

using Handler = std::function<LRESULT(CWindow& self, UINT msg, WPARAM wParam, LPARAM lParam)>;

// Records every message but WM_CREATE and hands it to an optional handler.
class TestWindow : public CWindow {
  public:
    struct Got {
        UINT msg;
        WPARAM wParam;
        bool operator==(const Got&) const = default;
    };
    std::vector<Got> got;
    Handler onMessage;

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == WM_CREATE) return createAnswer;
        got.push_back({msg, wParam});
        return onMessage ? onMessage(*this, msg, wParam, lParam) : 0;
    }
    std::vector<WPARAM> Params(UINT msg) const {
        std::vector<WPARAM> out;
        for (const Got& g : got) {
            if (g.msg == msg) out.push_back(g.wParam);
        }
        return out;
    }
    LRESULT createAnswer = 0;
};

class EventLoopTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // Leave nothing behind for the next test (bounded: a test may end with a re-posting window).
        for (int i = 0; i < 100 && loop.PumpMessages(); ++i) {
        }
        EXPECT_EQ(loop.WindowCount(), 0u);
        EXPECT_EQ(loop.TimerCount(), 0u);
        EXPECT_FALSE(loop.QuitPending());
    }
    EventLoop& loop = EventLoop::Instance();
};

class TimerTest : public EventLoopTest {
  protected:
    void SetUp() override { SetClock(&clock); }
    void TearDown() override {
        EventLoopTest::TearDown();
        SetClock(nullptr);
    }
    void AdvanceAndPump(uint64_t ms) {
        clock.Advance(ms);
        loop.PumpMessages();
    }
    ManualClock clock;
};

// A pipe on Linux. Windows' loop watches only sockets, so there it is a connected socket pair,
// which the loop treats the same way.
struct Pipe {
#ifdef _WIN32
    Pipe() { EXPECT_TRUE(test::ConnectedPair(fds)); }
    ~Pipe() {
        test::CloseSocket(fds[0]);
        test::CloseSocket(fds[1]);
    }
    void Write(const std::string& text) const {
        ASSERT_EQ(test::SendSome(fds[1], text.data(), text.size()), static_cast<long>(text.size()));
    }
    std::string ReadAll() const {
        std::string out;
        char buf[256];
        long n;
        while ((n = test::RecvNow(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
        return out;
    }
#else
    Pipe() { EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0); }
    ~Pipe() {
        close(fds[0]);
        close(fds[1]);
    }
    void Write(const std::string& text) const {
        ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    std::string ReadAll() const {
        std::string out;
        char buf[256];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
        return out;
    }
#endif
    int ReadEnd() const { return fds[0]; }
    int WriteEnd() const { return fds[1]; }
    int fds[2] = {-1, -1};
};

// ---- messages and handles ----

TEST_F(EventLoopTest, PostedMessagesArriveInOrderPerWindowAndOverall) {
    TestWindow a, b;
    ASSERT_TRUE(a.Create());
    ASSERT_TRUE(b.Create());
    std::vector<std::pair<HWND, WPARAM>> overall;
    Handler record = [&](CWindow& self, UINT, WPARAM w, LPARAM) {
        overall.emplace_back(self.GetSafeHwnd(), w);
        return 0;
    };
    a.onMessage = b.onMessage = record;
    std::vector<std::pair<HWND, WPARAM>> expected;
    for (WPARAM i = 0; i < 50; ++i) {
        HWND target = (i % 3 == 0) ? b.GetSafeHwnd() : a.GetSafeHwnd();
        ASSERT_TRUE(PostMessage(target, kMsgA, i));
        expected.emplace_back(target, i);
    }
    EXPECT_EQ(loop.PendingMessages(), 50u);
    EXPECT_TRUE(loop.PumpMessages());
    EXPECT_EQ(overall, expected);
    EXPECT_EQ(loop.PendingMessages(), 0u);
    EXPECT_FALSE(loop.PumpMessages());  // nothing left to do
}

TEST_F(EventLoopTest, SendMessageCallsAtOnceAndReturnsTheAnswer) {
    TestWindow a;
    ASSERT_TRUE(a.Create());
    a.onMessage = [](CWindow&, UINT, WPARAM w, LPARAM l) { return static_cast<LRESULT>(w) * 10 + l; };
    EXPECT_EQ(SendMessage(a.GetSafeHwnd(), kMsgA, 4, 2), 42);
    EXPECT_EQ(a.SendMessage(kMsgA, 1, 0), 10);
    EXPECT_EQ(a.got.size(), 2u);
}

TEST_F(EventLoopTest, StaleHandlesFindNothingAndQueuedMessagesAreDropped) {
    TestWindow a;
    ASSERT_TRUE(a.Create());
    HWND old = a.GetSafeHwnd();
    ASSERT_NE(old, 0);
    EXPECT_EQ(FromHandle(old), &a);
    bool wasWindowDuringDestroy = false;
    a.onMessage = [&](CWindow&, UINT msg, WPARAM, LPARAM) {
        if (msg == WM_DESTROY) wasWindowDuringDestroy = IsWindow(old);
        return 0;
    };
    ASSERT_TRUE(a.PostMessage(kMsgA, 1));
    ASSERT_TRUE(a.SetTimer(5, 10));
    ASSERT_TRUE(a.DestroyWindow());
    EXPECT_TRUE(wasWindowDuringDestroy);
    EXPECT_FALSE(a.DestroyWindow());  // once only
    EXPECT_EQ(a.GetSafeHwnd(), 0);
    EXPECT_EQ(loop.PendingMessages(), 0u);
    EXPECT_EQ(loop.TimerCount(), 0u);

    EXPECT_FALSE(IsWindow(old));
    EXPECT_EQ(FromHandle(old), nullptr);
    EXPECT_FALSE(PostMessage(old, kMsgA, 2));
    EXPECT_EQ(SendMessage(old, kMsgA, 3), 0);
    EXPECT_FALSE(SetTimer(old, 1, 10));
    EXPECT_FALSE(IsWindow(0));
    EXPECT_FALSE(PostMessage(0, kMsgA));

    // New windows, and the same object created again, never get the old handle back.
    TestWindow b;
    ASSERT_TRUE(b.Create());
    ASSERT_TRUE(a.Create());
    EXPECT_NE(a.GetSafeHwnd(), old);
    EXPECT_NE(b.GetSafeHwnd(), old);
    EXPECT_FALSE(PostMessage(old, kMsgA, 4));
    loop.PumpMessages();
    EXPECT_EQ(a.got, (std::vector<TestWindow::Got>{{WM_DESTROY, 0}}));
    EXPECT_TRUE(b.got.empty());

    // Deleting the object unregisters it too, and its queued messages go with it.
    auto c = std::make_unique<TestWindow>();
    ASSERT_TRUE(c->Create());
    HWND ch = c->GetSafeHwnd();
    c->PostMessage(kMsgA);
    c.reset();
    EXPECT_FALSE(IsWindow(ch));
    EXPECT_EQ(loop.PendingMessages(), 0u);
}

TEST_F(EventLoopTest, CreateFailsForAGoneParentOrARefusingWindow) {
    TestWindow parent, child, refusing, orphan;
    ASSERT_TRUE(parent.Create());
    HWND gone = parent.GetSafeHwnd();
    parent.DestroyWindow();
    EXPECT_FALSE(orphan.Create(gone));
    EXPECT_EQ(orphan.GetSafeHwnd(), 0);

    refusing.createAnswer = -1;
    EXPECT_FALSE(refusing.Create());
    EXPECT_EQ(refusing.GetSafeHwnd(), 0);
    EXPECT_EQ(refusing.Params(WM_DESTROY).size(), 1u);

    ASSERT_TRUE(child.Create());
    EXPECT_FALSE(child.Create());  // already a window
}

TEST_F(EventLoopTest, DestroyingAParentDestroysItsChildrenAfterIt) {
    std::vector<std::string> trace;
    TestWindow parent, child, grandchild;
    ASSERT_TRUE(parent.Create());
    ASSERT_TRUE(child.Create(parent.GetSafeHwnd()));
    ASSERT_TRUE(grandchild.Create(child.GetSafeHwnd()));
    EXPECT_EQ(child.GetParent(), parent.GetSafeHwnd());
    auto tracer = [&](const char* name) {
        return [&trace, name](CWindow& self, UINT msg, WPARAM, LPARAM) {
            if (msg == WM_DESTROY)
                trace.push_back(std::string(name) + (IsWindow(self.GetSafeHwnd()) ? "+" : "-"));
            return LRESULT{0};
        };
    };
    parent.onMessage = tracer("parent");
    child.onMessage = tracer("child");
    grandchild.onMessage = tracer("grandchild");
    parent.DestroyWindow();
    EXPECT_EQ(trace, (std::vector<std::string>{"parent+", "child+", "grandchild+"}));
    EXPECT_EQ(child.GetSafeHwnd(), 0);
    EXPECT_EQ(grandchild.GetSafeHwnd(), 0);
}

TEST_F(EventLoopTest, PostsFromAnotherThreadArriveInOrderAndWakeTheLoop) {
    TestWindow a;
    ASSERT_TRUE(a.Create());
    HWND h = a.GetSafeHwnd();
    constexpr WPARAM kCount = 2000;
    std::atomic<bool> goneRefused{false};
    std::thread worker([h, &goneRefused] {
        // Give the UI thread time to block in its wait, so the wake-up is what ends it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (WPARAM i = 0; i < kCount; ++i) PostMessage(h, kMsgA, i);
        goneRefused = !PostMessage(h + 100000, kMsgA, 0);
    });
    // A long bound: if posting did not wake the waiting loop, the wait would run it out.
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(loop.SpinUntil([&] { return a.got.size() == kCount; }, 120000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    worker.join();
    loop.PumpMessages();
    std::vector<WPARAM> expected(kCount);
    for (WPARAM i = 0; i < kCount; ++i) expected[i] = i;
    EXPECT_EQ(a.Params(kMsgA), expected);
    EXPECT_TRUE(goneRefused);
}

TEST_F(EventLoopTest, AThrowingHandlerEndsOnlyItself) {
    TestWindow a;
    ASSERT_TRUE(a.Create());
    a.onMessage = [](CWindow&, UINT msg, WPARAM, LPARAM) -> LRESULT {
        if (msg == kMsgA) throw std::runtime_error("test failure inside a handler");
        return 7;
    };
    a.PostMessage(kMsgA);
    a.PostMessage(kMsgB);
    bool deferredAfterThrow = false;
    Defer([] { throw std::runtime_error("test failure inside a deferred call"); });
    Defer([&] { deferredAfterThrow = true; });
    loop.PumpMessages();
    EXPECT_TRUE(deferredAfterThrow);
    EXPECT_EQ(a.got, (std::vector<TestWindow::Got>{{kMsgA, 0}, {kMsgB, 0}}));
    EXPECT_EQ(a.SendMessage(kMsgA), 0);
    EXPECT_EQ(a.SendMessage(kMsgB), 7);
}

TEST_F(EventLoopTest, PeekLooksWithoutTakingAndFiltersByWindow) {
    TestWindow a, b;
    ASSERT_TRUE(a.Create());
    ASSERT_TRUE(b.Create());
    a.PostMessage(kMsgA, 1);
    b.PostMessage(kMsgB, 2);
    a.PostMessage(kMsgC, 3);
    MSG msg;
    ASSERT_TRUE(loop.PeekMessage(msg, b.GetSafeHwnd()));
    EXPECT_EQ(msg.message, kMsgB);
    EXPECT_EQ(loop.PendingMessages(), 3u);
    ASSERT_TRUE(loop.PeekMessage(msg, a.GetSafeHwnd(), PM_REMOVE));
    EXPECT_EQ(msg.wParam, 1u);
    ASSERT_TRUE(loop.PeekMessage(msg, a.GetSafeHwnd(), PM_REMOVE));
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_FALSE(loop.PeekMessage(msg, a.GetSafeHwnd()));
    ASSERT_TRUE(loop.PeekMessage(msg, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, b.GetSafeHwnd());
    loop.DispatchMessage(msg);
    EXPECT_EQ(b.got, (std::vector<TestWindow::Got>{{kMsgB, 2}}));
    EXPECT_TRUE(a.got.empty());
    EXPECT_FALSE(loop.PeekMessage(msg));
}

// ---- timers ----

TEST_F(TimerTest, FiresEveryIntervalWithItsIdAndDoesNotCatchUp) {
    TestWindow a;
    ASSERT_TRUE(a.Create());
    ASSERT_TRUE(a.SetTimer(7, 100));
    AdvanceAndPump(99);
    EXPECT_TRUE(a.got.empty());
    AdvanceAndPump(1);
    EXPECT_EQ(a.Params(WM_TIMER), std::vector<WPARAM>{7});
    loop.PumpMessages();  // not due again until another 100 ms
    AdvanceAndPump(100);
    EXPECT_EQ(a.Params(WM_TIMER).size(), 2u);
    AdvanceAndPump(1000);  // a long stall gives one tick, not ten
    EXPECT_EQ(a.Params(WM_TIMER).size(), 3u);
    AdvanceAndPump(99);
    EXPECT_EQ(a.Params(WM_TIMER).size(), 3u);
    AdvanceAndPump(1);
    EXPECT_EQ(a.Params(WM_TIMER).size(), 4u);
    a.DestroyWindow();
}

TEST_F(TimerTest, SettingAgainRestartsAndKillStops) {
    TestWindow a;
    ASSERT_TRUE(a.Create());
    ASSERT_TRUE(a.SetTimer(1, 100));
    AdvanceAndPump(60);
    ASSERT_TRUE(a.SetTimer(1, 100));  // restarts from now: due at 160, not 100
    EXPECT_EQ(loop.TimerCount(), 1u);
    AdvanceAndPump(60);
    EXPECT_TRUE(a.got.empty());
    AdvanceAndPump(40);
    EXPECT_EQ(a.Params(WM_TIMER).size(), 1u);
    EXPECT_TRUE(a.KillTimer(1));
    EXPECT_FALSE(a.KillTimer(1));
    AdvanceAndPump(1000);
    EXPECT_EQ(a.Params(WM_TIMER).size(), 1u);
}

TEST_F(TimerTest, SeveralWindowsAndIdsKeepTheirOwnPace) {
    TestWindow a, b;
    ASSERT_TRUE(a.Create());
    ASSERT_TRUE(b.Create());
    a.SetTimer(1, 100);
    a.SetTimer(2, 30);
    b.SetTimer(1, 250);
    for (int t = 0; t < 300; t += 10) AdvanceAndPump(10);
    EXPECT_EQ(a.Params(WM_TIMER), (std::vector<WPARAM>{2, 2, 2, 1, 2, 2, 2, 1, 2, 2, 2, 1, 2}));
    EXPECT_EQ(b.Params(WM_TIMER), std::vector<WPARAM>{1});
    a.DestroyWindow();  // takes its own timers only
    EXPECT_EQ(loop.TimerCount(), 1u);
    AdvanceAndPump(250);
    EXPECT_EQ(b.Params(WM_TIMER).size(), 2u);
    b.DestroyWindow();
}

TEST_F(TimerTest, AHandlerMayKillOrRestartTimersDueInTheSamePass) {
    TestWindow a;
    ASSERT_TRUE(a.Create());
    a.onMessage = [](CWindow& self, UINT msg, WPARAM id, LPARAM) {
        if (msg == WM_TIMER && id == 1) {
            self.KillTimer(1);
            self.KillTimer(2);      // also due in this pass: must not fire once killed
            self.SetTimer(3, 100);  // also due: restarted, so not before another 100 ms
        }
        return 0;
    };
    a.SetTimer(1, 10);
    a.SetTimer(2, 20);
    a.SetTimer(3, 30);
    AdvanceAndPump(50);
    EXPECT_EQ(a.Params(WM_TIMER), std::vector<WPARAM>{1});
    EXPECT_EQ(loop.TimerCount(), 1u);
    AdvanceAndPump(100);
    EXPECT_EQ(a.Params(WM_TIMER), (std::vector<WPARAM>{1, 3}));
    a.DestroyWindow();
}

TEST_F(TimerTest, PeekGivesPostedMessagesBeforeDueTimers) {
    TestWindow a;
    ASSERT_TRUE(a.Create());
    a.SetTimer(3, 100);
    a.PostMessage(kMsgA);
    clock.Advance(100);
    MSG msg;
    ASSERT_TRUE(loop.PeekMessage(msg, a.GetSafeHwnd(), PM_REMOVE));
    EXPECT_EQ(msg.message, kMsgA);
    ASSERT_TRUE(loop.PeekMessage(msg, a.GetSafeHwnd()));
    EXPECT_EQ(msg.message, WM_TIMER);
    ASSERT_TRUE(loop.PeekMessage(msg, a.GetSafeHwnd(), PM_REMOVE));
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_FALSE(loop.PeekMessage(msg, a.GetSafeHwnd()));  // re-armed by taking it
    loop.PumpMessages();
    EXPECT_TRUE(a.got.empty());
    a.DestroyWindow();
}

TEST_F(EventLoopTest, RealTimerEndsAWaitOnItsOwn) {
    TestWindow a;
    ASSERT_TRUE(a.Create());
    a.SetTimer(1, 20);
    // The wait is computed from the timer's deadline, so nothing but the timer needs to happen.
    EXPECT_TRUE(loop.SpinUntil([&] { return a.Params(WM_TIMER).size() >= 2; }, kWaitMs));
}

// ---- nested pumping and destroyed windows ----

TEST_F(EventLoopTest, NestedPumpsDeliverQueuedMessagesAtAnyDepth) {
    std::vector<std::string> trace;
    TestWindow a;
    ASSERT_TRUE(a.Create());
    a.onMessage = [&](CWindow& self, UINT, WPARAM w, LPARAM) {
        trace.push_back("begin " + std::to_string(w));
        if (w == 1) self.PostMessage(kMsgA, 10);
        if (w == 1 || w == 2) PumpMessages();
        trace.push_back("end " + std::to_string(w));
        return 0;
    };
    for (WPARAM w : {1, 2, 3}) a.PostMessage(kMsgA, w);
    loop.PumpMessages();
    EXPECT_EQ(trace, (std::vector<std::string>{"begin 1", "begin 2", "begin 3", "end 3", "begin 10", "end 10",
                                               "end 2", "end 1"}));
}

TEST_F(EventLoopTest, AHandlerThatRepostsItselfDoesNotTrapAPump) {
    TestWindow a;
    ASSERT_TRUE(a.Create());
    a.onMessage = [](CWindow& self, UINT, WPARAM w, LPARAM) {
        return LRESULT{self.PostMessage(kMsgA, w + 1)};
    };
    a.PostMessage(kMsgA, 0);
    loop.PumpMessages();
    EXPECT_EQ(a.got.size(), 1u);
    loop.PumpMessages();
    EXPECT_EQ(a.got.size(), 2u);
    a.DestroyWindow();
}

// A job-like window: its work handler pumps messages, and what it pumps destroys it.
class PumpingJob : public CWindow {
  public:
    enum class Ending { kDestroyWindow, kDeleteObject };
    enum class Check { kToken, kThrow };
    PumpingJob(Ending ending, Check check, std::unique_ptr<PumpingJob>* owner,
               std::vector<std::string>* trace)
        : m_ending(ending), m_check(check), m_owner(owner), m_trace(trace) {}

    LRESULT WindowProc(UINT msg, WPARAM, LPARAM) override {
        if (msg == kMsgA) {
            m_step = 1;
            PostMessage(kMsgB);
            PostMessage(kMsgC);  // queued behind the destroying one: must never arrive
            // Whatever is needed after the pump is copied first: the object may be gone by then.
            WindowToken token = AliveToken();
            Check check = m_check;
            std::vector<std::string>* trace = m_trace;
            PumpMessages();
            if (check == Check::kThrow) {
                CheckAlive(token);
            } else if (!token) {
                trace->push_back("abandoned");
                return 0;
            }
            m_step = 2;  // touches the object: only allowed while it lives
            m_trace->push_back("finished");
        } else if (msg == kMsgB) {
            m_trace->push_back("destroying");
            if (m_ending == Ending::kDeleteObject) {
                m_owner->reset();
            } else {
                DestroyWindow();
            }
        } else if (msg == kMsgC) {
            m_trace->push_back("late message");
        }
        return 0;
    }
    int m_step = 0;

  private:
    Ending m_ending;
    Check m_check;
    std::unique_ptr<PumpingJob>* m_owner;
    std::vector<std::string>* m_trace;
};

TEST_F(EventLoopTest, AWindowDestroyedInsideItsOwnPumpingHandlerIsLeftAlone) {
    using Ending = PumpingJob::Ending;
    using Check = PumpingJob::Check;
    struct Case {
        Ending ending;
        Check check;
        std::vector<std::string> trace;
    };
    const Case cases[] = {
        {Ending::kDestroyWindow, Check::kToken, {"destroying", "abandoned", "next window"}},
        {Ending::kDeleteObject, Check::kToken, {"destroying", "abandoned", "next window"}},
        {Ending::kDestroyWindow, Check::kThrow, {"destroying", "next window"}},
        {Ending::kDeleteObject, Check::kThrow, {"destroying", "next window"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "delete=" << (c.ending == Ending::kDeleteObject)
                                        << " throw=" << (c.check == Check::kThrow));
        std::vector<std::string> trace;
        std::unique_ptr<PumpingJob> job;
        job = std::make_unique<PumpingJob>(c.ending, c.check, &job, &trace);
        ASSERT_TRUE(job->Create());
        HWND h = job->GetSafeHwnd();
        TestWindow other;
        ASSERT_TRUE(other.Create());
        other.onMessage = [&](CWindow&, UINT, WPARAM, LPARAM) {
            trace.push_back("next window");
            return 0;
        };
        job->PostMessage(kMsgA);
        loop.PumpMessages();
        other.PostMessage(kMsgA);  // the loop goes on after the abandoned handler
        loop.PumpMessages();
        EXPECT_EQ(trace, c.trace);
        EXPECT_FALSE(IsWindow(h));
        if (c.ending == Ending::kDestroyWindow) {
            ASSERT_NE(job, nullptr);
            EXPECT_EQ(job->m_step, 1);
        } else {
            EXPECT_EQ(job, nullptr);
        }
    }
}

TEST_F(EventLoopTest, AWindowMayDeleteItselfInItsDestroyHandler) {
    std::unique_ptr<TestWindow> w = std::make_unique<TestWindow>();
    ASSERT_TRUE(w->Create());
    TestWindow child;
    ASSERT_TRUE(child.Create(w->GetSafeHwnd()));
    HWND h = w->GetSafeHwnd();
    w->onMessage = [&](CWindow&, UINT msg, WPARAM, LPARAM) {
        if (msg == WM_DESTROY) w.reset();
        return 0;
    };
    EXPECT_TRUE(w->DestroyWindow());
    EXPECT_EQ(w, nullptr);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(child.GetSafeHwnd(), 0);
}

// ---- modal loops and quitting ----

TEST_F(EventLoopTest, ModalLoopRunsUntilEndedAndReturnsTheResult) {
    TestWindow dialog;
    ASSERT_TRUE(dialog.Create());
    dialog.onMessage = [&](CWindow& self, UINT msg, WPARAM, LPARAM) {
        if (msg == kMsgA) self.PostMessage(kMsgB);  // a few turns of the loop before the end
        if (msg == kMsgB) loop.EndModalLoop(self, 42);
        return 0;
    };
    dialog.PostMessage(kMsgA);
    EXPECT_EQ(loop.RunModalLoop(dialog), 42);
    EXPECT_EQ(dialog.got, (std::vector<TestWindow::Got>{{kMsgA, 0}, {kMsgB, 0}}));
}

TEST_F(EventLoopTest, DialogEndedWhileBeingSetUpReturnsAtOnce) {
    TestWindow dialog;
    ASSERT_TRUE(dialog.Create());
    loop.EndModalLoop(dialog, 9);
    EXPECT_EQ(loop.RunModalLoop(dialog), 9);
    TestWindow never;
    EXPECT_EQ(loop.RunModalLoop(never), -1);  // not a window
}

TEST_F(EventLoopTest, NestedModalLoopsEndInnermostFirst) {
    std::vector<std::string> trace;
    TestWindow dialog, box;
    ASSERT_TRUE(dialog.Create());
    dialog.onMessage = [&](CWindow& self, UINT msg, WPARAM, LPARAM) {
        if (msg == kMsgA) {
            // A message box inside the dialog.
            EXPECT_TRUE(box.Create(self.GetSafeHwnd()));
            box.PostMessage(kMsgA);
            int answer = loop.RunModalLoop(box);
            trace.push_back("box answered " + std::to_string(answer));
            box.DestroyWindow();
        }
        return 0;
    };
    box.onMessage = [&](CWindow& self, UINT msg, WPARAM, LPARAM) {
        if (msg == kMsgA) {
            // The dialog is told to end first; the box keeps running until it ends itself.
            loop.EndModalLoop(dialog, 5);
            self.PostMessage(kMsgB);
        } else if (msg == kMsgB) {
            trace.push_back("box still running");
            loop.EndModalLoop(self, 1);
        }
        return 0;
    };
    dialog.PostMessage(kMsgA);
    EXPECT_EQ(loop.RunModalLoop(dialog), 5);
    EXPECT_EQ(trace, (std::vector<std::string>{"box still running", "box answered 1"}));
}

TEST_F(EventLoopTest, DestroyingTheWindowEndsItsModalLoop) {
    TestWindow dialog;
    ASSERT_TRUE(dialog.Create());
    dialog.onMessage = [](CWindow& self, UINT msg, WPARAM, LPARAM) {
        if (msg == kMsgA) self.DestroyWindow();
        return 0;
    };
    dialog.PostMessage(kMsgA);
    EXPECT_EQ(loop.RunModalLoop(dialog), -1);

    // A result given before the destruction is kept.
    ASSERT_TRUE(dialog.Create());
    dialog.onMessage = [](CWindow& self, UINT msg, WPARAM, LPARAM) {
        if (msg == kMsgA) {
            EventLoop::Instance().EndModalLoop(self, 3);
            self.DestroyWindow();
        }
        return 0;
    };
    dialog.PostMessage(kMsgA);
    EXPECT_EQ(loop.RunModalLoop(dialog), 3);
}

TEST_F(EventLoopTest, QuitEndsEveryLoopAndIsTakenByTheOutermost) {
    TestWindow dialog, box;
    ASSERT_TRUE(dialog.Create());
    ASSERT_TRUE(box.Create());
    int inner = 0;
    dialog.onMessage = [&](CWindow&, UINT msg, WPARAM, LPARAM) {
        if (msg == kMsgA) {
            box.PostMessage(kMsgA);
            inner = loop.RunModalLoop(box);
            EXPECT_TRUE(loop.QuitPending());  // still there for the outer loop
        }
        return 0;
    };
    box.onMessage = [&](CWindow&, UINT msg, WPARAM, LPARAM) {
        if (msg == kMsgA) loop.PostQuit(4);
        return 0;
    };
    dialog.PostMessage(kMsgA);
    EXPECT_EQ(loop.RunModalLoop(dialog), -1);
    EXPECT_EQ(inner, -1);
    EXPECT_FALSE(loop.QuitPending());

    std::thread worker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EventLoop::Instance().PostQuit(3);
    });
    EXPECT_EQ(loop.Run(), 3);
    worker.join();
    EXPECT_FALSE(loop.QuitPending());
}

// ---- deferred calls ----

TEST_F(EventLoopTest, DeferredCallsRunInOrderAtTheStartOfTheNextPass) {
    std::vector<std::string> trace;
    TestWindow a;
    ASSERT_TRUE(a.Create());
    a.onMessage = [&](CWindow&, UINT, WPARAM, LPARAM) {
        trace.push_back("message");
        return 0;
    };
    a.PostMessage(kMsgA);
    Defer([&] { trace.push_back("1"); });
    Defer([&] {
        trace.push_back("2");
        Defer([&] { trace.push_back("4"); });  // made inside a pass: waits for the next one
    });
    Defer([&] { trace.push_back("3"); });
    loop.PumpMessages();
    EXPECT_EQ(trace, (std::vector<std::string>{"1", "2", "3", "message"}));
    loop.PumpMessages();
    EXPECT_EQ(trace.back(), "4");

    std::atomic<bool> ran{false};
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Defer([&] { ran = true; });
    });
    EXPECT_TRUE(loop.SpinUntil([&] { return ran.load(); }, kWaitMs));
    worker.join();
}

// ---- fd watches ----

TEST_F(EventLoopTest, PipeWatchRunsOnDataAndMayUnwatchItself) {
    Pipe pipe;
    TestWindow owner;
    ASSERT_TRUE(owner.Create());
    std::string received;
    int calls = 0;
    ASSERT_TRUE(loop.WatchFd(pipe.ReadEnd(), kIoRead, [&](uint32_t events) {
        ++calls;
        EXPECT_TRUE(events & kIoRead);
        received += pipe.ReadAll();
        // Readiness reported to the owner as a message, the way sockets will do it.
        owner.PostMessage(kMsgA, received.size());
        if (received.find("stop") != std::string::npos) loop.UnwatchFd(pipe.ReadEnd());
    }));
    EXPECT_FALSE(loop.WatchFd(pipe.ReadEnd(), kIoRead, [](uint32_t) {}));  // already watched

    pipe.Write("abc");
    loop.PumpMessages();  // the callback and the message it posted, in one pass
    EXPECT_EQ(received, "abc");
    EXPECT_EQ(owner.Params(kMsgA), std::vector<WPARAM>{3});

    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pipe.Write("stop");
    });
    EXPECT_TRUE(loop.SpinUntil([&] { return received.size() == 7; }, kWaitMs));
    writer.join();
    int callsAtStop = calls;
    pipe.Write("more");
    for (int i = 0; i < 3; ++i) loop.PumpMessages();
    EXPECT_EQ(calls, callsAtStop);
    EXPECT_FALSE(loop.UnwatchFd(pipe.ReadEnd()));
    EXPECT_FALSE(loop.ModifyFd(pipe.ReadEnd(), kIoRead));
}

TEST_F(EventLoopTest, UnwatchingAnotherReadyFdInsideACallbackSkipsIt) {
    Pipe first, second;
    int calls = 0;
    auto callback = [&](uint32_t) {
        ++calls;
        loop.UnwatchFd(first.ReadEnd());
        loop.UnwatchFd(second.ReadEnd());
    };
    ASSERT_TRUE(loop.WatchFd(first.ReadEnd(), kIoRead, callback));
    ASSERT_TRUE(loop.WatchFd(second.ReadEnd(), kIoRead, callback));
    first.Write("x");
    second.Write("y");
    loop.PumpMessages();
    EXPECT_EQ(calls, 1);
}

TEST_F(EventLoopTest, ModifyFdChangesWhatIsWatched) {
    Pipe pipe;
    int writable = 0;
    ASSERT_TRUE(loop.WatchFd(pipe.WriteEnd(), kIoWrite, [&](uint32_t events) {
        if (events & kIoWrite) ++writable;
    }));
    loop.PumpMessages();
    EXPECT_EQ(writable, 1);
    ASSERT_TRUE(loop.ModifyFd(pipe.WriteEnd(), 0));
    loop.PumpMessages();
    EXPECT_EQ(writable, 1);
    ASSERT_TRUE(loop.ModifyFd(pipe.WriteEnd(), kIoWrite));
    loop.PumpMessages();
    EXPECT_EQ(writable, 2);
    EXPECT_TRUE(loop.UnwatchFd(pipe.WriteEnd()));
}

// How a connection or pipe ended reaches the callback in the loop's own masks, whichever system
// word stands behind them.
struct EndCase {
    const char* name;
    bool socket;        // a connected socket pair, else a pipe
    bool watchWriter;   // the watched end is the one that writes
    uint32_t watch;
    void (*end)(int peer);
    uint32_t expected;  // all of these are reported
    uint32_t absent;    // none of these is
};
void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class EndReportTest : public EventLoopTest, public testing::WithParamInterface<EndCase> {};

TEST_P(EndReportTest, TheEndIsReportedInTheLoopsMasks) {
    const EndCase& c = GetParam();
    int fds[2];
    if (c.socket) {
        ASSERT_TRUE(test::ConnectedPair(fds));
    } else {
#ifdef _WIN32
        FAIL() << "no pipe cases on Windows";
#else
        ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
#endif
    }
    const int watched = c.watchWriter ? fds[1] : fds[0];
    int peer = c.watchWriter ? fds[0] : fds[1];
    uint32_t reported = 0;
    ASSERT_TRUE(loop.WatchFd(watched, c.watch, [&](uint32_t events) { reported |= events; }));
    c.end(peer);
    if (!c.socket) peer = -1;  // the pipe cases closed it
    loop.PumpMessages();
    EXPECT_EQ(reported & c.expected, c.expected) << "reported " << reported;
    EXPECT_EQ(reported & c.absent, 0u) << "reported " << reported;
    loop.UnwatchFd(watched);
    test::CloseSocket(watched);
    if (peer >= 0) test::CloseSocket(peer);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EndReportTest,
    testing::Values(
        EndCase{"half-close asked for", true, false, kIoRead | kIoHangup, [](int peer) { test::ShutdownWrite(peer); },
                kIoRead | kIoHangup, kIoError | kIoWrite},
        EndCase{"peer gone, writer watched", true, true, kIoWrite, [](int peer) { test::ShutdownBoth(peer); },
                kIoHangup, 0}
#ifndef _WIN32
        // Windows' loop watches no pipes.
        ,
        EndCase{"pipe without a reader", false, true, kIoWrite, [](int peer) { close(peer); }, kIoError, kIoRead},
        EndCase{"pipe without a writer", false, false, kIoRead, [](int peer) { close(peer); }, kIoHangup,
                kIoError | kIoWrite}
#endif
        ),
    [](const testing::TestParamInfo<EndCase>& info) {
        std::string name;
        for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST_F(EventLoopTest, ANestedPassDoesNotServeTheSameReadinessTwice) {
    Pipe first, second;
    int firstCalls = 0, secondCalls = 0;
    ASSERT_TRUE(loop.WatchFd(first.ReadEnd(), kIoRead, [&](uint32_t) {
        ++firstCalls;
        first.ReadAll();
        loop.PumpMessages();  // serves the second pipe from inside
    }));
    ASSERT_TRUE(loop.WatchFd(second.ReadEnd(), kIoRead, [&](uint32_t) {
        ++secondCalls;
        second.ReadAll();
        loop.PumpMessages();
    }));
    first.Write("x");
    second.Write("y");
    loop.PumpMessages();
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 1);
    loop.UnwatchFd(first.ReadEnd());
    loop.UnwatchFd(second.ReadEnd());
}

// ---- a busy loop still keeps its timers ----

// A fast download as the loop sees it: a socket that is readable at every pass and a job that posts
// itself its next read. Each pass costs some time (moved on the fake clock by the handlers); a
// 1-second timer must still fire once its second is up, late by at most the pass it fell due in,
// however the passes are driven.
struct BusyDriver {
    const char* name;
    std::function<void(EventLoop&)> pass;
};
void PrintTo(const BusyDriver& driver, std::ostream* os) {
    *os << driver.name;
}

class BusyLoopTest : public TimerTest, public testing::WithParamInterface<BusyDriver> {};

TEST_P(BusyLoopTest, ADueTimerFiresInThePassItFallsDueIn) {
    constexpr uint64_t kReadMs = 3;  // what one fd event and one posted read cost
    constexpr uint64_t kPassMs = 2 * kReadMs;
    constexpr int kCap = 5000;  // a loop that never got out of the reads ends here instead of hanging
    Pipe socket;
    socket.Write("always more");  // never read: level-triggered watch reports it at every pass
    int fdEvents = 0;
    ASSERT_TRUE(loop.WatchFd(socket.ReadEnd(), kIoRead, [&](uint32_t) {
        ++fdEvents;
        clock.Advance(kReadMs);
    }));
    TestWindow job;
    ASSERT_TRUE(job.Create());
    int reads = 0;
    job.onMessage = [&](CWindow& self, UINT msg, WPARAM, LPARAM) {
        if (msg != kMsgA) return LRESULT{0};
        clock.Advance(kReadMs);
        if (++reads < kCap) self.PostMessage(kMsgA);
        return LRESULT{0};
    };
    TestWindow window;
    ASSERT_TRUE(window.Create());
    std::vector<uint64_t> fired;  // fake-clock times of the ticks
    window.onMessage = [&](CWindow&, UINT msg, WPARAM, LPARAM) {
        if (msg == WM_TIMER) fired.push_back(clock.TickMs());
        return LRESULT{0};
    };
    ASSERT_TRUE(window.SetTimer(1, 1000));
    job.PostMessage(kMsgA);

    while (clock.TickMs() < 5000 && reads < kCap) GetParam().pass(loop);

    EXPECT_LT(reads, kCap) << "the reads never let the pass end";
    EXPECT_GT(fdEvents, 500);  // the socket really was served at every pass
    EXPECT_EQ(fired.size(), 4u) << "ticks in 5 s of busy passes";
    uint64_t due = 1000;
    for (uint64_t at : fired) {
        EXPECT_GE(at, due);
        EXPECT_LE(at, due + kPassMs) << "a tick waited more than one pass";
        due = at + 1000;
    }
    loop.UnwatchFd(socket.ReadEnd());
    job.DestroyWindow();
    window.DestroyWindow();
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, BusyLoopTest,
    testing::Values(BusyDriver{"PumpMessages", [](EventLoop& l) { l.PumpMessages(); }},
                    BusyDriver{"RunOnce", [](EventLoop& l) { l.RunOnce(-1); }},
                    BusyDriver{"SpinUntil",
                               [](EventLoop& l) { l.SpinUntil([n = 0]() mutable { return n++ == 1; }, kWaitMs); }},
                    BusyDriver{"OuterLoop",
                               [](EventLoop& l) {
                                   l.PollTimeoutMs();
                                   l.DispatchReady();
                               }}),
    [](const testing::TestParamInfo<BusyDriver>& info) { return std::string(info.param.name); });

// ---- driven by another main loop ----
#ifndef _WIN32
// Windows' loop has no descriptor an outer loop or a wait hook could poll (PollFd is -1 there):
// another main loop drives it through DispatchReady and PollTimeoutMs alone, as the busy-loop case
// above does.

// Drives the loop only as another main loop would: poll() on its fd with its time-out, then
// DispatchReady. Never PumpMessages, RunOnce or SpinUntil.
class OuterLoopTest : public EventLoopTest {
  protected:
    void SetUp() override { loop.DispatchReady(); }  // what earlier tests may have left readable
    void TearDown() override {
        EventLoopTest::TearDown();
        SetClock(nullptr);
    }
    // Nothing to wait for: the fd is not readable (an outer loop would spin otherwise).
    bool FdReadableNow() {
        pollfd p{loop.PollFd(), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    // Rounds until done() or boundMs of real time; counts the waits the fd ended.
    bool DriveUntil(const std::function<bool()>& done, int boundMs = kWaitMs) {
        using namespace std::chrono;
        const auto deadline = steady_clock::now() + milliseconds(boundMs);
        while (!done()) {
            const int left =
                static_cast<int>(duration_cast<milliseconds>(deadline - steady_clock::now()).count());
            if (left <= 0) return false;
            const int timeout = loop.PollTimeoutMs();
            pollfd p{loop.PollFd(), POLLIN, 0};
            if (::poll(&p, 1, timeout < 0 ? left : std::min(timeout, left)) > 0) ++fdWakeUps;
            loop.DispatchReady();
        }
        return true;
    }
    int fdWakeUps = 0;
    ManualClock clock;
};

TEST_F(OuterLoopTest, PostsWakeTheOuterWaitFromAnyThread) {
    TestWindow a;
    ASSERT_TRUE(a.Create());
    EXPECT_EQ(loop.PollTimeoutMs(), -1);  // no timer, nothing queued
    EXPECT_FALSE(FdReadableNow());

    // Posted on the UI thread before the wait: no waiting at all.
    a.PostMessage(kMsgA, 1);
    EXPECT_EQ(loop.PollTimeoutMs(), 0);
    EXPECT_TRUE(loop.DispatchReady());
    EXPECT_EQ(a.Params(kMsgA), std::vector<WPARAM>{1});

    // Posted and deferred by a worker while the outer loop waits without a time-out.
    std::atomic<bool> deferred{false};
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        a.PostMessage(kMsgB, 2);
        Defer([&] { deferred = true; });
    });
    EXPECT_TRUE(DriveUntil([&] { return a.Params(kMsgB).size() == 1 && deferred; }));
    worker.join();
    EXPECT_GE(fdWakeUps, 1);
    // Everything served: the fd is quiet again.
    EXPECT_EQ(loop.PollTimeoutMs(), -1);
    EXPECT_FALSE(FdReadableNow());
    EXPECT_FALSE(loop.DispatchReady());
}

TEST_F(OuterLoopTest, TimersSayWhenThroughTheTimeOut) {
    TestWindow a;
    ASSERT_TRUE(a.Create());
    SetClock(&clock);
    a.SetTimer(7, 500);
    EXPECT_EQ(loop.PollTimeoutMs(), 500);
    clock.Advance(499);
    EXPECT_EQ(loop.PollTimeoutMs(), 1);
    EXPECT_FALSE(loop.DispatchReady());
    clock.Advance(1);
    EXPECT_EQ(loop.PollTimeoutMs(), 0);
    EXPECT_FALSE(FdReadableNow());  // a due timer is told by the time-out, not by the fd
    EXPECT_TRUE(loop.DispatchReady());
    EXPECT_EQ(a.Params(WM_TIMER), std::vector<WPARAM>{7});
    EXPECT_EQ(loop.PollTimeoutMs(), 500);
    a.KillTimer(7);
    SetClock(nullptr);

    // On the real clock: the outer wait ends by its time-out and the timer fires.
    a.SetTimer(8, 20);
    EXPECT_TRUE(DriveUntil([&] { return a.Params(WM_TIMER).size() == 2; }));
    EXPECT_EQ(a.Params(WM_TIMER).back(), 8u);
    a.KillTimer(8);
    EXPECT_EQ(loop.PollTimeoutMs(), -1);
}

TEST_F(OuterLoopTest, AWatchedFdMakesTheLoopsFdReadable) {
    Pipe pipe;
    std::string received;
    ASSERT_TRUE(loop.WatchFd(pipe.ReadEnd(), kIoRead, [&](uint32_t) { received += pipe.ReadAll(); }));
    EXPECT_FALSE(FdReadableNow());
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pipe.Write("abc");
    });
    EXPECT_TRUE(DriveUntil([&] { return received == "abc"; }));
    writer.join();
    EXPECT_GE(fdWakeUps, 1);
    EXPECT_FALSE(FdReadableNow());
    EXPECT_TRUE(loop.UnwatchFd(pipe.ReadEnd()));
}

// A dialog opened by a dispatched handler runs its own passes: one DispatchReady returns only when
// the dialog has ended, whatever ended it meanwhile.
TEST_F(OuterLoopTest, AModalLoopInsideADispatchWaitsByItself) {
    TestWindow window, dialog;
    ASSERT_TRUE(window.Create());
    ASSERT_TRUE(dialog.Create());
    int result = 0;
    window.onMessage = [&](CWindow&, UINT msg, WPARAM, LPARAM) {
        if (msg == kMsgA) result = loop.RunModalLoop(dialog);
        return 0;
    };
    dialog.onMessage = [&](CWindow& self, UINT msg, WPARAM, LPARAM) {
        if (msg == kMsgB) loop.EndModalLoop(self, 5);
        return 0;
    };
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        dialog.PostMessage(kMsgB);
    });
    window.PostMessage(kMsgA);
    EXPECT_EQ(loop.PollTimeoutMs(), 0);
    EXPECT_TRUE(loop.DispatchReady());
    worker.join();
    EXPECT_EQ(result, 5);
    EXPECT_EQ(loop.PollTimeoutMs(), -1);
}

// Another loop's sources served from every wait of ours, nested loops included: the hook waits on
// the loop's fd and a pipe of its own, so its pipe is served while a modal loop runs, and a post
// from another thread still ends the wait.
TEST_F(EventLoopTest, AWaitHookServesItsOwnSourcesInsideModalLoops) {
    Pipe own;
    std::string served;
    int waits = 0;
    loop.SetWaitHook([&](int fd, int waitMs) {
        ++waits;
        pollfd p[2] = {{fd, POLLIN, 0}, {own.ReadEnd(), POLLIN, 0}};
        poll(p, 2, waitMs < 0 ? kWaitMs : std::min(waitMs, kWaitMs));
        if (!(p[1].revents & POLLIN)) return false;
        served += own.ReadAll();
        return true;
    });
    TestWindow window, dialog;
    ASSERT_TRUE(window.Create());
    ASSERT_TRUE(dialog.Create());
    int result = 0;
    window.onMessage = [&](CWindow&, UINT msg, WPARAM, LPARAM) {
        if (msg == kMsgA) result = loop.RunModalLoop(dialog);
        return 0;
    };
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        own.Write("abc");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        dialog.PostMessage(kMsgB);
    });
    dialog.onMessage = [&](CWindow& self, UINT msg, WPARAM, LPARAM) {
        if (msg == kMsgB) loop.EndModalLoop(self, served == "abc" ? 7 : 1);
        return 0;
    };
    window.PostMessage(kMsgA);
    EXPECT_TRUE(loop.SpinUntil([&] { return result != 0; }, kWaitMs));
    worker.join();
    loop.SetWaitHook(nullptr);
    EXPECT_EQ(result, 7);
    EXPECT_GE(waits, 2);
}
#endif

}  // namespace
}  // namespace wf
