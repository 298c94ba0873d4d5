// A user at a terminal: the built program runs on a pseudo-terminal against nginx on 127.0.0.1, and
// the test types what a user would: pause, resume, the transfer details, the proxy settings from
// the Options menu, and Cancel with its "finish later?" question.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "support/files.h"
#include "support/peers.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace wf {
namespace {

namespace fs = std::filesystem;

// The program on the slave side of a pseudo-terminal; the test reads and types on the master.
class PtyChild {
  public:
    ~PtyChild() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0) ::close(m_master);
    }
    bool Start(const std::string& program) {
        winsize size{};
        size.ws_row = 40;
        size.ws_col = 200;  // wide enough for the whole progress line and its key hint
        m_pid = ::forkpty(&m_master, nullptr, nullptr, &size);
        if (m_pid == 0) {
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return m_pid > 0;
    }
    void Type(const std::string& keys) {
        m_mark = m_seen.size();
        (void)!::write(m_master, keys.data(), keys.size());
    }
    // Waits until text shows after the last typing; false at the deadline or when the program ended.
    bool WaitFor(const std::string& text, int ms = 20000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (m_seen.find(text, m_mark) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !ReadSome(100)) return false;
        }
        return true;
    }
    // What came since the last typing.
    std::string Recent() const { return m_seen.substr(m_mark); }
    const std::string& Seen() const { return m_seen; }
    // Exit status, or -1 when still running at the deadline.
    int Wait(int ms) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            ReadSome(50);
            int st = 0;
            if (::waitpid(m_pid, &st, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
        }
        return -1;
    }

  private:
    bool ReadSome(int ms) {
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return true;
        char buf[4096];
        ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0) return false;  // the program closed the terminal
        m_seen.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_master = -1;
    std::string m_seen;
    size_t m_mark = 0;
};

// The number the menu shows before an entry.
int MenuNumber(const std::string& output, const std::string& entry) {
    std::smatch m;
    const std::regex line("([0-9]+)\\. " + std::regex_replace(entry, std::regex("[.]"), "\\."));
    return std::regex_search(output, m, line) ? std::stoi(m[1]) : -1;
}

// Nothing of the machine's may reach the program (no proxy, no display): a terminal is all it has.
void OnATerminalOnly(test::TempHome& home) {
    home.ForTerminalRun();
    home.Set("TERM", "xterm");
}

TEST(TerminalSession, PauseResumeDetailsProxyAndCancelFromTheKeyboard) {
    test::TempHome home;
    OnATerminalOnly(home);

    test::NginxOptions options;
    // A request that resumes (a Range from a later byte) is also logged on its own.
    options.extraConfig =
        "    location /slow/ { limit_rate 100k; if ($http_range ~ \"^bytes=[1-9]\") { access_log "
        "resumed.log; } }\n";
    test::NginxServer web(options);
    if (!web.Start()) {
        if (web.Missing()) GTEST_SKIP() << web.Problem();
        FAIL() << web.Problem() << "\n" << web.Logs();
    }
    fs::create_directories(web.Root() + "/slow");
    test::WriteText(web.Root() + "/slow/big.bin", std::string(3'000'000, 'b'));

    const std::string saved = home.Root() + "/Saved";
    test::WriteText(home.Root() + "/block.ini", "[Branded]\nAppName=Key Tote\n[Tote]\nName=Key Files\n"
                                                "TotalFiles=1\nNoPrompt=1\nDefPath=" +
                                                    saved + "/\n[0000]\nURL=" + web.Url("/slow/big.bin") + "\n");
    const std::string program = home.Root() + "/KeyTote";
    auto built = test::RunProcess({test::kBuilder, test::kProgram, home.Root() + "/block.ini", program});
    ASSERT_EQ(built.status, 0) << built.err;

    PtyChild child;
    ASSERT_TRUE(child.Start(program));
    // Bytes are coming in: the progress names the whole size.
    ASSERT_TRUE(child.WaitFor("k / 2929.7k")) << child.Seen();

    // Pause and resume.
    child.Type("p");
    ASSERT_TRUE(child.WaitFor("p:Resume")) << child.Recent();
    child.Type("p");
    ASSERT_TRUE(child.WaitFor("p:Pause")) << child.Recent();

    // The transfer details say in words what the request after the pause got, live if its reply is
    // only coming now; the raw headers stay in the debug text. Enter closes them.
    child.Type("d");
    ASSERT_TRUE(child.WaitFor("[*OK]")) << child.Recent();
    for (const char* line : {"Resumed:  yes, from byte ", "Size:     3,000,000 bytes (2.9 MB)", "Server:   127.0.0.1:"})
        EXPECT_TRUE(child.WaitFor(line)) << line << "\n" << child.Recent();
    EXPECT_EQ(child.Recent().find("User-Agent:"), std::string::npos) << child.Recent();
    child.Type("\r");
    ASSERT_TRUE(child.WaitFor("p:Pause")) << child.Recent();

    // The proxy settings from the Options menu, while the download runs.
    child.Type("o");
    ASSERT_TRUE(child.WaitFor("Choose")) << child.Recent();
    const int proxyEntry = MenuNumber(child.Recent(), "Proxy Server Settings...");
    ASSERT_GT(proxyEntry, 0) << child.Recent();
    child.Type(std::to_string(proxyEntry) + "\r");
    ASSERT_TRUE(child.WaitFor("Use proxy servers [y/n")) << child.Recent();
    child.Type("y\r");
    ASSERT_TRUE(child.WaitFor("HTTP proxy server [")) << child.Recent();
    child.Type("proxy.example\r");
    ASSERT_TRUE(child.WaitFor("Port [")) << child.Recent();
    child.Type("3128\r");
    // Enter keeps every other field, then takes the default button, OK.
    for (int i = 0; i < 12 && !child.WaitFor("[*OK]", 1500); ++i) child.Type("\r");
    ASSERT_NE(child.Recent().find("[*OK]"), std::string::npos) << child.Recent();
    child.Type("\r");
    ASSERT_TRUE(child.WaitFor("p:Pause")) << child.Recent();
    const std::string profile = test::ReadText(home.Home() + "/.config/Quillon/WayfetchTote.ini");
    EXPECT_NE(profile.find("UseProxy=1"), std::string::npos) << profile;
    EXPECT_NE(profile.find("Proxy=proxy.example:3128"), std::string::npos) << profile;

    // Cancel asks whether to finish later; Yes leaves a resumable run.
    child.Type("c");
    ASSERT_TRUE(child.WaitFor("finish downloading this file later")) << child.Recent();
    child.Type("y\r");
    const int status = child.Wait(20000);
    EXPECT_NE(status, -1) << child.Seen();
    EXPECT_NE(status, 0);  // files are left to download
    const std::string partial = saved + "/big.bin.Wayfetch";
    ASSERT_TRUE(fs::exists(partial)) << child.Seen();
    EXPECT_GT(fs::file_size(partial), 0u);
    EXPECT_LT(fs::file_size(partial), 3'000'000u);
    EXPECT_FALSE(fs::exists(saved + "/big.bin"));
    // Resume went on from the bytes on disk: its request asked for a later byte.
    web.Stop();
    EXPECT_NE(test::ReadText(web.Dir() + "/resumed.log").find("\"GET /slow/big.bin "), std::string::npos)
        << test::ReadText(web.Dir() + "/access.log");
}

// The save page on a terminal: the path is a field the user edits before pressing Next.
TEST(TerminalSession, TheSavePageTakesATypedFolder) {
    test::TempHome home;
    OnATerminalOnly(home);
    test::NginxServer web;
    if (!web.Start()) {
        if (web.Missing()) GTEST_SKIP() << web.Problem();
        FAIL() << web.Problem() << "\n" << web.Logs();
    }
    test::WriteText(web.Root() + "/one.txt", "one file\n");
    test::WriteText(web.Root() + "/two.txt", "and another\n");
    const std::string proposed = home.Root() + "/Proposed";
    const std::string chosen = home.Root() + "/Chosen";
    test::WriteText(home.Root() + "/block.ini", "[Branded]\nAppName=Page Tote\n[Tote]\nName=Two Files\nTotalFiles=2\n"
                                                "DefPath=" + proposed + "/\n[0000]\nURL=" + web.Url("/one.txt") +
                                                "\n[0001]\nURL=" + web.Url("/two.txt") + "\n");
    const std::string program = home.Root() + "/PageTote";
    auto built = test::RunProcess({test::kBuilder, test::kProgram, home.Root() + "/block.ini", program});
    ASSERT_EQ(built.status, 0) << built.err;

    PtyChild child;
    ASSERT_TRUE(child.Start(program));
    ASSERT_TRUE(child.WaitFor("Save to [")) << child.Seen();
    // Nothing is clicked on a terminal.
    EXPECT_NE(child.Seen().find("Press Enter to start."), std::string::npos) << child.Seen();
    EXPECT_EQ(child.Seen().find("Click Next"), std::string::npos) << child.Seen();
    child.Type(chosen + "\r");
    ASSERT_TRUE(child.WaitFor("[*Next]")) << child.Recent();
    child.Type("\r");
    // Done: the run says what it did and ends by itself, offering no keys of a finished window.
    EXPECT_EQ(child.Wait(30000), 0) << child.Seen();
    EXPECT_NE(child.Recent().find("Done: 2 files, 21 bytes, saved in " + chosen + "\r\n  one.txt  9 bytes\r\n"
                                  "  two.txt  12 bytes\r\nThis run: 21 bytes in 0:00:0"),
              std::string::npos)
        << child.Recent();
    EXPECT_EQ(child.Recent().find("c:Close"), std::string::npos) << child.Recent();
    EXPECT_EQ(child.Recent().find("p:View"), std::string::npos) << child.Recent();
    EXPECT_EQ(test::ReadText(chosen + "/one.txt"), "one file\n");
    EXPECT_EQ(test::ReadText(chosen + "/two.txt"), "and another\n");
    EXPECT_FALSE(fs::exists(proposed + "/one.txt"));
}

}  // namespace
}  // namespace wf
