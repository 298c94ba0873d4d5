#include "engine/segment_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "list/download_item.h"

namespace wf {
namespace {

constexpr int64_t kSeg = 100000;

// One character a segment: '.' untouched, 'd' done, 's' started (5000 bytes in), 't' touched but
// not started (exactly 4000 bytes in).
std::vector<SegmentState> Map(const std::string& marks) {
    std::vector<SegmentState> out;
    for (size_t i = 0; i < marks.size(); ++i) {
        SegmentState s;
        s.start = static_cast<int64_t>(i) * kSeg;
        s.end = s.start + kSeg;
        s.done = marks[i] == 'd';
        s.position = s.done ? s.end : s.start + (marks[i] == 's' ? 5000 : marks[i] == 't' ? 4000 : 0);
        out.push_back(s);
    }
    return out;
}

// About 98 KB is left of an untouched segment: 10 KB/s finishes it in 9 s, 1 KB/s in 97 s.
constexpr double kFast = 10;
constexpr double kSlow = 1;

TEST(PickSegment, TakesAStartedSegmentFirstElseTheMiddleOfTheLongestFreeRun) {
    struct Case {
        const char* what;
        std::string marks;
        std::vector<PeerWork> peers;
        bool first;
        bool moveNow;
        int expected;
    };
    const Case cases[] = {
        {"no segments", "", {}, false, false, 0},
        {"a fresh map: the first connection starts at 0", "..........", {}, true, false, 0},
        {"a fresh map: another takes the middle of it all", "..........", {}, false, false, 5},
        {"free run 3..9: 3 + 6 / 2 + 1", "ddd.......", {}, false, false, 7},
        {"free run 3..9 beside a peer on 2", "dd........", {{2, true, kSlow}}, false, false, 7},
        {"a run of one", "ddd.dddd", {}, false, false, 3},
        {"a run of three: its middle", "d...dd", {}, false, false, 2},
        {"runs of equal length: the first wins", "d..d..", {}, false, false, 1},
        {"a started segment before any untouched one", ".....s....", {}, false, false, 5},
        {"a started segment on a map that is not fresh, first connection", "....s.....", {}, true, false, 4},
        {"4000 bytes in is not started yet", "t....", {}, false, false, 3},
        {"a held started segment is passed over", "ddsdd.....", {{2, false, 0}}, false, false, 8},
        {"moving now, a peer that does not transfer holds nothing",
         "ddsdd.....",
         {{2, false, 0}},
         false,
         true,
         2},
        {"moving now, a transferring peer holds its segment",
         "ddsdd.....",
         {{2, true, kSlow}},
         false,
         true,
         8},
        {"everything done", "dddd", {}, false, false, -1},
        {"everything done or held", "dd..", {{2, false, 0}, {3, false, 0}}, false, false, -1},
        {"two free after a slow neighbour: the upper one", "...dddd", {{0, true, kSlow}}, false, false, 2},
        {"two free after a neighbour about to finish: none", "...dddd", {{0, true, kFast}}, false, false, -1},
        {"two free after a neighbour that is not transferring: the lower",
         "...dddd",
         {{0, false, kFast}},
         false,
         false,
         1},
        {"two left, the one below finishing soon: it goes on alone",
         "dddddddd..",
         {{8, true, kFast}},
         false,
         false,
         -1},
        {"two left, the one below slow: take the upper", "dddddddd..", {{8, true, kSlow}}, false, false, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SegmentPickInputs in;
        in.segments = Map(c.marks);
        in.peers = c.peers;
        in.firstConnection = c.first;
        in.moveNow = c.moveNow;
        EXPECT_EQ(PickSegment(in), c.expected);
    }
}

TEST(PickSegment, PeerSecondsLeftComeFromTheSegmentsRemainderAndThePeersSpeed) {
    SegmentPickInputs in;
    in.segments = Map("....");
    in.segments[1].end = in.segments[1].start + 102400;  // 100 KB
    in.peers = {{1, true, 10}, {2, true, 0}};
    EXPECT_EQ(PeerSecondsLeft(in, 1), 10);
    EXPECT_EQ(PeerSecondsLeft(in, 2), 999);  // no speed yet
    EXPECT_EQ(PeerSecondsLeft(in, 3), 999);  // nobody on it
}

TEST(PickSegment, ReadsTheItemsSegmentMap) {
    DownloadItem item;
    item.SetSize(1000000);
    ASSERT_EQ(item.Segments().MakeSegmented(), 0);
    SegmentPickInputs in;
    in.firstConnection = true;
    in.segments = SegmentStates(item.Segments());
    ASSERT_EQ(in.segments.size(), 10u);
    EXPECT_EQ(in.segments[9].end, 1000000);
    EXPECT_EQ(PickSegment(in), 0);

    CSegmentMap& map = item.Segments();
    map.MarkDone(0, 0);
    map.SetPosition(6, map.SegmentStart(6) + 5000);
    in.segments = SegmentStates(map);
    EXPECT_EQ(PickSegment(in), 6);
}

TEST(PlanConnections, AnUnsegmentedItemIsAcceleratedOnlyWhenTheBlockAsksAndWithinTheCaps) {
    ConnectionInputs base;
    base.dataBlock = true;
    base.accelerate = 1;
    base.requested = 2;
    base.itemSize = 1000000;
    base.resumeSupported = true;
    base.occupiedSlots = 1;
    base.serverBudget = 19;
    base.segments = 50;
    base.undoneSegments = 50;

    struct Case {
        const char* what;
        void (*change)(ConnectionInputs&);
        bool start;
        int count;
        bool reapplyUrl = false;
    };
    const Case cases[] = {
        {"as asked", [](ConnectionInputs&) {}, true, 2},
        {"Accelerate 0 keeps one connection", [](ConnectionInputs& in) { in.accelerate = 0; }, false, 1},
        {"no data block", [](ConnectionInputs& in) { in.dataBlock = false; }, false, 1},
        {"already segmented", [](ConnectionInputs& in) { in.segmented = true; }, false, 1},
        {"a torrent", [](ConnectionInputs& in) { in.torrent = true; }, false, 1},
        {"size unknown", [](ConnectionInputs& in) { in.itemSize = 0; }, false, 1},
        {"closing", [](ConnectionInputs& in) { in.closing = true; }, false, 1},
        {"connection 0 finishing", [](ConnectionInputs& in) { in.primaryFinishing = true; }, false, 1},
        {"the server cannot resume", [](ConnectionInputs& in) { in.resumeSupported = false; }, false, 1},
        {"too small to cut", [](ConnectionInputs& in) { in.segments = in.undoneSegments = 0; }, false, 1},
        {"quiet, no server budget", [](ConnectionInputs& in) { in.quiet = true, in.serverBudget = 0; }, false,
         1},
        {"no server budget: the connection there is", [](ConnectionInputs& in) { in.serverBudget = 0; }, true,
         1},
        {"8 asked, 5 segments undone", [](ConnectionInputs& in) { in.requested = 8, in.undoneSegments = 5; },
         true, 5},
        {"30 asked, no alternates: 10", [](ConnectionInputs& in) { in.requested = 30; }, true, 10},
        {"30 asked, 2 alternates: 20",
         [](ConnectionInputs& in) { in.requested = 30, in.alternates = 2, in.serverBudget = 20; }, true, 20},
        {"30 asked, 3 alternates: the process's 20",
         [](ConnectionInputs& in) { in.requested = 30, in.alternates = 3, in.serverBudget = 30; }, true, 20},
        {"3 asked, 17 open elsewhere in the process",
         [](ConnectionInputs& in) { in.requested = 3, in.openConnections = 18; }, true, 3},
        {"4 asked, 17 open elsewhere in the process",
         [](ConnectionInputs& in) { in.requested = 4, in.openConnections = 18; }, true, 3},
        {"quiet: items waiting for a window take their share",
         [](ConnectionInputs& in) {
             in.requested = 10, in.quiet = true, in.openConnections = 17, in.otherWindows = 18;
             in.queuedWithoutWindow = 5;
         },
         true, 2},
        {"the server's budget", [](ConnectionInputs& in) { in.requested = 10, in.serverBudget = 3; }, true,
         4},
        {"nothing asked: at least one", [](ConnectionInputs& in) { in.requested = 0; }, true, 1},
        {"no segment left undone: the URL again, with two",
         [](ConnectionInputs& in) { in.undoneSegments = 0; }, true, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConnectionInputs in = base;
        c.change(in);
        const ConnectionPlan plan = PlanConnections(in);
        EXPECT_EQ(plan.start, c.start);
        EXPECT_EQ(plan.count, c.count);
        EXPECT_EQ(plan.reapplyUrl, c.reapplyUrl);
    }
}

TEST(StartSegment, NewConnectionsShareTheRestAboveConnectionZero) {
    struct Case {
        int primary, segments, count;
        std::vector<int> expected;  // connections 0 .. count - 1
    };
    const Case cases[] = {
        {2, 10, 4, {2, 4, 6, 8}},    {0, 10, 3, {0, 3, 6}}, {0, 10, 1, {0}},
        {7, 10, 5, {7, 7, 8, 8, 9}},  // more connections than segments left: some share one
        {-1, 10, 3, {-1, -1, -1}},    // already segmented: each picks its own
    };
    for (const Case& c : cases) {
        std::vector<int> got;
        for (int i = 0; i < c.count; ++i) got.push_back(StartSegment(c.primary, c.segments, i, c.count));
        EXPECT_EQ(got, c.expected) << c.primary << " of " << c.segments << ", " << c.count << " connections";
    }
}

// An item cut into segments before its connections start spreads them as evenly as a map just made,
// unless some of it is done or under way elsewhere.
TEST(SpreadPrimary, OnlyAFreshMapIsSpreadFromConnectionZero) {
    auto map = [](std::vector<int64_t> written, std::vector<bool> done) {
        std::vector<SegmentState> s;
        for (size_t i = 0; i < written.size(); ++i) {
            const int64_t start = static_cast<int64_t>(i) * 100;
            s.push_back({start, start + 100, start + written[i], done[i]});
        }
        return s;
    };
    struct Case {
        const char* what;
        std::vector<SegmentState> segments;
        int expected;
    };
    const Case cases[] = {
        {"untouched", map({0, 0, 0, 0}, {false, false, false, false}), 0},
        {"connection 0 under way in the first", map({60, 0, 0, 0}, {false, false, false, false}), 0},
        {"bytes in a later segment", map({0, 0, 1, 0}, {false, false, false, false}), -1},
        {"a segment done", map({100, 0, 0, 0}, {true, false, false, false}), -1},
        {"the last one done", map({0, 0, 0, 100}, {false, false, false, true}), -1},
        {"no segments", {}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(SpreadPrimary(c.segments), c.expected) << c.what;
}

// A segmented item resumed with its stored connection count: the same caps, and no more
// connections than segments left (0 when none is).
TEST(BoundConnectionCount, CapsARequestForASegmentedItem) {
    struct Case {
        const char* what;
        int v;
        int alternates;
        int occupied;
        int undone;
        int count;
    };
    const Case cases[] = {
        {"as asked", 4, 0, 1, 50, 4},
        {"ten without alternates", 30, 0, 1, 50, 10},
        {"ten per alternate, twenty in the process", 30, 2, 1, 50, 20},
        {"forty over four mirrors still twenty", 40, 4, 1, 50, 20},
        {"no more than segments undone", 8, 0, 1, 5, 5},
        {"none undone", 8, 0, 1, 0, 0},
        {"at least one", 0, 0, 1, 50, 1},
    };
    for (const Case& c : cases) {
        ConnectionInputs in;
        in.segmented = true;
        in.alternates = c.alternates;
        in.occupiedSlots = c.occupied;
        in.openConnections = c.occupied;
        in.serverBudget = kProcessConnections - c.occupied;
        in.undoneSegments = c.undone;
        EXPECT_EQ(BoundConnectionCount(c.v, in), c.count) << c.what;
    }
}

// Beyond the bounds of ten per URL and twenty in the process, a data block's count is met while
// each connection still has a megabyte of the file to fetch, up to the item's 40 slots.
TEST(BoundConnectionCount, APublishersCountGoesBeyondTheBoundsWhileEachConnectionHasItsShare) {
    constexpr int64_t kMiB = 1024 * 1024;
    struct Case {
        const char* what;
        int v;
        bool accelerate;
        int64_t undoneBytes;
        int alternates;
        int openElsewhere;
        int undoneSegments;
        int count;
    };
    const Case cases[] = {
        {"100 MiB, 8 asked", 8, true, 100 * kMiB, 0, 0, 499, 8},
        {"100 MiB, 40 asked, one server", 40, true, 100 * kMiB, 0, 0, 499, 40},
        {"100 MiB, 40 asked, four mirrors", 40, true, 100 * kMiB, 4, 0, 499, 40},
        {"more than the slots", 60, true, 100 * kMiB, 0, 0, 499, kConnectionSlots},
        {"other windows' connections count", 40, true, 100 * kMiB, 0, 5, 499, 35},
        {"a megabyte each: 15 MiB for 15", 40, true, 15 * kMiB, 0, 0, 75, 15},
        {"a small file keeps the usual ten", 40, true, 3 * kMiB, 0, 0, 15, 10},
        {"never more than the segments undone", 40, true, 100 * kMiB, 0, 0, 12, 12},
        {"without the block's acceleration, the usual ten", 40, false, 100 * kMiB, 0, 0, 499, 10},
        {"undone bytes unknown, the usual ten", 40, true, 0, 0, 0, 499, 10},
    };
    for (const Case& c : cases) {
        ConnectionInputs in;
        in.dataBlock = true;
        in.accelerate = c.accelerate ? 1 : 0;
        in.segmented = true;
        in.alternates = c.alternates;
        in.occupiedSlots = 1;
        in.openConnections = 1 + c.openElsewhere;
        in.serverBudget = kProcessConnections - in.openConnections;
        in.undoneSegments = c.undoneSegments;
        in.undoneBytes = c.undoneBytes;
        EXPECT_EQ(BoundConnectionCount(c.v, in), c.count) << c.what;
    }
}

// The slow tail: an idle connection takes the rest of a segment from one fetching it at less than
// half the fastest one's speed, on the fastest one's mirror.
TEST(SegmentPlan, TheSlowTailGoesToAnIdleConnection) {
    auto busy = [](int segment, double speed, int64_t rest, const char* url) {
        TailConnection c;
        c.segment = segment;
        c.transferring = true;
        c.speedKBps = speed;
        c.rest = rest;
        c.url = url;
        c.measuredSeconds = 2;
        return c;
    };
    auto starting = [&](int segment, const char* url) {
        TailConnection c = busy(segment, 0, 900000, url);
        c.measuredSeconds = 0.1;
        return c;
    };
    TailConnection idle;
    idle.idle = true;
    const std::string fast = "http://fast/f", slow = "http://slow/f";
    struct Case {
        const char* what;
        std::vector<TailConnection> in;
        int from, to;
    };
    const std::vector<Case> cases = {
        {"slow one helped", {busy(3, 5000, 900000, fast.c_str()), idle, busy(7, 200, 900000, slow.c_str())}, 2, 1},
        {"no idle connection", {busy(3, 5000, 900000, fast.c_str()), busy(7, 200, 900000, slow.c_str())}, -1, -1},
        {"not slow enough", {busy(3, 5000, 900000, fast.c_str()), idle, busy(7, 2600, 900000, slow.c_str())}, -1,
         -1},
        {"little left", {busy(3, 5000, 900000, fast.c_str()), idle, busy(7, 200, 60000, slow.c_str())}, -1, -1},
        {"done soon", {busy(3, 5000, 900000, fast.c_str()), idle, busy(7, 1000, 2000000, slow.c_str())}, -1, -1},
        {"a stalled one is slow", {busy(3, 5000, 900000, fast.c_str()), idle, busy(7, 0, 900000, slow.c_str())}, 2,
         1},
        {"the longest wait first",
         {idle, busy(1, 300, 900000, slow.c_str()), busy(3, 5000, 900000, fast.c_str()),
          busy(5, 100, 900000, slow.c_str())},
         3, 0},
        {"alone: nobody to compare with", {idle, busy(7, 10, 900000, slow.c_str())}, -1, -1},
        {"a transfer just begun is not slow", {busy(3, 5000, 900000, fast.c_str()), idle, starting(7, slow.c_str())},
         -1, -1},
    };
    for (const Case& c : cases) {
        const TailHandover plan = PlanTailHandover(c.in);
        EXPECT_EQ(plan.from, c.from) << c.what;
        EXPECT_EQ(plan.to, c.to) << c.what;
        if (plan.from >= 0) EXPECT_EQ(plan.mirror, fast) << c.what;
    }
}

// A slow mirror: a measured connection at less than a quarter of the median goes on from the fast
// mirror with the fewest connections, keeping its segment; idle connections are not needed.
TEST(SegmentPlan, AConnectionLeavesAMirrorFarSlowerThanTheOthers) {
    auto on = [](const char* url, double speed, double seconds = 2, int64_t rest = 900000, int limit = 10) {
        TailConnection c;
        c.segment = 1;
        c.transferring = true;
        c.speedKBps = speed;
        c.rest = rest;
        c.url = url;
        c.measuredSeconds = seconds;
        c.limit = limit;
        return c;
    };
    const char *a = "http://a/f", *b = "http://b/f", *slow = "http://slow/f";
    struct Case {
        const char* what;
        std::vector<TailConnection> in;
        int from;
        std::string mirror;
    };
    const std::vector<Case> cases = {
        {"to the mirror with fewest", {on(a, 5000), on(a, 5000), on(b, 5000), on(slow, 200)}, 3, b},
        {"the slowest first", {on(a, 5000), on(slow, 900), on(b, 5000), on(slow, 200)}, 3, a},
        {"a stalled one moves", {on(a, 5000), on(b, 5000), on(slow, 0)}, 2, a},
        {"a quarter is not far slower", {on(a, 4000), on(b, 4000), on(slow, 1000)}, -1, ""},
        {"not measured long enough", {on(a, 5000), on(b, 5000), on(slow, 200, 0.3)}, -1, ""},
        {"the others not measured yet", {on(a, 5000, 0.3), on(b, 5000, 0.3), on(slow, 200)}, -1, ""},
        {"two measured: the faster is the measure", {on(a, 5000), on(slow, 200)}, 1, a},
        {"alone", {on(slow, 200)}, -1, ""},
        {"little left", {on(a, 5000), on(b, 5000), on(slow, 200, 2, 60000)}, -1, ""},
        {"limit reached on every fast mirror", {on(a, 5000), on(b, 5000), on(slow, 200, 2, 900000, 1)}, -1, ""},
        {"the same mirror in other case", {on(a, 5000), on(b, 5000), on("HTTP://SLOW/f", 5000), on(slow, 200)}, 3,
         a},
        {"half-speed mirrors are not targets", {on(a, 5000), on(b, 2000), on(a, 5000), on(slow, 200)}, 3, a},
    };
    for (const Case& c : cases) {
        const MirrorMove plan = PlanSlowMirrorMove(c.in);
        EXPECT_EQ(plan.from, c.from) << c.what;
        EXPECT_EQ(plan.mirror, plan.from >= 0 ? c.mirror : "") << c.what;
    }
}

}  // namespace
}  // namespace wf
