// Blocking sockets for the tests' own little servers and peers on 127.0.0.1, the same on Linux and
// Windows. A socket is an int here (a Winsock handle fits); -1 is none. The header has no system
// type, so tests that also use the program's window vocabulary can include it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace wf::test {

// A listening socket on 127.0.0.1 and the port the system picked; -1 when that failed.
int ListenOnLoopback(int backlog, uint16_t& port);
// Waits up to ms for a connection and takes it. -1 on time-out or error, and soon after stop is set
// (a listening socket cannot be woken from another thread on every system).
int AcceptWithin(int listener, int ms, const std::atomic<bool>* stop = nullptr);
// True once the socket has something to read (or the peer closed) within ms.
bool WaitReadable(int fd, int ms);
// Every later send and receive on the socket gives up after this many seconds.
void SetTimeouts(int fd, int seconds);
// As send and recv; a closed peer never raises a signal. RecvNow does not wait.
long SendSome(int fd, const char* data, size_t n);
long RecvSome(int fd, char* buf, size_t n);
long RecvNow(int fd, char* buf, size_t n);
void ShutdownWrite(int fd);
void ShutdownBoth(int fd);
void CloseSocket(int fd);
// Two connected stream sockets that never block, as a socket pair: fds[0] and fds[1] (a Unix
// socket pair on Linux, a loopback TCP connection on Windows, which has neither pairs nor pipes
// the event loop can watch). False when the system refused one.
bool ConnectedPair(int fds[2]);

}  // namespace wf::test
