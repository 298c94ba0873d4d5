// FTP downloads through proxies: our FTP test proxy in each of the seven login styles (with and
// without the proxy's own login), Debian's ftp-proxy ("USER user@host"), dante as a SOCKS proxy
// (passive data through it), and squid as an HTTP proxy that fetches the ftp:// URL itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/job_messages.h"
#include "engine/transfer_job.h"
#include "protocols/ftp/ftp_proxy_login.h"
#include "support/ftp_faults.h"
#include "support/ftp_peers.h"
#include "support/ftp_proxy_peer.h"
#include "support/ftp_test_proxy.h"
#include "support/job_driver.h"
#include "support/peers.h"
#include "support/temp_home.h"

namespace wf {
namespace {

using test::FtpProxyStyle;
using test::JobDriver;
using test::SetSetting;

// Runs whole downloads through JobDriver with the proxy picked by settings, and judges each one by
// the window messages, the file on disk and the job's log. In each test the peers come up first,
// because their ports go into the settings; then the settings are written, the job is started and
// it gets 60 seconds to end. FtpProxyTest holds the temporary home, the driver and the output path
// that these steps share. The tests with our own proxy serve patterned bytes from Content, while
// those with real servers serve a random file and compare it with the result.
std::string Content(size_t n) {
    std::string s(n, '\0');
    // The i / 7 term stretches the repeat from 256 bytes to 896: byte 0 is 0 and byte 256 is 36,
    // so a block written 256 bytes out of place would differ.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return s;
}

class FtpProxyTest : public testing::Test {
  protected:
    void SetUp() override {
        SetSetting("BusyPause", 1);
        SetProcessQuiet(false);
        m_out = m_home.Root() + "/dl/file.bin";
    }
    std::string Log() { return m_driver.Job().LogText(); }

    // Declared before m_driver, so it is built first and destroyed last: the driver and its job
    // are gone before the temporary home is.
    test::TempHome m_home;
    JobDriver m_driver;
    std::string m_out;
};

// One row of the style table. It describes both ends: style is what the test proxy speaks, type is
// what the client is told to use, and the two must match for the login to work.
struct StyleCase {
    const char* name;
    FtpProxyStyle style;
    FtpProxyType type;
    // Decides both what login the proxy is built with and whether the client gets the proxy login
    // settings.
    bool proxyLogin;
    bool passive;
};

class FtpProxyStyleDownload : public FtpProxyTest, public testing::WithParamInterface<StyleCase> {};

TEST_P(FtpProxyStyleDownload, FileArrivesWholeThroughTheProxy) {
    const StyleCase& c = GetParam();
    // 2097157 bytes, an odd length, so the last block is a partial one for any even buffer size.
    const std::string data = Content(2 * 1024 * 1024 + 5);
    test::FtpFaultServer server;
    server.SetContent(data);
    server.SetLogin("joe", "s3cret");
    test::FtpTestProxy proxy(c.style, c.proxyLogin ? "pu" : "", c.proxyLogin ? "pp" : "");
    ASSERT_NE(proxy.Port(), 0);
    SetSetting("UseProxy", 1);
    SetSetting("ProxyFTP", "127.0.0.1:" + std::to_string(proxy.Port()));
    SetSetting("ProxyFtpType", FtpProxyTypeText(c.type));
    SetSetting("PasvFTP", c.passive ? 1 : 0);
    if (c.proxyLogin) {
        SetSetting("ProxyNeedToLogin", 1);
        SetSetting("ProxyLoginUser", "pu");
        test::SetPasswordSetting("ProxyLoginPass", "pp");
    }
    // The login in the URL has to equal the one given to SetLogin above, since it must reach the
    // server through the proxy.
    ASSERT_TRUE(m_driver.Start(server.Url("/pub/file.bin", "joe:s3cret"), m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(60000)) << Log();
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 1) << m_driver.Job().LastErrorText() << "\n"
                                                         << Log() << "\n"
                                                         << proxy.Problem();
    EXPECT_EQ(test::FileLength(m_out), static_cast<int64_t>(data.size()));
    // Comparing the whole vector also fails on a second target, not just on a wrong address.
    EXPECT_EQ(proxy.Targets(), std::vector<std::string>{"127.0.0.1:" + std::to_string(server.Port())});
    EXPECT_NE(Log().find(std::string(FtpProxyTypeText(c.type)) + " Proxy Login Type."), std::string::npos);
    EXPECT_EQ(Log().find("s3cret"), std::string::npos) << "no password in the log";
    // A bare "pp" could sit inside an ordinary word of the log, so the search includes the
    // carriage return that ends an FTP command line.
    EXPECT_EQ(Log().find("pp\r"), std::string::npos) << "no proxy password in the log";
}

// Connect runs twice, with and without the proxy's login, which makes eight cases from seven
// styles. Five are passive, and three (Open, UserAtProxyUserAtServer, UserAfterLogin) are active.
// The name field becomes the test name's suffix, so it must be unique and hold only characters
// gtest accepts there.
INSTANTIATE_TEST_SUITE_P(
    Ftp, FtpProxyStyleDownload,
    testing::Values(StyleCase{"Connect", FtpProxyStyle::Connect, FtpProxyType::Connect, false, true},
                    StyleCase{"ConnectProxyLogin", FtpProxyStyle::Connect, FtpProxyType::Connect, true, true},
                    StyleCase{"Open", FtpProxyStyle::Open, FtpProxyType::Open, false, false},
                    StyleCase{"Site", FtpProxyStyle::Site, FtpProxyType::Site, true, true},
                    StyleCase{"UserAtServerProxyUser", FtpProxyStyle::UserAtServerProxyUser,
                              FtpProxyType::UserAtServerProxyUser, true, true},
                    StyleCase{"UserAtProxyUserAtServer", FtpProxyStyle::UserAtProxyUserAtServer,
                              FtpProxyType::UserAtProxyUserAtServer, true, false},
                    StyleCase{"UserNoLogin", FtpProxyStyle::UserNoLogin, FtpProxyType::UserNoLogin, false,
                              true},
                    StyleCase{"UserAfterLogin", FtpProxyStyle::UserAfterLogin, FtpProxyType::UserAfterLogin,
                              true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FtpProxyTest, WrongProxyLoginStopsAsALogin) {
    test::FtpFaultServer server;
    server.SetContent(Content(1000));
    test::FtpTestProxy proxy(FtpProxyStyle::UserAfterLogin, "pu", "pp");
    SetSetting("UseProxy", 1);
    SetSetting("ProxyFTP", "127.0.0.1:" + std::to_string(proxy.Port()));
    SetSetting("ProxyFtpType", FtpProxyTypeText(FtpProxyType::UserAfterLogin));
    SetSetting("ProxyNeedToLogin", 1);
    SetSetting("ProxyLoginUser", "pu");
    test::SetPasswordSetting("ProxyLoginPass", "wrong");
    ASSERT_TRUE(m_driver.Start(server.Url("/f.bin"), m_out, false));
    ASSERT_TRUE(m_driver.RunToEnd(60000)) << Log();
    EXPECT_EQ(m_driver.Window().Count(MSG_NEED_LOGIN), 0) << "the server's login is not what failed";
    // rfind with position 0 can match only at the start, so this asks whether the error text
    // begins with "ERR:Login".
    EXPECT_EQ(m_driver.Job().LastErrorText().rfind("ERR:Login", 0), 0u) << m_driver.Job().LastErrorText();
}

TEST_F(FtpProxyTest, DebianFtpProxyUserAtHost) {
    test::DebianFtpProxy proxy;
    // Each peer is started before its Port() or Url() is used below.
    WF_START_PEER(proxy);
    test::VsftpdServer server;
    WF_START_PEER(server);
    ASSERT_TRUE(test::MakeRandomFile(server.Root() + "/data.bin", 2 * 1024 * 1024 + 1, 3));
    SetSetting("UseProxy", 1);
    SetSetting("ProxyFTP", "127.0.0.1:" + std::to_string(proxy.Port()));
    SetSetting("ProxyFtpType", FtpProxyTypeText(FtpProxyType::UserNoLogin));
    ASSERT_TRUE(m_driver.Start(server.Url("/data.bin"), m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(60000)) << Log();
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 1) << Log() << proxy.Logs();
    EXPECT_TRUE(test::SameFiles(m_out, server.Root() + "/data.bin"));
    // The file arriving would not show how the server was named. This line does: the address and
    // port travel inside the USER argument, with "anonymous" because the URL carries no login.
    EXPECT_NE(Log().find("USER anonymous@127.0.0.1:" + std::to_string(server.Port())), std::string::npos)
        << Log();
}

TEST_F(FtpProxyTest, ThroughSocksPassiveOnly) {
    test::DanteSocks socks;
    WF_START_PEER(socks);
    test::VsftpdServer server;
    WF_START_PEER(server);
    ASSERT_TRUE(test::MakeRandomFile(server.Root() + "/data.bin", 2 * 1024 * 1024 + 9, 4));
    SetSetting("UseProxy", 1);
    SetSetting("ProxySOCKS", "127.0.0.1");
    // SOCKS takes host and port as two settings, unlike ProxyFTP and Proxy, which take "host:port"
    // in one.
    SetSetting("ProxySOCKSPort", std::to_string(socks.Port()));
    SetSetting("ProxySOCKSType", 1);
    SetSetting("PasvFTP", 0);  // SOCKS needs passive: the setting gives way
    ASSERT_TRUE(m_driver.Start(server.Url("/data.bin"), m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(60000)) << Log();
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 1) << Log() << socks.Logs();
    EXPECT_TRUE(test::SameFiles(m_out, server.Root() + "/data.bin"));
    EXPECT_NE(Log().find("SOCKS proxy, using PASV FTP mode."), std::string::npos) << Log();
}

TEST_F(FtpProxyTest, ThroughAnHttpProxyThatFetchesFtp) {
    test::SquidProxy squid;
    WF_START_PEER(squid);
    test::VsftpdServer server;
    WF_START_PEER(server);
    ASSERT_TRUE(test::MakeRandomFile(server.Root() + "/data.bin", 2 * 1024 * 1024 + 11, 5));
    SetSetting("UseProxy", 1);
    SetSetting("Proxy", "127.0.0.1:" + std::to_string(squid.Port()));
    SetSetting("ProxyHttpForFtp", 1);
    ASSERT_TRUE(m_driver.Start(server.Url("/data.bin"), m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(60000)) << Log();
    EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 1) << Log() << squid.Logs();
    EXPECT_TRUE(test::SameFiles(m_out, server.Root() + "/data.bin"));
    EXPECT_NE(Log().find("GET ftp://"), std::string::npos) << Log();
}

}  // namespace
}  // namespace wf
