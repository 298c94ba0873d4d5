// A built program saving into folders and files it must not trust, or cannot write: what it finds at
// the file's name is never written unless it is the user's own, a folder another user can redirect
// is refused, and a folder it cannot write names the real reason in the run's last lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/peers.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace wf {
namespace {

namespace fs = std::filesystem;
using test::ReadText;
using test::WriteText;

constexpr uid_t kNobody = 65534;

class LocalFilesRunTest : public testing::Test {
  protected:
    void SetUp() override {
        for (const char* v :
             {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
              "FTP_PROXY", "ALL_PROXY", "NO_PROXY", "DISPLAY", "WAYLAND_DISPLAY"})
            m_home.Unset(v);
        m_home.Set("WAYFETCH_UI", "terminal");
    }
    // A program that saves the one file f.txt into folder without asking.
    std::string Build(const std::string& name, const std::string& folder, const std::string& url) {
        WriteText(m_home.Root() + "/block.ini", "[Branded]\nAppName=Local Tote\n[Tote]\nName=" + name +
                                                    "\nNoPrompt=1\nTotalFiles=1\nDefPath=" + folder +
                                                    "/\n[0000]\nURL=" + url + "\n");
        auto r = test::RunProcess(
            {test::kBuilder, test::kProgram, m_home.Root() + "/block.ini", m_home.Root() + "/" + name});
        EXPECT_EQ(r.status, 0) << r.err;
        return m_home.Root() + "/" + name;
    }
    // The file's line in the run's last lines ("Not done:" and one line per file left).
    static std::string NotDoneLine(const std::string& err, const std::string& file) {
        const size_t header = err.rfind("Not done:\n");
        if (header == std::string::npos) return "";
        const size_t at = err.find("  " + file + ": ", header);
        if (at == std::string::npos) return "";
        return err.substr(at, err.find('\n', at) - at);
    }

    test::TempHome m_home;
};

#define WF_START_NGINX(web)                               \
    test::NginxServer web;                                \
    if (!web.Start()) {                                   \
        if (web.Missing()) GTEST_SKIP() << web.Problem(); \
        FAIL() << web.Problem() << "\n" << web.Logs();    \
    }

// A hard link or another user's file at the partial name: the download goes to a fresh file beside
// it, and what the name pointed at is left as it was.
TEST_F(LocalFilesRunTest, APartialFileThatIsNotOursIsNeverWrittenTheRunStartsAFreshOneBesideIt) {
    WF_START_NGINX(web);
    WriteText(web.Root() + "/f.txt", std::string(300000, 'd'));
    const std::string precious = m_home.Root() + "/precious.txt";
    WriteText(precious, "precious");
    struct Case {
        const char* what;
        bool hardLink;
    } cases[] = {{"hard link", true}, {"another user's file, 0666", false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = m_home.Root() + "/saved" + std::to_string(n);
        fs::create_directories(folder);
        const std::string partial = folder + "/f.txt.Wayfetch";
        if (c.hardLink) {
            ASSERT_EQ(::link(precious.c_str(), partial.c_str()), 0);
        } else {
            WriteText(partial, "theirs");
            ASSERT_EQ(::chown(partial.c_str(), kNobody, kNobody), 0);
            ASSERT_EQ(::chmod(partial.c_str(), 0666), 0);
        }
        const std::string program = Build("Partial" + std::to_string(n++), folder, web.Url("/f.txt"));
        auto r = test::RunProcess({program}, "", 60000);
        SCOPED_TRACE("stderr:\n" + r.err);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(ReadText(folder + "/f (1).txt"), std::string(300000, 'd'));
        EXPECT_EQ(ReadText(partial), c.hardLink ? "precious" : "theirs");
        struct stat st;
        ASSERT_EQ(::stat((folder + "/f (1).txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid());
    }
    EXPECT_EQ(ReadText(precious), "precious");
}

// The save folder reached through a link: the user's own link is followed, another user's is refused
// with a message and nothing is saved where it points.
TEST_F(LocalFilesRunTest, ASaveFolderBehindAnotherUsersLinkIsRefusedTheUsersOwnLinkWorks) {
    WF_START_NGINX(web);
    WriteText(web.Root() + "/f.txt", "the file\n");
    const std::string disk = m_home.Root() + "/disk";
    fs::create_directories(disk + "/own");
    fs::create_directories(disk + "/theirs");
    ASSERT_EQ(::symlink((disk + "/own").c_str(), (m_home.Root() + "/own-link").c_str()), 0);
    ASSERT_EQ(::symlink((disk + "/theirs").c_str(), (m_home.Root() + "/their-link").c_str()), 0);
    ASSERT_EQ(::lchown((m_home.Root() + "/their-link").c_str(), kNobody, kNobody), 0);

    auto own = test::RunProcess({Build("OwnLink", m_home.Root() + "/own-link", web.Url("/f.txt"))}, "", 60000);
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(ReadText(disk + "/own/f.txt"), "the file\n");

    auto theirs =
        test::RunProcess({Build("TheirLink", m_home.Root() + "/their-link", web.Url("/f.txt"))}, "", 60000);
    SCOPED_TRACE("stderr:\n" + theirs.err);
    EXPECT_EQ(theirs.status, 1);
    EXPECT_TRUE(fs::is_empty(disk + "/theirs"));
    EXPECT_NE(NotDoneLine(theirs.err, "f.txt").find("reached through a link of another user"), std::string::npos);
}

// A folder the run cannot write: the file's line at the end of the run says why (no rights, a read-only disk), not that the
// folder is gone. The first case mounts the folder read-only in a mount namespace of the program's
// own; root may write anywhere, so the second runs the program as nobody (its home made nobody's).
TEST_F(LocalFilesRunTest, AFolderThatCannotBeWrittenNamesTheRealCauseLast) {
    WF_START_NGINX(web);
    WriteText(web.Root() + "/f.txt", "the file\n");
    const std::string folder = m_home.Root() + "/locked";
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    struct Case {
        const char* what;
        std::vector<std::string> wrapper;
        const char* cause;
    } cases[] = {
        {"read-only file system",
         {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
          "mount --make-rprivate / && mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && "
          "shift && exec \"$@\"",
          "sh", folder},
         "Read-only file system"},
        {"mode 0555, run as nobody",
         {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
         "Permission denied"},
    };
    // The run as nobody keeps its state in the test's home: that must be nobody's.
    ASSERT_EQ(::chmod(m_home.Root().c_str(), 0755), 0);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string program = Build("Locked" + std::to_string(n++), folder, web.Url("/f.txt"));
        std::vector<std::string> probe = c.wrapper;
        probe.push_back("/bin/true");
        if (test::RunProcess(probe).status != 0) {
            std::printf("[  SKIPPED ] %s: the wrapper cannot run here\n", c.what);
            continue;
        }
        const bool asNobody = c.wrapper[0] == "/usr/bin/setpriv";
        for (const auto& entry : fs::recursive_directory_iterator(m_home.Root()))
            if (asNobody && entry.path().string().rfind(folder, 0) != 0)
                ::lchown(entry.path().c_str(), kNobody, kNobody);
        std::vector<std::string> argv = c.wrapper;
        argv.push_back(program);
        auto r = test::RunProcess(argv, "", 60000);
        SCOPED_TRACE("stderr:\n" + r.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(fs::exists(folder + "/f.txt.Wayfetch"));
        EXPECT_NE(NotDoneLine(r.err, "f.txt").find(c.cause), std::string::npos) << NotDoneLine(r.err, "f.txt");
        EXPECT_EQ(r.err.find("its folder is gone"), std::string::npos);
    }
}

}  // namespace
}  // namespace wf
