#include "list/segment_load_clamp.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "list/download_list.h"
#include "platform/fs.h"
#include "platform/profile.h"
#include "support/temp_home.h"

namespace wf {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(SegmentLoadClamp, SegmentSizeKeptOnlyWhenEverySegmentStartsInsideTheFile) {
    struct Case {
        int64_t itemSize;
        int count;
        int64_t segSize;
        int64_t kept;
    } cases[] = {
        {1000, 10, 100, 100},                              // the builder's cut
        {1005, 10, 100, 100},                              // the last segment takes the rest
        {1000, 10, 0, 0},                                  // not known yet: filled in from the size later
        {1000, 10, -5, 100},       {1000, 10, 1000, 100},  // segment 1 would start at the end
        {1000, 10, 112, 100},                              // segment 9 would start past the end
        {1000, 10, kMax, 100},                             // a saturated 2^64
        {0, 10, kMax, kMax / 501},                         // size unknown: only kept within 64 bits
        {0, 10, 4096, 4096},       {1000, 0, kMax, kMax},  // no marks at all: nothing computes with it
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoadedSegmentSize(c.itemSize, c.count, c.segSize), c.kept)
            << c.itemSize << " " << c.count << " " << c.segSize;
}

class SegmentLoadClampList : public testing::Test {
  protected:
    SegmentLoadClampList() : profile(home.ProfilePath()) {
        path = home.Root() + "/Prog.data";
        list.SetListPath(path);
        list.SetProfile(&profile);
        list.CreateItems();
    }
    test::TempHome home;
    CProfile profile;
    std::string path;
    DownloadList list;
};

TEST_F(SegmentLoadClampList, AbsurdSegmentValuesAreClampedToTheItemWhenLoading) {
    const std::string file = home.Root() + "/out.bin";
    ASSERT_TRUE(WriteFileAtomic(path, "[0000]\r\nURL=http://127.0.0.1:1/a.bin\r\nFile=" + file +
                                          "\r\nSize=1000\r\nStart=300\r\nSeg=1\r\nSegDone=nnnnnnnnnn\r\n"
                                          "SegSize=18446744073709551616\r\nSegStart0=77\r\n"
                                          "SegStart4=99999999999999999999\r\nSegStart7=-40\r\n"));
    ASSERT_TRUE(WriteFileAtomic(file, std::string(300, 'x')));
    ASSERT_TRUE(list.LoadList());
    CSegmentMap& map = list.Item(0)->Segments();
    ASSERT_EQ(map.SegmentCount(), 10);
    EXPECT_EQ(map.SegmentSize(), 100);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(map.SegmentStart(i), i * 100);
        EXPECT_EQ(map.SegmentEnd(i), (i + 1) * 100);
        EXPECT_GE(map.Position(i), map.SegmentStart(i));
        EXPECT_LE(map.Position(i), map.SegmentEnd(i));
        // The done count vouches for the first three hundred bytes, nothing else.
        EXPECT_EQ(map.IsSegmentDone(i), i < 3);
    }
}

TEST_F(SegmentLoadClampList, PositionsOutsideTheirSegmentAreKeptInsideIt) {
    const std::string file = home.Root() + "/out.bin";
    ASSERT_TRUE(WriteFileAtomic(file, std::string(1000, 'x')));
    ASSERT_TRUE(
        WriteFileAtomic(path, "[0000]\r\nURL=http://127.0.0.1:1/a.bin\r\nFile=" + file +
                                  "\r\nSize=1000\r\nSeg=1\r\n"
                                  "SegDone=nnnnnnnnnn\r\nSegSize=100\r\nSegStart2=5000\r\nSegStart3=150\r\n"
                                  "SegStart5=550\r\n"));
    ASSERT_TRUE(list.LoadList());
    CSegmentMap& map = list.Item(0)->Segments();
    EXPECT_EQ(map.SegmentSize(), 100);
    EXPECT_EQ(map.Position(2), 300);  // past the end of its segment
    EXPECT_EQ(map.Position(3), 300);  // before its start
    EXPECT_EQ(map.Position(5), 550);  // a real position is kept
}

// Whatever the section says, every start and end of the loaded map is a place in the file, also for
// a map that is not switched on but has marks (its starts are computed all the same).
TEST_F(SegmentLoadClampList, EveryStartAndEndOfALoadedMapLiesInsideTheFile) {
    struct Case {
        const char* what;
        const char* keys;
    } cases[] = {
        {"switched off, size near 2^63", "Size=10000000\r\nSeg=0\r\nSegDone=000\r\nSegSize=9223372036854775807"},
        {"no Seg key, size near 2^63", "Size=10000000\r\nSegDone=0n0\r\nSegSize=9223372036854775000"},
        {"switched on, size near 2^63", "Size=10000000\r\nSeg=1\r\nSegDone=000\r\nSegSize=9223372036854775807"},
        {"switched off, size past the file", "Size=10000000\r\nSeg=0\r\nSegDone=00n\r\nSegSize=6000000"},
        {"the builder's cut", "Size=10000000\r\nSeg=1\r\nSegDone=00n\r\nSegSize=3333333"},
    };
    const std::string file = home.Root() + "/out.bin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DownloadList fresh;
        fresh.SetListPath(path);
        fresh.SetProfile(&profile);
        fresh.CreateItems();
        ASSERT_TRUE(WriteFileAtomic(path, "[0000]\r\nURL=http://127.0.0.1:1/a.bin\r\nFile=" + file + "\r\n" +
                                              c.keys + "\r\n"));
        ASSERT_TRUE(fresh.LoadList());
        const DownloadItem& item = *fresh.Item(0);
        const CSegmentMap& map = item.Segments();
        const int marks = static_cast<int>(map.DoneMarks().size());
        ASSERT_EQ(marks, 3);
        for (int i = 0; i < marks; ++i) {
            SCOPED_TRACE(i);
            EXPECT_GE(map.SegmentStart(i), 0);
            EXPECT_LE(map.SegmentStart(i), map.SegmentEnd(i));
            EXPECT_LE(map.SegmentEnd(i), item.Size());
        }
        EXPECT_GE(map.DonePrefixCount(), 0);
        EXPECT_LE(map.DonePrefixCount(), item.Size());
    }
}

}  // namespace
}  // namespace wf
