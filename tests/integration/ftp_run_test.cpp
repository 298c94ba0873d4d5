// The built program downloading over FTP: a run killed with SIGKILL mid-file, and the next start
// resuming it with REST from the bytes on disk to a byte-identical file.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>
#include <thread>

#include "support/files.h"
#include "support/ftp_peers.h"
#include "support/job_driver.h"
#include "support/run_process.h"
#include "support/temp_home.h"

namespace wf {
namespace {

namespace fs = std::filesystem;

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFileText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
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

TEST(FtpRun, AKilledRunResumesWithRest) {
    test::TempHome home;
    home.ForTerminalRun();
    test::VsftpdOptions options;
    options.maxRate = 150 * 1024;  // time to kill the first run
    test::VsftpdServer server(options);
    WF_START_PEER(server);
    const int64_t size = 8 * 1024 * 1024 + 3;
    ASSERT_TRUE(test::MakeRandomFile(server.Root() + "/big.bin", size, 11));
    const std::string saved = home.Root() + "/Saved";
    const std::string state = home.Home() + "/.local/share/WayfetchTote";
    WriteFileText(home.Root() + "/block.ini",
                  "[Branded]\nAppName=Ftp Tote\n[Tote]\nName=Ftp File\nTotalFiles=1\n"
                  "DefPath=" +
                      saved + "/\n[0000]\nURL=" + server.Url("/big.bin") + "\n");
    const std::string program = home.Root() + "/FtpRun";
    auto built = test::RunProcess({test::kBuilder, test::kProgram, home.Root() + "/block.ini", program});
    ASSERT_EQ(built.status, 0) << built.err;

    // First run: killed once the list says a good part is on disk.
    int64_t savedStart = -1;
    {
        const std::string err = home.Root() + "/child.err";
        test::ChildProcess child;
        ASSERT_TRUE(child.Start(program, err, err));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
        while (std::chrono::steady_clock::now() < deadline) {
            savedStart = SavedStart(FileText(state + "/FtpRun.data"), "0000");
            if (savedStart >= 512 * 1024) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        child.Kill();
        ASSERT_GE(savedStart, 512 * 1024) << "the list never recorded progress\n" << FileText(err);
        ASSERT_LT(savedStart, size);
    }

    // Second run, at full speed: resumes from the bytes on disk and finishes.
    ASSERT_TRUE(server.SetMaxRate(0));
    auto r = test::RunProcess({program}, "", 120000);
    SCOPED_TRACE("stderr:\n" + r.err);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(FileText(saved + "/big.bin") == FileText(server.Root() + "/big.bin")) << "the file differs";
    const std::string log = FileText(server.Dir() + "/vsftpd.log");
    EXPECT_NE(log.find("\"REST "), std::string::npos) << log.substr(0, 4000);
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Two files from one server in a row share one logged-in control connection; a third from the same
// host and port under another user logs in anew.
TEST(FtpRun, NextFileOfTheSameLoginReusesTheConnection) {
    test::TempHome home;
    home.ForTerminalRun();
    test::PyFtpdServer server;
    WF_START_PEER(server);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(
            test::MakeRandomFile(server.Root() + "/f" + std::to_string(i) + ".bin", 200000 + i, 20 + i));
    const std::string saved = home.Root() + "/Saved";
    WriteFileText(home.Root() + "/block.ini",
                  "[Branded]\nAppName=Ftp Tote\n[Tote]\nName=Ftp Files\nTotalFiles=3\nDefPath=" + saved +
                      "/\n[0000]\nURL=" + server.Url("/f0.bin") + "\n[0001]\nURL=" + server.Url("/f1.bin") +
                      "\n[0002]\nURL=" + server.Url("/f2.bin", true) + "\n");
    const std::string program = home.Root() + "/FtpRun";
    auto built = test::RunProcess({test::kBuilder, test::kProgram, home.Root() + "/block.ini", program});
    ASSERT_EQ(built.status, 0) << built.err;
    auto r = test::RunProcess({program}, "", 60000);
    SCOPED_TRACE("stderr:\n" + r.err);
    EXPECT_EQ(r.status, 0);
    for (int i = 0; i < 3; ++i) {
        const std::string name = "/f" + std::to_string(i) + ".bin";
        EXPECT_TRUE(FileText(saved + name) == FileText(server.Root() + name)) << name << " differs";
    }
    const std::string log = FileText(server.Dir() + "/pyftpd.log");
    EXPECT_EQ(CountOf(log, "USER 'anonymous' logged in"), 1u) << log;
    EXPECT_EQ(CountOf(log, "USER '" + server.Options().user + "' logged in"), 1u) << log;
    // pyftpdlib names each session by the client's address and port.
    auto sessionOf = [&](const std::string& name) {
        size_t at = log.find(name + " completed=1");
        if (at == std::string::npos) return std::string("none");
        size_t start = log.rfind("127.0.0.1:", at);
        size_t end = log.find("-[", start);
        return log.substr(start, end - start);
    };
    EXPECT_EQ(sessionOf("/f0.bin"), sessionOf("/f1.bin")) << log;
    EXPECT_NE(sessionOf("/f1.bin"), sessionOf("/f2.bin")) << log;
}

// Builds a program whose one file comes over four connections from url (with piece checksums of
// local when pieces is set), runs it, and checks the file arrived whole.
void RunFourConnections(test::TempHome& home, const std::string& url, const std::string& local,
                        const std::string& name, bool pieces) {
    const std::string saved = home.Root() + "/Saved";
    WriteFileText(home.Root() + "/block.ini",
                  "[Branded]\nAppName=Ftp Tote\n[Tote]\nName=" + name + "\nTotalFiles=1\nDefPath=" + saved +
                      "/\nAccelerate=1\nConnections=4\n[0000]\nURL=" + url + "\n");
    const std::string program = home.Root() + "/FtpSeg";
    std::vector<std::string> build = {test::kBuilder, test::kProgram, home.Root() + "/block.ini", program};
    if (pieces) build.insert(build.end(), {"--pieces", "0000=" + local});
    auto built = test::RunProcess(build);
    ASSERT_EQ(built.status, 0) << built.err;
    auto r = test::RunProcess({program}, "", 60000);
    SCOPED_TRACE("stderr:\n" + r.err.substr(0, 6000));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(FileText(saved + "/seg.bin") == FileText(local)) << "the file differs";
}

// One file over four FTP connections from vsftpd, each asking for its part with REST and leaving
// the rest of the file to the others.
TEST(FtpRun, SegmentedFileOverFourConnections) {
    test::TempHome home;
    home.ForTerminalRun();
    test::VsftpdOptions options;
    options.maxRate = 1024 * 1024;  // so that every connection gets its share
    test::VsftpdServer server(options);
    WF_START_PEER(server);
    const int64_t size = 4 * 1024 * 1024 + 77;
    ASSERT_TRUE(test::MakeRandomFile(server.Root() + "/seg.bin", size, 31));
    ASSERT_NO_FATAL_FAILURE(RunFourConnections(home, server.Url("/seg.bin"), server.Root() + "/seg.bin", "Ftp Seg", false));
    server.Stop();
    const std::string log = FileText(server.Dir() + "/vsftpd.log");
    SCOPED_TRACE(log.substr(0, 8000));
    // Every connection asked for its own part; together they fetched the file about once.
    EXPECT_GE(CountOf(log, "\"REST "), 4u);
    // What vsftpd sent: "OK DOWNLOAD: ..., 1048653 bytes, ..." and "FAIL DOWNLOAD" for cut ones.
    size_t sent = 0;
    for (size_t at = log.find("DOWNLOAD: "); at != std::string::npos; at = log.find("DOWNLOAD: ", at + 1)) {
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const size_t bytes = line.find(" bytes,");
        const size_t comma = bytes == std::string::npos ? bytes : line.rfind(", ", bytes);
        if (comma != std::string::npos) sent += std::strtoull(line.c_str() + comma + 2, nullptr, 10);
    }
    EXPECT_LT(sent, static_cast<size_t>(size) * 3 / 2);
}

// A connection that goes on to a segment further on asks for it with REST and RETR on the control
// connection it has (after ABOR of what the server still sent), instead of logging in again.
TEST(FtpRun, SegmentsFurtherOnGoOnTheControlConnectionThereIs) {
    test::TempHome home;
    home.ForTerminalRun();
    test::PyFtpdOptions options;
    // The fast connections end their stretches first and go on to segments in the middle of the
    // slow ones'.
    options.unevenRate = 200 * 1024;
    test::PyFtpdServer server(options);
    WF_START_PEER(server);
    const int64_t size = 6'000'000;
    ASSERT_TRUE(test::MakeRandomFile(server.Root() + "/seg.bin", size, 37));
    ASSERT_NO_FATAL_FAILURE(RunFourConnections(home, server.Url("/seg.bin"), server.Root() + "/seg.bin", "Ftp Kept", true));
    server.Stop();
    const std::string log = FileText(server.Dir() + "/pyftpd.log");
    SCOPED_TRACE(log.substr(0, 12000));
    // "127.0.0.1:PORT-[anonymous] RETR ...": the retrievals of each control connection.
    std::map<std::string, int> perConnection;
    size_t retrievals = 0;
    for (size_t at = log.find("-[anonymous] RETR "); at != std::string::npos;
         at = log.find("-[anonymous] RETR ", at + 1)) {
        const size_t from = log.rfind("127.0.0.1:", at);
        if (from != std::string::npos) ++perConnection[log.substr(from, at - from)];
        ++retrievals;
    }
    int most = 0;
    for (const auto& [connection, count] : perConnection) most = std::max(most, count);
    EXPECT_GT(retrievals, 4u) << "no connection went on to another segment";
    EXPECT_GE(most, 2) << "every segment came on a control connection of its own";
}

}  // namespace
}  // namespace wf
