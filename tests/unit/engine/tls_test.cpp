#include "engine/tls.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "engine/async_socket.h"
#include "engine/socket_errors.h"
#include "platform/profile.h"
#include "socket_test_support.h"
#include "test_pki.h"
#include "support/temp_home.h"

namespace wf {
namespace {

using test::CRecorder;
using test::LoopbackServer;
using test::Spin;

class TlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_win.Create());
        m_pki = std::make_unique<test::TestPki>(m_home.Root());
    }

    // The server: optionally answers a CONNECT in clear first, then TLS; reads the request and
    // sends the body.
    void Serve(int fd, bool tunnel) {
        if (tunnel) {
            test::ReadUntilFd(fd, "\r\n\r\n");
            test::WriteAllFd(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
        }
        SSL_CTX* ctx = m_serverCtx ? m_serverCtx : SSL_CTX_new(TLS_server_method());
        if (!m_serverCtx) {
            SSL_CTX_use_certificate(ctx, m_pki->server);
            SSL_CTX_use_PrivateKey(ctx, m_pki->serverKey);
        }
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            m_handshakes++;
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                int n = SSL_read(ssl, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            m_request = request;
            test::SslWriteAll(ssl, m_body);
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        if (!m_serverCtx) SSL_CTX_free(ctx);
        ERR_clear_error();
    }

    // Fetches through our socket; the error of the (last) connect event, 0 when all went well.
    int Fetch(const std::string& serverName, bool tunnel) {
        LoopbackServer server([&](int fd) { Serve(fd, tunnel); });
        CMyAsyncSocket sock;
        const UINT connect = SocketMessage(kSockHttp, kSockEvConnect);
        const UINT close = SocketMessage(kSockHttp, kSockEvClose);
        m_win.m_onMsg = [&](const MSG& m) {
            if (m.message != SocketMessage(kSockHttp, kSockEvRead) || !sock.UsesTls()) return;
            char buf[32000];
            int n;
            while ((n = sock.ReadRaw(buf, sizeof buf)) > 0) m_received.append(buf, static_cast<size_t>(n));
        };
        EXPECT_TRUE(sock.Create(m_win.GetSafeHwnd(), kSockHttp));
        if (!tunnel) sock.StartTls(serverName, nullptr, m_placePort);
        EXPECT_TRUE(sock.Connect("127.0.0.1", server.Port(), ServiceType::Https));
        if (!Spin([&] { return m_win.Count(connect) == 1; })) return -1;
        int err = static_cast<int>(m_win.Last(connect)->wParam);
        if (err == 0 && tunnel) {
            EXPECT_EQ(sock.SendAll("CONNECT localhost:443 HTTP/1.1\r\n\r\n"), 34);
            std::string header;
            EXPECT_TRUE(Spin([&] { return test::ReadUntil(sock, header, "\r\n\r\n"); }));
            EXPECT_EQ(header.rfind("HTTP/1.1 200", 0), 0u);
            sock.StartTls(serverName);
            if (!Spin([&] { return m_win.Count(connect) == 2; })) return -1;
            err = static_cast<int>(m_win.Last(connect)->wParam);
        }
        m_detail = sock.TlsErrorDetail();
        m_resumed = sock.TlsResumed();
        if (err != 0) return err;
        EXPECT_EQ(sock.SendAll("GET / HTTP/1.0\r\n\r\n"), 18);
        EXPECT_TRUE(Spin([&] { return m_win.Count(close) > 0; }));
        m_win.m_onMsg = nullptr;
        return 0;
    }

    void SetSettings(int verify, bool withCa) {
        CProfile& p = CProfile::User();
        p.WriteInt("SharedConfig", "TlsVerify", verify);
        p.WriteString("SharedConfig", "TlsCAFile", withCa ? m_pki->caFile : "");
    }

    test::TempHome m_home;
    CRecorder m_win;
    std::unique_ptr<test::TestPki> m_pki;
    std::string m_body = std::string(300000, 'b') + "end";
    std::string m_request, m_received, m_detail;
    std::atomic<int> m_handshakes{0};
    // A server context shared by the connections of a test (its tickets hold across them), and the
    // port the client files the server's sessions under (0: none kept).
    SSL_CTX* m_serverCtx = nullptr;
    uint16_t m_placePort = 0;
    bool m_resumed = false;
};

// Sessions are kept by the server's place and offered only under the checks they were made with:
// a second connection resumes, one to another place or with checking off makes a full handshake.
TEST_F(TlsTest, TheNextConnectionToAPlaceResumesItsSession) {
    m_serverCtx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(m_serverCtx, m_pki->server);
    SSL_CTX_use_PrivateKey(m_serverCtx, m_pki->serverKey);
    struct {
        uint16_t port;
        int verify;
        bool resumed;
    } steps[] = {{40443, 1, false}, {40443, 1, true}, {40444, 1, false}, {40443, 0, false}, {40443, 1, true}};
    for (const auto& step : steps) {
        SetSettings(step.verify, true);
        m_placePort = step.port;
        m_received.clear();
        m_win.m_msgs.clear();
        EXPECT_EQ(Fetch("localhost", false), 0) << step.port << " " << step.verify;
        EXPECT_EQ(m_resumed, step.resumed) << step.port << " " << step.verify;
        EXPECT_TRUE(m_received == m_body);
    }
    SSL_CTX_free(m_serverCtx);
}

TEST_F(TlsTest, VerifiedWithTheCaFileAndTheBodyArrivesWhole) {
    SetSettings(1, true);
    EXPECT_EQ(Fetch("localhost", false), 0);
    EXPECT_EQ(m_request, "GET / HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(m_received == m_body) << m_received.size();
}

TEST_F(TlsTest, InsideATunnelAfterTheProxySaid200) {
    SetSettings(1, true);
    EXPECT_EQ(Fetch("localhost", true), 0);
    EXPECT_TRUE(m_received == m_body) << m_received.size();
}

TEST_F(TlsTest, UnknownIssuerIsRefusedWithAClearMessage) {
    SetSettings(1, false);
    EXPECT_EQ(Fetch("localhost", false), kErrTlsVerify);
    EXPECT_FALSE(m_detail.empty());
    EXPECT_NE(SocketErrorDescription(kErrTlsVerify).find("certificate could not be verified"),
              std::string::npos);
    EXPECT_EQ(m_handshakes, 0);
    EXPECT_TRUE(m_request.empty());
}

TEST_F(TlsTest, HostNameMismatchIsRefused) {
    SetSettings(1, true);
    EXPECT_EQ(Fetch("wrong.example", false), kErrTlsVerify);
    EXPECT_NE(m_detail.find("ostname"), std::string::npos) << m_detail;
}

TEST_F(TlsTest, CheckingOffAcceptsTheUnknownCertificate) {
    SetSettings(0, false);
    EXPECT_EQ(Fetch("wrong.example", false), 0);
    EXPECT_TRUE(m_received == m_body);
}

TEST_F(TlsTest, AMissingCaFileIsAnError) {
    CProfile::User().WriteString("SharedConfig", "TlsCAFile", m_home.Root() + "/none.pem");
    EXPECT_NE(Fetch("localhost", false), 0);
    EXPECT_NE(m_detail.find("CA file"), std::string::npos);
}

}  // namespace
}  // namespace wf
