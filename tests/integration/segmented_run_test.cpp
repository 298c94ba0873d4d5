// A built program with Accelerate on fetches one file over several connections from nginx on
// 127.0.0.1, from one server and from several mirrors (one slow, one answering 500, one cutting
// its answers short), and the file arrives byte-identical; a process-wide speed limit holds over
// all connections together.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>

#include "support/fault_server.h"
#include "support/files.h"
#include "support/peers.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace wf {
namespace {

namespace fs = std::filesystem;
using test::ReadText;
using test::WriteText;

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// What a mirror does wrong, through nginx's own directives.
enum class Mirror { Good, Paced, Slow, ServerError, NoRanges, Uneven, UnevenClosing };

// Every other TCP connection is ten times slower: the fast ones run out of their own stretch and go
// on to segments that are not next to it.
const char* const kUnevenPace =
    "      set $pace 3m;\n"
    "      if ($connection ~ [13579]$) { set $pace 300k; }\n"
    "      limit_rate $pace;\n";

std::string MirrorConfig(Mirror kind) {
    switch (kind) {
        case Mirror::Good:
            return "";
        case Mirror::Paced:
            // Each connection held to a pace at which one alone would take a while.
            return "    location /files/ { limit_rate 1m; }\n";
        case Mirror::Slow:
            return "    location /files/ { limit_rate 40k; }\n";
        case Mirror::ServerError:
            return "    location /files/ { return 500; }\n";
        case Mirror::NoRanges:
            // Every request gets the whole file, whatever range it asks for.
            return "    location /files/ { limit_rate 1m; max_ranges 0; }\n";
        case Mirror::Uneven:
            return std::string("    location /files/ {\n") + kUnevenPace + "    }\n";
        case Mirror::UnevenClosing:
            // The server ends every connection after its answer.
            return std::string("    location /files/ {\n      keepalive_requests 1;\n") + kUnevenPace +
                   "    }\n";
    }
    return "";
}

class SegmentedRun : public testing::Test {
  protected:
    void SetUp() override {
        m_home.ForTerminalRun();
        m_saved = m_home.Root() + "/Saved";
    }

    // Starts mirrors of one file (the first is the item's URL); false with the reason when one
    // would not start.
    bool StartMirrors(const std::vector<Mirror>& kinds, const std::string& name, const std::string& bytes) {
        for (Mirror kind : kinds) {
            test::NginxOptions options;
            options.extraConfig = MirrorConfig(kind);
            options.tls = m_tls;
            auto web = std::make_unique<test::NginxServer>(options);
            if (!web->Start()) {
                m_skip = web->Missing();
                m_problem = web->Problem() + "\n" + web->Logs();
                return false;
            }
            fs::create_directories(web->Root() + "/files");
            WriteText(web->Root() + "/files/" + name, bytes);
            m_mirrors.push_back(std::move(web));
        }
        return true;
    }

    // pieces: a local copy of the file, whose piece checksums the block then carries.
    std::string Build(const std::string& name, const std::string& block, const std::string& pieces = "") {
        WriteText(m_home.Root() + "/block.ini", block);
        std::vector<std::string> argv = {test::kBuilder, test::kProgram, m_home.Root() + "/block.ini",
                                         m_home.Root() + "/" + name};
        if (!pieces.empty()) argv.insert(argv.end(), {"--pieces", "0000=" + pieces});
        auto r = test::RunProcess(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        return m_home.Root() + "/" + name;
    }

    // A block of one accelerated file; with several mirrors the others are its alternates.
    // extraUrls: more alternates after the mirrors.
    std::string Block(const std::string& name, int connections, const std::string& file,
                      const std::vector<std::string>& extraUrls = {}) {
        std::string block = "[Branded]\nAppName=Seg Tote\n[Tote]\nName=" + name +
                            "\nTotalFiles=1\nDefPath=" + m_saved +
                            "/\nAccelerate=1\nConnections=" + std::to_string(connections) + "\n";
        auto url = [&](const test::NginxServer& mirror) {
            return m_tls ? mirror.TlsUrl("/files/" + file) : mirror.Url("/files/" + file);
        };
        block += "[0000]\nURL=" + url(*m_mirrors[0]) + "\n";
        std::vector<std::string> urls;
        for (const auto& mirror : m_mirrors) urls.push_back(url(*mirror));
        urls.insert(urls.end(), extraUrls.begin(), extraUrls.end());
        if (urls.size() > 1) {
            block += "HasAlts=1\n";
            for (size_t i = 0; i < urls.size(); ++i)
                block += "Alt" + std::to_string(i) + "=" + urls[i] + "\n";
        }
        return block;
    }

    void Settings(const std::string& lines) {
        fs::create_directories(m_home.Home() + "/.config/Quillon");
        WriteText(m_home.Home() + "/.config/Quillon/WayfetchTote.ini", "[SharedConfig]\n" + lines);
    }

    std::string Log(size_t mirror) {
        m_mirrors[mirror]->Stop();
        return ReadText(m_mirrors[mirror]->Dir() + "/access.log");
    }

    test::TempHome m_home;
    std::vector<std::unique_ptr<test::NginxServer>> m_mirrors;
    bool m_tls = false;  // the mirrors are asked over https
    bool m_skip = false;
    std::string m_problem;
    std::string m_saved;
};

#define WF_NEED_MIRRORS(kinds, name, bytes)        \
    do {                                           \
        if (!StartMirrors(kinds, name, bytes)) {   \
            if (m_skip) GTEST_SKIP() << m_problem; \
            FAIL() << m_problem;                   \
        }                                          \
    } while (0)

// ---- one server, N connections ----

class ConnectionsFromOneServer : public SegmentedRun, public testing::WithParamInterface<int> {};

TEST_P(ConnectionsFromOneServer, TheFileArrivesByteIdentical) {
    const int n = GetParam();
    const std::string bytes = RandomBytes(2'500'000, static_cast<unsigned>(n));
    WF_NEED_MIRRORS(std::vector<Mirror>{Mirror::Paced}, "big.bin", bytes);
    const std::string program = Build("Seg" + std::to_string(n), Block("Seg Files", n, "big.bin"));

    auto r = test::RunProcess({program}, "", 30000);
    SCOPED_TRACE("stderr:\n" + r.err.substr(0, 6000));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ReadText(m_saved + "/big.bin") == bytes) << "the file differs";
    EXPECT_FALSE(fs::exists(m_saved + "/big.bin.Wayfetch"));

    const std::string log = Log(0);
    const auto requests = test::LoggedRequests(log, "/files/big.bin");
    SCOPED_TRACE(log);
    int64_t sent = 0;
    for (const test::LoggedRequest& r : requests) sent += r.bytes;
    // Every connection asks on its own; none fetches the whole file again.
    EXPECT_GE(static_cast<int>(requests.size()), n);
    EXPECT_LT(sent, static_cast<int64_t>(bytes.size()) * 2 + 1'000'000);
}

INSTANTIATE_TEST_SUITE_P(Counts, ConnectionsFromOneServer, testing::Values(1, 2, 8, 10));

// A connection that finishes its stretch and goes on to a segment that is not next to it asks on
// the connection it has, when the server keeps it open; a server that closes after every answer
// gets a new connection for each. Over https the new connections resume the first one's session.
struct KeptCase {
    const char* what;
    Mirror mirror;
    bool tls;
    bool kept;
};

class KeptConnections : public SegmentedRun, public testing::WithParamInterface<KeptCase> {};

TEST_P(KeptConnections, SegmentsFurtherOnGoOnTheConnectionsThereAre) {
    const KeptCase& c = GetParam();
    m_tls = c.tls;
    const std::string bytes = RandomBytes(6'000'000, 61);  // 30 pieces
    WF_NEED_MIRRORS(std::vector<Mirror>{c.mirror}, "big.bin", bytes);
    if (c.tls) Settings("TlsCAFile=" + m_mirrors[0]->CaFile() + "\n");
    // Piece checksums cut the file before the first connection, and every connection starts at
    // once; without them the others start once the first is transferring (and has its session).
    const std::string copy = m_home.Root() + "/copy.bin";
    WriteText(copy, bytes);
    const std::string program = Build("SegKept", Block("Seg Kept", 4, "big.bin"), c.tls ? "" : copy);

    auto r = test::RunProcess({program}, "", 60000);
    SCOPED_TRACE("stderr:\n" + r.err.substr(0, 6000));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ReadText(m_saved + "/big.bin") == bytes) << "the file differs";

    m_mirrors[0]->Stop();
    const auto requests = m_mirrors[0]->ConnectionLog("/files/big.bin");
    SCOPED_TRACE(ReadText(m_mirrors[0]->Dir() + "/connections.log"));
    std::set<int64_t> connections;
    int again = 0, resumed = 0, full = 0;
    for (const test::ConnectionRequest& q : requests) {
        connections.insert(q.connection);
        again += q.number > 1 ? 1 : 0;
        if (q.number == 1) (q.tlsResumed ? resumed : full) += 1;
    }
    ASSERT_GT(requests.size(), 4u) << "no connection went on to another segment";
    if (c.kept) {
        EXPECT_GT(again, 0) << "every request came on a connection of its own";
        EXPECT_LT(connections.size(), requests.size());
    } else {
        EXPECT_EQ(again, 0);
        EXPECT_EQ(connections.size(), requests.size());
    }
    if (c.tls) {
        EXPECT_GT(resumed, 0) << "no TLS session was resumed";
        EXPECT_LT(full, static_cast<int>(connections.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, KeptConnections,
                         testing::Values(KeptCase{"kept", Mirror::Uneven, false, true},
                                         KeptCase{"closing", Mirror::UnevenClosing, false, false},
                                         KeptCase{"https", Mirror::Uneven, true, true},
                                         KeptCase{"https_closing", Mirror::UnevenClosing, true, false}),
                         [](const testing::TestParamInfo<KeptCase>& info) { return info.param.what; });

// Eight connections to one https server that has given this run no session yet: the first makes
// the only full handshake, and the others wait for its session and resume it, whether they start
// together (piece checksums cut the file first) or as the first one is transferring.
class OneFullHandshake : public SegmentedRun, public testing::WithParamInterface<bool> {};

TEST_P(OneFullHandshake, PerServerForEightConnections) {
    const bool pieces = GetParam();
    m_tls = true;
    const std::string bytes = RandomBytes(6'000'000, 83);
    WF_NEED_MIRRORS(std::vector<Mirror>{Mirror::Paced}, "big.bin", bytes);
    Settings("TlsCAFile=" + m_mirrors[0]->CaFile() + "\n");
    const std::string copy = m_home.Root() + "/copy.bin";
    WriteText(copy, bytes);
    const std::string program = Build("SegTls", Block("Seg Tls", 8, "big.bin"), pieces ? copy : "");

    auto r = test::RunProcess({program}, "", 60000);
    SCOPED_TRACE("stderr:\n" + r.err.substr(0, 6000));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ReadText(m_saved + "/big.bin") == bytes) << "the file differs";

    m_mirrors[0]->Stop();
    SCOPED_TRACE(ReadText(m_mirrors[0]->Dir() + "/connections.log"));
    std::set<int64_t> connections;
    int full = 0;
    for (const test::ConnectionRequest& q : m_mirrors[0]->ConnectionLog("/files/big.bin")) {
        connections.insert(q.connection);
        if (q.number == 1 && !q.tlsResumed) ++full;
    }
    EXPECT_GE(connections.size(), 8u);
    EXPECT_EQ(full, 1);
}

INSTANTIATE_TEST_SUITE_P(Starts, OneFullHandshake, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "together" : "after_the_first";
                         });

// A publisher's count beyond ten connections to one server is met when each has a good share of
// the file: every one of them is a TCP connection of its own in nginx's log.
TEST_F(SegmentedRun, ABlocksCountBeyondTenIsMet) {
    const int n = 24;
    const std::string bytes = RandomBytes(30 * 1024 * 1024, 71);
    WF_NEED_MIRRORS(std::vector<Mirror>{Mirror::Paced}, "big.bin", bytes);
    const std::string copy = m_home.Root() + "/copy.bin";
    WriteText(copy, bytes);
    const std::string program = Build("SegMany", Block("Seg Many", n, "big.bin"), copy);

    auto r = test::RunProcess({program}, "", 120000);
    SCOPED_TRACE("stderr:\n" + r.err.substr(0, 6000));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ReadText(m_saved + "/big.bin") == bytes) << "the file differs";
    m_mirrors[0]->Stop();
    std::set<int64_t> connections;
    for (const test::ConnectionRequest& q : m_mirrors[0]->ConnectionLog("/files/big.bin"))
        connections.insert(q.connection);
    EXPECT_GE(static_cast<int>(connections.size()), n);
}

// A block with piece checksums cuts the file before any connection starts: the connections still
// share it out evenly, each asking once for its part, rather than halving the largest gap one after
// another (which gave some of them half the share of the others, and left them idle at the end).
TEST_F(SegmentedRun, ConnectionsOnAFreshlyCutFileShareItEvenly) {
    const int n = 10;
    const std::string bytes = RandomBytes(6'000'000, 41);  // 30 segments: three for each
    WF_NEED_MIRRORS(std::vector<Mirror>{Mirror::Paced}, "big.bin", bytes);
    const std::string copy = m_home.Root() + "/copy.bin";
    WriteText(copy, bytes);
    const std::string program = Build("SegEven", Block("Seg Even", n, "big.bin"), copy);

    auto r = test::RunProcess({program}, "", 30000);
    SCOPED_TRACE("stderr:\n" + r.err.substr(0, 6000));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ReadText(m_saved + "/big.bin") == bytes) << "the file differs";
    const std::string log = Log(0);
    SCOPED_TRACE(log);
    const int64_t share = static_cast<int64_t>(bytes.size()) / n;
    int full = 0;
    for (const test::LoggedRequest& r : test::LoggedRequests(log, "/files/big.bin"))
        full += r.bytes >= share * 8 / 10 ? 1 : 0;
    // Halving gave at most 7 parts of this size; a connection slowed by a busy machine may be
    // helped out (its part cut) now and then.
    EXPECT_GE(full, n - 2);
}

int Answered(const std::string& log, const std::string& path, int status) {
    int count = 0;
    for (const test::LoggedRequest& r : test::LoggedRequests(log, path)) count += r.status == status ? 1 : 0;
    return count;
}

// ---- one speed limit over every connection ----

TEST_F(SegmentedRun, TheSpeedLimitHoldsOverAllConnections) {
    const std::string bytes = RandomBytes(1'200'000, 30);
    WF_NEED_MIRRORS(std::vector<Mirror>{Mirror::Good}, "big.bin", bytes);
    std::string block = Block("Seg Limited", 8, "big.bin");
    block.replace(block.find("[0000]"), 0, "SpeedLimitKPS=300\n");
    const std::string program = Build("SegLimit", block);

    const auto start = std::chrono::steady_clock::now();
    auto r = test::RunProcess({program}, "", 60000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SCOPED_TRACE("stderr:\n" + r.err.substr(0, 6000));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ReadText(m_saved + "/big.bin") == bytes) << "the file differs";
    EXPECT_GE(static_cast<int>(test::LoggedRequests(Log(0), "/files/big.bin").size()), 2) << "one connection only";
    // 1.2 MB at 300 KB/s takes four seconds; every connection at full speed, well under one. A
    // lower bound only: a slow machine makes it longer, never shorter.
    EXPECT_GE(seconds, 2.5);
}

// ---- several mirrors ----

TEST_F(SegmentedRun, TwentyConnectionsOverFourMirrors) {
    const std::string bytes = RandomBytes(4'000'000, 20);
    WF_NEED_MIRRORS((std::vector<Mirror>{Mirror::Paced, Mirror::Paced, Mirror::Paced, Mirror::Paced}),
                    "big.bin", bytes);
    const std::string program = Build("Seg20", Block("Seg Mirrors", 20, "big.bin"));

    auto r = test::RunProcess({program}, "", 60000);
    SCOPED_TRACE("stderr:\n" + r.err.substr(0, 6000));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ReadText(m_saved + "/big.bin") == bytes) << "the file differs";
    int requests = 0, asked = 0;
    for (size_t i = 0; i < m_mirrors.size(); ++i) {
        const std::string log = Log(i);
        // The first request of a fresh file may go without a Range (a 200).
        const int answered = Answered(log, "/files/big.bin", 206) + Answered(log, "/files/big.bin", 200);
        asked += answered > 0 ? 1 : 0;
        requests += answered;
    }
    // The connections spread over the mirrors (on a slow build the first ones may finish the
    // file before every mirror had its turn).
    EXPECT_GE(asked, 3);
    EXPECT_GE(requests, 20);
}

// A mirror whose copy differs in every piece: what it serves fails its check, is fetched again
// from the good mirror, and the file arrives right.
TEST_F(SegmentedRun, ABadPieceIsFetchedAgainFromAnotherMirror) {
    const std::string bytes = RandomBytes(2'500'000, 22);
    WF_NEED_MIRRORS((std::vector<Mirror>{Mirror::Paced, Mirror::Paced}), "big.bin", bytes);
    std::string spoiled = bytes;
    for (size_t i = 100'000; i < spoiled.size(); i += 200'000) spoiled[i] = static_cast<char>(~spoiled[i]);
    WriteText(m_mirrors[1]->Root() + "/files/big.bin", spoiled);
    WriteText(m_home.Root() + "/big.bin", bytes);
    const std::string program =
        Build("SegPiece", Block("Seg Pieces", 4, "big.bin"), m_home.Root() + "/big.bin");

    auto r = test::RunProcess({program}, "", 60000);
    SCOPED_TRACE("stderr:\n" + r.err.substr(r.err.size() > 4000 ? r.err.size() - 4000 : 0));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ReadText(m_saved + "/big.bin") == bytes) << "the file differs";
    const std::string bad = Log(1);
    EXPECT_GT(Answered(bad, "/files/big.bin", 206) + Answered(bad, "/files/big.bin", 200), 0)
        << "the spoiled mirror was never asked";
}

// A mirror that does not resume: a connection that meets it leaves it before writing anything,
// so no segment already fetched is written over from byte 0.
TEST_F(SegmentedRun, AMirrorThatDoesNotResumeIsLeftBeforeItWrites) {
    const std::string bytes = RandomBytes(2'500'000, 23);
    WF_NEED_MIRRORS((std::vector<Mirror>{Mirror::Paced, Mirror::NoRanges}), "big.bin", bytes);
    // The whole file from the start, sent to a connection that asked for a later piece: if it
    // were written, the piece would hold the file's first bytes.
    const std::string program = Build("SegNoRange", Block("Seg No Ranges", 4, "big.bin"));

    auto r = test::RunProcess({program}, "", 60000);
    SCOPED_TRACE("stderr:\n" + r.err.substr(r.err.size() > 4000 ? r.err.size() - 4000 : 0));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ReadText(m_saved + "/big.bin") == bytes) << "the file differs";
    EXPECT_GT(Answered(Log(1), "/files/big.bin", 200), 0) << "the mirror without ranges was never asked";
}

// A slow mirror, one that answers 500 and one that cuts every answer short: the file still
// arrives whole, and the mirror that only fails is soon left alone.
TEST_F(SegmentedRun, BadMirrorsDoNotSpoilTheFile) {
    const std::string bytes = RandomBytes(2'500'000, 21);
    WF_NEED_MIRRORS((std::vector<Mirror>{Mirror::Paced, Mirror::Slow, Mirror::ServerError}), "big.bin",
                    bytes);
    test::FaultServer cutter;
    cutter.SetContent(bytes);
    cutter.SetDefault(test::Fault::DropAt(30'000));
    // Waits between tries of a mirror stay short here; the default is a minute.
    Settings("BusyPause=1\n");
    const std::string program =
        Build("SegBad", Block("Seg Bad Mirrors", 8, "big.bin", {cutter.Url("/big.bin")}));

    auto r = test::RunProcess({program}, "", 40000);
    SCOPED_TRACE("stderr:\n" + r.err.substr(0, 6000));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ReadText(m_saved + "/big.bin") == bytes) << "the file differs";
    // A connection that meets the 500 takes it off the list: it is asked a few times at most.
    EXPECT_LE(Answered(Log(2), "/files/big.bin", 500), 16);
    const std::string good = Log(0);
    EXPECT_GT(Answered(good, "/files/big.bin", 206) + Answered(good, "/files/big.bin", 200), 0);
}

// ---- mirrors that hold ----

int64_t BytesServed(const std::string& log, const std::string& path) {
    int64_t sum = 0;
    for (const test::LoggedRequest& r : test::LoggedRequests(log, path)) sum += r.bytes;
    return sum;
}

// Eight connections over two mirrors: each carries about half, not one of eight.
TEST_F(SegmentedRun, ConnectionsSpreadEvenlyOverTheMirrors) {
    const std::string bytes = RandomBytes(6'000'000, 51);
    WF_NEED_MIRRORS((std::vector<Mirror>{Mirror::Paced, Mirror::Paced}), "big.bin", bytes);
    const std::string program = Build("SegSpread", Block("Seg Spread", 8, "big.bin"));
    auto r = test::RunProcess({program}, "", 60000);
    SCOPED_TRACE("stderr:\n" + r.err.substr(0, 6000));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ReadText(m_saved + "/big.bin") == bytes) << "the file differs";
    const int64_t first = BytesServed(Log(0), "/files/big.bin");
    const int64_t second = BytesServed(Log(1), "/files/big.bin");
    // A fifth each at least: a busy machine shifts the shares, one connection of eight is an eighth.
    EXPECT_GE(second * 5, first + second) << first << " / " << second;
    EXPECT_GE(first * 5, first + second) << first << " / " << second;
}

// Mirrors of other versions of one file (other ETags, as different servers give): a connection to
// the second mirror asks without the first one's If-Range, and gets its range, not the whole file.
TEST_F(SegmentedRun, AnotherMirrorIsAskedWithoutTheFirstOnesValidator) {
    const std::string bytes = RandomBytes(4'000'000, 52);
    WF_NEED_MIRRORS((std::vector<Mirror>{Mirror::Paced, Mirror::Paced}), "big.bin", bytes);
    // nginx's ETag is the file's time and size: the second mirror's copy has its own.
    fs::last_write_time(m_mirrors[1]->Root() + "/files/big.bin",
                        fs::last_write_time(m_mirrors[0]->Root() + "/files/big.bin") - std::chrono::hours(30));
    const std::string program = Build("SegTags", Block("Seg Tags", 4, "big.bin"));
    auto r = test::RunProcess({program}, "", 60000);
    SCOPED_TRACE("stderr:\n" + r.err.substr(0, 6000));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ReadText(m_saved + "/big.bin") == bytes) << "the file differs";
    const std::string second = Log(1);
    SCOPED_TRACE(second);
    EXPECT_GT(Answered(second, "/files/big.bin", 206), 0);
    EXPECT_EQ(Answered(second, "/files/big.bin", 200), 0) << "a range was answered with the whole file";
    // A real share of the file, not one stray range: a busy machine shifts the shares (a sixth
    // was seen with other builds running), so a tenth is the bound.
    EXPECT_GE(BytesServed(second, "/files/big.bin") * 10, static_cast<int64_t>(bytes.size()));
}

// The item's own URL serves bad bytes in a region, three good mirrors follow: the bad pieces come
// again at once from the good ones, the bad mirror is dropped, nobody is asked about the
// checksums, and the run ends well within one busy pause (a minute by default).
TEST_F(SegmentedRun, ACorruptFirstMirrorIsLeftAndItsPiecesComeFromTheOthers) {
    const std::string bytes = RandomBytes(6'000'000, 53);
    WF_NEED_MIRRORS((std::vector<Mirror>{Mirror::Paced, Mirror::Paced, Mirror::Paced, Mirror::Paced}), "big.bin",
                    bytes);
    std::string spoiled = bytes;
    for (size_t i = 0; i < 3'000'000; ++i) spoiled[i] = static_cast<char>(~spoiled[i]);
    WriteText(m_mirrors[0]->Root() + "/files/big.bin", spoiled);
    WriteText(m_home.Root() + "/copy.bin", bytes);
    const std::string program =
        Build("SegCorrupt", Block("Seg Corrupt", 8, "big.bin"), m_home.Root() + "/copy.bin");
    const auto start = std::chrono::steady_clock::now();
    auto r = test::RunProcess({program}, "", 50000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SCOPED_TRACE("stderr:\n" + r.err.substr(r.err.size() > 6000 ? r.err.size() - 6000 : 0));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ReadText(m_saved + "/big.bin") == bytes) << "the file differs";
    EXPECT_EQ(r.err.find("Ignore checksums?"), std::string::npos) << "asked while good mirrors were left";
    EXPECT_EQ(r.out.find("Ignore checksums?"), std::string::npos) << "asked while good mirrors were left";
    // An upper bound only: a wait of a busy pause with nothing in flight would pass it.
    EXPECT_LT(seconds, 45.0);
}

// Two files in one run, the second with piece checksums (cut before it starts): it gets its
// connections too, over both mirrors.
TEST_F(SegmentedRun, EveryFileOfARunGetsItsConnections) {
    const std::string one = RandomBytes(1'500'000, 54), two = RandomBytes(4'000'000, 55);
    WF_NEED_MIRRORS((std::vector<Mirror>{Mirror::Paced, Mirror::Paced}), "one.bin", one);
    for (const auto& mirror : m_mirrors) WriteText(mirror->Root() + "/files/two.bin", two);
    WriteText(m_home.Root() + "/two.bin", two);
    std::string block = Block("Seg Two", 4, "one.bin");
    block.replace(block.find("TotalFiles=1"), 12, "TotalFiles=2");
    block += "[0001]\nURL=" + m_mirrors[0]->Url("/files/two.bin") + "\nHasAlts=1\nAlt0=" +
             m_mirrors[0]->Url("/files/two.bin") + "\nAlt1=" + m_mirrors[1]->Url("/files/two.bin") + "\n";
    WriteText(m_home.Root() + "/block.ini", block);
    auto b = test::RunProcess({test::kBuilder, test::kProgram, m_home.Root() + "/block.ini",
                               m_home.Root() + "/SegTwo", "--pieces", "0001=" + m_home.Root() + "/two.bin"});
    ASSERT_EQ(b.status, 0) << b.err;
    auto r = test::RunProcess({m_home.Root() + "/SegTwo"}, "", 60000);
    SCOPED_TRACE("stderr:\n" + r.err.substr(0, 6000));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ReadText(m_saved + "/one.bin") == one) << "the first file differs";
    EXPECT_TRUE(ReadText(m_saved + "/two.bin") == two) << "the second file differs";
    int requests = 0, mirrors = 0;
    for (size_t i = 0; i < m_mirrors.size(); ++i) {
        const int n = static_cast<int>(test::LoggedRequests(Log(i), "/files/two.bin").size());
        requests += n;
        mirrors += n > 0 ? 1 : 0;
    }
    EXPECT_GE(requests, 4) << "the second file got one connection";
    EXPECT_EQ(mirrors, 2);
}

// A file the disk cannot take whole: the run says why acceleration is off (the partial file's
// path and the size in MB) instead of dropping it unseen, unless it is quiet (AlwaysAuto). The
// limit is a file-size limit of the process (the length cannot be set) or a small disk of a
// mount namespace of its own (no room), both just under the file's size: the first connection's
// opening burst (a second of the mirror's pace) stays below it, so acceleration is decided before
// the limit is met. The one connection left then stops at the limit, and what it wrote stays.
TEST_F(SegmentedRun, APreAllocationThatFailsIsShown) {
    const std::string bytes = RandomBytes(2'500'000, 51);
    WF_NEED_MIRRORS(std::vector<Mirror>{Mirror::Paced}, "big.bin", bytes);
    fs::create_directories(m_saved);
    struct Case {
        const char* what;
        std::vector<std::string> wrapper;
        bool quiet;
    } cases[] = {
        {"file-size limit",
         {"/bin/sh", "-c", "trap '' XFSZ; exec /usr/bin/prlimit --fsize=2400000 \"$@\"", "sh"},
         false},
        {"small disk",
         {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
          "mount --make-rprivate / && mount -t tmpfs -o size=2400k,mode=0755 wftest \"$1\" && shift && "
          "exec \"$@\"",
          "sh", m_saved},
         false},
        {"file-size limit, quiet",
         {"/bin/sh", "-c", "trap '' XFSZ; exec /usr/bin/prlimit --fsize=2400000 \"$@\"", "sh"},
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> probe = c.wrapper;
        probe.push_back("/bin/true");
        if (test::RunProcess(probe).status != 0) {
            std::printf("[  SKIPPED ] %s: the wrapper cannot run here\n", c.what);
            continue;
        }
        Settings(c.quiet ? "AlwaysAuto=1\n" : "");
        const std::string program = Build("SegFull" + std::to_string(n++), Block("Seg Full", 4, "big.bin"));
        std::vector<std::string> argv = c.wrapper;
        argv.push_back(program);
        auto r = test::RunProcess(argv, "", 60000);
        SCOPED_TRACE("stderr:\n" + r.err.substr(0, 6000));
        EXPECT_NE(r.status, 0);
        const bool shown =
            r.err.find("Could not setup the file for Acceleration (Segmenting):") != std::string::npos;
        EXPECT_EQ(shown, !c.quiet);
        if (!c.quiet) {
            EXPECT_NE(r.err.find(m_saved + "/big.bin"), std::string::npos);
            EXPECT_NE(r.err.find("The download file size (2.38MB) may be more than the free space"),
                      std::string::npos);
        }
        // What the one connection wrote before the limit is kept, and is the file's start.
        const std::string partial = m_saved + "/big.bin.Wayfetch";
        if (c.wrapper[0] != "/usr/bin/unshare") {
            const std::string kept = ReadText(partial);
            EXPECT_GT(kept.size(), 0u);
            EXPECT_LE(kept.size(), 2'400'000u);
            EXPECT_EQ(kept, bytes.substr(0, kept.size()));
            fs::remove(partial);
        }
    }
}

}  // namespace
}  // namespace wf
