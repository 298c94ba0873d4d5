// The FTP client against real servers on 127.0.0.1: vsftpd (passive, active, explicit and implicit
// FTPS with session reuse) and pyftpdlib (anonymous, a user with a password, its TLS handler), a
// download resumed from a partial file with REST, and the faults no real server makes on purpose
// from our fault server's FTP mode. Job 0 is driven by the small window of job_driver.h.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/job_messages.h"
#include "engine/transfer_job.h"
#include "list/download_item.h"
#include "support/ftp_peers.h"
#include "support/job_driver.h"
#include "support/temp_home.h"

namespace wf {
namespace {

using test::JobDriver;
using test::SetSetting;

constexpr int64_t kMiB = 1024 * 1024;

// The file of the vsftpd runs: a few MiB, or the gigabyte the client is to be judged by with
// WF_FTP_BIG=1 in the environment.
int64_t SourceBytes() {
    const char* big = std::getenv("WF_FTP_BIG");
    return big && big[0] == '1' ? 1024 * kMiB : 5 * kMiB + 321;
}

class FtpTest : public testing::Test {
  protected:
    void SetUp() override {
        SetSetting("BusyPause", 1);
        SetProcessQuiet(false);
        m_out = m_home.Root() + "/dl/file.bin";
    }
    std::string MakeSource(const std::string& folder, int64_t bytes, uint64_t seed = 1) {
        std::string path = folder + "/data.bin";
        EXPECT_TRUE(test::MakeRandomFile(path, bytes, seed)) << path;
        return path;
    }
    void ExpectWhole(const std::string& source) {
        EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 1) << m_driver.Job().LastErrorText() << "\n"
                                                             << m_driver.Job().LogText();
        EXPECT_EQ(test::FileLength(m_out), test::FileLength(source));
        EXPECT_TRUE(test::SameFiles(m_out, source));
        EXPECT_EQ(m_driver.Item().Size(), test::FileLength(source));
    }
    // The first `bytes` of source as a partial download the item has counted.
    void MakePartial(const std::string& source, int64_t bytes) {
        std::filesystem::create_directories(m_home.Root() + "/dl");
        std::ifstream in(source, std::ios::binary);
        std::string head(static_cast<size_t>(bytes), '\0');
        in.read(head.data(), bytes);
        std::ofstream out(m_out, std::ios::binary);
        out.write(head.data(), bytes);
    }

    test::TempHome m_home;
    JobDriver m_driver;
    std::string m_out;
};

struct VsftpdCase {
    const char* name;
    bool tls;
    bool implicitTls;
    bool active;
};

class VsftpdDownload : public FtpTest, public testing::WithParamInterface<VsftpdCase> {};

TEST_P(VsftpdDownload, FileArrivesWhole) {
    const VsftpdCase& c = GetParam();
    if (c.implicitTls && (geteuid() != 0 || test::PortAnswers(990)))
        GTEST_SKIP() << "implicit FTPS needs port 990 free and root to bind it";
    test::VsftpdServer server({c.tls, c.implicitTls, c.tls || c.implicitTls});
    WF_START_PEER(server);
    const std::string source = MakeSource(server.Root(), SourceBytes());
    if (c.tls || c.implicitTls) SetSetting("TlsCAFile", server.CaFile());
    SetSetting("PasvFTP", c.active ? 0 : 1);
    ASSERT_TRUE(m_driver.Start(server.Url("/data.bin"), m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(200000)) << m_driver.Job().LogText();
    ExpectWhole(source);
    const std::string log = m_driver.Job().LogText();
    EXPECT_NE(log.find(c.active ? "PORT " : "PASV"), std::string::npos) << log;
    if (c.tls) {
        EXPECT_NE(log.find("AUTH TLS"), std::string::npos) << log;
    }
    if (c.tls || c.implicitTls) {
        EXPECT_NE(log.find("PROT P"), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Ftp, VsftpdDownload,
                         testing::Values(VsftpdCase{"Passive", false, false, false},
                                         VsftpdCase{"Active", false, false, true},
                                         VsftpdCase{"ExplicitTls", true, false, false},
                                         VsftpdCase{"ExplicitTlsActive", true, false, true},
                                         VsftpdCase{"ImplicitTls", false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FtpTest, PartialFileResumesWithRest) {
    test::VsftpdServer server;
    WF_START_PEER(server);
    const std::string source = MakeSource(server.Root(), 4 * kMiB + 99, 5);
    const int64_t have = 3 * kMiB;
    MakePartial(source, have);
    m_driver.Item().SetSize(test::FileLength(source));
    m_driver.Item().SetDoneCount(have);
    SetSetting("Rollback", 0);
    ASSERT_TRUE(m_driver.Start(server.Url("/data.bin"), m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(60000)) << m_driver.Job().LogText();
    ExpectWhole(source);
    EXPECT_NE(m_driver.Job().LogText().find("REST " + std::to_string(have)), std::string::npos)
        << m_driver.Job().LogText();
}

// An ftp:// URL whose server demands encryption logs in again over TLS instead of giving up.
TEST_F(FtpTest, ServerDemandingTlsGetsIt) {
    test::VsftpdServer server({true, false, true});
    WF_START_PEER(server);
    const std::string source = MakeSource(server.Root(), 2 * kMiB);
    SetSetting("TlsCAFile", server.CaFile());
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/data.bin";
    ASSERT_TRUE(m_driver.Start(url, m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(60000)) << m_driver.Job().LogText();
    ExpectWhole(source);
    EXPECT_NE(m_driver.Job().LogText().find("Trying again using AUTH TLS"), std::string::npos);
}

TEST_F(FtpTest, CertificateOfAnotherCaIsRefused) {
    test::VsftpdServer server({true, false, true});
    WF_START_PEER(server);
    MakeSource(server.Root(), 100000);
    ASSERT_TRUE(m_driver.Start(server.Url("/data.bin"), m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(60000)) << m_driver.Job().LogText();
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 0);
    EXPECT_EQ(m_driver.Job().LastErrorText().rfind("ERR:NoSSL", 0), 0u) << m_driver.Job().LastErrorText();
    EXPECT_EQ(m_driver.Job().LogText().find("USER "), std::string::npos) << "no login in clear text";
}

// With FtpsUseCCC the client asks for the control connection in clear text after the login. Accepted,
// both ends close the secure channel with close_notify and the commands go on in clear text on the
// same connection, while the file still comes over a protected data connection that resumes the
// control connection's session. Refused, everything stays encrypted. Either way the file arrives.
struct CccCase {
    const char* name;
    bool refuse;
};

class FtpsCcc : public FtpTest, public testing::WithParamInterface<CccCase> {};

TEST_P(FtpsCcc, FileArrivesWhole) {
    const CccCase& c = GetParam();
    test::FtpsCccServer server(c.refuse);
    WF_START_PEER(server);
    const std::string source = MakeSource(server.Root(), 2 * kMiB + 5);
    SetSetting("TlsCAFile", server.CaFile());
    SetSetting("FtpsUseCCC", 1);
    ASSERT_TRUE(m_driver.Start(server.Url("/data.bin"), m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(60000)) << m_driver.Job().LogText() << "\n" << server.CommandLog();
    ExpectWhole(source);
    const std::string commands = server.CommandLog();
    const std::string after = c.refuse ? "tls " : "clear ";
    EXPECT_NE(commands.find("tls CCC"), std::string::npos) << commands;
    EXPECT_NE(commands.find(after + "SYST"), std::string::npos) << commands;
    EXPECT_NE(commands.find(after + "RETR /data.bin"), std::string::npos) << commands;
    EXPECT_EQ(commands.find("clear USER"), std::string::npos) << "the login stays encrypted\n" << commands;
    EXPECT_NE(commands.find("data tls resumed=True"), std::string::npos) << commands;
    EXPECT_EQ(commands.find("error"), std::string::npos) << commands;
}

INSTANTIATE_TEST_SUITE_P(Ftp, FtpsCcc, testing::Values(CccCase{"Accepted", false}, CccCase{"Refused", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// pyftpdlib 1.5.7's TLS handler (with Debian's pyOpenSSL 23) resets every secure data connection,
// curl's too, so its TLS is not among the cases; vsftpd covers FTPS.
struct PyFtpdCase {
    const char* name;
    bool tls;
    bool login;
    bool active;
};

class PyFtpdDownload : public FtpTest, public testing::WithParamInterface<PyFtpdCase> {};

TEST_P(PyFtpdDownload, FileArrivesWhole) {
    const PyFtpdCase& c = GetParam();
    test::PyFtpdOptions options;
    options.tls = c.tls;
    test::PyFtpdServer server(options);
    WF_START_PEER(server);
    const std::string source = MakeSource(server.Root(), 3 * kMiB + 7);
    if (c.tls) SetSetting("TlsCAFile", server.CaFile());
    SetSetting("PasvFTP", c.active ? 0 : 1);
    ASSERT_TRUE(m_driver.Start(server.Url("/data.bin", c.login), m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(60000)) << m_driver.Job().LogText();
    ExpectWhole(source);
    const std::string log = m_driver.Job().LogText();
    if (c.login) {
        EXPECT_NE(log.find("USER " + options.user), std::string::npos) << log;
        EXPECT_EQ(log.find(options.password), std::string::npos) << "the password never reaches the log";
    }
    if (!c.active) {
        EXPECT_NE(log.find("EPSV"), std::string::npos) << "pyftpdlib lists EPSV\n" << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Ftp, PyFtpdDownload,
                         testing::Values(PyFtpdCase{"Anonymous", false, false, false},
                                         PyFtpdCase{"Login", false, true, false},
                                         PyFtpdCase{"LoginActive", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FtpTest, WrongPasswordAsksForALogin) {
    test::PyFtpdServer server;
    WF_START_PEER(server);
    MakeSource(server.Root(), 1000);
    const std::string url = "ftp://wfuser:wrong@127.0.0.1:" + std::to_string(server.Port()) + "/data.bin";
    ASSERT_TRUE(m_driver.Start(url, m_out, false));
    ASSERT_TRUE(m_driver.RunToEnd(60000)) << m_driver.Job().LogText();
    EXPECT_EQ(m_driver.Window().Count(MSG_NEED_LOGIN), 1) << m_driver.Job().LogText();
    EXPECT_EQ(m_driver.Job().LogText().find("wrong"), std::string::npos);
}

TEST_F(FtpTest, MissingFileIsNotFound) {
    test::PyFtpdServer server;
    WF_START_PEER(server);
    ASSERT_TRUE(m_driver.Start(server.Url("/nothing/here.bin"), m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(60000)) << m_driver.Job().LogText();
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 0);
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_NOT_FOUND), 1) << m_driver.Job().LogText();
    // Tried once more without the leading "/".
    EXPECT_NE(m_driver.Job().LogText().find("RETR nothing/here.bin"), std::string::npos)
        << m_driver.Job().LogText();
}

// The server's date of the file goes to the finished file only when the user asks for it. vsftpd
// answers STAT with a listing line (minutes only) and MDTM with the seconds in UTC; pyftpdlib the
// same by its own code.
struct ServerDateCase {
    const char* name;
    bool pyftpd;
    bool setToServerDate;
};

class ServerDate : public FtpTest, public testing::WithParamInterface<ServerDateCase> {};

TEST_P(ServerDate, FinishedFileCarriesTheServersDateWhenAsked) {
    const ServerDateCase& c = GetParam();
    test::VsftpdServer vsftpd;
    test::PyFtpdServer pyftpd;
    test::PeerServer& server = c.pyftpd ? static_cast<test::PeerServer&>(pyftpd) : vsftpd;
    WF_START_PEER(server);
    const std::string source = MakeSource(c.pyftpd ? pyftpd.Root() : vsftpd.Root(), 300000, 3);
    const int64_t when = 1623053350;  // 2021-06-07 08:09:10 UTC
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    SetSetting("SetToServerDate", c.setToServerDate ? 1 : 0);
    const std::string url = c.pyftpd ? pyftpd.Url("/data.bin") : vsftpd.Url("/data.bin");
    ASSERT_TRUE(m_driver.Start(url, m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(60000)) << m_driver.Job().LogText();
    ExpectWhole(source);
    struct stat st {};
    ASSERT_EQ(::stat(m_out.c_str(), &st), 0);
    const std::string log = m_driver.Job().LogText();
    if (c.setToServerDate) {
        EXPECT_EQ(st.st_mtime, when) << log;
        EXPECT_NE(log.find("Got Date: "), std::string::npos) << log;
        EXPECT_FALSE(m_driver.Item().Text(TextField::ServerDate).empty());
    } else {
        EXPECT_GT(st.st_mtime, when + 86400) << log;
        EXPECT_EQ(log.find("MDTM /"), std::string::npos) << log;
        EXPECT_EQ(log.find("STAT /"), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Ftp, ServerDate,
                         testing::Values(ServerDateCase{"VsftpdOn", false, true},
                                         ServerDateCase{"VsftpdOff", false, false},
                                         ServerDateCase{"PyFtpdOn", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wf
