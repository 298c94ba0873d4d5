// The HTTP proxy's CONNECT tunnel over the layer below: the request asks the proxy to connect us to
// the server, and a 2xx answer opens the tunnel, after which the bytes pass through untouched (the
// TLS to the server comes next). Any other end (a refusal such as a 407 asking for the proxy login,
// an answer that is no HTTP, the proxy closing) leaves everything the proxy said to the HTTP client
// above, which reads it as the answer to its request and goes on with the login rounds; the same
// connection can then carry another CONNECT with the login's next step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/connection/stack_plan.h"
#include "engine/connection/transport.h"

namespace wf {

struct TunnelRequest {
    bool ok = false;
    std::string text;
    std::string error;  // with !ok, naming the input that was refused
};

// "CONNECT host:port HTTP/1.0", with the login's Proxy-Authorization line, and the empty line. A
// handshake's round (NTLM, Digest) goes as "HTTP/1.1" with a Host line, so that the proxy keeps the
// connection open for the next round.
TunnelRequest BuildTunnelRequest(std::string_view host, uint16_t port, const TunnelLogin& login);

// Reads the proxy's answer to the CONNECT up to the end of its header. Only what the tunnel needs
// is read: the status line, and where the header ends.
class CTunnelAnswer {
  public:
    // The longest header taken, and the longest line in it (as the HTTP client's readers allow).
    static constexpr size_t kMaxHeaderBytes = 256 * 1024;
    static constexpr size_t kMaxLineBytes = 16 * 1024;

    enum class State { NeedMore, Open, Refused };
    // Takes bytes as they come: Open once a 2xx answer's header is complete; Refused once another
    // answer's header is complete, or as soon as the bytes cannot be such an answer. Nothing is
    // taken once it is decided.
    State Feed(std::string_view data);
    State Current() const { return m_state; }
    // The status code, 0 when no status line was read.
    int Status() const { return m_status; }
    // The header as received (the leading blank lines, status line and fields, the empty line).
    const std::string& Head() const { return m_head; }
    // What came after the header in the same reads: the tunnel's first bytes.
    const std::string& Rest() const { return m_rest; }

  private:
    // A line of the header is complete (without its end): false when it decides the answer.
    bool Line(std::string_view line);

    State m_state = State::NeedMore;
    int m_status = 0;
    bool m_statusRead = false;
    std::string m_head;
    std::string m_line;
    std::string m_rest;
};

class CTunnelLayer : public ITransport {
  public:
    // request: the CONNECT as BuildTunnelRequest made it. early: bytes the connection received
    // before this request went that belong to its answer.
    CTunnelLayer(ITransport& below, std::string request, std::string early = {});

    // Ok once the answer is decided (see Opened); Closed when the connection ended or broke before
    // that (Error() holds the system's code for a break); WantRead / WantWrite while the request
    // goes and the answer comes. The wait is the job's, as for the request that follows.
    LayerIo Progress(bool timedOut) override;
    LayerIo Read(char* buf, size_t n, size_t& got) override { return m_below.Read(buf, n, got); }
    LayerIo Write(const char* buf, size_t n, size_t& sent) override { return m_below.Write(buf, n, sent); }
    int Error() const override { return m_error; }
    bool Sending() const { return m_sent < m_request.size(); }

    // The proxy opened the tunnel.
    bool Opened() const { return m_answer.Current() == CTunnelAnswer::State::Open; }
    const std::string& Request() const { return m_request; }
    const CTunnelAnswer& Answer() const { return m_answer; }
    // Everything read from the proxy that is not the opened tunnel's header: the whole answer when
    // it refused, the first bytes through the tunnel when it opened.
    std::string TakeUnread();

  private:
    ITransport& m_below;
    std::string m_request;
    size_t m_sent = 0;
    std::string m_early;
    CTunnelAnswer m_answer;
    std::string m_read;  // every byte the proxy sent so far
    bool m_ended = false;
    int m_error = 0;
};

}  // namespace wf
