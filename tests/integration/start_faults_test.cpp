// Faults around a start of the real program: a second copy while a run goes on, temporary files of
// starts stopped half-way, a store saved by a static object's destructor at exit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/fs.h"
#include "platform/run_lock.h"
#include "support/fault_server.h"
#include "support/files.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace wf {
namespace {

using test::ReadText;
using test::WriteText;

// The pid of a process that has ended (and been reaped), for temporary names of a dead writer.
int DeadPid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return static_cast<int>(pid);
}

class StartFaults : public ::testing::Test {
  protected:
    std::string Build(const std::string& name) {
        std::string blockPath = home.Root() + "/" + name + ".block";
        WriteText(blockPath,
                  "[Tote]\nBuilt=2026/03/04 05:06:07\nName=Samples\n[0000]\nURL=http://127.0.0.1:1/a.bin\n");
        std::string out = home.Root() + "/" + name;
        auto r = test::RunProcess({test::kBuilder, test::kProgram, blockPath, out});
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }
    std::string State() const { return home.Home() + "/.local/share/WayfetchTote/"; }
    void MakeState() {
        std::filesystem::create_directories(State());
        std::filesystem::permissions(State(), std::filesystem::perms::owner_all);
    }

    test::TempHome home;
};

TEST_F(StartFaults, SecondCopyWhileARunGoesOnSaysSoAndTouchesNothing) {
    std::string prog = Build("Tote");
    MakeState();
    {
        CRunLock running;  // what the first copy holds for its whole run
        ASSERT_EQ(running.Take(State() + "Tote.lock"), CRunLock::Result::kTaken);
        auto r = test::RunProcess({prog, "/REPORT"}, "");
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("is running already and downloading these files"), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(State() + "Tote.data"));
        EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
    }
    // The run is over: the next copy starts.
    auto r = test::RunProcess({prog, "/REPORT"}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(FileExists(State() + "Tote.data"));
}

TEST_F(StartFaults, ASecondCopyDuringADownloadLeavesTheFirstOnesFileWhole) {
    std::string content(300'000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) >> 7);
    test::FaultServer server;
    server.SetContent(content);
    server.SetDefault(test::Fault::Trickle(20'000, 100));  // about 1.5 s for the whole file
    const std::string saved = home.Root() + "/dl";
    std::string blockPath = home.Root() + "/slow.block";
    WriteText(blockPath, "[Tote]\nBuilt=2026/03/04 05:06:07\nName=Slow\nNoPrompt=1\nDefPath=" + saved +
                             "/\n[0000]\nURL=" + server.Url("/slow.bin") + "\n");
    const std::string prog = home.Root() + "/Slow";
    ASSERT_EQ(test::RunProcess({test::kBuilder, test::kProgram, blockPath, prog}).status, 0);

    test::ChildProcess first;
    ASSERT_TRUE(first.Start(prog, "/dev/null", "/dev/null"));
    // Once the first copy's partial file is there, it is downloading.
    bool started = false;
    for (int i = 0; i < 200 && !started; ++i) {
        started = FileExists(saved + "/slow.bin.Wayfetch") && FileSize(saved + "/slow.bin.Wayfetch") > 0;
        if (!started) usleep(25'000);
    }
    auto second = test::RunProcess({prog}, "", 20000);
    const int status = first.Wait(60000);
    ASSERT_TRUE(started);
    EXPECT_EQ(second.status, 2) << second.err;
    EXPECT_NE(second.err.find("is running already"), std::string::npos) << second.err;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadText(saved + "/slow.bin"), content);
}

TEST_F(StartFaults, StaleTemporaryFilesOfOurOwnAreRemovedAtStart) {
    std::string prog = Build("Tote");
    MakeState();
    const std::string desktop = home.Home() + "/Desktop/";
    std::filesystem::create_directories(desktop);
    const std::string dead = std::to_string(DeadPid()), live = std::to_string(getpid());
    struct Case {
        std::string path;
        bool removed;
    } cases[] = {
        {State() + "Tote.dataX.tmp-" + dead + "-0", true},
        {State() + "Tote.data1.tmp-" + dead + "-7", true},
        {desktop + "Finish Downloading Samples.desktop.tmp-" + dead + "-2", true},
        {State() + "Tote.data0.tmp-" + live + "-0", false},       // its writer is still at work
        {State() + "Other.dataX.tmp-" + dead + "-0", false},      // another program's
        {State() + "Tote.dataX.tmp-" + dead + "-x", false},       // not a name we write
        {desktop + "Holiday.desktop.tmp-" + dead + "-2", false},  // not our launcher
    };
    for (const Case& c : cases) WriteText(c.path, "half");
    auto r = test::RunProcess({prog, "/REPORT"}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    for (const Case& c : cases) EXPECT_EQ(FileExists(c.path), !c.removed) << c.path;
}

TEST(ExitStore, AStoreHeldByAStaticObjectSavesAtExit) {
    test::TempHome home;
    const std::string path = home.Root() + "/store.ini";
    auto r = test::RunProcess({std::string(WF_BUILD_DIR) + "/tests/exit_store_child", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
    EXPECT_NE(ReadText(path).find("SavedAtExit=yes"), std::string::npos);
}

}  // namespace
}  // namespace wf
