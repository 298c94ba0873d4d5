#include "engine/connection/tunnel_layer.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/async_socket.h"
#include "socket_test_support.h"

namespace wf {
namespace {

using test::CRecorder;
using test::LoopbackServer;
using test::Spin;

TEST(TunnelRequest, TextForEachLogin) {
    struct Case {
        const char* host;
        uint16_t port;
        const char* authorization;
        bool handshake;
        const char* text;  // "" when refused
    } cases[] = {
        {"secure.example.com", 443, "", false, "CONNECT secure.example.com:443 HTTP/1.0\r\n\r\n"},
        {"::1", 8443, "Basic cHU6cHA=", false,
         "CONNECT [::1]:8443 HTTP/1.0\r\nProxy-Authorization: Basic cHU6cHA=\r\n\r\n"},
        // A handshake's round asks the proxy to keep the connection for the next one.
        {"a.example", 443, "NTLM TlRMTVNTUAAB", true,
         "CONNECT a.example:443 HTTP/1.1\r\nHost: a.example:443\r\nProxy-Authorization: NTLM TlRMTVNTUAAB\r\n\r\n"},
        {"a\r\nb", 443, "", false, ""},
        {"", 443, "", false, ""},
        {"a b", 443, "", false, ""},
        {"a.example", 0, "", false, ""},
        {"a.example", 443, "Basic x\r\nX-Other: 1", false, ""},
    };
    for (const Case& c : cases) {
        const TunnelRequest r = BuildTunnelRequest(c.host, c.port, TunnelLogin{c.authorization, c.handshake});
        EXPECT_EQ(r.ok, *c.text != '\0') << c.host << " " << c.port;
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.error.empty(), r.ok) << r.error;
    }
}

// The answer is read the same however the proxy's bytes are split; the bytes after the header are
// the tunnel's (or the refusal's body) and none of them is lost.
TEST(TunnelAnswer, ReadTheSameAtEverySplit) {
    using S = CTunnelAnswer::State;
    struct Case {
        const char* what;
        std::string bytes;
        S state;
        int status;
        std::string rest;  // what follows the decision, whether the reader took it or not
    } cases[] = {
        {"opened", "HTTP/1.1 200 Connection established\r\n\r\n", S::Open, 200, ""},
        {"opened with fields, the tunnel's first bytes", "HTTP/1.0 200\r\nProxy-agent: x\r\n\r\n\x16\x03\x01",
         S::Open, 200, "\x16\x03\x01"},
        {"blank lines first, bare LF, lower case", "\r\nhttp/1.1 200 OK\n\n", S::Open, 200, ""},
        {"login asked", "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\nContent-Length: 3\r\n\r\nabc",
         S::Refused, 407, "abc"},
        {"forbidden", "HTTP/1.1 403 Forbidden\r\n\r\n", S::Refused, 403, ""},
        {"interim answer", "HTTP/1.1 100 Continue\r\n\r\n", S::Refused, 100, ""},
        {"no HTTP at all", "SSH-2.0-OpenSSH\r\n\r\n", S::Refused, 0, "SH-2.0-OpenSSH\r\n\r\n"},
        {"two-digit code", "HTTP/1.1 20 OK\r\n\r\n", S::Refused, 0, "\r\n"},
        {"header not ended", "HTTP/1.1 200 OK\r\nVia: x\r\n", S::NeedMore, 200, ""},
    };
    for (const Case& c : cases) {
        for (size_t split = 0; split <= c.bytes.size(); ++split) {
            CTunnelAnswer answer;
            const std::string parts[] = {c.bytes.substr(0, split), c.bytes.substr(split)};
            std::string unfed;
            for (const std::string& part : parts) {
                if (answer.Current() == S::NeedMore)
                    answer.Feed(part);
                else
                    unfed += part;
            }
            SCOPED_TRACE(std::string(c.what) + " split at " + std::to_string(split));
            EXPECT_EQ(answer.Current(), c.state);
            EXPECT_EQ(answer.Status(), c.status);
            if (c.state == S::Open) {
                EXPECT_EQ(answer.Rest() + unfed, c.rest);
                EXPECT_EQ(answer.Head() + answer.Rest() + unfed, c.bytes);
            }
            if (c.state == S::Refused && c.status != 0) EXPECT_EQ(answer.Rest() + unfed, c.rest);
        }
    }
}

TEST(TunnelAnswer, AnOverlongLineIsRefusedWithoutWaitingForItsEnd) {
    CTunnelAnswer answer;
    EXPECT_EQ(answer.Feed("HTTP/1.1 200 OK\r\nX: " + std::string(CTunnelAnswer::kMaxLineBytes, 'a')),
              CTunnelAnswer::State::Refused);
}

// On the socket: a refusal is left to be read in clear text, and the next CONNECT goes on the
// same connection; the proxy's opening answer is taken, and what follows it is the tunnel's.
TEST(TunnelSocket, ARefusalIsReadThenTheNextConnectOpensTheTunnel) {
    CRecorder win;
    ASSERT_TRUE(win.Create());
    const std::string refusal = "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 4\r\n\r\ndeny";
    std::string first, second;
    LoopbackServer proxy([&](int fd) {
        first = test::ReadUntilFd(fd, "\r\n\r\n");
        test::WriteAllFd(fd, refusal);
        second = test::ReadUntilFd(fd, "\r\n\r\n");
        test::WriteAllFd(fd, "HTTP/1.1 200 Connection established\r\n\r\nhello");
        test::ReadUntilFd(fd, "bye");
    });
    ConnectionStack plan;
    plan.layers = {ConnectionLayer::Tcp, ConnectionLayer::HttpTunnel};
    plan.tcpHost = "127.0.0.1";
    plan.tcpPort = proxy.Port();
    plan.tunnelHost = "files.example";
    plan.tunnelPort = 443;
    CMyAsyncSocket sock;
    const UINT connect = SocketMessage(kSockHttp, kSockEvConnect);
    ASSERT_TRUE(sock.Create(win.GetSafeHwnd(), kSockHttp));
    ASSERT_TRUE(sock.Connect(plan));
    ASSERT_TRUE(Spin([&] { return win.Count(connect) == 1; }));
    EXPECT_EQ(win.Last(connect)->wParam, 0u);
    EXPECT_EQ(first, "CONNECT files.example:443 HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(sock.TunnelRefused());
    std::string answer;
    EXPECT_TRUE(Spin([&] { return test::ReadUntil(sock, answer, "deny"); }));
    EXPECT_EQ(answer, refusal);

    ASSERT_TRUE(sock.TunnelAgain(TunnelLogin{"NTLM abc", true}));
    ASSERT_TRUE(Spin([&] { return win.Count(connect) == 2; }));
    EXPECT_EQ(win.Last(connect)->wParam, 0u);
    EXPECT_EQ(second, "CONNECT files.example:443 HTTP/1.1\r\nHost: files.example:443\r\nProxy-Authorization: NTLM abc\r\n\r\n");
    EXPECT_FALSE(sock.TunnelRefused());
    EXPECT_EQ(sock.TunnelStatus(), 200);
    EXPECT_EQ(sock.TunnelAnswerHead(), "HTTP/1.1 200 Connection established\r\n\r\n");
    std::string through;
    EXPECT_TRUE(Spin([&] { return test::ReadUntil(sock, through, "hello"); }));
    EXPECT_EQ(through, "hello");
    EXPECT_FALSE(sock.TunnelAgain(TunnelLogin{}));  // only after a refusal
    EXPECT_EQ(sock.SendAll("bye"), 3);
    proxy.Join();
}

// A proxy that hangs up instead of answering: connected to it all the same, with nothing to read,
// and the close follows, as for any server that closes before its answer.
TEST(TunnelSocket, AProxyThatClosesAtOnceEndsLikeAServerThatCloses) {
    CRecorder win;
    ASSERT_TRUE(win.Create());
    LoopbackServer proxy([&](int fd) { test::ReadUntilFd(fd, "\r\n\r\n"); });
    ConnectionStack plan;
    plan.layers = {ConnectionLayer::Tcp, ConnectionLayer::HttpTunnel, ConnectionLayer::Tls};
    plan.tcpHost = "127.0.0.1";
    plan.tcpPort = proxy.Port();
    plan.tunnelHost = plan.tlsName = "files.example";
    plan.tunnelPort = plan.tlsPort = 443;
    CMyAsyncSocket sock;
    win.m_onMsg = [&](const MSG& m) {
        char buf[64];
        if (m.message == SocketMessage(kSockHttp, kSockEvRead)) sock.ReadRaw(buf, sizeof buf);
    };
    ASSERT_TRUE(sock.Create(win.GetSafeHwnd(), kSockHttp));
    ASSERT_TRUE(sock.Connect(plan));
    ASSERT_TRUE(Spin([&] { return win.Count(SocketMessage(kSockHttp, kSockEvClose)) == 1; }));
    EXPECT_EQ(win.Count(SocketMessage(kSockHttp, kSockEvConnect)), 1);
    EXPECT_EQ(win.Last(SocketMessage(kSockHttp, kSockEvConnect))->wParam, 0u);
    EXPECT_TRUE(sock.TunnelRefused());
    EXPECT_FALSE(sock.UsesTls());
}

}  // namespace
}  // namespace wf
