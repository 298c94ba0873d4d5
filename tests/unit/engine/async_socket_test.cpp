#include "engine/async_socket.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/socket_errors.h"
#include "socket_test_support.h"
#include "support/temp_home.h"

namespace wf {
namespace {

using test::CRecorder;
using test::LoopbackServer;
using test::Spin;

const UINT kFtpClose = SocketMessage(kSockFtpControl, kSockEvClose);
const UINT kFtpConnect = SocketMessage(kSockFtpControl, kSockEvConnect);
const UINT kFtpRead = SocketMessage(kSockFtpControl, kSockEvRead);
const UINT kFtpWrite = SocketMessage(kSockFtpControl, kSockEvWrite);

class AsyncSocketTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(m_win.Create()); }
    test::TempHome m_home;  // no SOCKS settings of the real user
    CRecorder m_win;
};

TEST(SocketMessages, KindsAndEventsGiveTheTableNumbers) {
    EXPECT_EQ(SocketMessage(kSockHttp, kSockEvClose), 1035u);
    EXPECT_EQ(SocketMessage(kSockHttp, kSockEvWrite), 1039u);
    EXPECT_EQ(SocketMessage(kSockFtpControl, kSockEvConnect), 1046u);
    EXPECT_EQ(SocketMessage(kSockFtpActiveData, kSockEvAccept), 1054u);
    EXPECT_EQ(SocketMessage(kSockFtpPassiveData, kSockEvRead), 1068u);
    EXPECT_EQ(SocketMessage(5, kSockEvRead), 0u);
}

TEST_F(AsyncSocketTest, ConnectWriteReadCloseInOrder) {
    std::string got;
    LoopbackServer server([&](int fd) {
        got = test::ReadUntilFd(fd, "\r\n");
        test::WriteAllFd(fd, "220 hi\r\n230 in\r\n");
    });
    CMyAsyncSocket sock;
    ASSERT_TRUE(sock.Create(m_win.GetSafeHwnd(), kSockFtpControl));
    ASSERT_TRUE(sock.Connect("127.0.0.1", server.Port(), ServiceType::Ftp));
    ASSERT_TRUE(Spin([&] { return m_win.Count(kFtpWrite) > 0; }));
    EXPECT_EQ(m_win.Last(kFtpConnect)->wParam, 0u);
    EXPECT_EQ(sock.SendAll("USER x\r\n"), 8);
    ASSERT_TRUE(Spin([&] { return m_win.Count(kFtpRead) > 0; }));
    // One read event until the data is read: a level-triggered watch must not repeat it.
    for (int i = 0; i < 5; ++i) EventLoop::Instance().RunOnce(20);
    EXPECT_EQ(m_win.Count(kFtpRead), 1);
    EXPECT_TRUE(sock.GotData());
    char buf[64];
    // A peek takes both lines from the kernel; reading the first leaves the second buffered.
    EXPECT_GE(sock.ReadRaw(buf, 16, true), 8);
    ASSERT_EQ(sock.ReadRaw(buf, 8), 8);
    EXPECT_EQ(std::string(buf, 8), "220 hi\r\n");
    // Bytes taken from the kernel but not read yet are announced again.
    ASSERT_TRUE(Spin([&] { return m_win.Count(kFtpRead) == 2; }));
    ASSERT_EQ(sock.ReadRaw(buf, 8), 8);
    EXPECT_EQ(std::string(buf, 8), "230 in\r\n");
    ASSERT_TRUE(Spin([&] { return m_win.Count(kFtpClose) > 0; }));
    EXPECT_EQ(m_win.Last(kFtpClose)->wParam, 0u);
    EXPECT_TRUE(sock.Closed());
    EXPECT_EQ(sock.ReadRaw(buf, sizeof buf), kReadNothing);
    EXPECT_EQ(got, "USER x\r\n");
    std::vector<UINT> seq = m_win.Sequence();
    std::vector<UINT> want = {kFtpConnect, kFtpWrite, kFtpRead, kFtpRead, kFtpClose};
    EXPECT_EQ(seq, want);
}

TEST_F(AsyncSocketTest, RefusedConnectIsAConnectEventWithTheError) {
    uint16_t port;
    {
        LoopbackServer gone([](int) {});
        port = gone.Port();
    }
    CMyAsyncSocket sock;
    ASSERT_TRUE(sock.Create(m_win.GetSafeHwnd(), kSockHttp));
    ASSERT_TRUE(sock.Connect("127.0.0.1", port, ServiceType::Http));
    const UINT connect = SocketMessage(kSockHttp, kSockEvConnect);
    ASSERT_TRUE(Spin([&] { return m_win.Count(connect) > 0; }));
    EXPECT_EQ(m_win.Last(connect)->wParam, static_cast<WPARAM>(kWsaEconnrefused));
    EXPECT_EQ(m_win.Count(SocketMessage(kSockHttp, kSockEvWrite)), 0);
    EXPECT_EQ(sock.SendAll("x"), -1);
}

TEST_F(AsyncSocketTest, BodyReadRawUntilDrainedAndPeekKeepsBytes) {
    std::string body;
    for (int i = 0; body.size() < 3'000'000; ++i) body += std::to_string(i) + ",";
    LoopbackServer server([&](int fd) { test::WriteAllFd(fd, body); });
    CMyAsyncSocket sock;
    ASSERT_TRUE(sock.Create(m_win.GetSafeHwnd(), kSockHttp));
    std::string received;
    bool peekedOk = false;
    m_win.m_onMsg = [&](const MSG& m) {
        if (m.message != SocketMessage(kSockHttp, kSockEvRead)) return;
        if (!peekedOk) {
            char c = 0;
            ASSERT_EQ(sock.ReadRaw(&c, 1, true), 1);
            peekedOk = c == body[received.size()];
        }
        char buf[32000];
        int n;
        while ((n = sock.ReadRaw(buf, sizeof buf)) > 0) received.append(buf, static_cast<size_t>(n));
        EXPECT_EQ(n, -1);
    };
    ASSERT_TRUE(sock.Connect("127.0.0.1", server.Port(), ServiceType::Http));
    ASSERT_TRUE(Spin([&] { return m_win.Count(SocketMessage(kSockHttp, kSockEvClose)) > 0; }));
    EXPECT_TRUE(peekedOk);
    EXPECT_EQ(received.size(), body.size());
    EXPECT_TRUE(received == body);
}

TEST_F(AsyncSocketTest, BlockedSendIsKeptAndAWriteEventFollowsTheDrain) {
    const std::string big(8 * 1024 * 1024, 'q');
    std::string got;
    LoopbackServer server([&](int fd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        got = test::ReadNFd(fd, big.size());
        test::WriteAllFd(fd, "ok\r\n");
    });
    CMyAsyncSocket sock;
    ASSERT_TRUE(sock.Create(m_win.GetSafeHwnd(), kSockFtpControl));
    ASSERT_TRUE(sock.Connect("127.0.0.1", server.Port(), ServiceType::Ftp));
    ASSERT_TRUE(Spin([&] { return m_win.Count(kFtpWrite) > 0; }));
    EXPECT_EQ(sock.SendAll(big), static_cast<int>(big.size()));
    EXPECT_GT(sock.Unsent(), 0u);
    ASSERT_TRUE(Spin([&] { return m_win.Count(kFtpWrite) == 2; }));
    EXPECT_EQ(sock.Unsent(), 0u);
    ASSERT_TRUE(Spin([&] { return m_win.Count(kFtpRead) > 0; }));
    server.Join();
    EXPECT_TRUE(got == big);
}

TEST_F(AsyncSocketTest, ListenAcceptAndTalk) {
    CMyAsyncSocket listener, client, accepted;
    ASSERT_TRUE(listener.Create(m_win.GetSafeHwnd(), kSockFtpActiveData));
    ASSERT_TRUE(listener.Listen(5, "127.0.0.1"));
    std::string address;
    uint16_t port = 0;
    ASSERT_TRUE(listener.GetSockName(address, port));
    EXPECT_EQ(address, "127.0.0.1");
    ASSERT_TRUE(client.Create(m_win.GetSafeHwnd(), kSockFtpPassiveData));
    ASSERT_TRUE(client.Connect(address, port, ServiceType::Ftp));
    const UINT acceptMsg = SocketMessage(kSockFtpActiveData, kSockEvAccept);
    ASSERT_TRUE(Spin([&] { return m_win.Count(acceptMsg) > 0; }));
    ASSERT_TRUE(listener.Accept(accepted, m_win.GetSafeHwnd(), kSockFtpActiveData));
    ASSERT_TRUE(Spin([&] { return m_win.Count(SocketMessage(kSockFtpPassiveData, kSockEvConnect)) > 0; }));
    ASSERT_EQ(client.SendAll("data"), 4);
    ASSERT_TRUE(Spin([&] { return m_win.Count(SocketMessage(kSockFtpActiveData, kSockEvRead)) > 0; }));
    char buf[16];
    ASSERT_EQ(accepted.ReadRaw(buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "data");
    EXPECT_EQ(m_win.Count(acceptMsg), 1);
}

TEST_F(AsyncSocketTest, NothingIsPostedToAGoneWindow) {
    LoopbackServer server([](int fd) { test::WriteAllFd(fd, "x"); });
    CMyAsyncSocket sock;
    {
        CRecorder gone;
        ASSERT_TRUE(gone.Create());
        ASSERT_TRUE(sock.Create(gone.GetSafeHwnd(), kSockHttp));
    }
    ASSERT_TRUE(sock.Connect("127.0.0.1", server.Port(), ServiceType::Http));
    // The socket keeps working; its events simply go nowhere.
    EXPECT_TRUE(Spin([&] { return sock.Connected(); }));
    EXPECT_TRUE(Spin([&] { return !sock.WantRead(); }));
}

}  // namespace
}  // namespace wf
