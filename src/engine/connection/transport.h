// One layer of a connection's stack (stack_plan.h): TCP at the bottom, SOCKS and TLS over it. Each
// layer comes up once the one below is up (Progress), then carries the bytes of the layers above.
// The socket on top (engine/async_socket.h) watches the connection for the layer that is coming
// up, buffers what the protocol has not taken yet and posts the events.
#pragma once

#include <cstddef>
#include <string>

namespace wf {

enum class LayerIo { Ok, WantRead, WantWrite, Closed, Error };

class ITransport {
  public:
    virtual ~ITransport() = default;
    // Brings the layer up: Ok once it is; WantRead / WantWrite: call again when the connection is
    // ready, or with timedOut when the layer's wait (TakeWaitMs) ran out; Error: see Error().
    virtual LayerIo Progress(bool timedOut) = 0;
    // The wait the layer's next step may take, to start now (0: the wait under way stands).
    virtual unsigned TakeWaitMs() { return 0; }
    // got / sent: the bytes moved when Ok. Closed: the peer's end of the stream.
    virtual LayerIo Read(char* buf, size_t n, size_t& got) = 0;
    virtual LayerIo Write(const char* buf, size_t n, size_t& sent) = 0;
    // Bytes held inside the layer that the connection will not announce again.
    virtual size_t Pending() const { return 0; }
    // After Error: the program's code (socket_errors.h) and what went wrong in words ("" when the
    // code says it all).
    virtual int Error() const = 0;
    virtual std::string Detail() const { return std::string(); }
};

}  // namespace wf
