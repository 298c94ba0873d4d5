#include "ui/progress_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_name.h"
#include "app/settings.h"
#include "list/download_item.h"
#include "list/segment_map.h"
#include "support/temp_home.h"

namespace wf {
namespace {

constexpr int64_t kGiB = 1024LL * 1024 * 1024;

ProgressCounters Counters(int64_t d, int64_t s, int64_t r, int64_t e = 0) {
    ProgressCounters c;
    c.done = d;
    c.received = s;
    c.remaining = r;
    c.speedBytes = e;
    return c;
}

// ---- Progress text ----

struct ProgressCase {
    int64_t d, s, r;
    bool complete;
    int64_t itemSize;
    const char* text;
};

TEST(ProgressText, FormatsByTotalAndState) {
    const ProgressCase cases[] = {
        // Known total: one size style for both figures, whatever their size.
        {0, 500, 999, false, 999, "500 bytes / 999 bytes (50%)"},
        {0, 500, 1000, false, 1000, "500 bytes / 1.0 KB (50%)"},
        {0, 5'000'000, 10'000'000, false, 10'000'000, "4.8 MB / 9.5 MB (50%)"},
        {0, 5'000'000, 10'000'001, false, 10'000'001, "4.8 MB / 9.5 MB (50%)"},
        {2'000'000, 3'000'000, 8'000'001, false, 10'000'001, "4.8 MB / 9.5 MB (50%)"},
        // Sizes beyond 4 GiB keep every bit: 5,000,000,000 of 6 GiB.
        {4'000'000'000, 1'000'000'000, 6 * kGiB - 4'000'000'000, false, 6 * kGiB, "4.7 GB / 6.0 GB (77%)"},
        // A small total near its end: the percent never passes 100 nor gets stuck at 0.
        {0, 1090, 1099, false, 1099, "1.1 KB / 1.1 KB (99%)"},
        {0, 1099, 1099, false, 1099, "1.1 KB / 1.1 KB (100%)"},
        {0, 0, 999, false, 999, "0 bytes / 999 bytes (0%)"},
        // Complete, or all of the item's size on disk with nothing remaining.
        {0, 500, 0, true, 500, "500 bytes / 500 bytes (100%)"},
        {0, 0, 0, true, 0, "0 bytes / 0 bytes (100%)"},
        {0, 20'000'000, 0, true, 20'000'000, "19.1 MB / 19.1 MB (100%)"},
        {20'000'000, 0, 0, false, 20'000'000, "19.1 MB / 19.1 MB (100%)"},
        {6 * kGiB, 0, 0, false, 6 * kGiB, "6.0 GB / 6.0 GB (100%)"},
        // Unknown total: said in words, with what came so far.
        {0, 0, 0, false, 0, "0 bytes (size unknown)"},
        {0, 999, 0, false, 0, "999 bytes (size unknown)"},
        {0, 2048, 0, false, 0, "2.0 KB (size unknown)"},
        {0, 10'000'001, 0, false, 0, "9.5 MB (size unknown)"},
        {5 * kGiB, 0, 0, false, 0, "5.0 GB (size unknown)"},
        // More arrived than the total allows: the total counts as unknown.
        {0, 2000, 1000, false, 1000, "2.0 KB (size unknown)"},
        // Counters that went negative are read as 0.
        {-5, 500, 999, false, 999, "500 bytes / 999 bytes (50%)"},
    };
    for (const ProgressCase& c : cases) {
        EXPECT_EQ(ProgressText(Counters(c.d, c.s, c.r), c.complete, c.itemSize).text, c.text)
            << "D=" << c.d << " S=" << c.s << " R=" << c.r;
    }
}

// ---- Sizes and speeds ----

TEST(SizeAndSpeed, OneStyleAndRoundingForEveryFigure) {
    const struct {
        int64_t bytes;
        const char* text;
    } sizes[] = {
        {0, "0 bytes"},
        {-7, "0 bytes"},
        {999, "999 bytes"},
        {1000, "1.0 KB"},                  // the unit changes before a figure reaches 1000
        {1'023'939, "999.9 KB"},           // the largest that stays in KB
        {1'023'949, "1.0 MB"},             // would round to 1000.0 KB
        {66'356'756'070, "61.8 GB"},       // free space on a disk
        {5 * 1024 * kGiB, "5120.0 GB"},    // GB is the largest unit
    };
    for (const auto& c : sizes) EXPECT_EQ(SizeText(c.bytes), c.text) << c.bytes;
    const struct {
        double rate;
        const char* text;
    } speeds[] = {
        {0, "0 B/s"},      {-3, "0 B/s"},          {51.2, "51 B/s"},           {999.9, "999 B/s"},
        {256'000, "250.0 KB/s"}, {1.5 * 1024 * 1024, "1.5 MB/s"}, {2.0 * 1024 * kGiB, "2048.0 GB/s"},
    };
    for (const auto& c : speeds) EXPECT_EQ(SpeedText(c.rate), c.text) << c.rate;
}

TEST(ProgressText, FaceGetsCurrentAndTotalOrDoneWhenUnknown) {
    ProgressTextResult known = ProgressText(Counters(4'000'000'000, 1'000'000'000, 2 * kGiB), false, 0);
    EXPECT_EQ(known.current, 5'000'000'000);
    EXPECT_EQ(known.total, 4'000'000'000 + 2 * kGiB);
    ProgressTextResult unknown = ProgressText(Counters(300, 200, 0), false, 0);
    EXPECT_EQ(unknown.current, 500);
    EXPECT_EQ(unknown.total, 300);
}

// ---- Percents ----

TEST(FilePercent, GuardedEverywhereAndNeverZeroNearTheEnd) {
    struct Case {
        int64_t d, s, r;
        int percent;
    } cases[] = {
        {0, 0, 0, 0},                     // nothing known
        {0, 5'000'000, 0, 0},             // size unknown
        {0, 250, 500, 50},                // a small file shows its percent
        {0, 50, 60, 83},                  // tiny total: no division by total / 100
        {5 * kGiB - 800, 300, 800, 99},   // 500 bytes before the end of 5 GiB
        {5 * kGiB - 800, 800, 800, 100},  // all there
        {0, 2000, 1000, 100},             // more than expected: capped
        {0, 5'000'000, 10'000'001, 50},   // large totals divide by total / 100
        {-100, -5, 1000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FilePercent(Counters(c.d, c.s, c.r)), c.percent) << c.d << " " << c.s << " " << c.r;
}

TEST(FilePercent, SegmentCellsAndConnectionSpeed) {
    EXPECT_EQ(SegmentCellPercent({0, 100, 0, true}), 100);
    EXPECT_EQ(SegmentCellPercent({1000, 1050, 1025, false}), 50);  // 50-byte segment still counts
    EXPECT_EQ(SegmentCellPercent({200'000, 400'000, 350'000, false}), 75);
    EXPECT_EQ(SegmentCellPercent({200'000, 400'000, 100, false}), 0);  // position before its start
    EXPECT_EQ(SegmentCellPercent({0, 0, 0, false}), 0);

    EXPECT_DOUBLE_EQ(ConnectionSpeedKps(51'200, 0, 1000), 50.0);
    EXPECT_DOUBLE_EQ(ConnectionSpeedKps(2048, 1024, 500), 2.0);
    EXPECT_DOUBLE_EQ(ConnectionSpeedKps(1024, 0, 0), 1000.0);  // an empty interval counts as 1 ms
}

// ---- Counters ----

TEST(Counters, UnsegmentedUsesTheRemainderWhenKnownElseTheSize) {
    ProgressCounters c = UnsegmentedCounters(1000, 500, 9000, 20'000);
    EXPECT_EQ(c.done, 1000);
    EXPECT_EQ(c.received, 500);
    EXPECT_EQ(c.remaining, 9000);
    EXPECT_EQ(c.speedBytes, 500);
    EXPECT_EQ(UnsegmentedCounters(1000, 500, 0, 20'000).remaining, 19'000);
    EXPECT_EQ(UnsegmentedCounters(1000, 500, -1, 0).remaining, 0);
    EXPECT_EQ(UnsegmentedCounters(6 * kGiB, 0, 0, 7 * kGiB).remaining, kGiB);
}

// A segmented 350-byte item in four segments of 100: 0 and 3 done, 1 at 150, 2 at 250.
class SegmentedCountersTest : public testing::Test {
  protected:
    void SetUp() override {
        item.SetSize(350);
        CSegmentMap& map = item.Segments();
        map.SetSegmented(1);
        map.SetDoneMarks("0nn1");
        map.SetSegmentSize(100);
        map.SetPosition(0, 100);
        map.SetPosition(1, 150);
        map.SetPosition(2, 250);
        map.SetPosition(3, 350);
        segments = SegmentProgressOf(map);
    }
    DownloadItem item;
    std::vector<SegmentProgress> segments;
};

TEST_F(SegmentedCountersTest, MapGivesSegmentBoundsAndMarks) {
    ASSERT_EQ(segments.size(), 4u);
    EXPECT_EQ(segments[3].start, 300);
    EXPECT_EQ(segments[3].end, 350);
    EXPECT_TRUE(segments[0].complete);
    EXPECT_FALSE(segments[1].complete);
    EXPECT_EQ(segments[2].position, 250);
}

TEST_F(SegmentedCountersTest, WorkingConnectionsCountFromWhereTheirRequestsBegan) {
    // One connection on segment 1 from 120 (30 received so far), a second one sharing it from 140.
    std::vector<ConnectionBytes> conns = {
        {1, 120, 30, 70, true}, {1, 140, 10, 10, true}, {2, 0, 0, 5, false}};
    ProgressCounters c = SegmentedCounters(segments, conns, 350);
    // Done segments 100 + 50 (the short last one), segment 1 once: 20. Segment 2 has no worker.
    EXPECT_EQ(c.done, 170);
    EXPECT_EQ(c.received, 40);
    EXPECT_EQ(c.speedBytes, 85);
    EXPECT_EQ(c.remaining, 180);
}

TEST_F(SegmentedCountersTest, WithoutWorkersEachSegmentsOwnProgressCounts) {
    ProgressCounters c = SegmentedCounters(segments, {{1, 120, 0, 0, false}}, 350);
    EXPECT_EQ(c.done, 100 + 50 + 50 + 50);
    EXPECT_EQ(c.remaining, 100);
    // A request start outside its segment is held to the segment.
    c = SegmentedCounters(segments, {{1, 9999, 0, 0, true}, {7, 0, 0, 0, true}}, 350);
    EXPECT_EQ(c.done, 100 + 50 + 100);
}

// ---- Several files ----

TEST(AdjustForRun, FoldsTheRunsTotalsIn) {
    struct Case {
        int32_t files;
        int64_t totalSize, totalDone;
        int index;
        bool finished;
        ProgressCounters in;
        int64_t d, s, r;
    } cases[] = {
        {1, 3000, 1000, 0, false, Counters(10, 20, 30), 10, 20, 30},  // one file: untouched
        {3, 3000, 1000, 1, false, Counters(10, 20, 500), 1010, 20, 1990},
        {3, -1, 1000, 1, false, Counters(10, 20, 500), 10, 20, 500},  // total unknown
        {3, 3000, 1000, 2, false, Counters(10, 20, 500), 1010, 20, 500},
        {3, 3000, 1000, 2, false, Counters(10, 20, 0), 1010, 20, 1990},  // size unknown: the run's rest
        {0, -1, 0, 0, false, Counters(10, 20, 500), 10, 20, 500},        // no TotalFiles in the block
        {3, 3000, 1000, 0, true, Counters(10, 20, 30), 0, 1000, 3000},
        {3, -1, 1000, 0, true, Counters(10, 20, 30), 10, 20, 30},
        {3, 3000, 1000, 2, true, Counters(10, 20, 30), 0, 1000, 1000},
        {3, 1000, 5000, 1, false, Counters(10, 20, 30), 5010, 20, 0},  // done beyond the total: unknown
    };
    for (const Case& c : cases) {
        ProgressCounters out =
            AdjustForRun(c.in, {c.files, c.totalSize, c.totalDone, 0}, c.index, c.finished);
        EXPECT_EQ(out.done, c.d) << c.files << "/" << c.index << "/" << c.finished;
        EXPECT_EQ(out.received, c.s) << c.files << "/" << c.index << "/" << c.finished;
        EXPECT_EQ(out.remaining, c.r) << c.files << "/" << c.index << "/" << c.finished;
    }
}

TEST(AdjustForRun, ElapsedAddsTheRunsTimeUnlessFinished) {
    EXPECT_EQ(ElapsedSeconds(40, {1, -1, 0, 100}, false), 40);
    EXPECT_EQ(ElapsedSeconds(40, {3, -1, 0, 100}, false), 140);
    EXPECT_EQ(ElapsedSeconds(40, {3, -1, 0, 100}, true), 100);
    EXPECT_EQ(ElapsedSeconds(40, {0, -1, 0, 0}, false), 40);
}

// ---- Time texts ----

TEST(TimeTexts, SpeedForms) {
    struct Case {
        int64_t seconds;
        double rate;
        bool known;
        const char* text;
    } cases[] = {
        {7384, 51.2, true, "2:03:04 Left At 51 B/s"},
        {3725, 1500 * 1024, true, "1:02:05 Left At 1.5 MB/s"},
        {59, 1000 * 1024, true, "0:00:59 Left At 1.0 MB/s"},
        {360'000, 12.34 * 1024, true, "100:00:00 Left At 12.3 KB/s"},
        {70, 4.2 * 1024, false, "0:01:10  (At 4.2 KB/s)"},
        {3600, 2048 * 1024, false, "1:00:00  (At 2.0 MB/s)"},
        {-3, 4.2 * 1024, true, "0:00:00 Left At 4.2 KB/s"},
    };
    for (const Case& c : cases) EXPECT_EQ(SpeedTimeText(c.seconds, c.rate, c.known), c.text) << c.seconds;
    EXPECT_EQ(HmsText(3 * 3600 + 4 * 60 + 5), "3:04:05");
    EXPECT_EQ(HmsText(int64_t{1} << 40), "596523:14:07");  // held to the largest count "%i" shows
}

TEST(TimeTexts, BasicForms) {
    struct Case {
        double kps;
        int64_t seconds;
        const char* text;
    } cases[] = {
        {0, 5000, "Calculating Time Remaining..."},     {-1, 5000, "Calculating Time Remaining..."},
        {10, 3900, "About 1 Hour 5 Minutes Remaining"}, {10, 7260, "About 2 Hours 1 Minutes Remaining"},
        {10, 180, "About 3 Minutes Remaining"},         {10, 119, "About 1 Minute Remaining"},
        {10, 59, "Less than a Minute Remaining"},       {10, 0, "Less than a Minute Remaining"},
    };
    for (const Case& c : cases) EXPECT_EQ(BasicTimeText(c.kps, c.seconds), c.text) << c.seconds;
}

// ---- Time line ----

// Calls the time line with the rate the window's meter would give, a second apart.
class SpeedMeterTest : public testing::Test {
  protected:
    TimeLineResult Step(double rate, int64_t current, int64_t remaining, uint64_t ms = 1000) {
        now += ms;
        TimeLineInput in;
        in.nowMs = now;
        in.counters = Counters(0, current, remaining);
        in.bytesPerSecond = rate;
        in.basicTimeFmt = basic;
        return meter.TimeLine(in);
    }
    CSpeedMeter meter;
    uint64_t now = 50'000;
    bool basic = false;
};

TEST_F(SpeedMeterTest, TimeLeftIsWhatIsLeftAtTheRate) {
    // No rate yet: no figures, rather than a wrong one.
    TimeLineResult r = Step(0, 0, 1'000'000);
    EXPECT_TRUE(r.measured);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.estimate, "");
    // 378,100 bytes still to come of 400,000 at 51.2 bytes a second take 7385 seconds.
    r = Step(51.2, 21'900, 400'000);
    EXPECT_EQ(r.text, "2:03:05 Left At 51 B/s");
    EXPECT_EQ(r.estimate, "2:03:05");
    EXPECT_EQ(r.secondsLeft, 7385);
    EXPECT_TRUE(r.remainSecSent);
    EXPECT_EQ(r.kpsText, "0.1");
    EXPECT_DOUBLE_EQ(meter.Speed(), 0.05);
    // A crawl with an enormous rest stays within what "%i" shows.
    r = Step(1, 0, int64_t{1} << 60);
    EXPECT_EQ(r.secondsLeft, 2'147'483'647);
    EXPECT_EQ(r.estimate, "596523:14:07");
}

TEST_F(SpeedMeterTest, UnknownSizeShowsTimeSpentSinceTheSpeedStart) {
    Step(0, 0, 0);
    TimeLineResult r = Step(4300, 4300, 0, 69'000);
    EXPECT_EQ(r.text, "0:01:09  (At 4.2 KB/s)");
    EXPECT_FALSE(r.remainSecSent);
    EXPECT_EQ(r.estimate, "");
    meter.RestartSampling(now + 100'000);
    r = Step(4300, 8600, 0, 105'000);
    EXPECT_EQ(r.text, "0:00:05  (At 4.2 KB/s)");
}

TEST_F(SpeedMeterTest, StoppedAndCompleteMeasureNothing) {
    Step(51'200, 51'200, 1'000'000);
    TimeLineInput in;
    in.nowMs = now + 1000;
    in.stopped = true;
    in.bytesPerSecond = 51'200;
    TimeLineResult r = meter.TimeLine(in);
    EXPECT_FALSE(r.measured);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(meter.Speed(), 0);
    in.stopped = false;
    in.complete = true;
    r = meter.TimeLine(in);
    EXPECT_EQ(r.text, "Done!");
}

TEST_F(SpeedMeterTest, BasicFormatAndStatusOnly) {
    basic = true;
    EXPECT_EQ(Step(0, 0, 1000).text, "Calculating Time Remaining...");
    EXPECT_EQ(Step(10 * 1024, 0, 10 * 1024 * 3900).text, "About 1 Hour 5 Minutes Remaining");
    EXPECT_EQ(Step(10 * 1024, 1000, 0).text, "Calculating Time Remaining...");  // no size, no countdown

    TimeLineInput in;
    in.nowMs = now + 1000;
    in.counters = Counters(0, 1000, 5000);
    in.bytesPerSecond = 1000;
    in.statusOnly = true;
    TimeLineResult r = meter.TimeLine(in);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.estimate, "0:00:04");  // 4000 of the 5000 bytes still to come
}

TEST_F(SpeedMeterTest, BasicFormatFollowsTheUserSetting) {
    test::TempHome home;
    ASSERT_TRUE(WriteInt("BasicTimeFmt", 1));
    TimeLineInput in;
    in.nowMs = 1000;
    EXPECT_EQ(meter.TimeLine(in).text, "Calculating Time Remaining...");
    ASSERT_TRUE(WriteInt("BasicTimeFmt", 0));
    in.nowMs = 2000;
    EXPECT_EQ(meter.TimeLine(in).text, "");
}

// ---- Title ----

TEST(Title, LeadingPartNameAndFileCount) {
    struct Case {
        const char* what;
        ProgressCounters counters;
        RunTotals totals;
        int index;
        bool finished;
        int64_t itemSize, present;
        const char* description;
        const char* title;
        const char* filePercent;
    } cases[] = {
        {"one file",
         Counters(0, 5'000'000, 10'000'000),
         {1, -1, 0, 0},
         0,
         false,
         10'000'000,
         0,
         "",
         "50% - a.zip -- WayfetchTote",
         "50%"},
        {"own description",
         Counters(0, 500, 2000),
         {0, -1, 0, 0},
         0,
         false,
         2000,
         0,
         "The Manual",
         "25% - The Manual -- WayfetchTote",
         "25%"},
        {"default description",
         Counters(0, 500, 2000),
         {0, -1, 0, 0},
         0,
         false,
         2000,
         0,
         "Run default",
         "25% - a.zip -- WayfetchTote",
         "25%"},
        {"second of three",
         Counters(0, 5'000'000, 10'000'000),
         {3, 30'000'000, 10'000'000, 0},
         1,
         false,
         10'000'000,
         0,
         "",
         "50% - a.zip (2 of 3) -- WayfetchTote",
         "50%"},
        {"finished, more follow",
         Counters(0, 10'000'000, 10'000'000),
         {3, 30'000'000, 10'000'000, 0},
         0,
         true,
         10'000'000,
         10'000'000,
         "",
         "33% - a.zip (1 of 3) -- WayfetchTote",
         "0%"},
        {"finished last",
         Counters(0, 10'000'000, 10'000'000),
         {3, 30'000'000, 30'000'000, 0},
         2,
         true,
         10'000'000,
         10'000'000,
         "",
         "100% - a.zip (3 of 3) -- WayfetchTote",
         "100%"},
        {"nothing known",
         Counters(0, 0, 0),
         {1, -1, 0, 0},
         0,
         false,
         0,
         0,
         "",
         "0% - a.zip -- WayfetchTote",
         ""},
        {"unknown, bytes",
         Counters(0, 500, 0),
         {1, -1, 0, 0},
         0,
         false,
         0,
         0,
         "",
         "500 bytes - a.zip -- WayfetchTote",
         ""},
        {"unknown, k",
         Counters(0, 2048, 0),
         {1, -1, 0, 0},
         0,
         false,
         0,
         0,
         "",
         "2.0 KB - a.zip -- WayfetchTote",
         ""},
        {"unknown, MB",
         Counters(0, 20'000'000, 0),
         {1, -1, 0, 0},
         0,
         false,
         0,
         0,
         "",
         "19.1 MB - a.zip -- WayfetchTote",
         ""},
        {"unknown, over 4 GiB",
         Counters(5 * kGiB, 0, 0),
         {1, -1, 0, 0},
         0,
         false,
         0,
         0,
         "",
         "5.0 GB - a.zip -- WayfetchTote",
         ""},
        {"remainder from the size",
         Counters(4000, 1000, 0),
         {1, -1, 0, 0},
         0,
         false,
         10'000,
         4000,
         "",
         "50% - a.zip -- WayfetchTote",
         ""},
        {"small file",
         Counters(0, 250, 500),
         {1, -1, 0, 0},
         0,
         false,
         500,
         0,
         "",
         "250 bytes - a.zip -- WayfetchTote",
         "50%"},
        {"near the end",
         Counters(5 * kGiB - 800, 300, 800),
         {1, -1, 0, 0},
         0,
         false,
         5 * kGiB,
         0,
         "",
         "99% - a.zip -- WayfetchTote",
         "99%"},
    };
    for (const Case& c : cases) {
        TitleInput in;
        in.counters = c.counters;
        in.totals = c.totals;
        in.itemIndex = c.index;
        in.finished = c.finished;
        in.itemSize = c.itemSize;
        in.bytesPresent = c.present;
        in.description = c.description;
        in.defaultDescription = "Run default";
        in.fileName = "a.zip";
        TitleParts t = Title(in);
        EXPECT_EQ(t.title, c.title) << c.what;
        EXPECT_EQ(t.filePercent, c.filePercent) << c.what;
    }
}

TEST(Title, PartsForTheFaceAndTheAppName) {
    TitleInput in;
    in.counters = Counters(0, 5'000'000, 10'000'000);
    in.totals = {3, 30'000'000, 10'000'000, 0};
    in.itemIndex = 1;
    in.description = "Disk 2";
    in.fileName = "b.zip";
    SetAppName("100% Fetch");
    TitleParts t = Title(in);
    SetAppName("");
    EXPECT_EQ(t.leading, "50%");
    EXPECT_EQ(t.totalPercentValue, 50);
    EXPECT_EQ(t.text, "50% - Disk 2 (2 of 3)");
    EXPECT_EQ(t.title, "50% - Disk 2 (2 of 3) -- 100% Fetch");
    const std::array<std::string, 6> face = {"b.zip", "Disk 2", "50%", "50%", "2", "3"};
    EXPECT_EQ(t.faceArgs, face);

    // A description holding a placeholder or a "%" is shown as it is.
    in.description = "50%s XWayfetchToteX";
    EXPECT_EQ(Title(in).text, "50% - 50%s XWayfetchToteX (2 of 3)");

    in.totals = {0, -1, 0, 0};
    in.itemIndex = 0;
    EXPECT_EQ(Title(in).faceArgs[4], "1");
    EXPECT_EQ(Title(in).faceArgs[5], "1");
}

// ---- Top line, file line, status box ----

TEST(TopLine, ShortensLongUrls) {
    const std::string head = "http://example.com/" + std::string(21, 'a');  // 40 characters
    const std::string url60 = head + "/" + std::string(19, 'b');
    ASSERT_EQ(url60.size(), 60u);
    EXPECT_EQ(ShortenUrl(url60, 1), url60.substr(0, 25) + "..." + url60.substr(40));
    EXPECT_EQ(ShortenUrl(url60, 13), url60);  // 47 + 13 characters fit whole
    EXPECT_EQ(ShortenUrl(url60, 12), url60.substr(0, 36) + "..." + url60.substr(40));

    // A long file name: head and tail.
    const std::string longName = "http://h.example/" + std::string(80, 'x') + ".zip";
    EXPECT_EQ(ShortenUrl(longName, 0),
              longName.substr(0, 31) + "..." + longName.substr(longName.size() - 13));
    // A window narrower than at creation still gives a sane line.
    EXPECT_EQ(ShortenUrl(longName, -40), "...");
    EXPECT_EQ(ShortenUrl("", -100), "");
    // Wide enough for head and tail to meet: the whole address.
    const std::string noSlash(70, 'q');
    EXPECT_EQ(ShortenUrl(noSlash, 20), noSlash);

    EXPECT_EQ(TopLineAllowance(700, 640), 10);
    EXPECT_EQ(TopLineAllowance(640, 700), -10);
}

TEST(TopLine, DescriptionUrlOrFileName) {
    EXPECT_EQ(TopLineText("Big Manual", "http://h.example/a.zip", false, 0), "Big Manual");
    EXPECT_EQ(TopLineText("", "http://h.example/my%20file.zip", false, 0), "http://h.example/my file.zip");
    EXPECT_EQ(TopLineText("", "http://h.example/secret/path/my%20file.zip?k=1", true, 0), "my file.zip");

    EXPECT_EQ(WithFileOf("Big Manual", 0, 1), "Big Manual");
    EXPECT_EQ(WithFileOf("Big Manual", 1, 3), "Big Manual  (File 2 of 3)");
    EXPECT_EQ(FileOfText(1, 3), "File 2 of 3");
}

// A password in the URL never reaches the top line or the title, whether the address is shown
// whole, shortened (the cut must not keep part of the password) or percent-encoded.
TEST(TopLine, PasswordsInUrlsAreMasked) {
    const std::string longPath = "/" + std::string(60, 'd') + "/file.zip";
    struct Case {
        std::string url;
        int allowance;
        std::string shown;
    } cases[] = {
        {"http://user:s3cr3tPW@h.example/a.zip", 0, "http://user:********@h.example/a.zip"},
        {"http://user:s3cr3tPW@h.example/a.zip", 40, "http://user:********@h.example/a.zip"},
        {"ftp://:s3cr3tPW@h.example/a.zip", 0, "ftp://:********@h.example/a.zip"},
        {"http://user:s3%63r3tPW@h.example/a.zip", 0, "http://user:********@h.example/a.zip"},
        {"http://user:s3cr3tPW@h.example" + longPath, 0, ""},
        {"http://user:s3cr3tPW@h.example" + longPath, -30, ""},
    };
    for (const Case& c : cases) {
        const std::string top = TopLineText("", c.url, false, c.allowance);
        EXPECT_EQ(top.find("s3cr3tPW"), std::string::npos) << c.url << " -> " << top;
        EXPECT_EQ(top.find("s3cr"), std::string::npos) << c.url << " -> " << top;
        if (!c.shown.empty()) EXPECT_EQ(top, c.shown) << c.url;
    }
    // A user name alone is no secret and stays.
    EXPECT_EQ(TopLineText("", "http://user@h.example/a.zip", false, 0), "http://user@h.example/a.zip");

    TitleInput in;
    in.counters = Counters(0, 500, 1000);
    in.description = "From http://user:s3cr3tPW@h.example/a.zip";
    in.fileName = "a.zip";
    const TitleParts t = Title(in);
    EXPECT_EQ(t.title.find("s3cr3tPW"), std::string::npos) << t.title;
    EXPECT_NE(t.title.find("http://user:********@h.example/a.zip"), std::string::npos) << t.title;
    for (const std::string& arg : t.faceArgs) EXPECT_EQ(arg.find("s3cr3tPW"), std::string::npos) << arg;
}

TEST(FileLine, DocumentsFolderIsLeftOut) {
    struct Case {
        const char* path;
        const char* docs;
        const char* line;
    } cases[] = {
        {"/home/u/Documents/a.zip", "/home/u/Documents", "a.zip"},
        {"/home/u/Documents/sub/a.zip", "/home/u/Documents/", "sub/a.zip"},
        {"/home/u/Documents2/a.zip", "/home/u/Documents", "/home/u/Documents2/a.zip"},
        {"/home/u/Downloads/a.zip", "/home/u/Documents", "/home/u/Downloads/a.zip"},
        {"/home/u/Documents/", "/home/u/Documents", "/home/u/Documents/"},
        {"/tmp/a.zip", "", "/tmp/a.zip"},
        {"/tmp/a.zip", "/", "/tmp/a.zip"},
    };
    for (const Case& c : cases) EXPECT_EQ(FileLine(c.path, c.docs), c.line) << c.path << " " << c.docs;
}

TEST(StatusBox, Texts) {
    EXPECT_EQ(ResumedStatus(1, false), "Resumed 1 time.");
    EXPECT_EQ(ResumedStatus(3, false), "Resumed 3 times.");
    EXPECT_EQ(ResumedStatus(3, true), "Resumed: 3");
    EXPECT_EQ(NoResumeStatus(false), "(This server does not support resuming.)");
    EXPECT_EQ(NoResumeStatus(true), "Resume: NO.");
    EXPECT_EQ(DisconnectedStatus(false), "Disconnected from the server.");
    EXPECT_EQ(DisconnectedStatus(true), "Disconnected!");
    EXPECT_EQ(CreatingAccelerationFileText(), "Creating file for accelerating download...");
}

// The reason a stop names: the engine's cause when it gave one, else what its code means; one line.
TEST(StopReason, OneReadableLine) {
    struct Case {
        const char* error;
        const char* line;
    } cases[] = {
        {"", ""},
        {"ERR:NotFound: ", "The file was not found on the server."},
        {"ERR:#503: ", "The server answered with status 503."},
        {"ERR:Connect: ", "Could not connect to the server."},
        {"ERR:Checksum: ", "The file does not match its MD5/SHA1 checksum; it keeps its partial name."},
        {"ERR:???", "Stopped by an error."},
        {"ERR:ServerProblem(?): Server error 503 Service Unavailable",
         "Server error 503 Service Unavailable"},
        // A cause from a hostile reply stays on its line.
        {"ERR:ServerProblem(?): Bad\r\nSet-Cookie: x\x1b[2J", "Bad Set-Cookie: x [2J"},
        {"ERR:Unheard: ", "Unheard"},
        {"Error:  Server busy: h.example", "Error: Server busy: h.example"},
    };
    for (const Case& c : cases) EXPECT_EQ(ItemErrorLine(c.error), c.line) << c.error;
}

}  // namespace
}  // namespace wf
