#include "engine/proxy_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "app/settings.h"
#include "platform/fs.h"
#include "support/fake_desktop.h"
#include "support/temp_home.h"

namespace wf {
namespace {

const char* const kProxyEnv[] = {"http_proxy", "HTTP_PROXY", "https_proxy",   "HTTPS_PROXY",
                                 "ftp_proxy",  "FTP_PROXY",  "all_proxy",     "ALL_PROXY",
                                 "no_proxy",   "NO_PROXY",   "REQUEST_METHOD"};

// A private profile, no proxy variables, and a desktop that answers only what a test gives it.
class ProxyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : kProxyEnv) m_home.Unset(name);
    }

    void Settings(const std::map<std::string, std::string>& values) {
        for (const auto& [name, value] : values) ASSERT_TRUE(WriteText(name, value));
    }

    test::TempHome m_home;
    test::FakeDesktop m_desktop;
};

TEST_F(ProxyTest, UsesProxyFollowsTheSwitchAndKeepAliveJobs) {
    EXPECT_FALSE(UsesProxy(false));
    Settings({{"UseProxy", "1"}});
    EXPECT_TRUE(UsesProxy(false));
    EXPECT_TRUE(UsesProxy(true));
    Settings({{"BrowserNoProxy", "1"}});
    EXPECT_TRUE(UsesProxy(false));
    EXPECT_FALSE(UsesProxy(true));
}

TEST_F(ProxyTest, RouteTable) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> settings;
        const char* url;
        bool keepAlive;
        ProxyVia via;
        bool speakHttp;
        bool tunnel;
        const char* host;  // proxy host expected ("" for none)
        uint16_t port;
        bool socks;
        bool passive;
    };
    const std::map<std::string, std::string> http = {{"UseProxy", "1"}, {"Proxy", "proxy.example:3128"}};
    auto with = [](std::map<std::string, std::string> base, std::map<std::string, std::string> more) {
        for (auto& [k, v] : more) base[k] = v;
        return base;
    };
    const Case cases[] = {
        {"proxies off",
         {{"Proxy", "proxy.example:3128"}, {"ProxySOCKS", "socks.example"}},
         "http://a.example/f",
         false,
         ProxyVia::Direct,
         true,
         false,
         "",
         0,
         false,
         false},
        {"http through the proxy", http, "http://a.example/f", false, ProxyVia::HttpProxy, true, false,
         "proxy.example", 3128, false, false},
        {"https tunnels", http, "https://a.example/f", false, ProxyVia::HttpProxy, true, true,
         "proxy.example", 3128, false, false},
        {"no port gives 80",
         {{"UseProxy", "1"}, {"Proxy", "proxy.example"}},
         "http://a.example/",
         false,
         ProxyVia::HttpProxy,
         true,
         false,
         "proxy.example",
         80,
         false,
         false},
        {"stored as URL with a trailing blank",
         {{"UseProxy", "1"}, {"Proxy", "http://user:pw@p.example:8080/ "}},
         "http://a.example/",
         false,
         ProxyVia::HttpProxy,
         true,
         false,
         "p.example",
         8080,
         false,
         false},
        {"empty Proxy is direct",
         {{"UseProxy", "1"}},
         "http://a.example/",
         false,
         ProxyVia::Direct,
         true,
         false,
         "",
         0,
         false,
         false},
        {"skip list", with(http, {{"ProxySkipServers", "other.example;*.intra.example"}}),
         "http://files.intra.example/f", false, ProxyVia::Direct, true, false, "", 0, false, false},
        {"skip list elsewhere", with(http, {{"ProxySkipServers", "*.intra.example"}}), "http://a.example/f",
         false, ProxyVia::HttpProxy, true, false, "proxy.example", 3128, false, false},
        {"keep-alive job with BrowserNoProxy", with(http, {{"BrowserNoProxy", "1"}}), "http://a.example/",
         true, ProxyVia::Direct, true, false, "", 0, false, false},
        {"ordinary job with BrowserNoProxy", with(http, {{"BrowserNoProxy", "1"}}), "http://a.example/",
         false, ProxyVia::HttpProxy, true, false, "proxy.example", 3128, false, false},
        {"ftp direct without ProxyFTP", http, "ftp://f.example/x", false, ProxyVia::Direct, false, false, "",
         0, false, false},
        {"ftp proxy", with(http, {{"ProxyFTP", "ftpgate.example"}}), "ftp://f.example/x", false,
         ProxyVia::FtpProxy, false, false, "ftpgate.example", 21, false, false},
        {"ftp through the HTTP proxy",
         with(http, {{"ProxyFTP", "ftpgate.example"}, {"ProxyHttpForFtp", "1"}}), "ftp://f.example/x", false,
         ProxyVia::HttpProxy, true, false, "proxy.example", 3128, false, false},
        {"ftp in HTTP to ProxyFTP",
         with(http, {{"ProxyFTP", "ftpgate.example:8021"}, {"ProxyFtpWithHttp", "1"}}), "ftp://f.example/x",
         false, ProxyVia::HttpProxy, true, false, "ftpgate.example", 8021, false, false},
        {"ProxyFtpWithHttp without ProxyFTP falls to the HTTP proxy",
         with(http, {{"ProxyFtpWithHttp", "1"}, {"ProxyHttpForFtp", "1"}}), "ftp://f.example/x", false,
         ProxyVia::HttpProxy, true, false, "proxy.example", 3128, false, false},
        {"ftp on the skip list",
         with(http, {{"ProxyFTP", "ftpgate.example"}, {"ProxySkipServers", "f.example"}}),
         "ftp://f.example/x", false, ProxyVia::Direct, false, false, "", 0, false, false},
        {"socks for http",
         {{"UseProxy", "1"}, {"ProxySOCKS", "socks.example"}},
         "http://a.example/",
         false,
         ProxyVia::Direct,
         true,
         false,
         "",
         0,
         true,
         false},
        {"socks switched off for http",
         {{"UseProxy", "1"}, {"ProxySOCKS", "socks.example"}, {"ProxySOCKSHttp", "0"}},
         "http://a.example/",
         false,
         ProxyVia::Direct,
         true,
         false,
         "",
         0,
         false,
         false},
        {"https always qualifies for socks",
         {{"UseProxy", "1"}, {"ProxySOCKS", "socks.example"}, {"ProxySOCKSHttp", "0"}},
         "https://a.example/",
         false,
         ProxyVia::Direct,
         true,
         false,
         "",
         0,
         true,
         false},
        {"socks for ftp forces passive",
         {{"UseProxy", "1"}, {"ProxySOCKS", "socks.example"}},
         "ftp://f.example/",
         false,
         ProxyVia::Direct,
         false,
         false,
         "",
         0,
         true,
         true},
        {"socks switched off for ftp",
         {{"UseProxy", "1"}, {"ProxySOCKS", "socks.example"}, {"ProxySOCKSFtp", "0"}},
         "ftp://f.example/",
         false,
         ProxyVia::Direct,
         false,
         false,
         "",
         0,
         false,
         false},
        {"socks under the HTTP proxy", with(http, {{"ProxySOCKS", "socks.example"}}), "http://a.example/",
         false, ProxyVia::HttpProxy, true, false, "proxy.example", 3128, true, false},
        {"socks skipped",
         {{"UseProxy", "1"}, {"ProxySOCKS", "socks.example"}, {"ProxySkipServers", "a.example"}},
         "http://a.example/",
         false,
         ProxyVia::Direct,
         true,
         false,
         "",
         0,
         false,
         false},
        {"not a URL", http, "gopher://a.example/", false, ProxyVia::Direct, false, false, "", 0, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempHome home;  // fresh settings for each row
        Settings(c.settings);
        ProxyRoute r = ChooseProxy(c.url, c.keepAlive);
        EXPECT_EQ(r.via, c.via);
        EXPECT_EQ(r.speakHttp, c.speakHttp);
        EXPECT_EQ(r.tunnel, c.tunnel);
        EXPECT_EQ(r.proxy.host, c.host);
        EXPECT_EQ(r.proxy.port, c.port);
        EXPECT_FALSE(r.badAddress);
        EXPECT_EQ(r.socks, c.socks);
        EXPECT_EQ(r.forcePassive, c.passive);
        EXPECT_EQ(r.address.empty(), c.via == ProxyVia::Direct);
    }
}

TEST_F(ProxyTest, UnreadableProxyAddressIsReported) {
    for (const char* bad :
         {"proxy.example:99999", "proxy.example:80x", "[::1", "pro xy:80", "http://:8080"}) {
        SCOPED_TRACE(bad);
        Settings({{"UseProxy", "1"}, {"Proxy", bad}});
        ProxyRoute r = ChooseProxy("http://a.example/", false);
        EXPECT_EQ(r.via, ProxyVia::HttpProxy);
        EXPECT_TRUE(r.badAddress);
        EXPECT_TRUE(r.proxy.host.empty());
    }
}

TEST(ProxyAddress, ParseTable) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        uint16_t port;
    };
    const Case cases[] = {
        {"proxy.example:3128", true, "proxy.example", 3128},
        {"  proxy.example  ", true, "proxy.example", 80},
        {"http://proxy.example:8080/", true, "proxy.example", 8080},
        {"user:secret@proxy.example:1", true, "proxy.example", 1},
        {"10.0.0.1:65535", true, "10.0.0.1", 65535},
        {"[::1]:3128", true, "::1", 3128},
        {"[::1]", true, "::1", 80},
        {"proxy.example:0", false, "", 0},
        {"proxy.example:65536", false, "", 0},
        {"proxy.example:", true, "proxy.example", 80},
        {"", false, "", 0},
        {"proxy\r\nHost: x", false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ProxyEndpoint e;
        EXPECT_EQ(ParseProxyAddress(c.text, 80, e), c.ok);
        EXPECT_EQ(e.host, c.host);
        EXPECT_EQ(e.port, c.port);
    }
}

TEST_F(ProxyTest, SocksSettingsAndLogins) {
    SocksSettings s = ReadSocksSettings();
    EXPECT_EQ(s.server.port, 1080);
    EXPECT_EQ(s.version, 4);
    EXPECT_FALSE(s.login);

    Settings({{"ProxySOCKS", "socks.example"},
              {"ProxySOCKSPort", "0"},
              {"ProxySOCKSType", "1"},
              {"ProxySOCKSUser", "sam"}});
    ASSERT_TRUE(WriteStoredPassword("ProxySOCKSPass", "s3cret"));
    s = ReadSocksSettings();
    EXPECT_EQ(s.server.host, "socks.example");
    EXPECT_EQ(s.server.port, 1080);
    EXPECT_EQ(s.version, 5);
    // Without the login switch the stored user and password are not used.
    EXPECT_TRUE(s.user.empty());
    EXPECT_TRUE(s.password.empty());
    Settings({{"ProxySOCKSLogin", "1"}, {"ProxySOCKSPort", "1081"}});
    s = ReadSocksSettings();
    EXPECT_EQ(s.server.port, 1081);
    EXPECT_EQ(s.user, "sam");
    EXPECT_EQ(s.password, "s3cret");

    Settings({{"ProxyHttpLoginUser", "hugo"}, {"ProxyLoginUser", "fred"}});
    ASSERT_TRUE(WriteStoredPassword("ProxyHttpLoginPass", "h-pass"));
    ASSERT_TRUE(WriteStoredPassword("ProxyLoginPass", "f-pass"));
    EXPECT_TRUE(HttpProxyLogin().Empty());
    EXPECT_TRUE(FtpProxyLogin().Empty());
    Settings({{"ProxyHttpNeedToLogin", "1"}, {"ProxyNeedToLogin", "1"}});
    EXPECT_EQ(HttpProxyLogin().user, "hugo");
    EXPECT_EQ(HttpProxyLogin().password, "h-pass");
    EXPECT_EQ(FtpProxyLogin().user, "fred");
    EXPECT_EQ(FtpProxyLogin().password, "f-pass");

    // Passwords are never in the profile in clear.
    std::string file;
    ASSERT_TRUE(test::ReadProfileText(CProfile::UserProfilePath(), file));
    for (const char* secret : {"s3cret", "h-pass", "f-pass"}) EXPECT_EQ(file.find(secret), std::string::npos);
    EXPECT_NE(ReadText("ProxySOCKSPass", ""), "");
}

TEST(ProxyServerPart, Table) {
    struct Case {
        const char* value;
        ProxyProtocol protocol;
        bool plainServesAll;
        const char* expect;
    };
    const Case cases[] = {
        {"http=proxy:8080;ftp=other:21", ProxyProtocol::Http, true, "proxy:8080"},
        {"http=proxy:8080;ftp=other:21", ProxyProtocol::Ftp, true, "other:21"},
        {"http=proxy:8080;ftp=other:21", ProxyProtocol::Socks, true, ""},
        {"socks=s:1080", ProxyProtocol::Http, true, ""},
        {"socks=s:1080", ProxyProtocol::Socks, true, "s:1080"},
        {"proxy:3128", ProxyProtocol::Http, true, "proxy:3128"},
        {"proxy:3128", ProxyProtocol::Ftp, false, ""},
        {"http=http://p:80/", ProxyProtocol::Http, true, "p:80"},
        {"ftp=ftp://f:21", ProxyProtocol::Ftp, true, "f:21"},
        {"HTTP=p:1; FTP=f:2", ProxyProtocol::Ftp, true, "f:2"},
        {"https=s:443;http=p:1", ProxyProtocol::Http, true, "p:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ProxyServerPart(c.value, c.protocol, c.plainServesAll), c.expect);
    }
}

TEST(ProxyVariablesImport, Table) {
    struct Case {
        const char* what;
        ProxyVariables variables;  // http_proxy, https_proxy, ftp_proxy, all_proxy, no_proxy
        const char* http;
        const char* ftp;
        const char* socks;
        const char* skip;
    };
    const Case cases[] = {
        {"http_proxy", {"http://proxy.example:3128/", "", "", "", ""}, "proxy.example:3128", "", "", ""},
        {"https_proxy serves when http_proxy is unset",
         {"", "http://sp:8443", "", "", ""},
         "sp:8443",
         "",
         "",
         ""},
        {"http_proxy before https_proxy", {"h:1", "s:2", "", "", ""}, "h:1", "", "", ""},
        {"ftp_proxy", {"", "", "ftp://gate:2121", "", ""}, "", "gate:2121", "", ""},
        {"all_proxy fills the rest", {"h:1", "", "", "a:2", ""}, "h:1", "a:2", "", ""},
        {"socks URL", {"", "", "", "socks5h://s.example:1080", ""}, "", "", "s.example:1080", ""},
        {"socks in http_proxy", {"socks4://s4:1080", "", "", "", ""}, "", "", "s4:1080", ""},
        {"TLS proxy passed over", {"", "https://tls:443", "", "", ""}, "", "", "", ""},
        {"bad port passed over", {"p:http", "", "", "", ""}, "", "", "", ""},
        {"IPv6 proxy", {"http://[fd00::1]:3128", "", "", "", ""}, "[fd00::1]:3128", "", "", ""},
        {"per-protocol form", {"", "", "", "http=p:8080;ftp=o:21", ""}, "p:8080", "o:21", "", ""},
        {"no_proxy",
         {"p:1", "", "", "", ".example.com, localhost:8080,10.0.0.0/8"},
         "p:1",
         "",
         "",
         "example.com *.example.com localhost *.localhost 10.*"},
        {"no_proxy without a proxy", {"", "", "", "", "intra"}, "", "", "", ""},
        {"no_proxy star", {"p:1", "", "", "", "*"}, "", "", "", "*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BrowserProxies p = ProxiesFromVariables(c.variables);
        EXPECT_EQ(p.http.address, c.http);
        EXPECT_EQ(p.ftp.address, c.ftp);
        EXPECT_EQ(p.socks.address, c.socks);
        EXPECT_EQ(p.skipList, c.skip);
    }
}

TEST_F(ProxyTest, ProxyUrlCredentialsBecomeTheLoginNotTheAddress) {
    m_home.Set("http_proxy", "http://us%40er:p%3Ass@proxy.example:3128");
    m_home.Set("all_proxy", "socks5://sam:pw@socks.example:1080");
    BrowserProxies p = ReadBrowserProxies();
    EXPECT_EQ(p.http.address, "proxy.example:3128");
    EXPECT_EQ(p.http.user, "us@er");
    EXPECT_EQ(p.http.password, "p:ss");
    EXPECT_EQ(p.socks.address, "socks.example:1080");
    EXPECT_EQ(p.socks.user, "sam");
    EXPECT_EQ(p.socks.socksVersion, 5);
    EXPECT_EQ(BrowserHttpProxy(), "proxy.example:3128");
    EXPECT_EQ(BrowserSocksProxy(), "socks.example:1080");
    // The environment named proxies, so the desktop was not asked.
    EXPECT_TRUE(m_desktop.calls.empty());

    ASSERT_TRUE(TakeBrowserHttpProxy());
    EXPECT_EQ(ReadText("Proxy", ""), "proxy.example:3128");
    EXPECT_EQ(ReadInt("UseProxy", 0), 1);
    EXPECT_EQ(ReadInt("ProxyHttpNeedToLogin", 0), 1);
    EXPECT_EQ(ReadText("ProxyHttpLoginUser", ""), "us@er");
    EXPECT_EQ(HttpProxyLogin().password, "p:ss");
    std::string file;
    ASSERT_TRUE(test::ReadProfileText(CProfile::UserProfilePath(), file));
    EXPECT_EQ(file.find("p:ss"), std::string::npos);
}

TEST_F(ProxyTest, TakeBrowserHttpProxyAddsPort80AndTheSkipList) {
    EXPECT_FALSE(TakeBrowserHttpProxy());
    EXPECT_EQ(ReadInt("UseProxy", -1), -1);

    m_home.Set("http_proxy", "proxy.example");
    m_home.Set("no_proxy", "intra.example");
    ASSERT_TRUE(TakeBrowserHttpProxy());
    EXPECT_EQ(ReadText("Proxy", ""), "proxy.example:80");
    EXPECT_EQ(ReadInt("UseProxy", 0), 1);
    EXPECT_EQ(ReadInt("ProxyHttpNeedToLogin", 0), 0);
    EXPECT_EQ(ReadText("ProxySkipServers", ""), "intra.example *.intra.example");
    EXPECT_TRUE(OnProxySkipList("files.intra.example"));
    EXPECT_FALSE(OnProxySkipList("intra.example.net"));

    // A skip list the user already has is left alone.
    Settings({{"ProxySkipServers", "mine.example"}});
    ASSERT_TRUE(TakeBrowserHttpProxy());
    EXPECT_EQ(ReadText("ProxySkipServers", ""), "mine.example");
}

TEST_F(ProxyTest, BrowserHasProxyIgnoresLocalFilters) {
    struct Case {
        const char* http;
        const char* ftp;
        bool has;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", "", false},       {"localhost:3128", "", false},
        {"proxy.example:8080", "", true},    {"", "ftpgate.example:21", true},
        {"127.0.0.1:8080", "gate:21", true}, {"", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.http) + " / " + c.ftp);
        test::TempHome home;
        for (const char* name : kProxyEnv) home.Unset(name);
        if (*c.http) home.Set("http_proxy", c.http);
        if (*c.ftp) home.Set("ftp_proxy", c.ftp);
        EXPECT_EQ(BrowserHasProxy(), c.has);
    }
    // A SOCKS proxy alone is no reason to ask.
    m_home.Set("all_proxy", "socks5://s:1080");
    EXPECT_FALSE(BrowserHasProxy());
}

TEST(GnomeImport, Table) {
    GnomeProxySettings full;
    full.http = {"gproxy.example", 8080};
    full.socks = {"gsocks.example", 1081};
    full.useAuthentication = true;
    full.user = "gnome";
    full.password = "it's";
    full.useSameProxy = true;
    full.ignoreHosts = {"localhost", "127.0.0.0/8", "::1", "*.corp.example"};
    GnomeProxySettings httpsOnly;
    httpsOnly.https = {"tls.example", 8443};
    GnomeProxySettings noAuth = full;
    noAuth.useAuthentication = false;
    GnomeProxySettings ownFtp = full;
    ownFtp.useSameProxy = false;
    ownFtp.ftp = {"ftpgate.example", 2121};
    GnomeProxySettings portInHost;
    portInHost.http = {" h.example:3128 ", 0};
    portInHost.useSameProxy = false;
    GnomeProxySettings badPort;
    badPort.http = {"h.example", 70000};
    GnomeProxySettings badHost;
    badHost.http = {"h example", 80};
    badHost.useSameProxy = true;

    struct Case {
        const char* what;
        const GnomeProxySettings& gnome;
        const char* http;
        const char* user;
        const char* ftp;
        const char* socks;
        const char* skip;
    };
    const Case cases[] = {
        {"full", full, "gproxy.example:8080", "gnome", "gproxy.example:8080", "gsocks.example:1081",
         "localhost *.localhost 127.* ::1 corp.example *.corp.example"},
        {"https server when there is no http one", httpsOnly, "tls.example:8443", "", "", "", ""},
        {"no login without use-authentication", noAuth, "gproxy.example:8080", "", "gproxy.example:8080",
         "gsocks.example:1081", "localhost *.localhost 127.* ::1 corp.example *.corp.example"},
        {"an FTP proxy of its own", ownFtp, "gproxy.example:8080", "gnome", "ftpgate.example:2121",
         "gsocks.example:1081", "localhost *.localhost 127.* ::1 corp.example *.corp.example"},
        {"the port written in the host", portInHost, "h.example:3128", "", "", "", ""},
        {"no port number", badPort, "h.example", "", "", "", ""},
        {"no host name", badHost, "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BrowserProxies p = ProxiesFromGnome(c.gnome);
        EXPECT_EQ(p.http.address, c.http);
        EXPECT_EQ(p.http.user, c.user);
        EXPECT_EQ(p.http.password, *c.user ? "it's" : "");
        EXPECT_EQ(p.ftp.address, c.ftp);
        EXPECT_EQ(p.socks.address, c.socks);
        EXPECT_EQ(p.skipList, c.skip);
    }
}

#ifndef _WIN32
// The desktop here is GNOME's, asked through gsettings (Windows reads Internet Settings).
TEST_F(ProxyTest, TheDesktopIsAskedOnlyWhenTheEnvironmentNamesNoProxy) {
    m_desktop.answers["gsettings get org.gnome.system.proxy mode"] = "'manual'\n";
    m_desktop.answers["gsettings list-recursively org.gnome.system.proxy"] =
        "org.gnome.system.proxy.http host 'gproxy.example'\n"
        "org.gnome.system.proxy.http port 8080\n";
    EXPECT_EQ(BrowserHttpProxy(), "gproxy.example:8080");
    EXPECT_TRUE(BrowserHasProxy());
    EXPECT_FALSE(m_desktop.calls.empty());

    m_desktop.calls.clear();
    m_home.Set("no_proxy", "*");
    BrowserProxies p = ReadBrowserProxies();
    EXPECT_EQ(p.http.address, "");
    EXPECT_EQ(p.skipList, "*");
    m_home.Unset("no_proxy");
    m_home.Set("http_proxy", "envproxy:1");
    EXPECT_EQ(BrowserHttpProxy(), "envproxy:1");
    EXPECT_TRUE(m_desktop.calls.empty());

    m_home.Unset("http_proxy");
    m_desktop.answers["gsettings get org.gnome.system.proxy mode"] = "'none'\n";
    EXPECT_EQ(BrowserHttpProxy(), "");
    m_desktop.answers.clear();  // gsettings missing: the runner fails
    EXPECT_EQ(BrowserHttpProxy(), "");
    EXPECT_FALSE(BrowserHasProxy());
}
#endif

TEST(NoProxy, SkipListTable) {
    struct Case {
        const char* noProxy;
        const char* host;
        bool direct;
    };
    const Case cases[] = {
        {"example.com", "example.com", true},
        {"example.com", "www.example.com", true},
        {".example.com", "example.com", true},
        {".example.com", "a.b.example.com", true},
        {"example.com", "badexample.com", false},
        {"example.com", "example.com.evil", false},
        {"*.example.com", "www.example.com", true},
        {"Example.COM:8080", "www.example.com", true},
        {"192.168.0.0/16", "192.168.44.1", true},
        {"192.168.0.0/16", "192.169.0.1", false},
        {"10.1.2.3/32", "10.1.2.3", true},
        {"10.1.2.0/23", "10.1.2.3", false},  // not a whole-byte network: left out
        {"::1", "::1", true},
        {"[::1]:80", "::1", true},
        {"a.example,b.example", "b.example", true},
        {"", "example.com", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.noProxy) + " vs " + c.host);
        EXPECT_EQ(MatchServerList(NoProxyToSkipList(c.noProxy), c.host), c.direct);
    }
    EXPECT_EQ(NoProxyToSkipList(" * "), "*");
}

TEST(PacFile, FindTable) {
    struct Case {
        const char* what;
        const char* text;
        bool found;
        const char* hostPort;
    };
    const Case cases[] = {
        {"port and semicolon",
         "function FindProxyForURL(url, host) {\n  return \"PROXY cache.example:8080; DIRECT\";\n}\n", true,
         "cache.example:8080"},
        {"last qualifying line wins",
         "if (a) return \"PROXY first.example:1\";\nreturn \"PROXY last.example:2\";\n}\n", true,
         "last.example:2"},
        {"host without port", "return \"PROXY bare.example\";\n}\n", true, "bare.example:80"},
        {"empty port", "return \"PROXY bare.example:\";\n}\n", true, "bare.example:80"},
        {"no proxy statement", "return \"DIRECT\";\n}\n", false, ""},
        {"not a plain server", "return \"PROXY http://a.example/x:1\";\n}\n", false, ""},
        {"bad port", "return \"PROXY a.example:99999\";\n}\n", false, ""},
        {"CR LF lines", "return \"PROXY crlf.example:3128\";\r\n}\r\n", true, "crlf.example:3128"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string hostPort;
        EXPECT_EQ(FindPacProxy(c.text, hostPort), c.found);
        EXPECT_EQ(hostPort, c.hostPort);
    }
}

TEST_F(ProxyTest, ImportPacFileWritesTheProxySettings) {
    std::string path = m_home.Root() + "/proxy.pac";
    {
        std::ofstream f(path, std::ios::binary);
        f << "function FindProxyForURL(url, host) {\r\n  return \"PROXY pac.example:3128; DIRECT\";\r\n}\r\n";
    }
    ASSERT_TRUE(ImportPacFile(path));
    EXPECT_EQ(ReadText("Proxy", ""), "pac.example:3128");
    EXPECT_EQ(ReadInt("ProxyHttpForFtp", 0), 1);
    EXPECT_EQ(ReadInt("UseProxy", 0), 1);

    test::TempHome other;
    EXPECT_FALSE(ImportPacFile(other.Root() + "/missing.pac"));
    EXPECT_EQ(ReadInt("UseProxy", -1), -1);
}

}  // namespace
}  // namespace wf
