// A built program whose items name system folders: every item of the run, not only the first, and
// the items of a continued run (whose paths come from the list in the state folder) are saved in
// documents/Downloads instead. /proc stands for the system folder: nothing can be made there, not
// even by root, so a path that escaped the guard shows as a file that never arrived.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/peers.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace wf {
namespace {

namespace fs = std::filesystem;
using test::ReadText;
using test::WriteText;

class SystemFolderRunTest : public testing::Test {
  protected:
    void SetUp() override {
        m_home.ForTerminalRun();
        m_saved = m_home.Root() + "/Saved";
        m_downloads = m_home.Home() + "/Documents/Downloads";
        m_state = m_home.Home() + "/.local/share/WayfetchTote";
    }

    std::string Build(const std::string& name, const std::string& block) {
        WriteText(m_home.Root() + "/block.ini", block);
        auto r = test::RunProcess(
            {test::kBuilder, test::kProgram, m_home.Root() + "/block.ini", m_home.Root() + "/" + name});
        EXPECT_EQ(r.status, 0) << r.err;
        return m_home.Root() + "/" + name;
    }
    std::string Header(const std::string& name, int files) {
        return "[Branded]\nAppName=Guard Tote\n[Tote]\nName=" + name +
               "\nNoPrompt=1\nTotalFiles=" + std::to_string(files) + "\nDefPath=" + m_saved + "/\n";
    }

    test::TempHome m_home;
    std::string m_saved, m_downloads, m_state;
};

#define WF_START_NGINX(web)                               \
    test::NginxServer web;                                \
    if (!web.Start()) {                                   \
        if (web.Missing()) GTEST_SKIP() << web.Problem(); \
        FAIL() << web.Problem() << "\n" << web.Logs();    \
    }

TEST_F(SystemFolderRunTest, EveryItemOfTheRunIsGuardedNotOnlyTheFirst) {
    WF_START_NGINX(web);
    WriteText(web.Root() + "/one.txt", "first file\n");
    WriteText(web.Root() + "/two.txt", "second file\n");
    // The block places its files itself, so no save location replaces the paths it gives.
    const std::string program = Build(
        "GuardRun", Header("Guarded", 2) + "[0000]\nURL=" + web.Url("/one.txt") + "\nFile=" + m_saved +
                        "/one.txt\n[0001]\nURL=" + web.Url("/two.txt") + "\nFile=/proc/wf-guard/two.txt\n");
    auto r = test::RunProcess({program}, "", 60000);
    SCOPED_TRACE("stderr:\n" + r.err);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadText(m_saved + "/one.txt"), "first file\n");
    EXPECT_EQ(ReadText(m_downloads + "/two.txt"), "second file\n");
    // The user hears that the block's folder was not used, and where the file went.
    EXPECT_NE(r.err.find("\"/proc/wf-guard\", is a folder of the system itself"), std::string::npos);
}

// DefPath decides where a run without questions saves: a memory folder a user may choose is used as
// it is, a folder of the system is replaced by documents/Downloads, and the run says so.
TEST_F(SystemFolderRunTest, ADefPathIsReplacedOnlyWhenItIsTheSystemsAndTheRunSaysSo) {
    WF_START_NGINX(web);
    WriteText(web.Root() + "/f.txt", "the file\n");
    const std::string shm = "/dev/shm/" + fs::path(m_home.Root()).filename().string();
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm here";
    struct Case {
        std::string defPath;
        std::string lands;  // where the file must arrive
        bool told;          // the run says the folder was replaced
    } cases[] = {
        {shm + "/pub", shm + "/pub/f.txt", false},
        {"/dev/wf-guard", m_downloads + "/f.txt", true},
        {"/run/wf-guard", m_downloads + "/f.txt", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.defPath);
        const std::string name = "DefPathRun" + std::to_string(n++);
        WriteText(m_home.Root() + "/block.ini", "[Branded]\nAppName=Guard Tote\n[Tote]\nName=" + name +
                                                    "\nNoPrompt=1\nTotalFiles=1\nDefPath=" + c.defPath +
                                                    "/\n[0000]\nURL=" + web.Url("/f.txt") + "\n");
        auto b = test::RunProcess(
            {test::kBuilder, test::kProgram, m_home.Root() + "/block.ini", m_home.Root() + "/" + name});
        ASSERT_EQ(b.status, 0) << b.err;
        auto r = test::RunProcess({m_home.Root() + "/" + name}, "", 60000);
        SCOPED_TRACE("stderr:\n" + r.err);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(ReadText(c.lands), "the file\n");
        EXPECT_EQ(r.err.find("is a folder of the system itself") != std::string::npos, c.told);
        fs::remove(c.lands);
    }
    std::error_code ec;
    fs::remove_all(shm, ec);
}

TEST_F(SystemFolderRunTest, AContinuedRunGuardsThePathsOfItsList) {
    WF_START_NGINX(web);
    // First run: the file is not there yet, so the item stays in the list for the next start.
    const std::string program =
        Build("GuardAgain", Header("Guarded Again", 1) + "[0000]\nURL=" + web.Url("/later.txt") + "\n");
    auto first = test::RunProcess({program}, "", 60000);
    ASSERT_EQ(first.status, 1) << first.err;
    const std::string listPath = m_state + "/GuardAgain.data";
    std::string list = ReadText(listPath);
    const size_t file = list.find("\nFile=");
    ASSERT_NE(file, std::string::npos) << list;
    // What the list says decides where the continued run writes: point it into a system folder.
    const size_t end = list.find_first_of("\r\n", file + 1);
    list.replace(file + 1, end - file - 1, "File=/proc/wf-guard/later.txt.Wayfetch");
    WriteText(listPath, list);

    WriteText(web.Root() + "/later.txt", "there now\n");
    auto second = test::RunProcess({program}, "", 60000);
    SCOPED_TRACE("stderr:\n" + second.err);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(ReadText(m_downloads + "/later.txt"), "there now\n");
}

}  // namespace
}  // namespace wf
