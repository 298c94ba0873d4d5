// The whole run of a built program against nginx on 127.0.0.1, with the terminal back end and
// standard input closed: several files (one behind two redirects, one with a right MD5, one with a
// wrong one), the state left after a finished run, and a run killed mid-download that the next
// start finishes without fetching again what was already on disk.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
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

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// The redirects, and a slow folder whose first request is held to 150 KB/s (time to kill the run
// mid-way) while a resumed request (a Range from a later byte) goes at full speed.
const char* kNginxExtra =
    "    location = /hop1/moved.bin { return 302 /hop2/moved.bin; }\n"
    "    location = /hop2/moved.bin { return 301 /files/moved.bin; }\n"
    "    location /slow/ {\n"
    "      limit_rate 150k;\n"
    "      if ($http_range ~ \"^bytes=[1-9]\") { set $limit_rate 0; }\n"
    "    }\n";

class RunTest : public testing::Test {
  protected:
    void SetUp() override {
        m_home.ForTerminalRun();
        m_saved = m_home.Root() + "/Saved";
        m_state = m_home.Home() + "/.local/share/WayfetchTote";
        m_desktop = m_home.Home() + "/Desktop";
    }

    void StartServer() {
        test::NginxOptions options;
        options.extraConfig = kNginxExtra;
        m_web = std::make_unique<test::NginxServer>(options);
        if (!m_web->Start()) {
            m_skip = m_web->Missing();
            m_problem = m_web->Problem() + "\n" + m_web->Logs();
            return;
        }
        fs::create_directories(m_web->Root() + "/files");
        fs::create_directories(m_web->Root() + "/slow");
    }

    // Writes the block and builds the program; extra are further builder arguments.
    std::string Build(const std::string& name, const std::string& block,
                      std::vector<std::string> extra = {}) {
        WriteText(m_home.Root() + "/block.ini", block);
        std::vector<std::string> argv = {test::kBuilder, test::kProgram, m_home.Root() + "/block.ini",
                                         m_home.Root() + "/" + name};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto r = test::RunProcess(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        return m_home.Root() + "/" + name;
    }

    std::string Header(const std::string& name, int files) {
        return "[Branded]\nAppName=Run Tote\n[Tote]\nName=" + name + "\nTotalFiles=" + std::to_string(files) +
               "\nDefPath=" + m_saved + "/\n";
    }

    test::TempHome m_home;
    std::unique_ptr<test::NginxServer> m_web;
    bool m_skip = false;
    std::string m_problem;
    std::string m_saved, m_state, m_desktop;
};

#define WF_NEED_SERVER()                            \
    do {                                            \
        StartServer();                              \
        if (m_skip) GTEST_SKIP() << m_problem;      \
        ASSERT_TRUE(m_web->Running()) << m_problem; \
    } while (0)

TEST_F(RunTest, SeveralFilesAreFetchedCheckedNamedAndTheRunCleanedUp) {
    WF_NEED_SERVER();
    const std::string moved = RandomBytes(300'000, 1), checked = RandomBytes(200'000, 2),
                      wrong = RandomBytes(50'000, 3), plain = "plain text\n";
    WriteText(m_web->Root() + "/files/moved.bin", moved);
    WriteText(m_web->Root() + "/files/checked.bin", checked);
    WriteText(m_web->Root() + "/files/wrong.bin", wrong);
    WriteText(m_web->Root() + "/files/plain.txt", plain);
    WriteText(m_home.Root() + "/plain.txt", plain);

    std::string block = Header("Run Files", 4) + "[0000]\nURL=" + m_web->Url("/hop1/moved.bin") +
                        "\nDesc=Moved twice\n"
                        "[0001]\nURL=" +
                        m_web->Url("/files/checked.bin") + "\nMD5=" + Md5Text(checked) +
                        "\n"
                        "[0002]\nURL=" +
                        m_web->Url("/files/wrong.bin") + "\nMD5=" + Md5Text("not it") +
                        "\n"
                        "[0003]\nURL=" +
                        m_web->Url("/files/plain.txt") + "\n";
    std::string program = Build("RunFiles", block, {"--pieces", "0003=" + m_home.Root() + "/plain.txt"});

    auto r = test::RunProcess({program}, "", 120000);
    SCOPED_TRACE("stderr:\n" + r.err);

    EXPECT_EQ(ReadText(m_saved + "/moved.bin"), moved);
    EXPECT_EQ(ReadText(m_saved + "/checked.bin"), checked);
    EXPECT_EQ(ReadText(m_saved + "/plain.txt"), plain);
    // The file that fails its check keeps its partial name, and nothing has its final one.
    EXPECT_EQ(ReadText(m_saved + "/wrong.bin.Wayfetch"), wrong);
    EXPECT_FALSE(fs::exists(m_saved + "/wrong.bin"));
    for (const char* done : {"moved.bin", "checked.bin", "plain.txt"})
        EXPECT_FALSE(fs::exists(m_saved + "/" + std::string(done) + ".Wayfetch")) << done;
    EXPECT_NE(r.err.find("do not match"), std::string::npos);
    // The save location was shown (and taken by its default, Next) with the folder.
    EXPECT_NE(r.err.find(m_saved + "/"), std::string::npos);

    // Nothing is left to download: the state, the record and the launcher are gone. A file failed
    // its check, though: the status says so, and the last lines name it.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Not done:\n  wrong.bin.Wayfetch: The file does not match its MD5/SHA1 checksum"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(m_state)) << "state folder left behind";
    EXPECT_EQ(ReadText(m_home.Home() + "/.config/Quillon/WayfetchTote.ini").find("RunFiles"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(m_desktop + "/Finish Downloading Run Files.desktop"));
    EXPECT_FALSE(fs::exists(m_home.Home() + "/.local/share/applications/Finish Downloading Run Files.desktop"));
}

// The "Start=" of a slot's section in a list file; -1 when not there.
int64_t SavedStart(const std::string& list, const std::string& slot) {
    size_t section = list.find("[" + slot + "]");
    if (section == std::string::npos) return -1;
    size_t next = list.find("\n[", section + 1);
    size_t key = list.find("\nStart=", section);
    if (key == std::string::npos || (next != std::string::npos && key > next)) return -1;
    return std::atoll(list.c_str() + key + 7);
}

// A block that lists its files without saying how many (no TotalFiles) is fetched whole: every
// listed file, one after the other, also in quiet mode, and past a file the server does not have.
struct MultiCase {
    const char* name;
    bool quiet;          // the user setting AlwaysAuto: nobody is asked anything
    bool missingMiddle;  // the second file is not on the server (404)
};

class MultiFileRun : public RunTest, public testing::WithParamInterface<MultiCase> {};

TEST_P(MultiFileRun, EveryListedFileIsFetchedWithoutTotalFiles) {
    const MultiCase& c = GetParam();
    WF_NEED_SERVER();
    const std::string files[3] = {RandomBytes(120'000, 11), RandomBytes(70'000, 12), RandomBytes(30'000, 13)};
    const char* names[3] = {"one.bin", "two.bin", "three.bin"};
    for (int i = 0; i < 3; ++i)
        if (i != 1 || !c.missingMiddle) WriteText(m_web->Root() + "/files/" + names[i], files[i]);
    if (c.quiet) {
        fs::create_directories(m_home.Home() + "/.config/Quillon");
        WriteText(m_home.Home() + "/.config/Quillon/WayfetchTote.ini", "[SharedConfig]\nAlwaysAuto=1\n");
    }
    std::string block = "[Branded]\nAppName=Run Tote\n[Tote]\nName=Three Files\nDefPath=" + m_saved + "/\n";
    for (int i = 0; i < 3; ++i)
        block +=
            "[000" + std::to_string(i) + "]\nURL=" + m_web->Url("/files/" + std::string(names[i])) + "\n";
    std::string program = Build("ThreeRun", block);

    auto r = test::RunProcess({program}, "", 60000);
    SCOPED_TRACE("stderr:\n" + r.err);
    for (int i = 0; i < 3; ++i) {
        if (i == 1 && c.missingMiddle) continue;
        EXPECT_TRUE(ReadText(m_saved + "/" + names[i]) == files[i]) << names[i];
    }
    m_web->Stop();
    const std::string log = ReadText(m_web->Dir() + "/access.log");
    for (const char* name : names) EXPECT_EQ(test::LoggedRequests(log, "/files/" + std::string(name)).size(), 1u) << name;
    if (!c.missingMiddle) {
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(fs::exists(m_state)) << "state folder left behind";
        return;
    }
    // The file the server lacks ends the run unfinished, and the last lines say which and why.
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(m_saved + "/two.bin.Wayfetch")) << "an empty partial file was left behind";
    EXPECT_NE(r.err.find("Not done:\n  two.bin: The file was not found on the server: 404 Not Found\n"), std::string::npos);
    // Nothing here has a Resume button to press, and no second run is promised to finish it.
    EXPECT_EQ(r.err.find("Press Resume"), std::string::npos);
    EXPECT_NE(r.err.find("These files cannot be downloaded: their servers do not have them"), std::string::npos);
    EXPECT_EQ(r.err.find("again to finish it"), std::string::npos);
    EXPECT_TRUE(fs::exists(m_desktop + "/Finish Downloading Three Files.desktop"));
    // Also where GNOME's overview finds it.
    EXPECT_TRUE(fs::exists(m_home.Home() + "/.local/share/applications/Finish Downloading Three Files.desktop"));
}

INSTANTIATE_TEST_SUITE_P(Runs, MultiFileRun,
                         testing::Values(MultiCase{"plain", false, false}, MultiCase{"quiet", true, false},
                                         MultiCase{"missing_middle", false, true},
                                         MultiCase{"quiet_missing_middle", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A list damaged between two runs loses no work: what it still holds whole is kept, the files it
// lost come back from the data block with the block's settings (from the program's own block when
// the pristine copy is damaged too), a partial file resumes from its length, and a finished file
// of the block's size (and checksum, where it has one) is taken as done, not fetched again.
struct DamageCase {
    const char* name;
    std::function<void(const std::string& list)> damage;
    bool pristineToo;  // the pristine copy beside the list is garbage as well
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedListRun : public RunTest, public testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedListRun, TheNextRunKeepsWhatIsOnDisk) {
    const DamageCase& c = GetParam();
    WF_NEED_SERVER();
    const std::string a = RandomBytes(40'000, 21), b = RandomBytes(600'000, 22), d = RandomBytes(20'000, 23);
    WriteText(m_web->Root() + "/files/a.bin", a);
    WriteText(m_web->Root() + "/files/d.bin", d);
    const std::string block = "[Branded]\nAppName=Run Tote\n[Tote]\nName=Damage\nNoPrompt=1\nDefPath=" + m_saved +
                              "/\n[0000]\nURL=" + m_web->Url("/files/a.bin") + "\nSize=40000\nMD5=" + Md5Text(a) +
                              "\n[0001]\nURL=" + m_web->Url("/files/b.bin") + "\nSize=600000\n[0002]\nURL=" +
                              m_web->Url("/files/d.bin") + "\nSize=20000\n";
    std::string program = Build("DamageRun", block);
    const std::string list = m_state + "/DamageRun.data";

    // The first run gets a and d; b is not on the server yet. A part of b is on disk, as a run
    // stopped half-way would leave it.
    auto first = test::RunProcess({program}, "", 60000);
    ASSERT_EQ(first.status, 1) << first.err;
    ASSERT_TRUE(ReadText(m_saved + "/a.bin") == a);
    ASSERT_TRUE(ReadText(m_saved + "/d.bin") == d);
    ASSERT_NE(ReadText(list).find("[0001]"), std::string::npos);
    const size_t partLength = 250'000;
    WriteText(m_saved + "/b.bin.Wayfetch", b.substr(0, partLength));

    c.damage(list);
    if (c.pristineToo) WriteText(list + "0", RandomBytes(ReadText(list + "0").size(), 6));
    WriteText(m_web->Root() + "/files/b.bin", b);
    auto r = test::RunProcess({program}, "", 60000);
    SCOPED_TRACE("stderr:\n" + r.err);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("could not be read whole"), std::string::npos);
    EXPECT_EQ(r.err.find("Didn't find any files remaining"), std::string::npos);
    EXPECT_TRUE(ReadText(m_saved + "/b.bin") == b);
    EXPECT_TRUE(ReadText(m_saved + "/a.bin") == a);
    EXPECT_TRUE(ReadText(m_saved + "/d.bin") == d);
    EXPECT_FALSE(fs::exists(m_saved + "/b.bin.Wayfetch"));
    // Nothing fetched twice under another name, nothing put anywhere but the block's folder.
    for (const auto& entry : fs::directory_iterator(m_saved))
        EXPECT_EQ(entry.path().filename().string().find(" ("), std::string::npos) << entry.path();
    m_web->Stop();
    EXPECT_EQ(m_web->Requests("/files/a.bin").size(), 1u);
    EXPECT_EQ(m_web->Requests("/files/d.bin").size(), 1u);
    // b: resumed where its partial file ended (give or take the roll-back), not from byte 0.
    const auto bRequests = m_web->Requests("/files/b.bin");
    ASSERT_FALSE(bRequests.empty());
    EXPECT_EQ(bRequests.back().status, 206);
    EXPECT_LE(bRequests.back().bytes, static_cast<int64_t>(b.size() - partLength + 256 * 1024));
    // Everything is done now: the run is cleaned up. A folder someone put in the list's place is
    // not ours to delete: it stays, set aside, and with it the state folder.
    EXPECT_FALSE(fs::exists(list));
    EXPECT_FALSE(fs::exists(list + "0"));
    if (std::string(c.name) == "a_folder") {
        EXPECT_TRUE(fs::exists(m_state + "/DamageRun.d001/inside"));
    } else {
        EXPECT_FALSE(fs::exists(m_state)) << "state folder left behind";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedListRun,
    testing::Values(
        DamageCase{"cut_to_half",
                   [](const std::string& list) {
                       std::string text = ReadText(list);
                       WriteText(list, text.substr(0, text.size() / 2));
                   },
                   false},
        DamageCase{"garbage",
                   [](const std::string& list) { WriteText(list, RandomBytes(ReadText(list).size(), 5)); },
                   false},
        DamageCase{"zero_bytes",
                   [](const std::string& list) { WriteText(list, std::string(ReadText(list).size(), '\0')); },
                   false},
        DamageCase{"a_folder",
                   [](const std::string& list) {
                       fs::remove(list);
                       fs::create_directories(list + "/inside");
                   },
                   false},
        DamageCase{"both_copies_garbage",
                   [](const std::string& list) { WriteText(list, RandomBytes(ReadText(list).size(), 5)); },
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunTest, AKilledRunIsResumedFromTheBytesOnDisk) {
    WF_NEED_SERVER();
    const int64_t size = 8 * 1024 * 1024;
    const std::string big = RandomBytes(static_cast<size_t>(size), 7);
    WriteText(m_web->Root() + "/slow/big.bin", big);
    std::string program =
        Build("BigRun", Header("Big File", 1) + "[0000]\nURL=" + m_web->Url("/slow/big.bin") + "\n");
    const std::string list = m_state + "/BigRun.data";
    const std::string partial = m_saved + "/big.bin.Wayfetch";
    const std::string launcher = m_desktop + "/Finish Downloading Big File.desktop";

    // First run: killed once the list says a good part is on disk.
    int64_t savedStart = -1;
    {
        const std::string childErr = m_home.Root() + "/child.err";
        test::ChildProcess child;
        ASSERT_TRUE(child.Start(program, m_home.Root() + "/child.out", childErr));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
        while (std::chrono::steady_clock::now() < deadline && child.Running()) {
            savedStart = SavedStart(ReadText(list), "0000");
            if (savedStart >= 1024 * 1024) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_GE(savedStart, 1024 * 1024) << "the list never recorded progress\n" << ReadText(childErr);
        ASSERT_LT(savedStart, size);
        EXPECT_EQ(child.Kill(), 128 + SIGKILL);
    }
    const int64_t onDisk = test::ReadText(partial).size();
    EXPECT_GE(onDisk, savedStart);
    EXPECT_TRUE(fs::exists(launcher)) << "no way to resume on the desktop";
    std::string entry = ReadText(launcher);
    EXPECT_NE(entry.find("Exec=\"" + program + "\"\n"), std::string::npos) << entry;

    // Second run: resumes, finishes, and cleans up.
    auto r = test::RunProcess({program}, "", 120000);
    SCOPED_TRACE("stderr:\n" + r.err);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ReadText(m_saved + "/big.bin") == big) << "the finished file differs";
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(launcher));
    EXPECT_FALSE(fs::exists(m_state));

    // The resumed request asked only for what was missing, give or take the roll-back.
    m_web->Stop();
    const auto requests = m_web->Requests("/slow/big.bin");
    ASSERT_GE(requests.size(), 2u) << ReadText(m_web->Dir() + "/access.log");
    EXPECT_EQ(requests.back().status, 206);
    const int64_t resumedFrom = size - requests.back().bytes;
    EXPECT_GE(resumedFrom, savedStart - 256 * 1024);
    EXPECT_LE(resumedFrom, onDisk);
}

// Ctrl+C (or a kill with SIGTERM) stops the run the way "Finish Downloading Later" does: the list
// records every byte on disk, the launcher stays, and the exit status says there is work left.
TEST_F(RunTest, AnInterruptedRunSavesItsPlaceAndStaysResumable) {
    WF_NEED_SERVER();
    const int64_t size = 8 * 1024 * 1024;
    WriteText(m_web->Root() + "/slow/stop.bin", RandomBytes(static_cast<size_t>(size), 9));
    std::string program =
        Build("StopRun", Header("Stop File", 1) + "[0000]\nURL=" + m_web->Url("/slow/stop.bin") + "\n");
    const std::string list = m_state + "/StopRun.data";
    const std::string partial = m_saved + "/stop.bin.Wayfetch";
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        fs::remove(partial);
        const std::string childErr = m_home.Root() + "/child.err";
        test::ChildProcess child;
        ASSERT_TRUE(child.Start(program, m_home.Root() + "/child.out", childErr));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
        auto bytes = [&] { return fs::exists(partial) ? fs::file_size(partial) : 0u; };
        while (std::chrono::steady_clock::now() < deadline && bytes() < 300000)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_GE(bytes(), 300000u) << ReadText(childErr);
        child.Signal(sig);
        EXPECT_EQ(child.Wait(10000), 1) << ReadText(childErr);
        const int64_t onDisk = static_cast<int64_t>(fs::file_size(partial));
        EXPECT_EQ(SavedStart(ReadText(list), "0000"), onDisk) << "the list lost track of bytes on disk";
        EXPECT_LT(onDisk, size);
        EXPECT_TRUE(fs::exists(m_desktop + "/Finish Downloading Stop File.desktop"));
    }
}

TEST_F(RunTest, ACancelledSaveQuestionDownloadsNothingAndCanStartAgain) {
    WF_NEED_SERVER();
    WriteText(m_web->Root() + "/files/plain.txt", "x\n");
    std::string program =
        Build("CancelRun", Header("Cancelled", 1) + "[0000]\nURL=" + m_web->Url("/files/plain.txt") + "\n");
    // Cancel on the save page, then Yes to "Really abort?".
    auto r = test::RunProcess({program}, "cancel\nyes\n", 60000);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Really abort this download?"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(m_saved));
    EXPECT_FALSE(fs::exists(m_desktop + "/Finish Downloading Cancelled.desktop"));

    auto again = test::RunProcess({program}, "", 60000);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(ReadText(m_saved + "/plain.txt"), "x\n");
}

// The last file was done but the run was killed before its clean-up: the next start finishes it.
TEST_F(RunTest, AListWithEveryFileDoneIsCleanedUpAtTheNextStart) {
    const std::string block = Header("Done Files", 1) +
                              "Built=2026/01/01 00:00:00\n"
                              "[0000]\nURL=http://127.0.0.1:9/done.bin\nDesc=Done\n";
    std::string program = Build("DoneRun", block);
    fs::create_directories(m_state);
    fs::permissions(m_state, fs::perms::owner_all, fs::perm_options::replace);
    WriteText(m_state + "/DoneRun.data0", block);
    WriteText(m_state + "/DoneRun.data", block + "File=" + m_saved + "/done.bin\nFinished=1\n");
    const std::string launcher = m_desktop + "/Finish Downloading Done Files.desktop";
    fs::create_directories(m_desktop);
    WriteText(launcher, "[Desktop Entry]\n");

    auto r = test::RunProcess({program}, "", 60000);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Didn't find any files remaining to do!"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(launcher));
    EXPECT_FALSE(fs::exists(m_state));
}

// A finished program run again: a file that lies whole under its final name (its checksum says so)
// is taken as done and named, not fetched again beside itself as "name (1).ext"; a file changed on
// disk since is fetched again beside it, and the one changed stays as it is.
TEST_F(RunTest, AFinishedProgramRunAgainFetchesNothingTwice) {
    WF_NEED_SERVER();
    const std::string kept = RandomBytes(200'000, 7), changed = RandomBytes(60'000, 8);
    WriteText(m_web->Root() + "/files/kept.bin", kept);
    WriteText(m_web->Root() + "/files/changed.bin", changed);
    const std::string block = Header("Again Files", 2) + "NoPrompt=1\n[0000]\nURL=" + m_web->Url("/files/kept.bin") +
                              "\nSize=200000\nMD5=" + Md5Text(kept) + "\n[0001]\nURL=" +
                              m_web->Url("/files/changed.bin") + "\nSize=60000\nMD5=" + Md5Text(changed) + "\n";
    const std::string program = Build("AgainRun", block);
    auto first = test::RunProcess({program}, "", 120000);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(ReadText(m_saved + "/kept.bin"), kept);
    const std::string other = RandomBytes(60'000, 9);
    WriteText(m_saved + "/changed.bin", other);

    auto again = test::RunProcess({program}, "", 120000);
    SCOPED_TRACE("stderr:\n" + again.err);
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.err.find("kept.bin is on disk already, whole"), std::string::npos);
    EXPECT_EQ(again.err.find("changed.bin is on disk already"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_saved + "/kept (1).bin"));
    EXPECT_EQ(ReadText(m_saved + "/kept.bin"), kept);
    EXPECT_EQ(ReadText(m_saved + "/changed.bin"), other);
    EXPECT_EQ(ReadText(m_saved + "/changed (1).bin"), changed);
    m_web->Stop();
    const std::string log = ReadText(m_web->Dir() + "/access.log");
    EXPECT_EQ(test::LoggedRequests(log, "/files/kept.bin").size(), 1u);
    EXPECT_EQ(test::LoggedRequests(log, "/files/changed.bin").size(), 2u);
    EXPECT_FALSE(fs::exists(m_state)) << "state folder left behind";
}

// Every file of the list done already: the run says so for each and ends finished, cleaned up.
TEST_F(RunTest, AFinishedProgramRunAgainWithEveryFileDoneEndsAtOnce) {
    WF_NEED_SERVER();
    const std::string body = RandomBytes(80'000, 10);
    WriteText(m_web->Root() + "/files/one.bin", body);
    const std::string block = Header("Once Files", 1) + "NoPrompt=1\n[0000]\nURL=" + m_web->Url("/files/one.bin") +
                              "\nSize=80000\nMD5=" + Md5Text(body) + "\n";
    const std::string program = Build("OnceRun", block);
    ASSERT_EQ(test::RunProcess({program}, "", 120000).status, 0);
    auto again = test::RunProcess({program}, "", 120000);
    SCOPED_TRACE("stderr:\n" + again.err);
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.err.find("one.bin is on disk already, whole"), std::string::npos);
    EXPECT_NE(again.err.find("Didn't find any files remaining to do!"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_saved + "/one (1).bin"));
    EXPECT_EQ((m_web->Stop(), test::LoggedRequests(ReadText(m_web->Dir() + "/access.log"), "/files/one.bin")).size(), 1u);
    EXPECT_FALSE(fs::exists(m_state));
    EXPECT_FALSE(fs::exists(m_desktop + "/Finish Downloading Once Files.desktop"));
}

}  // namespace
}  // namespace wf
