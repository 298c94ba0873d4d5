// The FTP login plans walked against real proxies: our FTP test proxy in each login style and
// Debian's ftp-proxy, with our FTP server behind them; and the FTP server's faults as a client
// meets them. The client here is a minimal blocking one: it sends what the plan says and fetches
// one file over a passive or active data connection.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "protocols/ftp/ftp_proxy_login.h"
#include "support/ftp_faults.h"
#include "support/ftp_proxy_peer.h"
#include "support/ftp_test_proxy.h"
#include "support/tcp_lines.h"

namespace wf {
namespace {

using test::FtpFault;
using test::FtpFaultServer;
using test::FtpProxyStyle;
using test::FtpTestProxy;

// Walks FTP login plans and scripted server faults with a small blocking client over loopback. A
// plan is walked by sending the command at next.index and giving the reply code to
// NextFtpLoginStep until it no longer says Send. MiniFtp carries one control connection, where the
// greeting must be read before the first command, or each reply would be taken for the answer to
// the wrong one. FtpFaultServer applies its script one fault per connection, so the blocks of a
// fault test must stay in script order. What the proxy and server saw is checked after
// WaitForSessions. The constant below is the stop flag handed to blocking calls, and it stays
// false.
const std::atomic<bool> kNoStop{false};

std::string Content(size_t n) {
    std::string s(n, '\0');
    // Each byte depends on its position: byte 0 is 0, byte 500 is 35 and byte 1000 is 70, so a
    // transfer that starts at the wrong one of these offsets differs from its first byte.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return s;
}

// One control connection of the minimal client.
class MiniFtp {
  public:
    // Call it once per object: the descriptor is overwritten here, and the destructor closes just
    // the one it holds. On failure the descriptor is negative and nothing needs closing.
    bool Open(const std::string& host, uint16_t port) {
        m_fd = test::tcp::Connect(host, port, 5000);
        return m_fd >= 0;
    }
    ~MiniFtp() {
        if (m_fd >= 0) close(m_fd);
    }
    test::tcp::Reply Read(int lineMs = 10000) { return test::tcp::ReadReply(m_fd, m_carry, kNoStop, lineMs); }
    // One command, one reply. The line must bring its own "\r\n". If sending fails, an empty Reply
    // comes back at once instead of a wait for an answer that cannot come.
    test::tcp::Reply Send(const std::string& line) {
        if (!test::tcp::SendAll(m_fd, line)) return {};
        return Read();
    }
    // For tests that must send a command without reading its reply, which Send cannot do.
    int Fd() const { return m_fd; }

    // The login by plan; the final outcome.
    FtpLoginNext Login(const FtpLoginPlan& plan) {
        FtpLoginNext next = FirstFtpLoginStep(plan);
        while (next.kind == FtpLoginNext::Send) {
            const test::tcp::Reply r = Send(plan.commands[next.index].line);
            // The step is chosen from the index just sent and the reply code alone; the reply's
            // text plays no part.
            next = NextFtpLoginStep(plan, next.index, r.code);
        }
        return next;
    }

    // TYPE I, a data connection, REST when offset > 0, RETR; the bytes received and the final code.
    // finalMs bounds the wait for the reply after the data.
    std::string Fetch(const std::string& path, bool passive, int64_t offset, int& finalCode,
                      int finalMs = 10000) {
        // Cleared first, so that 0 means no final reply: a failed PASV, PORT or REST leaves it 0,
        // while a refused RETR stores its own code.
        finalCode = 0;
        Send("TYPE I\r\n");
        int dataFd = -1;
        int listenFd = -1;
        if (passive) {
            const test::tcp::Reply r = Send("PASV\r\n");
            // h is parsed but not used. The port comes from p as high byte and low byte:
            // "(127,0,0,1,195,80)" gives 195 * 256 + 80 = 50000.
            int h[4], p[2];
            const size_t open = r.text.find('(');
            if (r.code != 227 || open == std::string::npos ||
                std::sscanf(r.text.c_str() + open + 1, "%d,%d,%d,%d,%d,%d", &h[0], &h[1], &h[2], &h[3], &p[0],
                            &p[1]) != 6)
                return {};
            // The data connection goes to the control connection's peer, whatever address the reply named.
            dataFd = test::tcp::Connect("127.0.0.1", static_cast<uint16_t>(p[0] * 256 + p[1]), 5000);
        } else {
            uint16_t port = 0;
            // The socket must be listening before PORT names it, since the server may connect as
            // soon as it gets RETR. Listen fills in port, which PORT then sends as two bytes:
            // 50000 becomes 195,80.
            listenFd = test::tcp::Listen("127.0.0.1", port);
            if (Send("PORT 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256) +
                     "\r\n")
                    .code != 200)
                return {};
        }
        // REST applies to the transfer that follows, so it goes out right before RETR. A reply
        // other than 350 gives up here, because the bytes would not start at the offset asked for.
        if (offset > 0 && Send("REST " + std::to_string(offset) + "\r\n").code != 350) return {};
        const test::tcp::Reply opening = Send("RETR " + path + "\r\n");
        // A 1xx reply announces data. Anything else, such as 550 (550 / 100 is 5), is already the
        // final answer, and no data connection is read.
        if (opening.code / 100 != 1) {
            finalCode = opening.code;
            return {};
        }
        if (!passive) {
            // In active mode the server connects to us only once RETR is under way, so accepting
            // any earlier would just wait.
            dataFd = test::tcp::Accept(listenFd, 5000, kNoStop);
            close(listenFd);
        }
        std::string got;
        char buf[65536];
        for (;;) {
            const ssize_t n = recv(dataFd, buf, sizeof buf, 0);
            // An orderly end (0) and an error (-1) both stop the loop, and the bytes so far are
            // returned. The caller tells a whole file from a cut one by the length and finalCode.
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        close(dataFd);
        // Read after the data has ended, as the closing reply comes on the control connection. It
        // stays 0 when none arrives within finalMs.
        finalCode = Read(finalMs).code;
        return got;
    }

  private:
    int m_fd = -1;
    // Handed to each ReadReply on this connection, so what one read leaves over is there for the
    // next.
    std::string m_carry;
};

// Maps the style the proxy speaks to the type the client plans with. There is no default case, so
// a compiler that checks enum switches can point out a style added later.
FtpProxyType ClientType(FtpProxyStyle style) {
    switch (style) {
        case FtpProxyStyle::Connect:
            return FtpProxyType::Connect;
        case FtpProxyStyle::Open:
            return FtpProxyType::Open;
        case FtpProxyStyle::Site:
            return FtpProxyType::Site;
        case FtpProxyStyle::UserAtServerProxyUser:
            return FtpProxyType::UserAtServerProxyUser;
        case FtpProxyStyle::UserAtProxyUserAtServer:
            return FtpProxyType::UserAtProxyUserAtServer;
        case FtpProxyStyle::UserNoLogin:
            return FtpProxyType::UserNoLogin;
        case FtpProxyStyle::UserAfterLogin:
            return FtpProxyType::UserAfterLogin;
    }
    return FtpProxyType::None;
}

TEST(FtpProxyStyles, EachStyleLogsInThroughTheProxyAndFetchesTheFile) {
    const std::string data = Content(300000);
    FtpFaultServer server;
    server.SetContent(data);
    server.SetLogin("joe", "secret");
    ASSERT_NE(server.Port(), 0);

    struct Case {
        FtpProxyStyle style;
        bool proxyLogin;
        bool passive;
    };
    // Nine cases: Connect and UserNoLogin run both with and without the proxy's login, the other
    // styles once each.
    const std::vector<Case> cases = {
        {FtpProxyStyle::Connect, false, true},
        {FtpProxyStyle::Connect, true, true},
        {FtpProxyStyle::Open, false, false},
        {FtpProxyStyle::Site, true, true},
        {FtpProxyStyle::UserAtServerProxyUser, true, true},
        {FtpProxyStyle::UserAtProxyUserAtServer, true, false},
        {FtpProxyStyle::UserNoLogin, false, true},
        {FtpProxyStyle::UserNoLogin, true, true},
        {FtpProxyStyle::UserAfterLogin, true, false},
    };
    for (const Case& c : cases) {
        const FtpProxyType type = ClientType(c.style);
        SCOPED_TRACE(std::string(FtpProxyTypeText(type)) + (c.proxyLogin ? " with proxy login" : "") +
                     (c.passive ? " passive" : " active"));
        // A fresh proxy per case, so its commands and targets belong to that case alone, while the
        // server is shared by all of them.
        FtpTestProxy proxy(c.style, c.proxyLogin ? "pu" : "", c.proxyLogin ? "pp" : "");
        ASSERT_NE(proxy.Port(), 0);

        FtpLoginInput in;
        in.type = type;
        in.proxyHost = "127.0.0.1";
        in.proxyPort = proxy.Port();
        if (c.proxyLogin) {
            in.proxyUser = "pu";
            in.proxyPassword = "pp";
        }
        in.host = "127.0.0.1";
        in.port = server.Port();
        in.user = "joe";
        in.password = "secret";
        const FtpLoginPlan plan = PlanFtpLogin(in);
        // The client has to connect to the proxy; the server's port may appear only in what the
        // plan sends.
        ASSERT_EQ(plan.connectPort, proxy.Port());

        std::vector<std::string> sent;
        {
            // The inner scope closes the control connection before the wait for the proxy's
            // session below.
            MiniFtp ftp;
            ASSERT_TRUE(ftp.Open(plan.connectHost, plan.connectPort));
            ASSERT_EQ(ftp.Read().code, 220);
            FtpLoginNext next = FirstFtpLoginStep(plan);
            while (next.kind == FtpLoginNext::Send) {
                // Walked by hand instead of through Login, to keep a copy of each line. The last
                // two characters, "\r\n", are cut off because the proxy's record has none: "USER
                // joe\r\n" is kept as "USER joe".
                sent.push_back(
                    plan.commands[next.index].line.substr(0, plan.commands[next.index].line.size() - 2));
                next = NextFtpLoginStep(plan, next.index, ftp.Send(plan.commands[next.index].line).code);
            }
            ASSERT_EQ(next.kind, FtpLoginNext::LoggedIn) << proxy.Problem();
            int code = 0;
            EXPECT_TRUE(ftp.Fetch("/pub/file.bin", c.passive, 0, code) == data);
            EXPECT_EQ(code, 226);
            ftp.Send("QUIT\r\n");
        }
        // Without this wait the proxy might still be working on QUIT when its commands are read.
        ASSERT_TRUE(proxy.WaitForSessions(1, 5000));
        // The proxy got the plan's lines in order, then the session.
        std::vector<std::string> got = proxy.Commands();
        // Must stop the test when it fails: the next line forms got.begin() + sent.size(), which
        // would run past the end of a shorter vector.
        ASSERT_GE(got.size(), sent.size());
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(sent.size())), sent);
        EXPECT_EQ(got.back(), "QUIT");
        EXPECT_EQ(proxy.Targets(), std::vector<std::string>{"127.0.0.1:" + std::to_string(server.Port())});
        EXPECT_EQ(proxy.Problem(), "");
    }
}

TEST(FtpProxyStyles, AWrongProxyLoginIsRefusedAsAProxyLogin) {
    FtpFaultServer server;
    FtpTestProxy proxy(FtpProxyStyle::UserAfterLogin, "pu", "pp");
    FtpLoginInput in;
    in.type = FtpProxyType::UserAfterLogin;
    in.proxyHost = "127.0.0.1";
    in.proxyPort = proxy.Port();
    in.proxyUser = "pu";
    in.proxyPassword = "wrong";
    in.host = "127.0.0.1";
    in.port = server.Port();
    MiniFtp ftp;
    ASSERT_TRUE(ftp.Open("127.0.0.1", proxy.Port()));
    ASSERT_EQ(ftp.Read().code, 220);
    const FtpLoginNext end = ftp.Login(PlanFtpLogin(in));
    EXPECT_EQ(end.kind, FtpLoginNext::Refused);
    // Refused alone would also fit a server that turned the user away; this flag says whose login
    // failed.
    EXPECT_TRUE(end.proxyLogin);
}

TEST(FtpProxyStyles, DebianFtpProxyTakesUserAtHost) {
    const std::string data = Content(200000);
    FtpFaultServer server;
    server.SetContent(data);
    server.SetLogin("joe", "secret");
    test::DebianFtpProxy proxy;
    WF_START_PEER(proxy);

    FtpLoginInput in;
    in.type = FtpProxyType::UserNoLogin;
    in.proxyHost = "127.0.0.1";
    in.proxyPort = proxy.Port();
    in.host = "127.0.0.1";
    in.port = server.Port();
    in.user = "joe";
    in.password = "secret";
    const FtpLoginPlan plan = PlanFtpLogin(in);
    // Pins the exact first line, port included, before any proxy sees it.
    EXPECT_EQ(plan.commands[0].line, "USER joe@127.0.0.1:" + std::to_string(server.Port()) + "\r\n");
    // One plan serves both rounds, as walking it does not change it. Each round is a new
    // connection, which gives the two sessions checked at the end.
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        MiniFtp ftp;
        ASSERT_TRUE(ftp.Open(plan.connectHost, plan.connectPort));
        ASSERT_EQ(ftp.Read().code, 220);
        ASSERT_EQ(ftp.Login(plan).kind, FtpLoginNext::LoggedIn) << proxy.Logs();
        int code = 0;
        // Starting at 1000 of 200000 bytes, 199000 should arrive, beginning with byte 1000.
        const std::string got = ftp.Fetch("/file.bin", passive, 1000, code);
        EXPECT_TRUE(got == data.substr(1000)) << got.size() << "\n" << proxy.Logs();
        EXPECT_EQ(code, 226);
        ftp.Send("QUIT\r\n");
    }
    ASSERT_TRUE(server.WaitForSessions(2, 5000));
    const std::vector<test::FtpSession> sessions = server.Sessions();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].commands[0], "USER joe");
    EXPECT_EQ(sessions[0].restOffset, 1000);
}

// ---- The server's faults ----

struct Direct {
    MiniFtp ftp;
    // Stays 0 when the connection fails, and keeps the server's code when that is not 220;
    // loggedIn is false in both cases.
    int greeting = 0;
    bool loggedIn = false;
    // Connects straight to the server, reads the greeting and logs in with no proxy and no user
    // set in the input. A constructor cannot report failure here, so callers must check loggedIn
    // before using ftp.
    explicit Direct(const FtpFaultServer& server) {
        if (!ftp.Open("127.0.0.1", server.Port())) return;
        greeting = ftp.Read().code;
        if (greeting != 220) return;
        FtpLoginInput in;
        in.host = "127.0.0.1";
        in.port = server.Port();
        loggedIn = ftp.Login(PlanFtpLogin(in)).kind == FtpLoginNext::LoggedIn;
    }
};

TEST(FtpFaults, EachFaultHappensAsScripted) {
    const std::string data = Content(100000);
    FtpFaultServer server;
    server.SetContent(data);
    // Nine faults for nine connections: the n-th block below meets the n-th entry, and sessions[n
    // - 1] records it. Adding, dropping or moving a block shifts every fault after it.
    server.Script({FtpFault::RestRefused(), FtpFault::PasvOther(), FtpFault::DropMidFile(5000),
                   FtpFault::AbortAfterData(7000), FtpFault::NoComplete(), FtpFault::HugeSize(),
                   FtpFault::SizeDiffers(10), FtpFault::Garbage("SYST", "\x01\x02garbage\r\n"),
                   FtpFault::RestIgnored()});
    int code = 0;
    {
        Direct d(server);  // REST refused
        ASSERT_TRUE(d.loggedIn);
        d.ftp.Send("TYPE I\r\n");
        EXPECT_EQ(d.ftp.Send("REST 10\r\n").code, 502);
    }
    {
        Direct d(server);  // PASV names another host; the control peer still serves the data
        ASSERT_TRUE(d.loggedIn);
        const test::tcp::Reply pasv = d.ftp.Send("PASV\r\n");
        EXPECT_NE(pasv.text.find("(127,0,0,2,"), std::string::npos) << pasv.text;
        EXPECT_EQ(d.ftp.Send("EPSV\r\n").code, 502);
        EXPECT_TRUE(d.ftp.Fetch("/file.bin", true, 0, code) == data);
        EXPECT_EQ(code, 226);
    }
    {
        Direct d(server);  // cut mid-file, no 226, the control connection ends
        ASSERT_TRUE(d.loggedIn);
        EXPECT_EQ(d.ftp.Fetch("/file.bin", true, 0, code).size(), 5000u);
        // The connection ended without a closing reply, so the code is 0 and not an FTP error
        // number.
        EXPECT_EQ(code, 0);
    }
    {
        Direct d(server);  // 426 after a part
        ASSERT_TRUE(d.loggedIn);
        EXPECT_EQ(d.ftp.Fetch("/file.bin", false, 0, code).size(), 7000u);
        EXPECT_EQ(code, 426);
    }
    {
        Direct d(server);  // all the data, no 226
        ASSERT_TRUE(d.loggedIn);
        // The closing reply is known not to come, so 300 ms replaces the default wait of 10
        // seconds.
        EXPECT_TRUE(d.ftp.Fetch("/file.bin", true, 0, code, 300) == data);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(d.ftp.Send("NOOP\r\n").code, 200);  // the 226 never came: the next reply is NOOP's
    }
    {
        Direct d(server);
        ASSERT_TRUE(d.loggedIn);
        // Compared as text because twenty nines exceed the largest unsigned 64-bit value,
        // 18446744073709551615.
        EXPECT_EQ(d.ftp.Send("SIZE /file.bin\r\n").text, "213 99999999999999999999\r\n");
    }
    {
        Direct d(server);
        ASSERT_TRUE(d.loggedIn);
        // The real length is 100000 and the fault adds 10.
        EXPECT_EQ(d.ftp.Send("SIZE /file.bin\r\n").text, "213 100010\r\n");
        d.ftp.Send("TYPE I\r\n");
    }
    {
        Direct d(server);
        ASSERT_TRUE(d.loggedIn);
        // The garbage line is no reply: what follows it is NOOP's.
        ASSERT_TRUE(test::tcp::SendAll(d.ftp.Fd(), "SYST\r\n"));
        // SYST went out without a read, so this one read covers what both commands brought back.
        // The garbage has no reply code and is kept as leading text in front of NOOP's 200.
        const test::tcp::Reply r = d.ftp.Send("NOOP\r\n");
        EXPECT_EQ(r.code, 200);
        EXPECT_EQ(r.text.rfind("\x01\x02garbage\r\n", 0), 0u) << r.text;
    }
    {
        Direct d(server);  // REST accepted, but the file comes from byte 0
        ASSERT_TRUE(d.loggedIn);
        // Had REST been refused, Fetch would have returned nothing. All 100000 bytes arrive
        // instead of 99500, which is how a client can notice that the offset was ignored.
        EXPECT_TRUE(d.ftp.Fetch("/file.bin", true, 500, code) == data);
    }
    ASSERT_TRUE(server.WaitForSessions(9, 5000));
    const std::vector<test::FtpSession> sessions = server.Sessions();
    // The second session named another address, but Fetch did not go there, so the trap saw
    // nobody.
    EXPECT_FALSE(sessions[1].bounced);
    EXPECT_EQ(sessions[1].dataPeer, "127.0.0.1");
    EXPECT_EQ(sessions[2].bytesSent, 5000);
    EXPECT_FALSE(sessions[2].complete);
    EXPECT_EQ(sessions[3].dataPeer, "127.0.0.1");
}

TEST(FtpFaults, DataConnectionsFromOrToAnotherAddressAreSeen) {
    const std::string data = Content(1000);
    FtpFaultServer server;
    server.SetContent(data);
    server.Script({FtpFault::PasvOther(), FtpFault::ActiveFromOther()});
    {
        // A client that follows the reply to the other address: the trap notes it.
        Direct d(server);
        ASSERT_TRUE(d.loggedIn);
        const test::tcp::Reply pasv = d.ftp.Send("PASV\r\n");
        int h[4], p[2];
        // If there is no '(', npos + 1 wraps to 0 and the scan starts at the reply code, which
        // does not yield six numbers, so the assertion still fails.
        ASSERT_EQ(std::sscanf(pasv.text.c_str() + pasv.text.find('(') + 1, "%d,%d,%d,%d,%d,%d", &h[0], &h[1],
                              &h[2], &h[3], &p[0], &p[1]),
                  6);
        const uint16_t port = static_cast<uint16_t>(p[0] * 256 + p[1]);
        const int bounce = test::tcp::Connect("127.0.0.2", port, 2000);
        ASSERT_GE(bounce, 0);
        // The true data port still serves the file to the control connection's peer.
        const int real = test::tcp::Connect("127.0.0.1", port, 2000);
        ASSERT_GE(real, 0);
        // Sent raw because the data connection already exists; Fetch would ask for a new one with
        // another PASV. The opening reply is left unread.
        ASSERT_TRUE(test::tcp::SendAll(d.ftp.Fd(), "RETR /file.bin\r\n"));
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = recv(real, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
        EXPECT_TRUE(got == data);
        close(real);
        close(bounce);
        // The Reply returned here is the one still waiting from RETR, not the answer to QUIT, so
        // it is ignored.
        d.ftp.Send("QUIT\r\n");
    }
    {
        Direct d(server);
        ASSERT_TRUE(d.loggedIn);
        int code = 0;
        // Fetch accepts a data connection from any address, so the file arrives; only the server's
        // record shows that it came from 127.0.0.2.
        EXPECT_TRUE(d.ftp.Fetch("/file.bin", false, 0, code) == data);
    }
    ASSERT_TRUE(server.WaitForSessions(1, 15000));
    const std::vector<test::FtpSession> sessions = server.Sessions();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_TRUE(sessions[0].bounced);
    EXPECT_EQ(sessions[1].dataPeer, "127.0.0.2");
}

TEST(FtpFaults, GreetingFaults) {
    FtpFaultServer server;
    // These faults strike at the greeting or at USER, so the blocks use MiniFtp directly: Direct
    // would keep just the greeting's code and drop its text.
    server.Script(
        {FtpFault::Busy(), FtpFault::LongLine(20000), FtpFault::EndlessMulti(), FtpFault::BusyLogin()});
    {
        MiniFtp ftp;
        ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port()));
        const test::tcp::Reply r = ftp.Read();
        EXPECT_EQ(r.code, 421);
        EXPECT_NE(r.text.find("5 minutes"), std::string::npos);
    }
    {
        MiniFtp ftp;
        ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port()));
        const test::tcp::Reply r = ftp.Read();
        EXPECT_EQ(r.code, 220);
        // The long line has to come back whole, not cut at some buffer size.
        EXPECT_GT(r.text.size(), 20000u);
    }
    {
        MiniFtp ftp;
        ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port()));
        EXPECT_EQ(ftp.Read().code, 0);  // 1000 lines and still no end
    }
    {
        MiniFtp ftp;
        ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port()));
        EXPECT_EQ(ftp.Read().code, 220);
        // The greeting is a normal 220 here, so this refusal shows only once the user name is
        // sent.
        EXPECT_EQ(ftp.Send("USER anonymous\r\n").code, 530);
    }
}

TEST(FtpFaults, AccountAskedAfterThePassword) {
    FtpFaultServer server;
    server.SetLogin("joe", "secret", "acct1");
    FtpLoginInput in;
    in.host = "127.0.0.1";
    in.port = server.Port();
    in.user = "joe";
    in.password = "secret";
    // Both rounds share the server, user and password, so the account is the only thing that can
    // turn the second one into a refusal.
    for (const char* account : {"acct1", "wrong"}) {
        in.account = account;
        MiniFtp ftp;
        ASSERT_TRUE(ftp.Open("127.0.0.1", server.Port()));
        ASSERT_EQ(ftp.Read().code, 220);
        EXPECT_EQ(ftp.Login(PlanFtpLogin(in)).kind,
                  std::string(account) == "acct1" ? FtpLoginNext::LoggedIn : FtpLoginNext::Refused);
    }
}

}  // namespace
}  // namespace wf
