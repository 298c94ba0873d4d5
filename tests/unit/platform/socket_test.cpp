#include "platform/socket.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>

#include "platform/posix/socket_errno.h"
#endif

#include <cstring>
#include <string>

#include "platform/socket_address.h"

namespace wf {
namespace {

#ifndef _WIN32
// Winsock's codes are the program's own; only the POSIX errno and resolver codes are mapped.
TEST(Socket, ErrnoAndResolverCodesMapToTheProgramsNumbers) {
    struct {
        int err;
        int code;
    } cases[] = {{0, 0},
                 {EAGAIN, 10035},
                 {EINPROGRESS, 10036},
                 {ECONNREFUSED, 10061},
                 {ETIMEDOUT, 10060},
                 {ECONNRESET, 10054},
                 {EHOSTUNREACH, 10065},
                 {ENETUNREACH, 10051},
                 {EADDRINUSE, 10048},
                 {EINVAL, 10022}};
    for (const auto& c : cases) EXPECT_EQ(SocketErrorFromErrno(c.err), c.code) << c.err;
    EXPECT_EQ(SocketErrorFromResolver(EAI_NONAME, 0), 11001);
    EXPECT_EQ(SocketErrorFromResolver(EAI_AGAIN, 0), 11002);
    EXPECT_EQ(SocketErrorFromResolver(EAI_FAIL, 0), 11003);
}
#endif

TEST(Socket, AddressTexts) {
    struct {
        const char* text;
        bool numeric, v4, loopback;
    } cases[] = {
        {"10.1.2.3", true, true, false},  {"127.8.0.1", true, true, true}, {"::1", true, false, true},
        {"2001:db8::1", true, false, false}, {"[::1]", false, false, false}, {"in.123", false, false, false},
        {"10.1.2", false, false, false},  {"", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsNumericAddress(c.text), c.numeric) << c.text;
        EXPECT_EQ(IsIpv4Address(c.text), c.v4) << c.text;
        EXPECT_EQ(IsLoopbackAddress(c.text), c.loopback) << c.text;
    }
    uint32_t net = 0;
    ASSERT_TRUE(Ipv4ToNet("192.0.2.7", net));
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&net)[0], 192);  // network order
    EXPECT_EQ(Ipv4FromNet(net), "192.0.2.7");
    EXPECT_FALSE(Ipv4ToNet("::1", net));
}

// Addresses are read and written by our own code on every system: here it must agree with the C
// library's inet_pton and inet_ntop, byte for byte and letter for letter.
TEST(Socket, AddressTextsReadAndWrittenAsTheCLibraryDoes) {
    const char* texts[] = {
        "0.0.0.0", "255.255.255.255", "256.1.1.1", "01.2.3.4", "1.2.3.04", "1.2.3.4.", "1..2.3", "1.2.3",
        " 1.2.3.4", "1.2.3.4 ", "1.2.3.4.5", "::", ":::", "::1", "1::", ":1", "1:", "1:::2", "1::2::3",
        "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8::",
        "12345::", "abcd:EF01::0", "g::", "::ffff:1.2.3.4", "::1.2.3.4", "1:2:3:4:5:6:1.2.3.4",
        "1:2:3:4:5:6:7:1.2.3.4", "::ffff:1.2.3", "::ffff:1.2.3.4:5", "1.2.3.4::", "fe80::1%eth0", "[::1]",
        "0000:0000::00", "::00000",
    };
    for (const char* text : texts) {
        unsigned char want[16] = {};
        const bool v4 = inet_pton(AF_INET, text, want) == 1;
        const bool v6 = !v4 && inet_pton(AF_INET6, text, want) == 1;
        NetAddress got;
        ASSERT_EQ(ParseNetAddress(text, got), v4 || v6) << text;
        if (!v4 && !v6) continue;
        EXPECT_EQ(got.family, v4 ? SocketFamily::V4 : SocketFamily::V6) << text;
        EXPECT_EQ(std::memcmp(got.bytes, want, v4 ? 4 : 16), 0) << text;
    }

#ifndef _WIN32
    // Every pattern of zero and non-zero groups, with the values that change the form: 1 (the
    // loopback and compatible forms), ffff in the sixth group (mapped IPv4), and a large group.
    // The form written is glibc's on every system; Windows' inet_ntop writes some mapped addresses
    // otherwise ("::ffff:0:6"), so only the reading is compared there.
    for (unsigned mask = 0; mask < 256; ++mask)
        for (unsigned value : {0x1u, 0xffffu, 0xa0bu}) {
            NetAddress a;
            a.family = SocketFamily::V6;
            for (int i = 0; i < 8; ++i) {
                const unsigned word = (mask >> i & 1) ? (i == 5 ? value : value + unsigned(i)) : 0;
                a.bytes[2 * i] = static_cast<uint8_t>(word >> 8);
                a.bytes[2 * i + 1] = static_cast<uint8_t>(word);
            }
            char want[INET6_ADDRSTRLEN] = {};
            ASSERT_NE(inet_ntop(AF_INET6, a.bytes, want, sizeof want), nullptr);
            EXPECT_EQ(NetAddressText(a), want) << mask << " " << value;
        }
#endif
}

// A listening socket, a client connecting to it without blocking, and the accepted end: names,
// bytes both ways, the peer's end of stream, and a send to a peer that is gone failing with a code
// (not killing the process with a signal).
TEST(Socket, StreamOverLoopback) {
    int error = 0;
    SocketHandle server = OpenSocket(SocketFamily::V4, SocketType::Stream, error);
    ASSERT_NE(server, kNoSocket) << error;
    ASSERT_EQ(BindSocket(server, "127.0.0.1", 0), 0);
    ASSERT_EQ(ListenSocket(server, 4), 0);
    std::string address;
    uint16_t port = 0;
    ASSERT_TRUE(LocalName(server, address, port));
    EXPECT_EQ(address, "127.0.0.1");
    ASSERT_NE(port, 0);

    SocketHandle client = OpenSocket(SocketFamily::V4, SocketType::Stream, error);
    ASSERT_NE(client, kNoSocket);
    EXPECT_EQ(AcceptSocket(server, error), kNoSocket);
    EXPECT_EQ(error, kWsaEwouldblock);
    const int rc = ConnectSocket(client, "127.0.0.1", port);
    ASSERT_TRUE(rc == 0 || rc == kWsaEwouldblock) << rc;
    ASSERT_EQ(WaitSocket(client, true, 5000, error), 1);
    EXPECT_EQ(PendingError(client), 0);
    ASSERT_EQ(WaitSocket(server, false, 5000, error), 1);
    SocketHandle accepted = AcceptSocket(server, error);
    ASSERT_NE(accepted, kNoSocket) << error;
    std::string peer;
    uint16_t peerPort = 0;
    ASSERT_TRUE(PeerName(accepted, peer, peerPort));
    ASSERT_TRUE(LocalName(client, address, port));
    EXPECT_EQ(peer, address);
    EXPECT_EQ(peerPort, port);

    char buf[16];
    EXPECT_EQ(SocketRecv(accepted, buf, sizeof buf, error), -1);
    EXPECT_EQ(error, kWsaEwouldblock);
    ASSERT_EQ(SocketSend(client, "hello", 5, error), 5);
    ASSERT_EQ(WaitSocket(accepted, false, 5000, error), 1);
    EXPECT_EQ(BytesWaiting(accepted), 5u);
    EXPECT_EQ(SocketRecv(accepted, buf, 2, error, true), 2);  // peek: still waiting
    ASSERT_EQ(SocketRecv(accepted, buf, sizeof buf, error), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");

    ASSERT_EQ(ShutdownSocket(client, ShutdownHow::Send), 0);
    ASSERT_EQ(WaitSocket(accepted, false, 5000, error), 1);
    EXPECT_EQ(SocketRecv(accepted, buf, sizeof buf, error), 0);

    // No linger: the close resets, and the other end's sends fail.
    EXPECT_EQ(SetSocketOption(client, SocketOption::LingerSeconds, 0), 0);
    CloseSocket(client);
    std::ptrdiff_t sent = 0;
    for (int i = 0; i < 100 && sent >= 0; ++i) sent = SocketSend(accepted, "x", 1, error);
    EXPECT_EQ(sent, -1);
    EXPECT_TRUE(error == kWsaEconnreset || error == kWsaEconnaborted) << error;
    CloseSocket(accepted);
    CloseSocket(server);
}

TEST(Socket, ConnectToAClosedPortEndsRefused) {
    int error = 0;
    SocketHandle probe = OpenSocket(SocketFamily::V4, SocketType::Stream, error);
    ASSERT_EQ(BindSocket(probe, "127.0.0.1", 0), 0);
    std::string address;
    uint16_t port = 0;
    ASSERT_TRUE(LocalName(probe, address, port));
    CloseSocket(probe);  // the port is free and nobody listens on it

    SocketHandle s = OpenSocket(SocketFamily::V4, SocketType::Stream, error);
    int rc = ConnectSocket(s, "127.0.0.1", port);
    if (rc == kWsaEwouldblock) {
        ASSERT_EQ(WaitSocket(s, true, 5000, error), 1);
        rc = PendingError(s);
    }
    EXPECT_EQ(rc, kWsaEconnrefused);
    EXPECT_EQ(ConnectSocket(s, "not an address", 80), kWsaEinval);
    CloseSocket(s);
}

TEST(Socket, BindTakesTheSocketsFamily) {
    int error = 0;
    SocketHandle v4 = OpenSocket(SocketFamily::V4, SocketType::Stream, error);
    EXPECT_EQ(BindSocket(v4, "::1", 0), kWsaEafnosupport);
    EXPECT_EQ(BindSocket(v4, "", 0), 0);
    std::string address;
    uint16_t port = 0;
    ASSERT_TRUE(LocalName(v4, address, port));
    EXPECT_EQ(address, "0.0.0.0");
    CloseSocket(v4);
}

}  // namespace
}  // namespace wf
