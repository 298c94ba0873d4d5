// A piece that fails its check is fetched again from its first byte: the server that serves it next
// is asked for the piece's start, the bad bytes are never taken for fetched ones, and a piece from a
// good mirror passes at the first refetch. Our fault server serves a file with a wrong region.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/job_messages.h"
#include "engine/piece_check.h"
#include "engine/transfer_job.h"
#include "list/download_item.h"
#include "support/fault_server.h"
#include "support/files.h"
#include "support/job_driver.h"
#include "support/temp_home.h"
#include "util/encoding.h"
#include "util/sha1.h"

namespace wf {
namespace {

using test::FaultRequest;
using test::FaultServer;
using test::JobDriver;

std::string Bytes(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return s;
}

// Failed checks in a job log, by piece.
std::map<int, int> FailedPieces(const std::string& log) {
    std::map<int, int> failed;
    const std::string mark = "Checksum Failed!";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        const size_t line = log.rfind("Piece ", at);
        if (line != std::string::npos) ++failed[std::stoi(log.substr(line + 6))];
    }
    return failed;
}

// Each piece's SHA-1 of the good bytes, as the builder writes them.
void SetPieceChecksums(CSegmentMap& map, const std::string& bytes) {
    for (int i = 0; i < map.SegmentCount(); ++i) {
        CSHA1 sha1;
        sha1.Add(std::string_view(bytes).substr(static_cast<size_t>(map.SegmentStart(i)),
                                                static_cast<size_t>(map.SegmentEnd(i) - map.SegmentStart(i))));
        map.SetPieceChecksum(i, HexUpper(sha1.Finish()));
    }
}

struct RefetchCase {
    const char* name;
    bool goodMirror;  // a good mirror follows the corrupt one as the item's second alternate
};

class PieceRefetch : public testing::TestWithParam<RefetchCase> {};

TEST_P(PieceRefetch, AFailedPieceIsFetchedAgainFromItsStart) {
    const RefetchCase& c = GetParam();
    test::TempHome home;
    const std::string bytes = Bytes(1'200'000, 21);
    const std::string path = home.Root() + "/dl/p.bin";

    JobDriver driver;
    DownloadItem& item = driver.Item();
    item.SetSize(static_cast<int64_t>(bytes.size()));
    CSegmentMap& map = item.Segments();
    map.MakeSegmented();
    map.SetConnections(1);
    const int pieces = map.SegmentCount();
    ASSERT_GE(pieces, 4);
    SetPieceChecksums(map, bytes);
    // Wrong bytes from the middle of piece 1 into the middle of piece 3: across piece boundaries.
    const int64_t size = map.SegmentSize();
    const int64_t badFrom = size + size / 2, badTo = 3 * size + size / 2;
    std::string spoiled = bytes;
    for (int64_t i = badFrom; i < badTo; ++i) spoiled[static_cast<size_t>(i)] ^= 0x5A;

    FaultServer bad, good;
    bad.SetContent(spoiled);
    good.SetContent(bytes);
    const std::string badUrl = bad.Url("/p.bin"), goodUrl = good.Url("/p.bin");
    if (c.goodMirror) {
        item.SetAltUrl(0, badUrl);
        item.SetAltUrl(1, goodUrl);
        item.SetCount(CountField::HasAlts, 1);
    }

    ASSERT_TRUE(driver.Start(badUrl, path, true));
    // Every piece the map calls done holds the file's own bytes, at every moment of the run.
    std::vector<int> wrongDone;
    std::vector<bool> seen(static_cast<size_t>(pieces), false);
    auto checkDone = [&] {
        for (int i = 0; i < pieces; ++i) {
            if (seen[static_cast<size_t>(i)] || !map.IsSegmentDone(i)) continue;
            seen[static_cast<size_t>(i)] = true;
            const std::string disk = test::ReadText(path);
            const size_t from = static_cast<size_t>(map.SegmentStart(i));
            const size_t n = static_cast<size_t>(map.SegmentEnd(i)) - from;
            if (disk.size() < from + n || disk.compare(from, n, bytes, from, n) != 0) wrongDone.push_back(i);
        }
        return driver.Ended();
    };
    ASSERT_TRUE(test::SpinLoop(checkDone, 60000));
    driver.RunToEnd(1000);
    const std::string log = driver.Job().LogText();
    SCOPED_TRACE(log.substr(log.size() > 8000 ? log.size() - 8000 : 0));
    EXPECT_TRUE(wrongDone.empty()) << "piece " << wrongDone.front() << " was taken with wrong bytes";

    const std::map<int, int> failed = FailedPieces(log);
    ASSERT_FALSE(failed.empty()) << "the corrupt region was never checked";
    const int first = failed.begin()->first;
    EXPECT_EQ(first, 1);
    // Where each request of a server began in the file (no Range: at 0).
    auto starts = [](const FaultServer& server) {
        std::vector<int64_t> out;
        for (const FaultRequest& r : server.Requests()) out.push_back(r.rangeStart < 0 ? 0 : r.rangeStart);
        return out;
    };

    if (c.goodMirror) {
        EXPECT_EQ(driver.Window().Count(MSG_FILE_DONE), 1) << driver.Job().LastErrorText();
        EXPECT_TRUE(test::ReadText(path) == bytes) << "the file differs";
        // Only the corrupt mirror's piece failed, once: the good mirror's copy passed at once.
        EXPECT_EQ(failed, (std::map<int, int>{{first, 1}}));
        // The good mirror was asked for the failed piece from its first byte.
        const std::vector<int64_t> goodStarts = starts(good);
        ASSERT_FALSE(goodStarts.empty());
        EXPECT_EQ(goodStarts.front(), map.SegmentStart(first));
        EXPECT_NE(log.find("Removed alternate " + badUrl), std::string::npos);
    } else {
        // A lone server: the piece is fetched again (from its start each time) until it has failed
        // the most times allowed, then the item stops and keeps its file.
        EXPECT_EQ(driver.Window().Count(MSG_FILE_DONE), 0);
        EXPECT_FALSE(item.IsFinished());
        int most = 0;
        for (const auto& [piece, n] : failed) most = std::max(most, n);
        EXPECT_EQ(most, kMaxPieceFailures);
        const std::vector<int64_t> badStarts = starts(bad);
        for (const auto& [piece, n] : failed) {
            // Each failure after the first one followed a fetch of the piece from its start.
            const auto refetches = std::count(badStarts.begin(), badStarts.end(), map.SegmentStart(piece));
            EXPECT_GE(refetches, n - 1) << "piece " << piece << " was checked again without new bytes";
        }
        EXPECT_NE(driver.Job().LastErrorText().find("failed its checksum"), std::string::npos)
            << driver.Job().LastErrorText();
    }
}

// A piece taken up in its middle holds bytes of an earlier run, whose mirror nobody knows: when it
// fails, the mirror that sent its rest is not blamed for it (it stays on the list), and the piece
// is fetched again from its start.
TEST(PieceRefetchAfterRestart, APieceWithBytesOfAnEarlierRunBlamesNoMirror) {
    test::TempHome home;
    const std::string bytes = Bytes(1'200'000, 22);
    const std::string path = home.Root() + "/r.bin";
    FaultServer one, two;
    one.SetContent(bytes);
    two.SetContent(bytes);

    JobDriver driver;
    DownloadItem& item = driver.Item();
    item.SetSize(static_cast<int64_t>(bytes.size()));
    CSegmentMap& map = item.Segments();
    map.MakeSegmented();
    map.SetConnections(1);
    SetPieceChecksums(map, bytes);
    // The earlier run: piece 0 done, half of piece 1 written, with a wrong byte in it.
    const int64_t half = map.SegmentStart(1) + map.SegmentSize() / 2;
    std::string earlier = bytes.substr(0, static_cast<size_t>(half));
    earlier[static_cast<size_t>(map.SegmentStart(1)) + 10] ^= 0x01;
    test::WriteText(path, earlier);
    map.SetPosition(0, map.SegmentEnd(0));
    map.MarkDone(0, 0);
    map.SetPosition(1, half);
    item.SetAltUrl(0, one.Url("/r.bin"));
    item.SetAltUrl(1, two.Url("/r.bin"));
    item.SetCount(CountField::HasAlts, 1);

    ASSERT_TRUE(driver.Start(one.Url("/r.bin"), path, true));
    ASSERT_TRUE(driver.RunToEnd(60000));
    const std::string log = driver.Job().LogText();
    SCOPED_TRACE(log.substr(log.size() > 8000 ? log.size() - 8000 : 0));
    EXPECT_EQ(driver.Window().Count(MSG_FILE_DONE), 1) << driver.Job().LastErrorText();
    EXPECT_TRUE(test::ReadText(path) == bytes) << "the file differs";
    EXPECT_EQ(FailedPieces(log), (std::map<int, int>{{1, 1}}));
    EXPECT_EQ(log.find("Removed alternate"), std::string::npos) << "a mirror was blamed for bytes it never sent";
    EXPECT_EQ(item.RawAltUrl(0), one.Url("/r.bin"));
    EXPECT_EQ(item.RawAltUrl(1), two.Url("/r.bin"));
}

INSTANTIATE_TEST_SUITE_P(Mirrors, PieceRefetch,
                         testing::Values(RefetchCase{"CorruptMirrorThenGood", true},
                                         RefetchCase{"LoneCorruptServer", false}),
                         [](const testing::TestParamInfo<RefetchCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace wf
