#include "engine/socks.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/async_socket.h"
#include "engine/socket_errors.h"
#include "list/scramble.h"
#include "platform/profile.h"
#include "socket_test_support.h"
#include "support/temp_home.h"

namespace wf {
namespace {

using test::CRecorder;
using test::LoopbackServer;
using test::Spin;

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

uint32_t Addr(const char* dotted) {
    uint32_t a = 0;
    EXPECT_TRUE(Ipv4ToNet(dotted, a)) << dotted;
    return a;
}

SocksProxyConfig Config(int version, std::string user = "", std::string pass = "") {
    SocksProxyConfig c;
    c.useProxy = true;
    c.server = "127.0.0.1";
    c.version = version;
    c.user = std::move(user);
    c.password = std::move(pass);
    return c;
}

TEST(SocksHandshake, Socks4SendsNoUserAndNeedsReply90) {
    CSocksHandshake h(Config(4, "alice", "pw"), Addr("10.1.2.3"), 8080);
    EXPECT_EQ(h.Begin(), Bytes({4, 1, 0x1F, 0x90, 10, 1, 2, 3, 0}));
    EXPECT_EQ(h.Want(), 8u);
    h.Feed(Bytes({0, 90, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(h.Current(), CSocksHandshake::Step::Done);

    CSocksHandshake refused(Config(4), Addr("10.1.2.3"), 80);
    refused.Begin();
    refused.Feed(Bytes({0, 91, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(refused.Current(), CSocksHandshake::Step::Failed);

    CSocksHandshake shortReply(Config(4), Addr("10.1.2.3"), 80);
    shortReply.Begin();
    shortReply.Feed(Bytes({0, 90, 0}));
    EXPECT_EQ(shortReply.Current(), CSocksHandshake::Step::Failed);
}

TEST(SocksHandshake, Socks5Dialogues) {
    using Step = CSocksHandshake::Step;
    const std::string request = Bytes({5, 1, 0, 1, 10, 1, 2, 3, 0, 80});
    struct Exchange {
        std::string reply;
        std::string sendsNext;
    };
    struct Case {
        const char* name;
        std::string user, pass;
        std::string greeting;
        std::vector<Exchange> exchanges;
        Step end;
    } cases[] = {
        {"no auth",
         "",
         "",
         Bytes({5, 1, 0}),
         {{Bytes({5, 0}), request}, {Bytes({5, 0, 0, 1}), ""}, {Bytes({1, 2, 3, 4, 0, 80}), ""}},
         Step::Done},
        {"user and password",
         "bob",
         "pw",
         Bytes({5, 1, 2}),
         {{Bytes({5, 2}), Bytes({1, 3, 'b', 'o', 'b', 2, 'p', 'w'})},
          {Bytes({1, 0}), request},
          {Bytes({5, 0, 0, 3}), ""},
          {Bytes({4}), ""},
          {"host" + Bytes({0, 80}), ""}},
         Step::Done},
        {"password only still asks for method 2",
         "",
         "pw",
         Bytes({5, 1, 2}),
         {{Bytes({5, 0}), request}},
         Step::RequestReply},
        {"no acceptable method", "", "", Bytes({5, 1, 0}), {{Bytes({5, 255}), ""}}, Step::Failed},
        {"login refused",
         "bob",
         "pw",
         Bytes({5, 1, 2}),
         {{Bytes({5, 2}), Bytes({1, 3, 'b', 'o', 'b', 2, 'p', 'w'})}, {Bytes({1, 1}), ""}},
         Step::Failed},
        {"connect refused",
         "",
         "",
         Bytes({5, 1, 0}),
         {{Bytes({5, 0}), request}, {Bytes({5, 5, 0, 1}), ""}},
         Step::Failed},
        {"IPv6 bound address",
         "",
         "",
         Bytes({5, 1, 0}),
         {{Bytes({5, 0}), request}, {Bytes({5, 0, 0, 4}), ""}, {std::string(18, '\0'), ""}},
         Step::Done},
    };
    for (const Case& c : cases) {
        CSocksHandshake h(Config(5, c.user, c.pass), Addr("10.1.2.3"), 80);
        EXPECT_EQ(h.Begin(), c.greeting) << c.name;
        for (const Exchange& e : c.exchanges) {
            EXPECT_EQ(h.Want(), e.reply.size()) << c.name;
            EXPECT_EQ(h.Feed(e.reply), e.sendsNext) << c.name;
        }
        EXPECT_EQ(h.Current(), c.end) << c.name;
    }
}

TEST(SocksSettings, WhoGoesThroughTheProxy) {
    SocksProxyConfig c = Config(5);
    c.skipServers = "*.local; intranet";
    EXPECT_TRUE(GoesThroughSocks(c, "files.example", ServiceType::Http));
    EXPECT_FALSE(GoesThroughSocks(c, "box.local", ServiceType::Http));
    EXPECT_FALSE(GoesThroughSocks(c, "intranet", ServiceType::Ftp));
    c.forHttp = false;
    EXPECT_FALSE(GoesThroughSocks(c, "files.example", ServiceType::Http));
    EXPECT_TRUE(GoesThroughSocks(c, "files.example", ServiceType::Https));
    c.forFtp = false;
    EXPECT_FALSE(GoesThroughSocks(c, "files.example", ServiceType::Ftp));
    c.useProxy = false;
    EXPECT_FALSE(GoesThroughSocks(c, "files.example", ServiceType::Https));
}

TEST(SocksSettings, ReadFromTheProfile) {
    test::TempHome home;
    CProfile& p = CProfile::User();
    p.WriteInt("SharedConfig", "UseProxy", 1);
    p.WriteString("SharedConfig", "ProxySOCKS", "socks.example");
    p.WriteString("SharedConfig", "ProxySOCKSPort", "0");
    p.WriteString("SharedConfig", "ProxySOCKSUser", "alice");
    p.WriteString("SharedConfig", "ProxySOCKSPass", ScrambleText("secret", 0));
    SocksProxyConfig c = ReadSocksProxyConfig();
    EXPECT_TRUE(c.useProxy);
    EXPECT_EQ(c.server, "socks.example");
    EXPECT_EQ(c.port, 1080);
    EXPECT_EQ(c.version, 4);
    // Without ProxySOCKSLogin the name and password are not used.
    EXPECT_EQ(c.user, "");
    EXPECT_EQ(c.password, "");
    p.WriteInt("SharedConfig", "ProxySOCKSLogin", 1);
    p.WriteInt("SharedConfig", "ProxySOCKSType", 1);
    p.WriteString("SharedConfig", "ProxySOCKSPort", "1,081");
    c = ReadSocksProxyConfig();
    EXPECT_EQ(c.version, 5);
    EXPECT_EQ(c.port, 1081);
    EXPECT_EQ(c.user, "alice");
    EXPECT_EQ(c.password, "secret");
}

// A scripted SOCKS server: it answers each expected message with its reply, records what it got,
// then talks to the client as the target would.
struct Script {
    std::vector<std::pair<size_t, std::string>> steps;  // bytes to read, reply to send
    std::string heard;
};

class SocksConnectTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(m_win.Create()); }
    void UseProxy(uint16_t port, int type, bool login) {
        CProfile& p = CProfile::User();
        p.WriteInt("SharedConfig", "UseProxy", 1);
        p.WriteString("SharedConfig", "ProxySOCKS", "127.0.0.1");
        p.WriteString("SharedConfig", "ProxySOCKSPort", std::to_string(port));
        p.WriteInt("SharedConfig", "ProxySOCKSType", type);
        p.WriteInt("SharedConfig", "ProxySOCKSLogin", login ? 1 : 0);
        p.WriteString("SharedConfig", "ProxySOCKSUser", "bob");
        p.WriteString("SharedConfig", "ProxySOCKSPass", ScrambleText("pw", 0));
    }
    // Runs the client against the script; the connect event's error, or -1 when none came.
    int Run(Script& script, CMyAsyncSocket& sock, int type, bool login) {
        LoopbackServer server([&](int fd) {
            for (auto& [n, reply] : script.steps) {
                std::string got = test::ReadNFd(fd, n);
                script.heard += got;
                if (got.size() < n) return;
                if (!reply.empty()) test::WriteAllFd(fd, reply);
            }
            test::WriteAllFd(fd, "hello from target\r\n");
            test::ReadNFd(fd, 1);  // until the client goes
        });
        UseProxy(server.Port(), type, login);
        EXPECT_TRUE(sock.Create(m_win.GetSafeHwnd(), kSockHttp));
        EXPECT_TRUE(sock.Connect("10.1.2.3", 80, ServiceType::Http));
        const UINT connect = SocketMessage(kSockHttp, kSockEvConnect);
        if (!Spin([&] { return m_win.Count(connect) > 0; })) return -1;
        int err = static_cast<int>(m_win.Last(connect)->wParam);
        if (err == 0) {
            std::string line;
            EXPECT_TRUE(Spin([&] { return test::ReadUntil(sock, line, "\r\n"); }));
            EXPECT_EQ(line, "hello from target\r\n");
        }
        sock.Close();
        return err;
    }
    test::TempHome m_home;
    CRecorder m_win;
};

TEST_F(SocksConnectTest, Socks5WithoutLogin) {
    Script s{{{3, Bytes({5, 0})}, {10, Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 1})}}, ""};
    CMyAsyncSocket sock;
    EXPECT_EQ(Run(s, sock, 1, false), 0);
    EXPECT_EQ(s.heard, Bytes({5, 1, 0}) + Bytes({5, 1, 0, 1, 10, 1, 2, 3, 0, 80}));
}

TEST_F(SocksConnectTest, Socks5WithLogin) {
    Script s{{{3, Bytes({5, 2})}, {8, Bytes({1, 0})}, {10, Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0, 1})}}, ""};
    CMyAsyncSocket sock;
    EXPECT_EQ(Run(s, sock, 1, true), 0);
    EXPECT_EQ(s.heard, Bytes({5, 1, 2}) + Bytes({1, 3, 'b', 'o', 'b', 2, 'p', 'w'}) +
                           Bytes({5, 1, 0, 1, 10, 1, 2, 3, 0, 80}));
}

// The proxy names its bound address by a domain name, and the reply comes in two pieces: the
// handshake reads on across the pieces, and none of the target's first bytes is taken as the reply.
TEST_F(SocksConnectTest, Socks5ReplyWithADomainNameInPieces) {
    const std::string reply = Bytes({5, 0, 0, 3, 13}) + "proxy.example" + Bytes({0, 80});
    Script s{{{3, Bytes({5, 0})}, {10, reply.substr(0, 3)}, {0, reply.substr(3)}}, ""};
    CMyAsyncSocket sock;
    EXPECT_EQ(Run(s, sock, 1, false), 0);
}

TEST_F(SocksConnectTest, Socks4) {
    Script s{{{9, Bytes({0, 90, 0, 0, 0, 0, 0, 0})}}, ""};
    CMyAsyncSocket sock;
    EXPECT_EQ(Run(s, sock, 0, true), 0);
    EXPECT_EQ(s.heard, Bytes({4, 1, 0, 80, 10, 1, 2, 3, 0}));
}

TEST_F(SocksConnectTest, Socks5NoAcceptableMethodFailsWithoutARequest) {
    Script s{{{3, Bytes({5, 255})}, {10, ""}}, ""};
    CMyAsyncSocket sock;
    EXPECT_EQ(Run(s, sock, 1, false), kErrSocksRefused);
    EXPECT_EQ(s.heard, Bytes({5, 1, 0}));
    EXPECT_FALSE(sock.ThroughSocks());
}

TEST_F(SocksConnectTest, SilentProxyFailsWhenTheReplyWaitRunsOut) {
    Script s{{{3, ""}, {1, ""}}, ""};
    CMyAsyncSocket sock;
    EXPECT_EQ(Run(s, sock, 1, false), kErrSocksRefused);
}

}  // namespace
}  // namespace wf
