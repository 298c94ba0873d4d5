#include "list/segment_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "list/download_item.h"
#include "util/encoding.h"

namespace wf {
namespace {

// An item of the given size with a map made from list keys, as the reader would.
class SegmentMapTest : public testing::Test {
  protected:
    void LoadKeys(const std::vector<std::pair<std::string, std::string>>& keys) {
        for (const auto& [k, v] : keys) item.ApplyListKey(k, v);
    }
    void MakeMap(int64_t size, int64_t done = 0) {
        item.SetSize(size);
        item.SetDoneCount(done);
        map().MakeSegmented();
    }
    CSegmentMap& map() { return item.Segments(); }

    DownloadItem item;
};

TEST_F(SegmentMapTest, BuilderMapOf57709601BytesHas288SegmentsOf200380) {
    const int64_t size = 57709601;
    ASSERT_EQ(SegmentCountFor(size), 288);
    ASSERT_EQ(SegmentSizeFor(size, 288), 200380);
    // Builder order: checksums sort first, no SegStart keys at all.
    LoadKeys({{"CS0", "ABCDEF0123"},
              {"CS287", "0123456789"},
              {"Seg", "1"},
              {"SegDone", std::string(288, 'n')},
              {"SegSize", "200380"},
              {"Size", std::to_string(size)}});
    map().FillUnknownStarts();
    EXPECT_EQ(map().SegmentCount(), 288);
    EXPECT_EQ(map().SegmentSize(), 200380);
    for (int i : {0, 1, 2, 100, 287}) EXPECT_EQ(map().Position(i), int64_t(i) * 200380) << i;
    EXPECT_EQ(map().SegmentEnd(287), size);  // the last segment takes the remainder
    EXPECT_EQ(map().PieceChecksum(0), "ABCDEF0123");
    EXPECT_EQ(map().PieceChecksum(287), "0123456789");
    EXPECT_EQ(map().UndoneCount(), 288);
}

TEST_F(SegmentMapTest, OnlyUnknownPositionsAreFilledIn) {
    MakeMap(1000000);              // 10 segments of 100,000
    map().SetPosition(1, 150000);  // segment 1 has made progress
    map().SetPosition(2, 0);       // segment 2 lost its position
    // Segment 0 untouched really is at 0: asking must not start the map over.
    EXPECT_EQ(map().Position(0), 0);
    EXPECT_EQ(map().Position(1), 150000);
    EXPECT_EQ(map().Position(2), 200000);
    EXPECT_EQ(map().Position(1), 150000);

    // Without a segment size the item's size decides it.
    DownloadItem other;
    other.ApplyListKey("Seg", "1");
    other.ApplyListKey("SegDone", "nnnn");
    other.ApplyListKey("SegStart1", "300");
    other.SetSize(1000);
    other.Segments().FillUnknownStarts();
    EXPECT_EQ(other.Segments().SegmentSize(), 250);
    EXPECT_EQ(other.Segments().Position(1), 300);
    EXPECT_EQ(other.Segments().Position(2), 500);
    EXPECT_EQ(other.Segments().Position(3), 750);

    // An explicit recompute does start every segment over.
    map().RecomputeStarts();
    EXPECT_EQ(map().Position(1), 100000);
}

TEST_F(SegmentMapTest, ConnectionsAreClamped) {
    struct Case {
        int segments;
        int asked;
        int stored;
    } cases[] = {{0, 0, 1}, {0, -5, 1}, {0, 600, 500}, {0, 40, 40}, {288, 300, 288}, {288, 8, 8}};
    for (const Case& c : cases) {
        DownloadItem it;
        if (c.segments) it.ApplyListKey("SegDone", std::string(static_cast<size_t>(c.segments), 'n'));
        it.Segments().SetConnections(c.asked);
        EXPECT_EQ(it.Segments().Connections(), c.stored) << c.segments << " / " << c.asked;
    }
    // SegNum comes before SegDone in a section; the count is clamped once the marks arrive.
    DownloadItem it;
    it.ApplyListKey("Seg", "1");
    it.ApplyListKey("SegNum", "300");
    it.ApplyListKey("SegDone", std::string(288, 'n'));
    EXPECT_EQ(it.Segments().Connections(), 288);
}

TEST_F(SegmentMapTest, PieceChecksums) {
    // Before the marks are known, any segment below 500 is accepted (sorted blocks).
    LoadKeys({{"CS12", "aaaa"}, {"CS499", "last"}, {"CS500", "never"}, {"SegCHK600", "never"}});
    EXPECT_EQ(map().PieceChecksum(12), "aaaa");
    EXPECT_EQ(map().PieceChecksum(499), "last");
    EXPECT_EQ(map().PieceChecksum(500), "");
    LoadKeys({{"Seg", "1"}, {"SegDone", std::string(20, 'n')}});
    LoadKeys({{"SegCHK12", "bbbb"}, {"SegSHA13", "cccc"}, {"CS25", "beyond"}});
    EXPECT_EQ(map().PieceChecksum(12), "bbbb");  // CS12 and SegCHK12 are one checksum
    EXPECT_EQ(map().PieceChecksum(13), "cccc");
    EXPECT_EQ(map().PieceChecksum(25), "");
    // "!" + Base64 is stored as upper-case hexadecimal.
    map().SetPieceChecksum(3, "!" + Base64Encode("\x01\xab\xff"));
    EXPECT_EQ(map().PieceChecksum(3), "01ABFF");
    map().SetPieceChecksum(4, "!AavH");
    EXPECT_EQ(map().PieceChecksum(4), "01ABC7");
}

TEST_F(SegmentMapTest, MakeSegmented) {
    struct Case {
        int64_t size, done;
        int result, segments;
        int64_t segSize;
        std::string marks;  // prefix of the marks
    } cases[] = {
        {1000000, 250000, 2, 10, 100000, "00nnnnnnnn"},
        {1000000, 0, 0, 10, 100000, "nnnnnnnnnn"},
        {1000000, 200000, 1, 10, 100000, "0nnnnnnnnn"},    // done must pass a segment's end
        {1000000, 1000000, 9, 10, 100000, "000000000n"},   // size a multiple of N: last not tested
        {1000005, 1000005, 10, 10, 100000, "0000000000"},  // otherwise tested against N x S
        {150000000, 0, 0, 499, 300601, "nnn"},
        {57709601, 0, 0, 288, 200380, "nnn"},
        {10, 0, 0, 10, 1, "nnnnnnnnnn"},
        {9, 0, -1, 0, 0, ""},  // too small to cut: stays a plain download
        {1, 1, -1, 0, 0, ""},
        {0, 0, -1, 0, 0, ""},  // size unknown
    };
    for (const Case& c : cases) {
        DownloadItem it;
        it.SetSize(c.size);
        it.SetDoneCount(c.done);
        EXPECT_EQ(it.Segments().MakeSegmented(), c.result) << c.size << "/" << c.done;
        EXPECT_EQ(it.Segments().SegmentCount(), c.segments) << c.size;
        EXPECT_EQ(it.Segments().SegmentSize(), c.segSize) << c.size;
        EXPECT_EQ(it.Segments().DoneMarks().substr(0, c.marks.size()), c.marks) << c.size;
        EXPECT_EQ(it.Segments().IsSegmented(), c.segments > 0);
    }
    // A map is made once.
    MakeMap(1000000);
    EXPECT_EQ(map().MakeSegmented(), -1);
    // Done segments stand at their end, untouched ones at their start.
    DownloadItem it;
    it.SetSize(1000000);
    it.SetDoneCount(250000);
    it.Segments().MakeSegmented();
    EXPECT_EQ(it.Segments().Position(1), 200000);
    EXPECT_EQ(it.Segments().Position(2), 200000);
    EXPECT_EQ(it.Segments().DonePrefixCount(), 200000);
}

TEST_F(SegmentMapTest, MarksAndDonePrefix) {
    EXPECT_TRUE(map().AllDone());  // no map counts as all done
    EXPECT_EQ(map().DonePrefixCount(), 0);
    MakeMap(1000005);
    EXPECT_TRUE(map().IsSegmentDone(-1));
    EXPECT_TRUE(map().IsSegmentDone(10));
    EXPECT_FALSE(map().IsSegmentDone(0));
    map().MarkDone(0, 3);
    map().MarkDone(0, 5);  // already done: the first job keeps it
    map().MarkDone(1, 0);
    map().MarkDone(3, 62);  // '0' + 62 would read as "n"
    EXPECT_EQ(map().DoneMarks(), "30n0nnnnnn");
    EXPECT_EQ(map().UndoneCount(), 7);
    EXPECT_EQ(map().DonePrefixCount(), 200000);
    for (int i = 0; i < 10; ++i) map().MarkDone(i, 1);
    EXPECT_TRUE(map().AllDone());
    EXPECT_EQ(map().DonePrefixCount(), 1000005);  // the last segment ends at the size
    map().MarkUndone(4);
    EXPECT_EQ(map().Position(4), 400000);
    EXPECT_EQ(map().DonePrefixCount(), 400000);
}

TEST_F(SegmentMapTest, ChangesMarkTheItemDirty) {
    MakeMap(1000000);
    item.SetDirty(false);
    map().SetPosition(3, 300000);  // unchanged
    EXPECT_FALSE(item.IsDirty());
    map().SetPosition(3, 300500);
    EXPECT_TRUE(item.IsDirty());
    item.SetDirty(false);
    map().MarkDone(3, 1);
    EXPECT_TRUE(item.IsDirty());
    item.SetDirty(false);
    map().SetConnections(4);
    EXPECT_TRUE(item.IsDirty());
}

TEST_F(SegmentMapTest, ResetLostSegments) {
    // 10 segments of 100,000: 0 and 1 done, 2 half way, 5 a little way in.
    auto prepare = [this] {
        map().Clear();
        MakeMap(1000000);
        map().MarkDone(0, 1);
        map().SetPosition(0, 100000);
        map().MarkDone(1, 2);
        map().SetPosition(1, 200000);
        map().SetPosition(2, 250000);
        map().SetPosition(5, 550000);
    };
    struct Case {
        int64_t fileLength;
        int reset;
        std::string marks;
        int64_t pos1, pos2, pos5;
    } cases[] = {
        {1000000, 0, "12nnnnnnnn", 200000, 250000, 550000},
        {560000, 0, "12nnnnnnnn", 200000, 250000, 550000},
        {260000, 1, "12nnnnnnnn", 200000, 250000, 500000},
        {150000, 3, "1nnnnnnnnn", 100000, 200000, 500000},
        {0, 4, "nnnnnnnnnn", 100000, 200000, 500000},
        {-1, 4, "nnnnnnnnnn", 100000, 200000, 500000},  // file missing
    };
    for (const Case& c : cases) {
        prepare();
        item.SetDirty(false);
        EXPECT_EQ(map().ResetLostSegments(c.fileLength), c.reset) << c.fileLength;
        EXPECT_EQ(map().DoneMarks(), c.marks) << c.fileLength;
        EXPECT_EQ(map().Position(1), c.pos1) << c.fileLength;
        EXPECT_EQ(map().Position(2), c.pos2) << c.fileLength;
        EXPECT_EQ(map().Position(5), c.pos5) << c.fileLength;
        EXPECT_EQ(item.IsDirty(), c.reset > 0);
    }
    // An unsegmented item has nothing to reset.
    DownloadItem plain;
    EXPECT_EQ(plain.Segments().ResetLostSegments(-1), 0);
}

TEST_F(SegmentMapTest, SegmentText) {
    EXPECT_EQ(map().SegmentText(), "\r\n");
    MakeMap(100);  // 10 segments of 10
    map().SetConnections(3);
    map().MarkDone(0, 2);
    map().SetPosition(0, 10);
    map().SetPieceChecksum(1, "ABC");
    std::string expect = "Seg=1\r\nSegNum=3\r\nSegDone=2nnnnnnnnn\r\nSegSize=10\r\nSegStart0=10\r\n";
    expect += "SegStart1=10\r\nSegCHK1=ABC\r\n";
    for (int i = 2; i < 10; ++i)
        expect += "SegStart" + std::to_string(i) + "=" + std::to_string(i * 10) + "\r\n";
    expect += "\r\n";
    EXPECT_EQ(map().SegmentText(), expect);
    // The item writes nothing at all while it has no URL; with one it writes the map.
    EXPECT_EQ(item.SegmentText(), "");
    item.SetURL("http://example.com/f");
    EXPECT_EQ(item.SegmentText(), expect);
}

TEST_F(SegmentMapTest, TinyBuilderMapStaysWithinItsMarks) {
    // A map for a 5-byte file (10 empty segments) must not loop or overrun.
    LoadKeys({{"Seg", "1"}, {"SegDone", "nnnnnnnnnn"}, {"Size", "5"}, {"SegStart20", "9"}});
    map().FillUnknownStarts();
    EXPECT_EQ(map().SegmentCount(), 10);
    EXPECT_EQ(map().Position(20), 0);  // beyond the marks: never stored
    EXPECT_EQ(map().ResetLostSegments(-1), 0);
    for (int i = 0; i < 10; ++i) map().MarkDone(i, 1);
    EXPECT_TRUE(map().AllDone());
    EXPECT_EQ(map().DonePrefixCount(), 5);
}

TEST_F(SegmentMapTest, TextIsConsistentWhileAnotherThreadChangesTheMap) {
    // The flusher formats the map while jobs change it; a text must always describe one whole map:
    // as many SegStart lines as SegDone has marks.
    std::atomic<bool> stop{false};
    item.SetSize(50000000);
    std::thread writer([&] {
        for (int round = 0; !stop; ++round) {
            map().SetDoneMarks(std::string(static_cast<size_t>(10 + round % 200), 'n'));
            for (int i = 0; i < 10; ++i) {
                map().SetPosition(i, round + i);
                map().MarkDone(i, round % 10);
            }
        }
    });
    map().SetSegmented(1);
    for (int n = 0; n < 2000; ++n) {
        std::string text = map().SegmentText();
        size_t at = text.find("SegDone=");
        ASSERT_NE(at, std::string::npos);
        size_t marks = text.find("\r\n", at) - (at + 8);
        size_t starts = 0;
        for (size_t p = text.find("SegStart"); p != std::string::npos; p = text.find("SegStart", p + 1))
            ++starts;
        ASSERT_EQ(starts, marks);
    }
    stop = true;
    writer.join();
}

}  // namespace
}  // namespace wf
