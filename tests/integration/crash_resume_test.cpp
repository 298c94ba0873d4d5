// A built program killed with SIGKILL while it downloads from a rate-limited nginx on 127.0.0.1:
// every next start resumes, the file ends byte-identical, and the bytes nginx sent in all stay
// within the file's size plus about a second of transfer per kill. Also a kill right after the
// finished file got its final name: the next start takes that file as done instead of fetching it
// again beside it.
//
// One connection, or four on a pre-allocated file. A handful of kills here; WF_MANY_KILLS=1 in the
// environment makes it a hundred.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "support/files.h"
#include "support/peers.h"
#include "support/run_process.h"
#include "support/temp_home.h"
#include "util/md5.h"

namespace wf {
namespace {

namespace fs = std::filesystem;
using test::ReadText;
using test::WriteText;

constexpr int64_t kRate = 2 * 1024 * 1024;  // bytes per second and connection

// nginx holds every connection to kRate, from its first byte, in small steps: with whole seconds'
// worth sent at once, a kill would lose a second or nothing.
const char* kNginxExtra =
    "    location /rated/ {\n"
    "      limit_rate 2m;\n"
    "      sendfile_max_chunk 64k;\n"
    "    }\n";

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

bool ManyKills() {
    const char* v = std::getenv("WF_MANY_KILLS");
    return v && std::string(v) == "1";
}

// Bytes of a file that reached the disk: its allocated blocks, so a pre-allocated file counts only
// what was written into it.
int64_t BytesOnDisk(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return std::min<int64_t>(static_cast<int64_t>(st.st_blocks) * 512, st.st_size);
}

// Body bytes nginx sent for path, and the number of requests for it (combined log format; a
// request cut short by a kill is logged with what was sent until then).
struct Sent {
    int64_t bytes = 0;
    int requests = 0;
};
Sent SentFor(const std::string& log, const std::string& path) {
    Sent sent;
    for (const test::LoggedRequest& r : test::LoggedRequests(log, path)) {
        sent.bytes += r.bytes;
        ++sent.requests;
    }
    return sent;
}

class CrashResumeTest : public testing::Test {
  protected:
    void SetUp() override {
        m_home.ForTerminalRun();
        m_home.Unset("WAYFETCH_TEST_KILL_AFTER_RENAME");
        m_saved = m_home.Root() + "/Saved";
        test::NginxOptions options;
        options.extraConfig = kNginxExtra;
        m_web = std::make_unique<test::NginxServer>(options);
        if (!m_web->Start()) {
            m_skip = m_web->Missing();
            m_problem = m_web->Problem() + "\n" + m_web->Logs();
            return;
        }
        fs::create_directories(m_web->Root() + "/rated");
    }

    // Builds a program for one file, /rated/NAME, with the local copy given to --pieces when asked.
    // keys go into the file's section, toteKeys into [Tote].
    std::string Build(const std::string& name, const std::string& data, bool pieces,
                      const std::string& keys = "", const std::string& toteKeys = "") {
        WriteText(m_web->Root() + "/rated/" + name, data);
        const std::string local = m_home.Root() + "/local-" + name;
        WriteText(local, data);
        const std::string block = "[Branded]\nAppName=Crash Tote\n[Tote]\nName=Crash " + name +
                                  "\nNoPrompt=1\nDefPath=" + m_saved + "/\n" + toteKeys +
                                  "[0000]\nURL=" + m_web->Url("/rated/" + name) + "\n" + keys;
        WriteText(m_home.Root() + "/block.ini", block);
        const std::string program = m_home.Root() + "/Crash-" + name;
        std::vector<std::string> argv = {test::kBuilder, test::kProgram, m_home.Root() + "/block.ini",
                                         program};
        if (pieces) {
            argv.push_back("--pieces");
            argv.push_back("0000=" + local);
        }
        auto r = test::RunProcess(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        return program;
    }

    Sent StopAndCount(const std::string& name) {
        m_web->Stop();
        return SentFor(ReadText(m_web->Dir() + "/access.log"), "/rated/" + name);
    }

    test::TempHome m_home;
    std::unique_ptr<test::NginxServer> m_web;
    bool m_skip = false;
    std::string m_problem;
    std::string m_saved;
};

#define WF_NEED_SERVER()                            \
    do {                                            \
        if (m_skip) GTEST_SKIP() << m_problem;      \
        ASSERT_TRUE(m_web->Running()) << m_problem; \
    } while (0)

struct KillCase {
    const char* name;
    bool pieces;      // a segment map with a checksum per piece, from the builder
    int connections;  // above 1: Accelerate on with that many connections (a pre-allocated file)
};

class KilledDownload : public CrashResumeTest, public testing::WithParamInterface<KillCase> {};

TEST_P(KilledDownload, ResumesEachTimeAndFetchesLittleTwice) {
    WF_NEED_SERVER();
    const KillCase& c = GetParam();
    const int kills = ManyKills() ? 100 : 4;
    // Large enough that the kills come before the end: each run gets some way further.
    // A hundred kills need a larger file; with four connections it is done after some thirty.
    const int64_t size = (ManyKills() ? 160 : 12 * c.connections) * int64_t{1024 * 1024};
    const std::string file = std::string(c.name) + ".bin";
    const std::string data = RandomBytes(static_cast<size_t>(size), 11);
    const std::string tote =
        c.connections > 1 ? "Accelerate=1\nConnections=" + std::to_string(c.connections) + "\n" : "";
    const std::string program = Build(file, data, c.pieces, "", tote);
    const std::string partial = m_saved + "/" + file + ".Wayfetch";

    std::mt19937 random(static_cast<unsigned>(::getpid()));
    int killed = 0;
    bool finishedEarly = false;
    for (int round = 0; round < kills; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int64_t before = BytesOnDisk(partial);
        const std::string childErr = m_home.Root() + "/child.err";
        test::ChildProcess child;
        ASSERT_TRUE(child.Start(program, m_home.Root() + "/child.out", childErr));
        // Killed while it downloads: once this run has written something of its own.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (child.Running() && BytesOnDisk(partial) <= before &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!child.Running()) {  // the file was finished before this kill
            ASSERT_EQ(child.Status(), 0) << ReadText(childErr);
            finishedEarly = true;
            break;
        }
        ASSERT_GT(BytesOnDisk(partial), before) << "no progress\n" << ReadText(childErr);
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(200, 1200)(random)));
        const int status = child.Kill();
        if (status != 128 + SIGKILL) {
            // It ended on its own first: the file is done and the run cleaned up.
            ASSERT_EQ(status, 0) << ReadText(childErr);
            finishedEarly = true;
            break;
        }
        ++killed;
    }
    EXPECT_GE(killed, 2) << "the download ended before it could be killed";

    if (!finishedEarly) {
        auto r = test::RunProcess({program}, "", 120000);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_TRUE(ReadText(m_saved + "/" + file) == data) << "the finished file differs";
    EXPECT_FALSE(fs::exists(partial));

    // Fetched twice per kill: at most the last second's transfer (the record is a second old at
    // worst), the roll-back and what was on its way through the sockets.
    const Sent sent = StopAndCount(file);
    const int64_t perKill = (kRate + kRate / 4 + 64 * 1024) * c.connections;
    std::printf("%d kills: %lld bytes sent for %lld (%d requests)\n", killed,
                static_cast<long long>(sent.bytes), static_cast<long long>(size), sent.requests);
    EXPECT_LE(sent.bytes, size + killed * perKill)
        << killed << " kills, " << sent.requests << " requests, " << sent.bytes << " bytes sent for " << size;
}

INSTANTIATE_TEST_SUITE_P(Kills, KilledDownload,
                         testing::Values(KillCase{"plain", false, 1}, KillCase{"pieces", true, 1},
                                         KillCase{"accelerated", false, 4}, KillCase{"pieces_4", true, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RenameCase {
    const char* name;
    bool pieces;       // a segment map with piece checksums
    bool md5;          // the whole-file MD5 in the block
    bool damage;       // the file under its final name is changed (same size) before the next start
    bool takenAsDone;  // the next start takes it as the finished download
};

class KilledAfterRename : public CrashResumeTest, public testing::WithParamInterface<RenameCase> {};

TEST_P(KilledAfterRename, TheNextStartKnowsTheFileIsDone) {
    WF_NEED_SERVER();
    const RenameCase& c = GetParam();
    const std::string file = std::string(c.name) + ".bin";
    const std::string data = RandomBytes(600 * 1024, 12);
    const std::string program = Build(file, data, c.pieces, c.md5 ? "MD5=" + Md5Text(data) + "\n" : "");
    const std::string final = m_saved + "/" + file;

    m_home.Set("WAYFETCH_TEST_KILL_AFTER_RENAME", "1");
    auto first = test::RunProcess({program}, "", 60000);
    m_home.Unset("WAYFETCH_TEST_KILL_AFTER_RENAME");
    ASSERT_EQ(first.status, 128 + SIGKILL) << first.err;
    ASSERT_TRUE(ReadText(final) == data);
    ASSERT_FALSE(fs::exists(final + ".Wayfetch"));

    std::string damaged = data;
    if (c.damage) {
        damaged[1000] = static_cast<char>(damaged[1000] ^ 0x55);
        WriteText(final, damaged);
    }
    auto r = test::RunProcess({program}, "", 60000);
    SCOPED_TRACE("stderr:\n" + r.err);
    EXPECT_EQ(r.status, 0);
    const std::string numbered = m_saved + "/" + std::string(c.name) + " (1).bin";
    const Sent sent = StopAndCount(file);
    if (c.takenAsDone) {
        EXPECT_FALSE(fs::exists(numbered)) << "fetched again beside the finished file";
        EXPECT_EQ(sent.requests, 1);
        EXPECT_TRUE(ReadText(final) == data);
    } else {
        // Not the file it should be: fetched again, and the file that was there is left alone.
        EXPECT_TRUE(ReadText(numbered) == data);
        EXPECT_TRUE(ReadText(final) == damaged);
        EXPECT_EQ(sent.requests, 2);
    }
    EXPECT_FALSE(fs::exists(m_home.Home() + "/.local/share/WayfetchTote")) << "the run was not cleaned up";
}

INSTANTIATE_TEST_SUITE_P(Renames, KilledAfterRename,
                         testing::Values(RenameCase{"plain", false, false, false, true},
                                         RenameCase{"md5", false, true, false, true},
                                         RenameCase{"md5_damaged", false, true, true, false},
                                         RenameCase{"pieces", true, false, false, true},
                                         RenameCase{"pieces_damaged", true, false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wf
