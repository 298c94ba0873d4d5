#include "ui/rate_meter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "ui/progress_text.h"

namespace wf {
namespace {

// A download as the window sees it once a second: connections whose counters grow at their own
// rates, read from a clock the test moves. What the meter says after three seconds must be within
// 10 % of the rate the bytes really came at, and the time left within 10 % of the true one.
struct Connection {
    int64_t bytesPerSecond;
    int64_t startMs = 0;  // when its first byte came
    int64_t counter = 0;  // what its job reports
};

struct RateCase {
    const char* what;
    std::vector<Connection> connections;
    int64_t fileSize;
    int64_t resumedFrom;  // bytes on disk before this run
    int64_t trueRate;     // of the whole item
};

class RateMeterRun {
  public:
    explicit RateMeterRun(const RateCase& c) : m_case(c) { m_clock.m_tick = 7'000'000; }

    // The window's tick: one second on, every connection's counter moved on, one sample.
    void Tick(int64_t ms = 1000) {
        for (int64_t step = 0; step < ms; step += 100) {
            m_clock.Advance(100);
            m_elapsed += 100;
            for (Connection& conn : m_connections)
                if (m_elapsed > conn.startMs) conn.counter += conn.bytesPerSecond / 10;
        }
        std::vector<CRunBytes::Counter> counters;
        for (const Connection& conn : m_connections) counters.push_back({&conn, conn.counter});
        m_meter.Add(m_clock.TickMs(), m_runBytes.Update(counters));
    }
    int64_t Received() const { return m_runBytes.Total(); }
    int64_t Remaining() const { return m_case.fileSize - m_case.resumedFrom - Received(); }

    const RateCase& m_case;
    std::vector<Connection> m_connections = m_case.connections;
    ManualClock m_clock;
    int64_t m_elapsed = 0;
    CRunBytes m_runBytes;
    CRateMeter m_meter;
};

TEST(RateMeter, ShowsTheTrueRateAndTimeLeftAfterThreeSeconds) {
    const RateCase cases[] = {
        {"one connection at 250 KB/s", {{256'000}}, 20'000'000, 0, 256'000},
        // The 30 MB already on disk come at no speed at all.
        {"resumed at 60 % of 50 MB", {{256'000}}, 50'000'000, 30'000'000, 256'000},
        {"four connections", {{100'000}, {50'000}, {80'000}, {26'000}}, 40'000'000, 0, 256'000},
        // Half a second to connect is not counted as a slow start.
        {"slow to connect", {{256'000, 500}}, 20'000'000, 0, 256'000},
        {"a fast line", {{60'000'000}}, 4'000'000'000, 0, 60'000'000},
        {"one connection joins a second later", {{128'000}, {128'000, 1000}}, 20'000'000, 0, 256'000},
    };
    for (const RateCase& c : cases) {
        RateMeterRun run(c);
        for (int i = 0; i < 3; ++i) run.Tick();
        const double rate = run.m_meter.BytesPerSecond();
        // After a late joiner the window still holds a second of the lone one: the rate is what
        // came over the window, so it is checked against the bytes that really came.
        EXPECT_NEAR(rate, c.trueRate, c.trueRate * 0.1) << c.what;
        const double trueLeft = static_cast<double>(run.Remaining()) / static_cast<double>(c.trueRate);
        EXPECT_NEAR(static_cast<double>(run.m_meter.SecondsLeft(run.Remaining())), trueLeft, trueLeft * 0.1)
            << c.what;
        EXPECT_LE(run.Received(), 3 * c.trueRate) << c.what << ": only this run's bytes";
    }
}

TEST(RateMeter, SaysNothingBeforeItCanAndFollowsChanges) {
    RateCase c{"", {{256'000}}, 100'000'000, 0, 256'000};
    RateMeterRun run(c);
    EXPECT_EQ(run.m_meter.BytesPerSecond(), 0);
    EXPECT_EQ(run.m_meter.SecondsLeft(1000), -1);
    run.Tick();  // the first bytes: nothing to measure them against yet
    EXPECT_EQ(run.m_meter.BytesPerSecond(), 0);
    run.Tick();
    EXPECT_NEAR(run.m_meter.BytesPerSecond(), 256'000, 1);
    // The server slows to a tenth: within the window the rate is the new one.
    for (int i = 0; i < 6; ++i) run.Tick();
    run.m_connections[0].bytesPerSecond = 25'600;
    for (int i = 0; i < 6; ++i) run.Tick();
    EXPECT_NEAR(run.m_meter.BytesPerSecond(), 25'600, 1);
    // A stall: the rate falls to nothing once the window holds no growth.
    run.m_connections[0].bytesPerSecond = 0;
    for (int i = 0; i < 6; ++i) run.Tick();
    EXPECT_EQ(run.m_meter.BytesPerSecond(), 0);
    EXPECT_EQ(run.m_meter.SecondsLeft(1000), -1);
}

TEST(RateMeter, RunBytesCountEachConnectionsGrowthOnce) {
    CRunBytes bytes;
    int a = 0, b = 0;
    EXPECT_EQ(bytes.Update({{&a, 1000}}), 1000);
    EXPECT_EQ(bytes.Update({{&a, 1500}, {&b, 200}}), 1700);
    // b went away and a's counter went back (a new job at the same place): nothing is lost.
    EXPECT_EQ(bytes.Update({{&a, 300}}), 2000);
    EXPECT_EQ(bytes.Update({{&a, 300}}), 2000);
    // A new item: the total starts again, and a's bytes so far are not brought in again.
    bytes.Reset();
    EXPECT_EQ(bytes.Update({{&a, 400}}), 100);

    // A count that goes back makes the meter start over instead of showing a negative rate.
    CRateMeter meter;
    meter.Add(1000, 100);
    meter.Add(2000, 1100);
    EXPECT_NEAR(meter.BytesPerSecond(), 1000, 1e-9);
    meter.Add(3000, 50);
    EXPECT_EQ(meter.BytesPerSecond(), 0);
}

// What the window shows from the meter: the speed and the time left on its time line.
TEST(RateMeter, TimeLineShowsTheMeasuredSpeed) {
    RateCase c{"", {{256'000}}, 20'000'000, 5'000'000, 256'000};
    RateMeterRun run(c);
    CSpeedMeter line;
    for (int i = 0; i < 3; ++i) run.Tick();
    TimeLineInput in;
    in.nowMs = run.m_clock.TickMs();
    ProgressCounters counters;
    counters.done = c.resumedFrom;
    counters.received = run.Received();
    counters.remaining = c.fileSize - c.resumedFrom;
    in.counters = counters;
    in.bytesPerSecond = run.m_meter.BytesPerSecond();
    in.basicTimeFmt = false;
    const TimeLineResult r = line.TimeLine(in);
    // 15,000,000 - 768,000 bytes at 250 KB/s: 55.6 seconds.
    EXPECT_EQ(r.text, "0:00:56 Left At 250.0 KB/s");
}

}  // namespace
}  // namespace wf
