#include "engine/piece_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "list/download_item.h"
#include "socket_test_support.h"
#include "support/temp_folder.h"
#include "util/encoding.h"
#include "util/md5.h"
#include "util/sha1.h"
#include "util/text.h"

namespace wf {
namespace {

using test::Spin;

// Published digests of "abc" (FIPS 180-1, RFC 1321).
const std::string kSha1Abc = "A9993E364706816ABA3E25717850C26C9CD0D89D";
const std::string kMd5Abc = "900150983CD24FB0D6963F7D28E17F72";

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

std::string Sha1Hex(std::string_view bytes) {
    CSHA1 h;
    h.Add(bytes);
    return HexUpper(h.Finish());
}

std::string Md5Hex(std::string_view bytes) {
    CMD5 h;
    h.Add(bytes);
    return HexUpper(h.Finish());
}

TEST(PieceChecksum, ValuesAreReadByTheirLength) {
    struct Case {
        std::string text;
        bool ok;
        PieceHashKind kind;
        std::string hex;
    };
    const std::vector<Case> cases = {
        {"", true, PieceHashKind::None, ""},
        {"   ", true, PieceHashKind::None, ""},
        {"a9993e3647", true, PieceHashKind::Sha1, "A9993E3647"},  // the builder's 10 digits
        {" A9993E3647\r", true, PieceHashKind::Sha1, "A9993E3647"},
        {kSha1Abc, true, PieceHashKind::Sha1, kSha1Abc},
        {ToLower(kMd5Abc), true, PieceHashKind::Md5, kMd5Abc},  // 32 digits: MD5, not a SHA-1 prefix
        {"A9993E3", true, PieceHashKind::Sha1, "A9993E3"},      // any other prefix
        {kSha1Abc.substr(0, 31), true, PieceHashKind::Sha1, kSha1Abc.substr(0, 31)},
        {kSha1Abc.substr(0, 33), true, PieceHashKind::Sha1, kSha1Abc.substr(0, 33)},
        {"A9993E364G", false, PieceHashKind::None, ""},
        {"not a hash", false, PieceHashKind::None, ""},
        {"A999 3E3647", false, PieceHashKind::None, ""},
        {"0x12345678", false, PieceHashKind::None, ""},
        {kSha1Abc + "0", false, PieceHashKind::None, ""},
        {std::string("A9993E\0"
                     "3647",
                     11),
         false, PieceHashKind::None, ""},
    };
    for (const Case& c : cases) {
        PieceChecksumParse p = ParsePieceChecksum(c.text);
        EXPECT_EQ(p.ok, c.ok) << c.text;
        EXPECT_EQ(p.value.kind, c.kind) << c.text;
        EXPECT_EQ(p.value.hex, c.hex) << c.text;
        EXPECT_EQ(p.error.empty(), c.ok) << c.text;
    }
}

TEST(PieceChecksum, DigestsMatchByKindIgnoringCase) {
    auto want = [](std::string text) { return ParsePieceChecksum(text).value; };
    struct Case {
        std::string stored;
        std::string digest;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"a9993e3647", kSha1Abc, true},
        {"A9993E3648", kSha1Abc, false},
        {ToLower(kSha1Abc), kSha1Abc, true},
        {kSha1Abc.substr(0, 20), ToLower(kSha1Abc), true},
        {kMd5Abc, kMd5Abc, true},
        {ToLower(kMd5Abc), ToLower(kMd5Abc), true},
        // An MD5 value is never compared with a SHA-1 digest, and the other way round.
        {kMd5Abc, kSha1Abc, false},
        {kSha1Abc.substr(0, 10), kMd5Abc, false},
        {"", kSha1Abc, true},  // no checksum: taken as it is
        {"A9993E3647", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PieceDigestMatches(want(c.stored), c.digest), c.matches) << c.stored;
}

TEST(PieceChecksum, TheListLoaderHearsOfTheFirstRefusedValue) {
    DownloadItem item;
    CSegmentMap& map = item.Segments();
    map.SetPieceChecksum(0, "A9993E3647");
    map.SetPieceChecksum(2, kMd5Abc);
    EXPECT_EQ(CheckPieceChecksums(map, "file.bin"), "");
    map.SetPieceChecksum(4, "zz-not-hex");
    map.SetPieceChecksum(7, "also bad");
    std::string message = CheckPieceChecksums(map, "file.bin");
    EXPECT_NE(message.find("piece 4 "), std::string::npos) << message;
    EXPECT_NE(message.find("\"file.bin\""), std::string::npos) << message;
    EXPECT_NE(message.find("zz-not-hex"), std::string::npos) << message;
    EXPECT_NE(message.find("not a hexadecimal"), std::string::npos) << message;
    // A hostile value cannot add lines to the message.
    map.SetPieceChecksum(4, "");
    map.SetPieceChecksum(7, "bad\r\nInjected: yes");
    message = CheckPieceChecksums(map, "f");
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_EQ(message.find('\r'), std::string::npos) << message;
}

// ---- Hashing as bytes are written ----

TEST(PieceHasher, InOrderWritesGiveTheDigestAtEverySplit) {
    const std::string file = RandomBytes(3000, 1);
    const int64_t start = 1000, end = 2000;
    const std::string piece = file.substr(1000, 1000);
    for (PieceHashKind kind : {PieceHashKind::Sha1, PieceHashKind::Md5}) {
        const std::string want = kind == PieceHashKind::Md5 ? Md5Hex(piece) : Sha1Hex(piece);
        // Written from the file's start: bytes outside the piece are passed by.
        for (size_t split = 0; split <= file.size(); split += 37) {
            CPieceHasher h;
            h.Begin(1, start, end, kind);
            h.Feed(0, file.data(), split);
            h.Feed(static_cast<int64_t>(split), file.data() + split, file.size() - split);
            ASSERT_TRUE(h.Complete()) << split;
            EXPECT_EQ(h.DigestHex(), want) << split;
        }
        CPieceHasher bytewise;
        bytewise.Begin(1, start, end, kind);
        for (int64_t i = start; i < end; ++i) bytewise.Feed(i, file.data() + i, 1);
        EXPECT_TRUE(bytewise.Complete());
        EXPECT_EQ(bytewise.DigestHex(), want);
    }
}

TEST(PieceHasher, WritesOutOfOrderSpoilTheRunningHash) {
    const std::string file = RandomBytes(2000, 2);
    struct Case {
        const char* what;
        std::vector<std::pair<int64_t, int64_t>> writes;  // offset, length
        bool inOrder;
        bool complete;
    };
    const std::vector<Case> cases = {
        {"whole", {{1000, 1000}}, true, true},
        {"half", {{1000, 500}}, true, false},
        {"a gap", {{1000, 100}, {1200, 800}}, false, false},
        {"resumed in the middle (a restart)", {{1500, 500}}, false, false},
        {"bytes written again (a roll-back)", {{1000, 600}, {1400, 600}}, false, false},
        {"from the piece before", {{900, 1100}}, true, true},
        {"beyond the piece is ignored", {{1000, 1000}, {2000, 0}}, true, true},
    };
    for (const Case& c : cases) {
        CPieceHasher h;
        h.Begin(1, 1000, 2000, PieceHashKind::Sha1);
        for (auto [off, len] : c.writes) h.Feed(off, file.data() + off, static_cast<size_t>(len));
        EXPECT_EQ(h.InOrder(), c.inOrder) << c.what;
        EXPECT_EQ(h.Complete(), c.complete) << c.what;
        if (!c.complete) {
            EXPECT_EQ(h.DigestHex(), "") << c.what;
        }
    }
}

// ---- Reading a piece back ----

class PieceFile : public ::testing::Test {
  protected:
    void SetUp() override {
        m_path = m_dir + "/part.bin";
        m_bytes = RandomBytes(200000, 3);
        std::ofstream(m_path, std::ios::binary) << m_bytes;
    }
    test::TempFolder m_folder{"wfpiece-"};
    const std::string m_dir = m_folder.Path();
    std::string m_path, m_bytes;
};

TEST_F(PieceFile, ReadsThePieceAndStopsAtTheFilesEnd) {
    PieceHashResult r = HashFileRange(m_path, 3, 70000, 140000, PieceHashKind::Sha1);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.bytesRead, 70000);
    EXPECT_EQ(r.digestHex, Sha1Hex(m_bytes.substr(70000, 70000)));
    r = HashFileRange(m_path, 4, 150000, 260000, PieceHashKind::Md5);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.bytesRead, 50000);
    EXPECT_EQ(r.digestHex, Md5Hex(m_bytes.substr(150000)));
    r = HashFileRange(m_path, 5, 300000, 400000, PieceHashKind::Sha1);
    EXPECT_EQ(r.bytesRead, 0);
    EXPECT_EQ(r.digestHex, Sha1Hex(""));
    r = HashFileRange(m_dir + "/missing", 0, 0, 10, PieceHashKind::Sha1);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.bytesRead, 0);
}

TEST_F(PieceFile, TheWorkerHandsItsResultToTheUiThreadOnlyWhileWanted) {
    std::vector<PieceHashResult> got;
    auto done = [&](const PieceHashResult& r) { got.push_back(r); };
    bool second = false;
    {
        CPieceHashWorker worker;
        ASSERT_TRUE(worker.Start(m_path, 0, 0, 100000, PieceHashKind::Sha1, done));
        // One at a time: refused while the first runs; a fast first may be over already, and then
        // the second runs after it.
        second = worker.Start(m_path, 1, 0, 1, PieceHashKind::Sha1, done);
        ASSERT_TRUE(Spin([&] { return got.size() == (second ? 2u : 1u); }));
        EXPECT_EQ(got[0].piece, 0);
        EXPECT_TRUE(got[0].complete);
        EXPECT_EQ(got[0].digestHex, Sha1Hex(m_bytes.substr(0, 100000)));
        EXPECT_TRUE(Spin([&] { return !worker.Running(); }));
        // Cancelled, or gone before its result ran: nothing arrives.
        ASSERT_TRUE(worker.Start(m_path, 1, 100000, 200000, PieceHashKind::Md5, done));
        worker.Cancel();
        ASSERT_TRUE(worker.Start(m_path, 2, 100000, 200000, PieceHashKind::Md5, done));
    }
    for (int i = 0; i < 10; ++i) EventLoop::Instance().RunOnce(10);
    EXPECT_EQ(got.size(), second ? 2u : 1u);
}

// ---- After a failure ----

TEST(PieceFailure, PlansResetSwitchQuestionAndStop) {
    struct Case {
        const char* what;
        PieceFailureInputs in;
        int64_t resetTo;
        bool drop, switchAlt, ask, help, stop;
    };
    auto in = [](int piece, int pieceFails, int jobFails, int slot, int others, bool quiet, bool helped) {
        PieceFailureInputs i;
        i.piece = piece;
        i.segmentSize = 200000;
        i.pieceFailures = pieceFails;
        i.jobFailures = jobFails;
        i.alternateSlot = slot;
        i.otherAlternates = others;
        i.untriedMirrors = others;
        i.quiet = quiet;
        i.helpOpenedForItem = helped;
        return i;
    };
    std::vector<Case> cases = {
        {"first failure, one server", in(3, 1, 1, -1, 0, false, false), 600000, false, false, false, false,
         false},
        {"first failure, mirrors", in(3, 1, 1, 2, 3, false, false), 600000, true, true, false, false, false},
        {"mirror unknown", in(3, 1, 1, -1, 3, false, false), 600000, false, true, false, false, false},
        {"second failure", in(0, 2, 2, 0, 0, false, false), 0, false, false, false, false, false},
        {"third of one piece: ask, then stop", in(9, 3, 3, 0, 0, false, false), 1800000, false, false, true,
         true, true},
        {"third in quiet mode: stop, no question", in(9, 3, 3, 0, 0, true, false), 1800000, false, false,
         false, false, true},
        {"fifth of the job over pieces", in(4, 1, 5, 0, 0, false, false), 800000, false, false, true, true,
         false},
        {"help once per item", in(4, 1, 6, 0, 0, false, true), 800000, false, false, true, false, false},
        {"quiet never asks", in(4, 2, 9, 0, 0, true, false), 800000, false, false, false, false, false},
        {"four on four jobs", in(4, 1, 4, 0, 0, false, false), 800000, false, false, false, false, false},
        {"fifth of the job, good mirrors left: no question", in(4, 1, 5, 0, 3, false, false), 800000, true,
         true, false, false, false},
        {"third of one piece, a good mirror left: no stop", in(4, 3, 3, 1, 1, false, false), 800000, true,
         true, false, false, false},
    };
    // Every mirror has failed the piece: the last one stays on the list and the item stops.
    PieceFailureInputs all = in(2, 3, 1, 1, 0, false, true);
    all.failedMirrors = 2;
    cases.push_back({"every mirror failed it", all, 400000, false, false, true, false, true});
    PieceFailureInputs twice = in(2, 2, 2, 1, 0, false, true);
    twice.failedMirrors = 2;
    cases.push_back({"each of two mirrors failed it once", twice, 400000, false, false, true, false, true});
    // Mirrors left, but each of them failed this piece already.
    PieceFailureInputs tried = in(2, 3, 1, 1, 2, true, true);
    tried.untriedMirrors = 0;
    tried.failedMirrors = 3;
    cases.push_back({"the others failed it too", tried, 400000, true, false, false, false, true});
    for (const Case& c : cases) {
        PieceFailurePlan p = PlanPieceFailure(c.in);
        EXPECT_EQ(p.resetTo, c.resetTo) << c.what;
        EXPECT_EQ(p.dropAlternate, c.drop) << c.what;
        EXPECT_EQ(p.switchAlternate, c.switchAlt) << c.what;
        EXPECT_EQ(p.ask, c.ask) << c.what;
        EXPECT_EQ(p.openHelp, c.help) << c.what;
        EXPECT_EQ(p.stopItem, c.stop) << c.what;
    }
}

TEST(PieceFailure, YesClearsTheChecksumsAndNoKeepsThePlan) {
    PieceFailurePlan stop;
    stop.stopItem = true;
    PieceFailurePlan again;
    struct Case {
        const char* what;
        PieceFailurePlan plan;
        bool asked, yes;
        bool clear, accept, stopItem, refetch;
    };
    const std::vector<Case> cases = {
        {"yes", stop, true, true, true, true, false, false},
        {"no, too many", stop, true, false, false, false, true, false},
        {"no, again", again, true, false, false, false, false, true},
        {"not asked", again, false, true, false, false, false, true},
        {"not asked, quiet stop", stop, false, false, false, false, true, false},
    };
    for (const Case& c : cases) {
        PieceAnswerOutcome o = ApplyChecksumAnswer(c.plan, c.asked, c.yes);
        EXPECT_EQ(o.clearChecksums, c.clear) << c.what;
        EXPECT_EQ(o.acceptPiece, c.accept) << c.what;
        EXPECT_EQ(o.stopItem, c.stopItem) << c.what;
        EXPECT_EQ(o.refetch, c.refetch) << c.what;
    }
}

TEST(PieceFailure, CountsPerPieceAndTexts) {
    CPieceFailureCounts counts;
    EXPECT_EQ(counts.Add(7), 1);
    EXPECT_EQ(counts.Add(7), 2);
    EXPECT_EQ(counts.Add(8), 1);
    EXPECT_EQ(counts.Add(-1), 0);
    EXPECT_EQ(counts.Add(kMaxSegments), 0);
    EXPECT_EQ(counts.Count(7), 2);
    counts.Clear();
    EXPECT_EQ(counts.Count(7), 0);

    EXPECT_EQ(PieceDoneLogLine(3), "Piece 3 Done");
    EXPECT_EQ(PieceMatchLogLine(3, "a9993e3647"), "Piece 3 Done, Checksums Match: a9993e3647...");
    EXPECT_EQ(PieceFailedLogLine(4, kSha1Abc, "0123456789abcdef"),
              "Piece 4 Checksum Failed!  File=A9993E3647....  Wanted=0123456789....");
    std::string stop = PieceStopError(4, 3);
    EXPECT_EQ(stop.rfind("ERR:Checksum: ", 0), 0u) << stop;
    EXPECT_NE(stop.find("piece 4"), std::string::npos) << stop;
    std::string question = ChecksumQuestionText(5);
    EXPECT_EQ(question.rfind("5 Checksums have Failed!  ", 0), 0u) << question;
    EXPECT_NE(question.find("Ignore checksums?"), std::string::npos);
    EXPECT_EQ(question.find("XWayfetchToteX"), std::string::npos);
}

}  // namespace
}  // namespace wf
