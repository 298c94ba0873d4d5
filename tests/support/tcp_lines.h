// Blocking TCP on 127.0.0.1 for the FTP test servers: listening, accepting and connecting with
// deadlines, sending whole buffers and reading CR LF lines. Every wait is bounded, and a shared stop
// flag ends it early.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace wf::test::tcp {

// A listening socket on host (an IPv4 address) and a port the system picks; -1 on failure.
int Listen(const std::string& host, uint16_t& port);
// A listening socket on host:port exactly; -1 when that is taken or cannot be had.
int ListenAt(const std::string& host, uint16_t port);
// The next connection on a listening socket, -1 after timeoutMs or once stop is set. When peer is
// given it receives the connecting side's address.
int Accept(int listenFd, int timeoutMs, const std::atomic<bool>& stop, std::string* peer = nullptr);
// A connection to host:port (IPv4), -1 when it fails or takes longer than timeoutMs. With source
// set, the connection is made from that local address (another loopback address, say).
int Connect(const std::string& host, uint16_t port, int timeoutMs, const std::string& source = "");
bool SendAll(int fd, const std::string& bytes);
// One line up to its LF (CR LF removed) into line; false on end of stream, error, stop, a line
// longer than 64 KiB or no complete line within timeoutMs. carry keeps bytes read past the line.
bool ReadLine(int fd, std::string& carry, std::string& line, int timeoutMs, const std::atomic<bool>& stop);
// An FTP reply: its code (0 when no whole reply came) and every line, each with CR LF.
struct Reply {
    int code = 0;
    std::string text;
};
// Reads one whole reply, multi-line ones included (at most 1000 lines, lineMs for each line).
Reply ReadReply(int fd, std::string& carry, const std::atomic<bool>& stop, int lineMs = 10000);
// Copies bytes both ways between two sockets until either side ends or stop is set; closes neither.
void Relay(int a, int b, const std::atomic<bool>& stop);
// The local address of a connected socket ("127.0.0.1").
std::string LocalAddress(int fd);

}  // namespace wf::test::tcp
