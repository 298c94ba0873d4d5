// The transfer engine against real servers on 127.0.0.1: nginx over HTTP and HTTPS, a download cut
// by our fault server and resumed from the partial file, and the same download through squid,
// tinyproxy, dante and microsocks. Job 0 is driven by the small test window of job_driver.h; every
// setting goes through the private home's profile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/job_messages.h"
#include "engine/receive_data.h"
#include "engine/transfer_job.h"
#include "protocols/http/http_client.h"
#include "support/fault_server.h"
#include "support/job_driver.h"
#include "support/peers.h"
#include "support/temp_home.h"

namespace wf {
namespace {

using test::Fault;
using test::FaultServer;
using test::JobDriver;
using test::SetSetting;

constexpr int64_t kMiB = 1024 * 1024;

// The whole-file runs use a gigabyte, as the engine is to be judged. Each takes some 6 s here, and
// about 10 s in the sanitizer build, so they need no switch of their own.
constexpr int64_t kBigBytes = 1024 * kMiB;

// Room for a gigabyte at a slow pace: a hang still ends, well before the watchdog.
constexpr int kBigRunMs = 200000;

class EngineTest : public testing::Test {
  protected:
    void SetUp() override {
        // A retry waits one second instead of a minute.
        SetSetting("BusyPause", 1);
        SetZeroRangeOff(false);
        SetProcessQuiet(false);
        m_out = m_home.Root() + "/dl/file.bin";
    }
    void TearDown() override { SetZeroRangeOff(false); }

    // A source file of `bytes` in the folder a server serves.
    std::string MakeSource(const std::string& folder, int64_t bytes, uint64_t seed = 1) {
        std::string path = folder + "/data.bin";
        EXPECT_TRUE(test::MakeRandomFile(path, bytes, seed)) << path;
        return path;
    }
    void ExpectWhole(const std::string& source) {
        EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 1) << m_driver.Job().LastErrorText() << "\n"
                                                             << m_driver.Job().LogText().substr(0, 4000);
        EXPECT_EQ(test::FileLength(m_out), test::FileLength(source));
        EXPECT_TRUE(test::SameFiles(m_out, source));
        EXPECT_TRUE(m_driver.Item().IsFinished());
        EXPECT_EQ(m_driver.Item().Size(), test::FileLength(source));
    }

    test::TempHome m_home;
    JobDriver m_driver;
    std::string m_out;
};

// ---- nginx ----------------------------------------------------------------------------------------

struct NginxCase {
    const char* name;
    bool tls;
    const char* folder;  // nginx's location: "" plain, "/chunked", "/auth"
    bool big;            // the 1 GiB file; others use a few MiB
};

class NginxDownload : public EngineTest, public testing::WithParamInterface<NginxCase> {};

TEST_P(NginxDownload, FileArrivesByteIdentical) {
    const NginxCase& c = GetParam();
    test::NginxOptions options;
    options.tls = c.tls;
    options.authUser = "reader";
    options.authPassword = "open-sesame";
    test::NginxServer web(options);
    WF_START_PEER(web);
    const int64_t bytes = c.big ? kBigBytes : 3 * kMiB + 123;
    const std::string source = MakeSource(web.Root(), bytes);
    const std::string path = std::string(c.folder) + "/data.bin";
    if (c.tls) SetSetting("TlsCAFile", web.CaFile());
    if (std::string(c.folder) == "/auth") {
        m_driver.Item().SetText(TextField::User, "reader");
        m_driver.Item().SetText(TextField::Password, "open-sesame");
    }
    ASSERT_TRUE(m_driver.Start(c.tls ? web.TlsUrl(path) : web.Url(path), m_out));
    ASSERT_TRUE(m_driver.RunToEnd(kBigRunMs)) << m_driver.Job().LogText().substr(0, 4000);
    ExpectWhole(source);
    EXPECT_EQ(m_driver.Job().LastErrorText(), "");
    if (std::string(c.folder) == "/chunked") {
        EXPECT_TRUE(m_driver.Job().Client()->Hints().chunked);
    }
}

INSTANTIATE_TEST_SUITE_P(Sites, NginxDownload,
                         testing::Values(NginxCase{"http_big", false, "", true},
                                         NginxCase{"https_big", true, "", true},
                                         NginxCase{"chunked", false, "/chunked", false},
                                         NginxCase{"https_chunked", true, "/chunked", false},
                                         NginxCase{"basic_login", false, "/auth", false},
                                         NginxCase{"https_basic_login", true, "/auth", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With SetToServerDate the finished file carries the Last-Modified date nginx sends (the source's
// own time); without it, the time of the download.
class LastModified : public EngineTest, public testing::WithParamInterface<bool> {};

TEST_P(LastModified, GoesToTheFileWhenAsked) {
    const bool on = GetParam();
    test::NginxServer web;
    WF_START_PEER(web);
    const std::string source = MakeSource(web.Root(), 200000);
    const int64_t when = 1623053350;  // 2021-06-07 08:09:10 UTC
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    SetSetting("SetToServerDate", on ? 1 : 0);
    ASSERT_TRUE(m_driver.Start(web.Url("/data.bin"), m_out));
    ASSERT_TRUE(m_driver.RunToEnd(30000)) << m_driver.Job().LogText();
    ExpectWhole(source);
    struct stat st {};
    ASSERT_EQ(::stat(m_out.c_str(), &st), 0);
    if (on)
        EXPECT_EQ(st.st_mtime, when);
    else
        EXPECT_GT(st.st_mtime, when + 86400);
}

INSTANTIATE_TEST_SUITE_P(Http, LastModified, testing::Bool());

TEST_F(EngineTest, HttpsWithoutTheCaIsRefusedAndNothingIsFetched) {
    test::NginxOptions options;
    options.tls = true;
    test::NginxServer web(options);
    WF_START_PEER(web);
    MakeSource(web.Root(), 100000);
    ASSERT_TRUE(m_driver.Start(web.TlsUrl("/data.bin"), m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(30000));
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 0);
    EXPECT_EQ(m_driver.Job().LastErrorText(), "ERR:NoSSL: ");
    EXPECT_LE(test::FileLength(m_out), 0);
}

// ---- a cut download resumed from the partial file ------------------------------------------------

// Where a new job asks to resume after a cut: the done count less `Rollback` twice (the step back of
// every resume, and once more because no transfer has started since), down to a multiple of 1024.
int64_t ExpectedResume(int64_t done, int rollbackKB) {
    int64_t start = done - 2 * int64_t{rollbackKB} * 1024;
    return start <= 0 ? 0 : start / 1024 * 1024;
}

struct ResumeCase {
    const char* name;
    int rollbackKB;  // -1: the default (4)
    bool reset;      // the cut is a TCP reset instead of an orderly close
};

class CutAndResume : public EngineTest, public testing::WithParamInterface<ResumeCase> {};

TEST_P(CutAndResume, RestartedJobResumesFromThePartialFileWithTheRollBack) {
    const ResumeCase& c = GetParam();
    if (c.rollbackKB >= 0) SetSetting("Rollback", c.rollbackKB);
    const std::string source = MakeSource(m_home.Root() + "/www", 6 * kMiB + 777, 3);
    FaultServer server;
    ASSERT_TRUE(server.SetFile(source));
    server.Script({Fault::DropAtRandom(c.reset)});
    SCOPED_TRACE("fault server seed " + std::to_string(server.Seed()));

    // The first run loses its connection and, told not to retry, stops with the partial file.
    SetSetting("RetryConnect", 0);
    ASSERT_TRUE(m_driver.Start(server.Url(), m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(60000, true));
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 0);
    ASSERT_TRUE(server.WaitForRequests(1, 10000));
    const int64_t dropped = server.Requests()[0].dropPoint;
    ASSERT_GT(dropped, 0);
    const int64_t done = m_driver.Item().DoneCount();
    // What arrived is on disk and counted; a reset may lose what was still on its way.
    EXPECT_EQ(test::FileLength(m_out), done);
    if (c.reset)
        EXPECT_LE(done, dropped);
    else
        EXPECT_EQ(done, dropped);
    EXPECT_TRUE(test::IsPrefixOf(m_out, source));

    // The program starts again: a new job on the same item, from what is on disk.
    SetSetting("RetryConnect", 1);
    ASSERT_TRUE(m_driver.Restart(true));
    ASSERT_TRUE(m_driver.RunToEnd(60000)) << m_driver.Job().LogText().substr(0, 4000);
    ExpectWhole(source);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const int64_t from = ExpectedResume(done, c.rollbackKB >= 0 ? c.rollbackKB : 4);
    EXPECT_EQ(requests[1].Header("Range"), "bytes=" + std::to_string(from) + "-") << "done " << done;
    EXPECT_EQ(requests[1].bodyStart, from);
    EXPECT_EQ(m_driver.Item().Count(CountField::Resumes), 1);
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutAndResume,
                         testing::Values(ResumeCase{"default_rollback", -1, false},
                                         ResumeCase{"rollback_16k", 16, false},
                                         ResumeCase{"no_rollback", 0, false}, ResumeCase{"reset", -1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a file that changed on nginx between two runs --------------------------------------------

struct VersionCase {
    const char* name;
    bool byDate;   // the item keeps no ETag, so If-Range carries the date
    bool changed;  // the file on the server has other bytes (same size, later date) in the second run
};

void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

class NginxIfRange : public EngineTest, public testing::WithParamInterface<VersionCase> {};

TEST_P(NginxIfRange, ResumesTheSameVersionAndFetchesAChangedOneWhole) {
    const VersionCase& c = GetParam();
    test::NginxServer web;
    WF_START_PEER(web);
    const std::string source = MakeSource(web.Root(), 2 * kMiB + 17, 5);

    // The first run is slowed down and ended part way, as when the program is closed.
    SetSpeedLimit(512 * 1024);
    ASSERT_TRUE(m_driver.Start(web.Url("/data.bin"), m_out, true));
    const bool partWay = test::SpinLoop([&] { return m_driver.Job().Received() > 300000; }, 30000);
    m_driver.EndJob();
    SetSpeedLimit(0);
    ASSERT_TRUE(partWay);
    ASSERT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 0);
    const std::string etag = m_driver.Item().Text(TextField::ETag);
    const std::string date = m_driver.Item().Text(TextField::LastMod);
    ASSERT_NE(etag, "");
    ASSERT_NE(date, "");
    if (c.byDate) m_driver.Item().SetText(TextField::ETag, "");

    if (c.changed) {
        const auto when = std::filesystem::last_write_time(source);
        ASSERT_TRUE(test::MakeRandomFile(source, 2 * kMiB + 17, 6));
        std::filesystem::last_write_time(source, when + std::chrono::seconds(100));
    }
    ASSERT_TRUE(m_driver.Restart(true));
    ASSERT_TRUE(m_driver.RunToEnd(60000)) << m_driver.Job().LogText().substr(0, 4000);
    ExpectWhole(source);
    const std::string& log = m_driver.Job().LogText();
    EXPECT_NE(log.find("If-Range: " + (c.byDate ? date : etag) + "\r\n"), std::string::npos)
        << log.substr(0, 3000);
    EXPECT_NE(log.find(c.changed ? "HTTP/1.1 200 OK" : "HTTP/1.1 206 Partial Content"), std::string::npos)
        << log.substr(0, 3000);
    // The item now names the version on disk.
    EXPECT_EQ(m_driver.Item().Text(TextField::ETag) == etag, !c.changed);
}

INSTANTIATE_TEST_SUITE_P(Sites, NginxIfRange,
                         testing::Values(VersionCase{"etag_same", false, false},
                                         VersionCase{"etag_changed", false, true},
                                         VersionCase{"date_same", true, false},
                                         VersionCase{"date_changed", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- proxies -------------------------------------------------------------------------------------

struct ProxyCase {
    const char* name;
    std::function<std::unique_ptr<test::PeerServer>()> make;
    // Writes the settings that send a job through the started proxy.
    std::function<void(const test::PeerServer&)> configure;
    bool tls;
};

void PrintTo(const ProxyCase& c, std::ostream* os) {
    *os << c.name;
}

void HttpProxySettings(const test::PeerServer& p) {
    SetSetting("UseProxy", 1);
    SetSetting("Proxy", "127.0.0.1:" + std::to_string(p.Port()));
}

std::function<void(const test::PeerServer&)> SocksSettings(int version, const char* user = "",
                                                           const char* password = "") {
    return [=](const test::PeerServer& p) {
        SetSetting("UseProxy", 1);
        SetSetting("ProxySOCKS", "127.0.0.1");
        SetSetting("ProxySOCKSPort", std::to_string(p.Port()));
        SetSetting("ProxySOCKSType", version == 4 ? 0 : 1);
        if (*user) {
            SetSetting("ProxySOCKSLogin", 1);
            SetSetting("ProxySOCKSUser", user);
            test::SetPasswordSetting("ProxySOCKSPass", password);
        }
    };
}

std::unique_ptr<test::PeerServer> Squid() {
    return std::make_unique<test::SquidProxy>();
}
std::unique_ptr<test::PeerServer> Tiny() {
    return std::make_unique<test::TinyProxy>();
}
std::unique_ptr<test::PeerServer> Dante() {
    return std::make_unique<test::DanteSocks>();
}
std::unique_ptr<test::PeerServer> MicroLogin() {
    return std::make_unique<test::MicroSocks>(test::ProxyLogin{"sockuser", "s0cks-pw"});
}

class ProxyDownload : public EngineTest, public testing::WithParamInterface<ProxyCase> {};

TEST_P(ProxyDownload, FileArrivesByteIdenticalAndOnlyThroughTheProxy) {
    const ProxyCase& c = GetParam();
    test::NginxOptions options;
    options.tls = c.tls;
    test::NginxServer web(options);
    WF_START_PEER(web);
    auto proxy = c.make();
    WF_START_PEER(*proxy);
    const std::string source = MakeSource(web.Root(), 8 * kMiB + 5);
    if (c.tls) SetSetting("TlsCAFile", web.CaFile());
    c.configure(*proxy);
    const std::string url = c.tls ? web.TlsUrl("/data.bin") : web.Url("/data.bin");
    ASSERT_TRUE(m_driver.Start(url, m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(60000)) << proxy->Logs();
    ExpectWhole(source);
    const std::string& log = m_driver.Job().LogText();
    if (std::string(c.name).find("socks") == std::string::npos) {
        // An HTTP proxy is asked for the full URL, or to open a tunnel for https.
        const std::string expected =
            c.tls ? "CONNECT 127.0.0.1:" + std::to_string(web.TlsPort()) : "GET " + url + " HTTP/1.1";
        EXPECT_NE(log.find(expected), std::string::npos) << log.substr(0, 3000);
    }

    // With the proxy gone the same download fails: it never went around it.
    proxy->Stop();
    std::error_code ec;
    std::filesystem::remove(m_out, ec);
    m_driver.Item().Reset();
    ASSERT_TRUE(m_driver.Start(url, m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(30000));
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 0);
    EXPECT_EQ(m_driver.Job().LastErrorText(), "ERR:Connect: ");
}

INSTANTIATE_TEST_SUITE_P(Peers, ProxyDownload,
                         testing::Values(ProxyCase{"squid_http", Squid, HttpProxySettings, false},
                                         ProxyCase{"squid_https_connect", Squid, HttpProxySettings, true},
                                         ProxyCase{"tinyproxy_http", Tiny, HttpProxySettings, false},
                                         ProxyCase{"tinyproxy_https_connect", Tiny, HttpProxySettings, true},
                                         ProxyCase{"dante_socks4_http", Dante, SocksSettings(4), false},
                                         ProxyCase{"dante_socks4_https", Dante, SocksSettings(4), true},
                                         ProxyCase{"dante_socks5_http", Dante, SocksSettings(5), false},
                                         ProxyCase{"dante_socks5_https", Dante, SocksSettings(5), true},
                                         ProxyCase{"microsocks_socks5_login_http", MicroLogin,
                                                   SocksSettings(5, "sockuser", "s0cks-pw"), false},
                                         ProxyCase{"microsocks_socks5_login_https", MicroLogin,
                                                   SocksSettings(5, "sockuser", "s0cks-pw"), true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, SocksLoginRefusedIsAnErrorWithNothingWritten) {
    test::NginxServer web;
    WF_START_PEER(web);
    test::MicroSocks socks(test::ProxyLogin{"sockuser", "s0cks-pw"});
    WF_START_PEER(socks);
    MakeSource(web.Root(), 100000);
    SocksSettings(5, "sockuser", "wrong")(socks);
    ASSERT_TRUE(m_driver.Start(web.Url("/data.bin"), m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(30000));
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 0);
    EXPECT_NE(m_driver.Job().LastErrorText(), "");
    EXPECT_LE(test::FileLength(m_out), 0);
}

// ---- Basic proxy login ---------------------------------------------------------------------------

struct ProxyLoginCase {
    const char* name;
    std::function<std::unique_ptr<test::PeerServer>(test::ProxyLogin)> make;
    bool tls;
    const char* password;  // what the settings give; "" = no login set
    bool works;
    // The code the item's error text starts with when refused; "" = the job asks the window for a
    // login instead (tinyproxy refuses a wrong proxy login with a 401 that looks like the server's).
    const char* error = "";
};

void PrintTo(const ProxyLoginCase& c, std::ostream* os) {
    *os << c.name;
}

std::unique_ptr<test::PeerServer> SquidWith(test::ProxyLogin l) {
    return std::make_unique<test::SquidProxy>(l);
}
std::unique_ptr<test::PeerServer> TinyWith(test::ProxyLogin l) {
    return std::make_unique<test::TinyProxy>(l);
}

class ProxyLoginDownload : public EngineTest, public testing::WithParamInterface<ProxyLoginCase> {};

TEST_P(ProxyLoginDownload, BasicProxyLoginFromTheSettings) {
    const ProxyLoginCase& c = GetParam();
    test::NginxOptions options;
    options.tls = c.tls;
    test::NginxServer web(options);
    WF_START_PEER(web);
    auto proxy = c.make({"proxyuser", "pr0xy-pass"});
    WF_START_PEER(*proxy);
    const std::string source = MakeSource(web.Root(), 2 * kMiB + 9);
    if (c.tls) SetSetting("TlsCAFile", web.CaFile());
    HttpProxySettings(*proxy);
    if (*c.password) {
        SetSetting("ProxyHttpNeedToLogin", 1);
        SetSetting("ProxyHttpLoginUser", "proxyuser");
        test::SetPasswordSetting("ProxyHttpLoginPass", c.password);
    }
    ASSERT_TRUE(m_driver.Start(c.tls ? web.TlsUrl("/data.bin") : web.Url("/data.bin"), m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(60000)) << proxy->Logs();
    const std::string& log = m_driver.Job().LogText();
    // The job log never shows the proxy password nor its encoding.
    EXPECT_EQ(log.find(c.password[0] ? c.password : "pr0xy-pass"), std::string::npos);
    if (c.works) {
        ExpectWhole(source);
        EXPECT_NE(log.find("Proxy-Authorization: Basic ********"), std::string::npos) << log.substr(0, 3000);
        return;
    }
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 0);
    // The code first, then the cause.
    EXPECT_TRUE(m_driver.Job().LastErrorText().starts_with(c.error)) << m_driver.Job().LastErrorText();
    if (*c.error)
        EXPECT_NE(m_driver.Job().LastErrorText().find("407"), std::string::npos);
    else
        EXPECT_EQ(m_driver.Job().LastErrorText(), "");
    EXPECT_EQ(m_driver.Window().Count(MSG_NEED_LOGIN), *c.error ? 0 : 1);
    EXPECT_LE(test::FileLength(m_out), 0) << "an error page must not become the file";
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ProxyLoginDownload,
    testing::Values(ProxyLoginCase{"squid_http", SquidWith, false, "pr0xy-pass", true},
                    ProxyLoginCase{"squid_https", SquidWith, true, "pr0xy-pass", true},
                    ProxyLoginCase{"squid_no_login", SquidWith, false, "", false, "ERR:#407: "},
                    ProxyLoginCase{"squid_wrong_password", SquidWith, false, "nope", false, "ERR:#407: "},
                    ProxyLoginCase{"squid_https_no_login", SquidWith, true, "", false, "ERR:Login: "},
                    ProxyLoginCase{"tinyproxy_http", TinyWith, false, "pr0xy-pass", true},
                    ProxyLoginCase{"tinyproxy_https", TinyWith, true, "pr0xy-pass", true},
                    ProxyLoginCase{"tinyproxy_no_login", TinyWith, false, "", false, "ERR:#407: "},
                    ProxyLoginCase{"tinyproxy_https_no_login", TinyWith, true, "", false, "ERR:Login: "},
                    ProxyLoginCase{"tinyproxy_wrong_password", TinyWith, false, "nope", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wf
