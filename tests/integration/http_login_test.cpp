// Logins against real peers on 127.0.0.1: our NTLM web server (the NTLMv2 answer checked by
// python3-ntlm-auth), squid asking for an NTLM, Digest or Basic proxy login (through CONNECT too),
// and apache2 with mod_auth_digest. curl --ntlm and --proxy-ntlm check the peers themselves.
// Every case also checks that the password shows nowhere in the job log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "engine/job_messages.h"
#include "engine/transfer_job.h"
#include "protocols/http/auth/auth_rules.h"
#include "protocols/http/http_client.h"
#include "support/auth_peers.h"
#include "support/fault_server.h"
#include "support/files.h"
#include "support/job_driver.h"
#include "support/peers.h"
#include "support/run_process.h"
#include "support/temp_home.h"
#include "util/encoding.h"

namespace wf {
namespace {

using test::JobDriver;
using test::SetSetting;

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class LoginTest : public testing::Test {
  protected:
    void SetUp() override {
        SetSetting("BusyPause", 1);
        SetZeroRangeOff(false);
        SetProcessQuiet(false);
        ForgetStrongLogins();
        m_out = m_home.Root() + "/dl/file.bin";
    }
    void TearDown() override { ForgetStrongLogins(); }

    std::string MakeSource(const std::string& folder, int64_t bytes) {
        std::string path = folder + "/data.bin";
        EXPECT_TRUE(test::MakeRandomFile(path, bytes, 7)) << path;
        return path;
    }
    void ExpectWhole(const std::string& source) {
        EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 1) << m_driver.Job().LastErrorText() << "\n"
                                                             << m_driver.Job().LogText().substr(0, 6000);
        EXPECT_TRUE(test::SameFiles(m_out, source));
    }
    void ExpectNoFile() {
        EXPECT_EQ(m_driver.Window().Count(MSG_FILE_DONE), 0);
        EXPECT_LE(test::FileLength(m_out), 0) << "a login page must not become the file";
    }
    // Neither the password nor its Base64 form (as Basic would carry it) is in the log.
    void ExpectNoSecret(const std::string& user, const std::string& password) {
        if (password.empty()) return;
        const std::string& log = m_driver.Job().LogText();
        EXPECT_EQ(log.find(password), std::string::npos) << log.substr(0, 6000);
        EXPECT_EQ(log.find(Base64Encode(user + ":" + password)), std::string::npos);
        EXPECT_EQ(log.find(Base64Encode(password)), std::string::npos);
    }
    void SetLogin(const std::string& user, const std::string& password) {
        m_driver.Item().SetText(TextField::User, user);
        m_driver.Item().SetText(TextField::Password, password);
    }
    void UseProxy(const test::PeerServer& proxy, const std::string& user, const std::string& password,
                  const std::string& domain = "") {
        SetSetting("UseProxy", 1);
        SetSetting("Proxy", "127.0.0.1:" + std::to_string(proxy.Port()));
        SetSetting("ProxyHttpNeedToLogin", 1);
        SetSetting("ProxyHttpLoginUser", user);
        test::SetPasswordSetting("ProxyHttpLoginPass", password);
        if (!domain.empty()) SetSetting("ProxyDomain", domain);
    }

    test::TempHome m_home;
    JobDriver m_driver;
    std::string m_out;
};

// ---- our NTLM web server --------------------------------------------------------------------------

struct NtlmServerCase {
    const char* name;
    test::NtlmWebOptions server;
    const char* user;  // the item's login; "" = none
    const char* password;
    bool works;
    // Without works: "" = the window is asked for a login, else the item's error starts so.
    const char* error = "";
};

void PrintTo(const NtlmServerCase& c, std::ostream* os) {
    *os << c.name;
}

test::NtlmWebOptions Ntlm(const char* domain, bool timestamp = false, int closes = 0, bool chunked = false) {
    test::NtlmWebOptions o;
    o.user = "alice";
    o.password = "W0nder-land";
    o.domain = domain;
    o.timestamp = timestamp;
    o.closeAfterChallenge = closes;
    o.chunkedDenials = chunked;
    return o;
}

test::NtlmWebOptions ByteWrites(test::NtlmWebOptions o) {
    o.byteWrites = true;
    return o;
}

class NtlmServerLogin : public LoginTest, public testing::WithParamInterface<NtlmServerCase> {};

TEST_P(NtlmServerLogin, NtlmV2AgainstAnIndependentCheck) {
    const NtlmServerCase& c = GetParam();
    test::NtlmWebServer web(c.server);
    WF_START_PEER(web);
    const std::string source = MakeSource(web.Root(), 700000);
    if (*c.user) SetLogin(c.user, c.password);
    ASSERT_TRUE(m_driver.Start(web.Url("/data.bin"), m_out, false));
    ASSERT_TRUE(m_driver.RunToEnd(60000, true)) << m_driver.Job().LogText().substr(0, 6000);
    SCOPED_TRACE(web.RequestLog() + "\n" + m_driver.Job().LogText().substr(0, 6000));
    const std::string requests = web.RequestLog();
    ExpectNoSecret("alice", c.server.password);
    ExpectNoSecret("alice", c.password);
    // One authenticate message per connection and request, never more.
    EXPECT_LE(CountOf(requests, "authenticate:"), static_cast<size_t>(kMaxAuthRestarts + 1));
    if (c.works) {
        ExpectWhole(source);
        EXPECT_EQ(CountOf(requests, "authenticate: ok"), 1u);
        EXPECT_EQ(m_driver.Window().Count(MSG_NEED_LOGIN), 0);
        return;
    }
    ExpectNoFile();
    if (!*c.error) {
        EXPECT_EQ(m_driver.Window().Count(MSG_NEED_LOGIN), 1);
    } else {
        EXPECT_TRUE(m_driver.Job().LastErrorText().starts_with(c.error)) << m_driver.Job().LastErrorText();
        EXPECT_EQ(m_driver.Window().Count(MSG_NEED_LOGIN), 0);
    }
    EXPECT_EQ(CountOf(requests, "authenticate: ok"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, NtlmServerLogin,
    testing::Values(NtlmServerCase{"with_domain", Ntlm("CORP"), "CORP\\alice", "W0nder-land", true},
                    NtlmServerCase{"without_domain", Ntlm(""), "alice", "W0nder-land", true},
                    NtlmServerCase{"server_time_in_the_challenge", Ntlm("CORP", true), "CORP\\alice",
                                   "W0nder-land", true},
                    NtlmServerCase{"chunked_denials_read_off", Ntlm("CORP", false, 0, true), "CORP\\alice",
                                   "W0nder-land", true},
                    NtlmServerCase{"denials_one_byte_per_write", ByteWrites(Ntlm("CORP")), "CORP\\alice",
                                   "W0nder-land", true},
                    NtlmServerCase{"closes_after_one_challenge", Ntlm("CORP", false, 1), "CORP\\alice",
                                   "W0nder-land", true},
                    NtlmServerCase{"wrong_password_asks_once", Ntlm("CORP"), "CORP\\alice", "not-it", false},
                    NtlmServerCase{"wrong_domain_asks_once", Ntlm("CORP"), "OTHER\\alice", "W0nder-land",
                                   false},
                    NtlmServerCase{"no_login_asks", Ntlm("CORP"), "", "", false},
                    NtlmServerCase{"closes_after_every_challenge", Ntlm("CORP", false, 1000), "CORP\\alice",
                                   "W0nder-land", false, "ERR:Login: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginTest, WrongNtlmPasswordSendsOneAuthenticateAndStops) {
    test::NtlmWebServer web(Ntlm("CORP"));
    WF_START_PEER(web);
    MakeSource(web.Root(), 1000);
    SetLogin("CORP\\alice", "not-it");
    ASSERT_TRUE(m_driver.Start(web.Url("/data.bin"), m_out, false));
    ASSERT_TRUE(m_driver.RunToEnd(60000, true));
    // The first request, the negotiate message, the authenticate message; then the window asks.
    EXPECT_EQ(CountOf(web.RequestLog(), "GET /data.bin"), 3u) << web.RequestLog();
    EXPECT_EQ(CountOf(web.RequestLog(), "authenticate: refused"), 1u);
    EXPECT_EQ(m_driver.Window().Count(MSG_NEED_LOGIN), 1);
    // Nothing goes in Basic, not even before the server asked for NTLM.
    EXPECT_EQ(CountOf(web.RequestLog(), "auth=Basic"), 0u);
}

// NTLMv1 goes only when the setting asks for it; by default the answer is NTLMv2.
TEST_F(LoginTest, NtlmV1OnlyWhenTheSettingAsks) {
    test::NtlmWebServer web(Ntlm("CORP"));
    WF_START_PEER(web);
    MakeSource(web.Root(), 1000);
    SetSetting("AllowNtlmV1", 1);
    SetLogin("CORP\\alice", "W0nder-land");
    ASSERT_TRUE(m_driver.Start(web.Url("/data.bin"), m_out, false));
    ASSERT_TRUE(m_driver.RunToEnd(60000, true));
    // Our peer takes NTLMv2 only, so the v1 answer is refused there and the window asks.
    EXPECT_EQ(CountOf(web.RequestLog(), "authenticate: refused NTLMv1 answer"), 1u) << web.RequestLog();
    EXPECT_EQ(m_driver.Window().Count(MSG_NEED_LOGIN), 1);
}

// A challenge message whose target information runs past its end is refused with a clear error,
// and nothing is read outside it.
TEST_F(LoginTest, HostileNtlmChallengeIsAClearError) {
    std::string message("NTLMSSP\0\2\0\0\0", 12);
    message += std::string("\0\0\0\0\x30\0\0\0", 8);                // no target name
    message += std::string("\x01\x02\x80\0", 4);                    // Unicode, target info
    message += std::string("\x01\x23\x45\x67\x89\xab\xcd\xef", 8);  // server challenge
    message += std::string(8, '\0');
    message += std::string("\xff\x7f\xff\x7f\x30\0\0\0", 8);  // 32767 bytes at 48
    message += std::string("\x02\0\x04\0", 4);
    test::FaultServer server;
    server.SetContent(std::string(1000, 'x'));
    const std::string head = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n";
    server.Script({test::Fault::Raw(head + "WWW-Authenticate: NTLM\r\n\r\n"),
                   test::Fault::Raw(head + "WWW-Authenticate: NTLM " + Base64Encode(message) + "\r\n\r\n")});
    SetLogin("alice", "W0nder-land");
    ASSERT_TRUE(m_driver.Start(server.Url(), m_out, false));
    ASSERT_TRUE(m_driver.RunToEnd(30000, true));
    EXPECT_TRUE(m_driver.Job().LastErrorText().starts_with("ERR:Login: ")) << m_driver.Job().LastErrorText();
    EXPECT_NE(m_driver.Job().LastErrorText().find("target information"), std::string::npos)
        << m_driver.Job().LastErrorText();
    EXPECT_EQ(server.RequestCount(), 2u);
    ExpectNoFile();
    ExpectNoSecret("alice", "W0nder-land");
}

// The proxy's login goes in Basic only once the proxy asked for Basic, and then from the start.
TEST_F(LoginTest, ProxyBasicOnlyAfterTheProxyAsks) {
    test::FaultServer proxy;
    proxy.SetContent(std::string(1000, 'x'));
    proxy.Script({test::Fault::Raw("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                                   "realm=\"p\"\r\nContent-Length: 0\r\n\r\n",
                                   true)});
    SetSetting("UseProxy", 1);
    SetSetting("Proxy", "127.0.0.1:" + std::to_string(proxy.Port()));
    SetSetting("ProxyHttpNeedToLogin", 1);
    SetSetting("ProxyHttpLoginUser", "proxyuser");
    test::SetPasswordSetting("ProxyHttpLoginPass", "pr0xy-Pass");
    const std::string basic = "Basic " + Base64Encode("proxyuser:pr0xy-Pass");
    for (int run = 0; run < 2; ++run) {
        JobDriver driver;
        const std::string out = m_home.Root() + "/dl/p" + std::to_string(run);
        ASSERT_TRUE(driver.Start("http://files.example/file.bin", out, false));
        ASSERT_TRUE(driver.RunToEnd(30000, true));
        EXPECT_EQ(driver.Window().Count(MSG_FILE_DONE), 1) << driver.Job().LogText().substr(0, 4000);
        EXPECT_EQ(test::FileLength(out), 1000);
    }
    const std::vector<test::FaultRequest> r = proxy.Requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].Header("Proxy-Authorization"), "") << r[0].head;
    EXPECT_EQ(r[1].Header("Proxy-Authorization"), basic) << r[1].head;
    EXPECT_EQ(r[2].Header("Proxy-Authorization"), basic) << r[2].head;
}

// The proxy login answers only the proxy in use: a server reached directly that sends a 407 gets
// nothing, and the item stops.
TEST_F(LoginTest, A407FromAServerThatIsNoProxyGetsNoProxyLogin) {
    SetSetting("ProxyHttpNeedToLogin", 1);
    SetSetting("ProxyHttpLoginUser", "proxyuser");
    test::SetPasswordSetting("ProxyHttpLoginPass", "pr0xy-Pass");
    test::FaultServer server;
    server.SetContent(std::string(1000, 'x'));
    for (const char* scheme : {"NTLM", "Basic realm=\"p\"", "Digest realm=\"p\", nonce=\"n\""})
        server.Script({test::Fault::Raw(std::string("HTTP/1.1 407 Proxy Authentication Required\r\n") +
                                        "Proxy-Authenticate: " + scheme + "\r\nContent-Length: 0\r\n\r\n")});
    for (int run = 0; run < 3; ++run) {
        JobDriver driver;
        ASSERT_TRUE(driver.Start(server.Url(), m_home.Root() + "/dl/p" + std::to_string(run), true));
        ASSERT_TRUE(driver.RunToEnd(30000, true));
        EXPECT_TRUE(driver.Job().LastErrorText().starts_with("ERR:#407: ")) << driver.Job().LastErrorText();
    }
    ASSERT_EQ(server.RequestCount(), 3u);
    for (const test::FaultRequest& r : server.Requests())
        EXPECT_EQ(r.Header("Proxy-Authorization"), "") << r.head;
}

// A host that asked for NTLM never gets the password in Basic in this run, from any job.
TEST_F(LoginTest, ALaterJobSendsNoBasicToAnNtlmServer) {
    test::NtlmWebServer web(Ntlm("CORP"));
    WF_START_PEER(web);
    const std::string source = MakeSource(web.Root(), 20000);
    for (int run = 0; run < 2; ++run) {
        JobDriver driver;
        driver.Item().SetText(TextField::User, "CORP\\alice");
        driver.Item().SetText(TextField::Password, "W0nder-land");
        const std::string out = m_home.Root() + "/dl/run" + std::to_string(run) + ".bin";
        ASSERT_TRUE(driver.Start(web.Url("/data.bin"), out, false));
        ASSERT_TRUE(driver.RunToEnd(60000, true));
        EXPECT_EQ(driver.Window().Count(MSG_FILE_DONE), 1) << driver.Job().LogText().substr(0, 4000);
        EXPECT_TRUE(test::SameFiles(out, source));
    }
    EXPECT_EQ(CountOf(web.RequestLog(), "auth=Basic"), 0u) << web.RequestLog();
    EXPECT_EQ(CountOf(web.RequestLog(), "authenticate: ok"), 2u);
}

// The peer itself: curl's NTLM gets in with the right password and not with a wrong one.
TEST_F(LoginTest, CurlCrossChecksTheNtlmServer) {
    const std::string curl = test::FindProgram("curl");
    if (curl.empty()) GTEST_SKIP() << "curl is not installed";
    test::NtlmWebServer web(Ntlm("CORP"));
    WF_START_PEER(web);
    MakeSource(web.Root(), 5000);
    auto code = [&](const std::string& login) {
        return test::RunProcess({curl, "-q", "-sS", "--noproxy", "*", "--max-time", "30", "--ntlm", "-u",
                                 login, "-o", "/dev/null", "-w", "%{http_code}", web.Url("/data.bin")})
            .out;
    };
    EXPECT_EQ(code("CORP\\alice:W0nder-land"), "200") << web.Logs();
    EXPECT_EQ(code("CORP\\alice:wrong"), "401");
}

// ---- squid as a proxy asking for logins ------------------------------------------------------------

struct SquidLoginCase {
    const char* name;
    test::SquidAuth auth;
    bool tls;
    const char* password;  // what the settings give
    bool works;
};

void PrintTo(const SquidLoginCase& c, std::ostream* os) {
    *os << c.name;
}

class SquidLogin : public LoginTest, public testing::WithParamInterface<SquidLoginCase> {};

TEST_P(SquidLogin, ProxyLoginFromTheSettings) {
    const SquidLoginCase& c = GetParam();
    test::NginxOptions options;
    options.tls = c.tls;
    test::NginxServer web(options);
    WF_START_PEER(web);
    test::AuthSquidProxy proxy(c.auth, "proxyuser", "pr0xy-Pass");
    WF_START_PEER(proxy);
    const std::string source = MakeSource(web.Root(), 1024 * 1024 + 17);
    if (c.tls) SetSetting("TlsCAFile", web.CaFile());
    UseProxy(proxy, "proxyuser", c.password, c.auth == test::SquidAuth::Ntlm ? "WFDOM" : "");
    ASSERT_TRUE(m_driver.Start(c.tls ? web.TlsUrl("/data.bin") : web.Url("/data.bin"), m_out, true));
    ASSERT_TRUE(m_driver.RunToEnd(60000, true)) << proxy.Logs();
    SCOPED_TRACE(m_driver.Job().LogText().substr(0, 6000));
    ExpectNoSecret("proxyuser", "pr0xy-Pass");
    ExpectNoSecret("proxyuser", c.password);
    if (getenv("WF_SHOW_LOG")) std::cerr << m_driver.Job().LogText();
    if (c.works) {
        ExpectWhole(source);
        // squid names the user its helper took from our answer.
        EXPECT_NE(proxy.AccessLog().find("proxyuser"), std::string::npos) << proxy.AccessLog();
        return;
    }
    ExpectNoFile();
    EXPECT_FALSE(m_driver.Job().LastErrorText().empty());
    EXPECT_EQ(m_driver.Window().Count(MSG_NEED_LOGIN), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SquidLogin,
    testing::Values(SquidLoginCase{"ntlm_http", test::SquidAuth::Ntlm, false, "pr0xy-Pass", true},
                    SquidLoginCase{"ntlm_https_connect", test::SquidAuth::Ntlm, true, "pr0xy-Pass", true},
                    SquidLoginCase{"digest_http", test::SquidAuth::Digest, false, "pr0xy-Pass", true},
                    SquidLoginCase{"digest_https_connect", test::SquidAuth::Digest, true, "pr0xy-Pass", true},
                    SquidLoginCase{"digest_wrong_password", test::SquidAuth::Digest, false, "nope", false},
                    SquidLoginCase{"digest_https_wrong_password", test::SquidAuth::Digest, true, "nope",
                                   false},
                    SquidLoginCase{"basic_http", test::SquidAuth::Basic, false, "pr0xy-Pass", true},
                    SquidLoginCase{"basic_https_connect", test::SquidAuth::Basic, true, "pr0xy-Pass", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The peer itself: curl's proxy NTLM gets through the same squid.
TEST_F(LoginTest, CurlCrossChecksTheNtlmProxy) {
    const std::string curl = test::FindProgram("curl");
    if (curl.empty()) GTEST_SKIP() << "curl is not installed";
    test::NginxServer web;
    WF_START_PEER(web);
    MakeSource(web.Root(), 5000);
    test::AuthSquidProxy proxy(test::SquidAuth::Ntlm, "proxyuser", "pr0xy-Pass");
    WF_START_PEER(proxy);
    auto code = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv = {curl,        "-q", "-sS",       "--max-time", "30",          "-x",
                                         proxy.Url(), "-o", "/dev/null", "-w",         "%{http_code}"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(web.Url("/data.bin"));
        return test::RunProcess(argv).out;
    };
    EXPECT_EQ(code({"--proxy-ntlm", "-U", "WFDOM\\proxyuser:pr0xy-Pass"}), "200") << proxy.Logs();
    EXPECT_EQ(code({}), "407");
}

// ---- apache2 with Digest ---------------------------------------------------------------------------

TEST_F(LoginTest, DigestServerRightAndWrongPassword) {
    for (const char* password : {"Circle-of-Life", "not-it"}) {
        SCOPED_TRACE(password);
        test::ApacheDigestServer web("mufasa", "Circle-of-Life");
        WF_START_PEER(web);
        const std::string source = MakeSource(web.Root(), 600000);
        JobDriver driver;
        driver.Item().SetText(TextField::User, "mufasa");
        driver.Item().SetText(TextField::Password, password);
        const std::string out = m_home.Root() + "/dl/" + password + ".bin";
        ASSERT_TRUE(driver.Start(web.Url("/data.bin"), out, false));
        ASSERT_TRUE(driver.RunToEnd(60000, true)) << web.Logs();
        const std::string& log = driver.Job().LogText();
        SCOPED_TRACE(log.substr(0, 6000) + "\n" + web.AccessLog());
        EXPECT_EQ(log.find(password), std::string::npos);
        EXPECT_EQ(log.find(Base64Encode(std::string("mufasa:") + password)), std::string::npos);
        if (std::string(password) == "Circle-of-Life") {
            EXPECT_EQ(driver.Window().Count(MSG_FILE_DONE), 1) << driver.Job().LastErrorText();
            EXPECT_TRUE(test::SameFiles(out, source));
            EXPECT_NE(log.find("Authorization: Digest ********"), std::string::npos);
        } else {
            EXPECT_EQ(driver.Window().Count(MSG_FILE_DONE), 0);
            EXPECT_EQ(driver.Window().Count(MSG_NEED_LOGIN), 1);
            // The first request (with no login: none goes before the server asks) and one Digest answer.
            EXPECT_EQ(CountOf(web.AccessLog(), "GET /data.bin"), 2u);
            EXPECT_LE(test::FileLength(out), 0);
        }
    }
}

// ---- the built program -----------------------------------------------------------------------------

// The program itself, run with the terminal back end: nothing it prints, for a login that works or
// one that is refused, shows the server's or the proxy's password.
struct ProgramCase {
    const char* name;
    bool viaProxy;         // through squid asking for NTLM; else straight to our NTLM server
    const char* password;  // the one the URL or the proxy settings give
    bool fetched;
};

void PrintTo(const ProgramCase& c, std::ostream* os) {
    *os << c.name;
}

class ProgramLogin : public testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramLogin, NoPasswordIsEverPrinted) {
    const ProgramCase& c = GetParam();
    test::TempHome home;
    home.ForTerminalRun();
    ForgetStrongLogins();

    test::NtlmWebServer ntlm(Ntlm(""));
    test::NginxServer nginx;
    test::AuthSquidProxy proxy(test::SquidAuth::Ntlm, "proxyuser", "pr0xy-Pass");
    std::string url;
    std::string root;
    if (c.viaProxy) {
        WF_START_PEER(nginx);
        WF_START_PEER(proxy);
        root = nginx.Root();
        url = nginx.Url("/file.bin");
        SetSetting("UseProxy", 1);
        SetSetting("Proxy", "127.0.0.1:" + std::to_string(proxy.Port()));
        SetSetting("ProxyHttpNeedToLogin", 1);
        SetSetting("ProxyHttpLoginUser", "proxyuser");
        SetSetting("ProxyDomain", "WFDOM");
        test::SetPasswordSetting("ProxyHttpLoginPass", c.password);
    } else {
        WF_START_PEER(ntlm);
        root = ntlm.Root();
        url = ntlm.Url("/file.bin");
        url.insert(std::string("http://").size(), std::string("alice:") + c.password + "@");
    }
    const std::string body(30'000, 'n');
    test::WriteText(root + "/file.bin", body);
    const std::string saved = home.Root() + "/Saved";
    test::WriteText(home.Root() + "/block.ini",
                    "[Branded]\nAppName=Login Tote\n[Tote]\nName=Login\nTotalFiles=1\n"
                    "DefPath=" +
                        saved + "/\n[0000]\nURL=" + url + "\n");
    const std::string program = home.Root() + "/LoginTote";
    auto built = test::RunProcess({test::kBuilder, test::kProgram, home.Root() + "/block.ini", program});
    ASSERT_EQ(built.status, 0) << built.err;
    auto r = test::RunProcess({program}, "", 90000);
    const std::string all = r.out + "\n" + r.err;
    SCOPED_TRACE(all);
    if (getenv("WF_SHOW_LOG")) std::cerr << all;
    EXPECT_EQ(all.find(c.password), std::string::npos) << "the password was printed";
    EXPECT_EQ(all.find(Base64Encode(std::string("alice:") + c.password)), std::string::npos);
    if (c.fetched) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(test::ReadText(saved + "/file.bin"), body);
    } else {
        EXPECT_NE(r.status, 0);
        EXPECT_NE(test::ReadText(saved + "/file.bin"), body);
    }
    ForgetStrongLogins();
}

INSTANTIATE_TEST_SUITE_P(Runs, ProgramLogin,
                         testing::Values(ProgramCase{"ntlm_server", false, "W0nder-land", true},
                                         ProgramCase{"ntlm_server_wrong_password", false, "Wr0ng-pass",
                                                     false},
                                         ProgramCase{"ntlm_proxy", true, "pr0xy-Pass", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The block's SendLoginFirst reaches the requests: with it the URL's login goes in Basic on the
// first request to a server that never asks; without it the file comes with no login sent.
TEST(ProgramLoginFirst, TheBlockDecidesWhetherBasicGoesUnasked) {
    for (const bool first : {false, true}) {
        SCOPED_TRACE(first ? "SendLoginFirst=1" : "by default");
        test::TempHome home;
        for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                              "ALL_PROXY", "NO_PROXY", "DISPLAY", "WAYLAND_DISPLAY"})
            home.Unset(v);
        home.Set("WAYFETCH_UI", "terminal");
        test::FaultServer server;
        const std::string body(5000, 'b');
        server.SetContent(body);
        std::string url = server.Url();
        url.insert(std::string("http://").size(), "alice:W0nder-land@");
        const std::string saved = home.Root() + "/Saved";
        test::WriteText(home.Root() + "/block.ini",
                        std::string("[Branded]\nAppName=Login Tote\n[Tote]\nName=Login\nTotalFiles=1\nNoPrompt=1\n") +
                            (first ? "SendLoginFirst=1\n" : "") + "DefPath=" + saved + "/\n[0000]\nURL=" + url + "\n");
        const std::string program = home.Root() + "/LoginTote";
        auto built = test::RunProcess({test::kBuilder, test::kProgram, home.Root() + "/block.ini", program});
        ASSERT_EQ(built.status, 0) << built.err;
        auto r = test::RunProcess({program}, "", 90000);
        SCOPED_TRACE(r.out + "\n" + r.err);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(test::ReadText(saved + "/file.bin"), body);
        ASSERT_EQ(server.RequestCount(), 1u);
        EXPECT_EQ(server.Requests()[0].Header("Authorization"),
                  first ? "Basic " + Base64Encode("alice:W0nder-land") : "");
    }
}

// A wrong password in a script (standard input no terminal): the login prompt and the run's last
// lines say the server refused it, not only that the file is not finished. Also from a server that
// closes the connection after each refusal: the refusal is still told from a first challenge.
TEST(ProgramLoginRefused, AScriptIsToldTheLoginWasRefused) {
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "connection kept" : "connection closed after each answer");
        test::TempHome home;
        home.ForTerminalRun();
        ForgetStrongLogins();
        test::FaultServer server;
        server.SetDefault(test::Fault::Raw(
            "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"files\"\r\nContent-Length: 0\r\n\r\n",
            keep));
        std::string url = server.Url("/f.bin");
        url.insert(std::string("http://").size(), "alice:Wr0ng-pass@");
        const std::string saved = home.Root() + "/Saved";
        test::WriteText(home.Root() + "/block.ini",
                        "[Branded]\nAppName=Login Tote\n[Tote]\nName=Login\nTotalFiles=1\nNoPrompt=1\nDefPath=" +
                            saved + "/\n[0000]\nURL=" + url + "\n");
        const std::string program = home.Root() + "/LoginTote";
        auto built = test::RunProcess({test::kBuilder, test::kProgram, home.Root() + "/block.ini", program});
        ASSERT_EQ(built.status, 0) << built.err;
        auto r = test::RunProcess({program}, "", 60000);
        SCOPED_TRACE(r.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("The server refused the user name or password.  Enter username and password for files"),
                  std::string::npos);
        EXPECT_NE(r.err.find("Not done:\n  f.bin: The server refused the user name or password."), std::string::npos);
        EXPECT_EQ(r.err.find("Wr0ng-pass"), std::string::npos);
        // Our answer once, and nothing after the refusal of it.
        EXPECT_EQ(server.RequestCount(), 2u);
        ForgetStrongLogins();
    }
}

}  // namespace
}  // namespace wf
