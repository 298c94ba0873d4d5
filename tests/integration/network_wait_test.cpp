// A download whose network goes away: the program, in a network namespace of the test's own with a
// link to nginx in a second one, loses its link in the middle of a file. It waits for the network
// (no retry spent: lost connections are not retried at all here; no alternate tried or dropped),
// and once the link is back it goes on from where it was and finishes the file byte-identical.
// Skipped where network namespaces cannot be made (not root, no ip).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "support/files.h"
#include "support/job_driver.h"
#include "support/peers.h"
#include "support/run_process.h"
#include "support/temp_home.h"
#include "support/x_input.h"

namespace wf {
namespace {

namespace fs = std::filesystem;
using test::ReadText;
using test::WriteText;

constexpr const char* kServerAddress = "10.231.0.1";
constexpr const char* kClientAddress = "10.231.0.2";

class NetworkWait : public testing::Test {
  protected:
    void SetUp() override {
        m_home.ForTerminalRun();
        m_ip = test::FindProgram("ip");
        m_nginx = test::FindProgram("nginx");
        if (m_ip.empty() || m_nginx.empty()) {
            m_skip = "ip or nginx is not installed";
            return;
        }
        if (::geteuid() != 0) {
            m_skip = "network namespaces need root here";
            return;
        }
        const std::string id = std::to_string(::getpid());
        m_server = "wft-srv-" + id;
        m_client = "wft-cli-" + id;
        m_clientLink = "wfc" + id;
        if (!Ip({"netns", "add", m_server}) || !Ip({"netns", "add", m_client})) {
            m_skip = "network namespaces cannot be made here: " + m_lastError;
            return;
        }
        m_made = true;
        const bool linked =
            Ip({"link", "add", m_clientLink, "netns", m_client, "type", "veth", "peer", "name", "wfs" + id,
                "netns", m_server}) &&
            Ip({"-n", m_server, "addr", "add", std::string(kServerAddress) + "/24", "dev", "wfs" + id}) &&
            Ip({"-n", m_client, "addr", "add", std::string(kClientAddress) + "/24", "dev", m_clientLink}) &&
            Ip({"-n", m_server, "link", "set", "lo", "up"}) && Ip({"-n", m_client, "link", "set", "lo", "up"}) &&
            Ip({"-n", m_server, "link", "set", "wfs" + id, "up"}) && LinkUp(true);
        if (!linked) m_skip = "the namespaces' link could not be made: " + m_lastError;
    }
    void TearDown() override {
        m_web.Kill();
        if (m_made) {
            Ip({"netns", "del", m_client});
            Ip({"netns", "del", m_server});
        }
    }

    bool Ip(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {m_ip};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = test::RunProcess(argv, "", 20000);
        if (r.status != 0) m_lastError = r.err;
        return r.status == 0;
    }
    bool LinkUp(bool up) { return Ip({"-n", m_client, "link", "set", m_clientLink, up ? "up" : "down"}); }

    // nginx in the server's namespace: a slow first answer, resumed requests at full speed.
    bool StartWeb() {
        const std::string dir = m_home.Root() + "/web";
        fs::create_directories(dir + "/www/files");
        std::string conf = "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + dir +
                           "/nginx.pid;\nerror_log " + dir + "/error.log info;\nevents { worker_connections 64; }\n"
                           "http {\n  access_log " + dir + "/access.log;\n";
        for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf += std::string("  ") + temp + "_temp_path " + dir + "/tmp-" + temp + ";\n";
        conf += "  send_timeout 5s;\n  map $http_range $first_rate { \"~^bytes=[1-9]\" 0; default 100k; }\n"
                "  server {\n    listen " + std::string(kServerAddress) + ":8080;\n    root " + dir +
                "/www;\n    limit_rate $first_rate;\n    location /mirror/ { alias " + dir +
                "/www/files/; }\n  }\n}\n";
        WriteText(dir + "/nginx.conf", conf);
        m_webDir = dir;
        if (!m_web.Start(m_ip, dir + "/out.txt", dir + "/err.txt",
                         {"netns", "exec", m_server, m_nginx, "-c", dir + "/nginx.conf", "-p", dir}))
            return false;
        // Up once it answers from the client's side.
        return test::WaitUntil(
            [&] {
                auto r = test::RunProcess({m_ip, "netns", "exec", m_client, "/bin/true"});
                return r.status == 0 && fs::exists(dir + "/nginx.pid");
            },
            10);
    }
    std::vector<std::string> AccessLines() {
        std::vector<std::string> lines;
        std::istringstream in(ReadText(m_webDir + "/access.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    test::TempHome m_home;
    std::string m_skip, m_lastError, m_ip, m_nginx, m_server, m_client, m_clientLink, m_webDir;
    bool m_made = false;
    test::ChildProcess m_web;
};

TEST_F(NetworkWait, ALostLinkIsWaitedForAndTheFileFinishesWhole) {
    if (!m_skip.empty()) GTEST_SKIP() << m_skip;
    ASSERT_TRUE(StartWeb()) << ReadText(m_webDir + "/err.txt") << ReadText(m_webDir + "/error.log");
    std::mt19937 gen(24);
    std::string data(1'500'000, '\0');
    for (char& c : data) c = static_cast<char>(gen());
    WriteText(m_webDir + "/www/files/big.bin", data);

    // Nothing may be retried: a lost connection ends the run with an error, and a data time-out
    // would move to the other alternate. The link stays down past that time-out.
    test::SetSetting("RetryConnect", 0);
    test::SetSetting("DataTimeoutSEC", 11);
    const std::string saved = m_home.Root() + "/Saved";
    const std::string base = std::string("http://") + kServerAddress + ":8080";
    const std::string block = "[Branded]\nAppName=Net Tote\n[Tote]\nName=Net\nTotalFiles=1\nDefPath=" + saved +
                              "/\n[0000]\nURL=" + base + "/files/big.bin\nAlt0=" + base + "/files/big.bin\nAlt1=" +
                              base + "/mirror/big.bin\nHasAlts=1\nSize=" + std::to_string(data.size()) + "\n";
    WriteText(m_home.Root() + "/block.ini", block);
    const std::string program = m_home.Root() + "/NetTote";
    ASSERT_EQ(test::RunProcess({test::kBuilder, test::kProgram, m_home.Root() + "/block.ini", program}).status, 0);

    const std::string errors = m_home.Root() + "/stderr.txt";
    test::ChildProcess run;
    ASSERT_TRUE(run.Start(m_ip, m_home.Root() + "/stdout.txt", errors, {"netns", "exec", m_client, program}));
    const std::string partial = saved + "/big.bin.Wayfetch";
    auto onDisk = [&] {
        std::error_code ec;
        const auto size = fs::file_size(partial, ec);
        return ec ? 0 : static_cast<int64_t>(size);
    };
    ASSERT_TRUE(test::WaitUntil([&] { return onDisk() > 200'000; }, 30)) << ReadText(errors);

    ASSERT_TRUE(LinkUp(false)) << m_lastError;
    // Past the data time-out: a job that took the silence for the server's would have moved on.
    std::this_thread::sleep_for(std::chrono::seconds(13));
    EXPECT_TRUE(run.Running()) << ReadText(errors);
    ASSERT_TRUE(LinkUp(true)) << m_lastError;

    ASSERT_TRUE(test::WaitUntil([&] { return !run.Running(); }, 60)) << ReadText(errors);
    EXPECT_EQ(run.Status(), 0) << ReadText(errors);
    EXPECT_TRUE(ReadText(saved + "/big.bin") == data);
    // Both requests went to the alternate the run started with: none was switched or dropped. The
    // first one is logged once nginx gives up on its connection.
    ASSERT_TRUE(test::WaitUntil([&] { return AccessLines().size() >= 2; }, 20)) << ReadText(m_webDir + "/access.log");
    const std::vector<std::string> lines = AccessLines();
    ASSERT_EQ(lines.size(), 2u) << ReadText(m_webDir + "/access.log");
    const bool files = lines[0].find("/files/big.bin") != std::string::npos;
    for (const std::string& line : lines)
        EXPECT_NE(line.find(files ? "/files/big.bin" : "/mirror/big.bin"), std::string::npos) << line;
    EXPECT_NE(lines[1].find("\" 206 "), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace wf
