#include "engine/segment_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/file64.h"
#include "engine/file_cache.h"
#include "list/download_item.h"
#include "platform/profile.h"
#include "support/files.h"
#include "support/temp_home.h"

namespace wf {
namespace {

TEST(SegmentWriterRules, StreamTakeStopsAtTheAnswerAndTheFile) {
    struct Case {
        const char* name;
        int64_t n, expected, received, size, start, take;
    } cases[] = {
        {"nothing known", 500, 0, 0, 0, 0, 500},
        {"answer's end", 500, 300, 100, 0, 0, 200},
        {"file's end after a resume", 500, 0, 100, 1000, 800, 100},
        {"the nearer of the two", 500, 1000, 0, 1000, 900, 100},
        {"answer already complete", 500, 300, 300, 0, 0, 0},
        {"stream past the file's end", 500, 0, 300, 1000, 800, -100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StreamTake(c.n, c.expected, c.received, c.size, c.start), c.take) << c.name;
}

// Bytes of a segment: an overlong answer stops at the segment's end, a short one at its own.
TEST(SegmentWriterRules, SliceForSegment) {
    struct Case {
        const char* name;
        int64_t n, position, end, expected, received;
        SegmentSlice want;
    } cases[] = {
        {"inside", 100, 1000, 2000, 0, 0, {100, false, false}},
        {"reaches the end exactly", 100, 1900, 2000, 0, 0, {100, false, true}},
        {"overlong: past the end", 500, 1900, 2000, 0, 0, {100, false, true}},
        {"short: the answer ends first", 500, 1000, 2000, 300, 200, {100, false, false}},
        {"answer ends with the segment", 500, 1900, 2000, 300, 200, {100, false, true}},
        {"already at the end", 100, 2000, 2000, 0, 0, {0, true, false}},
        {"answer spent mid-segment", 100, 1000, 2000, 300, 300, {0, false, false}},
    };
    for (const Case& c : cases) {
        const SegmentSlice got = SliceForSegment(c.n, c.position, c.end, c.expected, c.received);
        EXPECT_EQ(got.take, c.want.take) << c.name;
        EXPECT_EQ(got.atEnd, c.want.atEnd) << c.name;
        EXPECT_EQ(got.endsSegment, c.want.endsSegment) << c.name;
    }
}

TEST(SegmentWriterRules, SegmentPositionToRecord) {
    struct Case {
        const char* name;
        int64_t start, end, logical, written, recorded, want;
    } cases[] = {
        {"written bytes count", 100, 200, 150, 140, 100, 140},
        {"buffered bytes do not", 100, 200, 150, 100, 100, -1},
        {"never backwards", 100, 200, 150, 120, 130, -1},
        {"the end at most", 100, 200, 200, 250, 100, 200},
        {"file still in the last segment", 100, 200, 90, 90, 100, -1},
        {"file already in the next one", 100, 200, 210, 210, 100, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SegmentPositionToRecord(c.start, c.end, c.logical, c.written, c.recorded), c.want) << c.name;
}

class SegmentWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_path = m_home.Root() + "/file.bin.Wayfetch";
        m_item.SetFile(m_path);
        // A write cache, so bytes can be held back from the file.
        CProfile::User().WriteInt("SharedConfig", "FileCache", 1);
    }
    // A map of ten 100-byte segments over a 1000-byte item.
    void CutIntoTen() {
        m_item.SetSize(1000);
        CSegmentMap& map = m_item.Segments();
        map.SetSegmented(1);
        map.SetDoneMarks(std::string(10, 'n'));
        map.SetSegmentSize(100);
        map.RecomputeStarts();
    }
    test::TempHome m_home;
    std::string m_path;
    DownloadItem m_item;
};

// Parts of a multipart answer: the done count follows the run without a gap, and a cut leaves
// no part beyond it in the file.
TEST_F(SegmentWriterTest, PartsCountOnlyTheirRunWithoutAGap) {
    CSegmentWriter writer(m_item);
    writer.Open(m_path, kPartialFileFlags, 0);
    const std::string a(100, 'a'), c(100, 'c'), b(100, 'b');
    EXPECT_EQ(writer.WritePart(a.data(), a.size(), 0, 0), 100);
    EXPECT_EQ(writer.WritePart(c.data(), c.size(), 200, 0), 100);
    EXPECT_EQ(writer.Position(), 100);
    EXPECT_EQ(writer.PartsEnd(), 300);
    WritePlace place;
    place.received = 100;
    writer.RecordProgress(place);
    EXPECT_EQ(m_item.DoneCount(), 100);

    writer.CutPartsAt(0, 100);
    writer.Flush();
    EXPECT_EQ(test::ReadText(m_path), a);
    EXPECT_EQ(writer.PartsEnd(), 100);
    EXPECT_EQ(writer.WritePart(b.data(), b.size(), 100, 0), 200);
    std::string error;
    EXPECT_TRUE(writer.Close(place, error)) << error;
    EXPECT_EQ(test::ReadText(m_path), a + b);
    EXPECT_EQ(m_item.DoneCount(), 200);
}

// A job going through a segmented file in order marks segments done only as their bytes leave the
// buffer: a killed process must not leave a record of bytes it lost.
TEST_F(SegmentWriterTest, InOrderSegmentsAreMarkedAsTheirBytesReachTheFile) {
    CutIntoTen();
    CSegmentWriter writer(m_item);
    writer.Open(m_path, kPartialFileFlags, 0);
    writer.SetNextSegment(0);
    const std::string data(250, 'x');
    writer.Write(data.data(), data.size());
    WritePlace place;
    place.segment = 0;
    writer.RecordProgress(place);
    EXPECT_EQ(m_item.Segments().DoneMarks(), std::string(10, 'n'));

    writer.RecordWritten(place);
    CSegmentMap& map = m_item.Segments();
    EXPECT_TRUE(map.IsSegmentDone(0));
    EXPECT_TRUE(map.IsSegmentDone(1));
    EXPECT_FALSE(map.IsSegmentDone(2));
    EXPECT_EQ(map.Position(2), 250);
}

// A segment job's writes move its position as they reach the file, never its done mark (the
// segment-end step checks the piece first); bytes already on disk are passed over, not written.
TEST_F(SegmentWriterTest, ASegmentJobRecordsPositionsAndPassesOverWhatItHas) {
    CutIntoTen();
    test::WriteText(m_path, std::string(300, 'o'));
    CSegmentWriter writer(m_item);
    writer.Open(m_path, kPartialFileFlags, 200);
    writer.SkipUntil(250);
    EXPECT_EQ(writer.SkipLength(200, 100), 50);
    writer.PassOver(200, 20);
    EXPECT_EQ(writer.SkipLength(220, 100), 30);
    writer.PassOver(220, 30);
    EXPECT_EQ(writer.SkipLength(250, 100), 0);
    EXPECT_EQ(writer.SkippedBytes(), 50);
    EXPECT_EQ(writer.Position(), 250);

    const std::string data(50, 'n');
    writer.WriteSegment(2, data.data(), data.size(), m_path);
    writer.WriteOut();
    WritePlace place;
    place.segmentedJob = true;
    place.segment = 2;
    writer.RecordProgress(place);
    CSegmentMap& map = m_item.Segments();
    EXPECT_EQ(map.Position(2), 300);
    EXPECT_FALSE(map.IsSegmentDone(2));
    writer.Flush();
    EXPECT_EQ(test::ReadText(m_path), std::string(250, 'o') + data);
}

}  // namespace
}  // namespace wf
