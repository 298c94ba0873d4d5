#include "engine/round_trip.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/network_check.h"
#include "platform/socket.h"
#include "socket_test_support.h"

namespace wf {
namespace {

using test::CRecorder;
using test::ListenOnLoopback;
using test::Spin;

// A port that was listened on a moment ago and is closed now: connects to it are refused.
uint16_t ClosedPort() {
    uint16_t port = 0;
    test::CloseSocket(ListenOnLoopback(1, port));
    return port;
}

bool Ipv6LoopbackUp() {
    int error = 0;
    SocketHandle s = OpenSocket(SocketFamily::V6, SocketType::Datagram, error);
    if (s == kNoSocket) return false;
    const bool up = BindSocket(s, "::1", 0) == 0;
    CloseSocket(s);
    return up;
}

// Connects that the listener's full backlog leaves unanswered (they never block the test).
std::vector<SocketHandle> FillBacklog(uint16_t port) {
    std::vector<SocketHandle> fillers;
    for (int i = 0; i < 4; ++i) {
        int error = 0;
        SocketHandle s = OpenSocket(SocketFamily::V4, SocketType::Stream, error);
        if (s == kNoSocket) continue;
        ConnectSocket(s, "127.0.0.1", port);
        fillers.push_back(s);
    }
    return fillers;
}

void CloseAll(const std::vector<SocketHandle>& sockets) {
    for (SocketHandle s : sockets) CloseSocket(s);
}

struct Listener {
    Listener() { fd = ListenOnLoopback(8, port); }
    ~Listener() { test::CloseSocket(fd); }
    int fd = -1;
    uint16_t port = 0;
};

TEST(RoundTrip, TcpConnectTimesAListenerAndRefusesAClosedPort) {
    Listener open;
    ASSERT_GE(open.fd, 0);
    int ms = MeasureRoundTrip("127.0.0.1", open.port, RoundTripMethod::TcpOnly, 2000);
    EXPECT_GE(ms, 1);
    EXPECT_LT(ms, 2000);
    EXPECT_EQ(MeasureRoundTrip("127.0.0.1", ClosedPort(), RoundTripMethod::TcpOnly, 2000), kPingFailed);
    // Names resolve first; a name without an address cannot be measured.
    EXPECT_LT(MeasureRoundTrip("localhost", open.port, RoundTripMethod::TcpOnly, 2000), 2000);
    EXPECT_EQ(MeasureRoundTrip("no-such-host.invalid", open.port, RoundTripMethod::TcpOnly, 2000),
              kPingFailed);
    EXPECT_EQ(MeasureRoundTrip("", open.port, RoundTripMethod::TcpOnly, 2000), kPingFailed);
}

TEST(RoundTrip, IcmpEchoAnswersOnLoopbackWhereTheSystemAllowsIt) {
    if (!IcmpEchoAllowed()) {
        // Not allowed here (ping_group_range): ICMP alone cannot measure, the automatic way still can.
        EXPECT_EQ(MeasureRoundTrip("127.0.0.1", 0, RoundTripMethod::IcmpOnly, 500), kPingFailed);
        Listener open;
        EXPECT_LT(MeasureRoundTrip("127.0.0.1", open.port, RoundTripMethod::Automatic, 2000), 2000);
#ifdef _WIN32
        GTEST_SKIP() << "Windows has no ICMP echo socket without privileges";
#else
        GTEST_SKIP() << "unprivileged ICMP echo sockets are not allowed for this user";
#endif
    }
    int ms = MeasureRoundTrip("127.0.0.1", 0, RoundTripMethod::IcmpOnly, 2000);
    EXPECT_GE(ms, 1);
    EXPECT_LT(ms, 2000);
    // The host answers whatever its ports do.
    EXPECT_LT(MeasureRoundTrip("127.0.0.1", ClosedPort(), RoundTripMethod::Automatic, 2000), 2000);
    if (Ipv6LoopbackUp()) EXPECT_LT(MeasureRoundTrip("::1", 0, RoundTripMethod::IcmpOnly, 2000), 2000);
}

TEST(RoundTrip, CancelEndsAWaitLongBeforeItsDeadline) {
    // A listener whose backlog is full and that never accepts: further connects are neither
    // accepted nor refused (the SYNs are dropped), so a measurement has to wait.
    uint16_t port = 0;
    int listener = ListenOnLoopback(0, port);
    ASSERT_GE(listener, 0);
    std::vector<SocketHandle> fillers = FillBacklog(port);
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    auto start = std::chrono::steady_clock::now();
    int r = MeasureRoundTrip("127.0.0.1", port, RoundTripMethod::TcpOnly, 10000, &cancel);
    canceller.join();
    auto took = std::chrono::steady_clock::now() - start;
    CloseAll(fillers);
    test::CloseSocket(listener);
    EXPECT_EQ(r, kPingUnknown);
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    // A short deadline gives "no answer".
    listener = ListenOnLoopback(0, port);
    fillers = FillBacklog(port);
    EXPECT_EQ(MeasureRoundTrip("127.0.0.1", port, RoundTripMethod::TcpOnly, 300), kPingNoAnswer);
    CloseAll(fillers);
    test::CloseSocket(listener);
}

class MeasurementTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(m_win.Create()); }
    std::vector<MSG> Of(UINT msg) const {
        std::vector<MSG> out;
        for (const MSG& m : m_win.m_msgs)
            if (m.message == msg) out.push_back(m);
        return out;
    }
    CRecorder m_win;
};

TEST_F(MeasurementTest, PostsEachSlotAndItsPingThenTheEnd) {
    Listener open;
    const uint16_t closed = ClosedPort();
    CAlternateMeasurement measure;
    ASSERT_TRUE(
        measure.Start(m_win.GetSafeHwnd(),
                      {{0, "127.0.0.1", open.port}, {3, "127.0.0.1", closed}, {7, "localhost", open.port}},
                      RoundTripMethod::TcpOnly, 2000));
    // One at a time: refused while the first runs. Loopback answers fast, so the first may be over
    // already; then the second (with nothing to measure) finishes after it.
    const bool second = measure.Start(m_win.GetSafeHwnd(), {}, RoundTripMethod::TcpOnly);
    ASSERT_TRUE(Spin([&] { return m_win.Count(MSG_MEASURE_FINISHED) == (second ? 2 : 1); }));
    EXPECT_TRUE(Spin([&] { return !measure.Running(); }));
    std::vector<UINT> expected = {MSG_MEASURE_SLOT, MSG_MEASURE_PING, MSG_MEASURE_SLOT,    MSG_MEASURE_PING,
                                  MSG_MEASURE_SLOT, MSG_MEASURE_PING, MSG_MEASURE_FINISHED};
    if (second) expected.push_back(MSG_MEASURE_FINISHED);
    EXPECT_EQ(m_win.Sequence(), expected);
    std::vector<MSG> pings = Of(MSG_MEASURE_PING);
    ASSERT_EQ(pings.size(), 3u);
    EXPECT_EQ(pings[0].wParam, 0u);
    EXPECT_LT(pings[0].lParam, 2000);
    EXPECT_EQ(pings[1].wParam, 3u);
    EXPECT_EQ(pings[1].lParam, kPingFailed);
    EXPECT_EQ(pings[2].wParam, 7u);
    EXPECT_EQ(Of(MSG_MEASURE_FINISHED)[0].lParam, 3);
}

TEST_F(MeasurementTest, FewerThanTwoAlternatesMeasureNothing) {
    Listener open;
    CAlternateMeasurement measure;
    ASSERT_TRUE(measure.Start(m_win.GetSafeHwnd(), {{0, "127.0.0.1", open.port}}, RoundTripMethod::TcpOnly));
    ASSERT_TRUE(Spin([&] { return m_win.Count(MSG_MEASURE_FINISHED) == 1; }));
    EXPECT_EQ(m_win.Count(MSG_MEASURE_PING), 0);
    EXPECT_EQ(m_win.Last(MSG_MEASURE_FINISHED)->lParam, 0);
    // A finished worker may be started again.
    ASSERT_TRUE(Spin([&] { return !measure.Running(); }));
    EXPECT_TRUE(measure.Start(m_win.GetSafeHwnd(), {}, RoundTripMethod::TcpOnly));
}

TEST_F(MeasurementTest, AGoneWindowStopsTheWorkerAndCancelPostsNothingMore) {
    Listener open;
    std::vector<RoundTripTarget> many;
    for (int i = 0; i < 16; ++i) many.push_back({i, "127.0.0.1", open.port});
    {
        CRecorder gone;
        ASSERT_TRUE(gone.Create());
        CAlternateMeasurement measure;
        ASSERT_TRUE(measure.Start(gone.GetSafeHwnd(), many, RoundTripMethod::TcpOnly));
        gone.DestroyWindow();
        EXPECT_TRUE(Spin([&] { return !measure.Running(); }));
    }
    CAlternateMeasurement measure;
    ASSERT_TRUE(measure.Start(m_win.GetSafeHwnd(), many, RoundTripMethod::TcpOnly));
    measure.Cancel();
    EXPECT_FALSE(measure.Running());
    size_t seen = m_win.m_msgs.size();
    for (int i = 0; i < 5; ++i) EventLoop::Instance().RunOnce(10);
    // What was queued before Cancel may still arrive; nothing is queued after it.
    size_t queued = m_win.m_msgs.size();
    for (int i = 0; i < 5; ++i) EventLoop::Instance().RunOnce(10);
    EXPECT_EQ(m_win.m_msgs.size(), queued);
    EXPECT_GE(queued, seen);
    EXPECT_EQ(m_win.Count(MSG_MEASURE_FINISHED), 0);
}

TEST(NetworkCheck, LoopbackAlwaysCountsAndNoCheckMeansAvailable) {
    EXPECT_TRUE(HasRouteTo("127.0.0.1"));
    EXPECT_TRUE(HasRouteTo("127.8.9.10"));
    EXPECT_TRUE(HasRouteTo("::1"));
    EXPECT_TRUE(HasRouteTo("localhost"));
    NetworkCheckSettings none;
    EXPECT_FALSE(WantsNetworkCheck(none));
    // Without a wanted check even an address nobody can reach counts as available.
    EXPECT_TRUE(NetworkAvailable(none, "192.0.2.1"));
    NetworkCheckSettings ras;
    ras.remoteAccess = true;
    EXPECT_TRUE(WantsNetworkCheck(ras));
    EXPECT_TRUE(NetworkAvailable(ras, "127.0.0.1"));
    NetworkCheckSettings other;
    other.otherClient = true;
    EXPECT_TRUE(WantsNetworkCheck(other));
    EXPECT_TRUE(NetworkAvailable(other, "localhost"));
}

}  // namespace
}  // namespace wf
