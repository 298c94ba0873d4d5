// CConnector: how a transfer job gets its connection. It looks the server's name up when the
// connection needs that (on a worker, the result posted to the job's window), decides the layers
// from the job's target and the proxy route (connection_plan.h), and opens the socket that makes
// them. The job keeps the request's life: when to connect, the texts of a failure and the retries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/async_socket.h"
#include "engine/connection/stack_plan.h"
#include "engine/job_target.h"
#include "platform/messages.h"

namespace wf {

class CConnector {
  public:
    CConnector() = default;
    ~CConnector();
    CConnector(const CConnector&) = delete;
    CConnector& operator=(const CConnector&) = delete;

    // A new request: the address of the last one is forgotten.
    void Reset();

    enum class Lookup { Ready, Waiting };
    // Finds the server's address for target when the connection needs one: Ready when it is known
    // (or not needed, or no worker could start: the socket then resolves the name itself); Waiting
    // while a lookup runs, whose MSG_LOOKUP_DONE comes to window.
    Lookup Find(HWND window, const JobTarget& target);
    bool LookingUp() const { return m_lookupId != 0; }
    void CancelLookup();
    enum class LookupEnd { NotOurs, Found, Failed };
    // The lookup's message: Found (the address is kept, and cached for the next connection),
    // Failed with error, or NotOurs for a message of a lookup that was cancelled or replaced.
    LookupEnd OnLookupDone(WPARAM id, int& error);

    // The layers of a connection to target now.
    ConnectionStack Plan(const JobTarget& target, bool tlsFromConnect) const;
    // Where the next connection goes first (the network check's host).
    std::string FirstHop(const JobTarget& target) const;
    // The numeric address the lookup found, "" when none.
    const std::string& Address() const { return m_address; }

    enum class Opened { Connecting, NoSocket, Failed };
    // Makes into a socket of kind for window and starts the connection plan describes: Connecting
    // (its connect event tells the end), NoSocket (none could be made) or Failed at once; the
    // socket's LastError says why, and after a failure it still tells whether it was for TLS.
    Opened Open(const ConnectionStack& plan, HWND window, int kind, std::unique_ptr<CMyAsyncSocket>& into);

    // A connection to host failed or timed out: its cached address is not trusted again.
    static void Forget(const std::string& host);

  private:
    ConnectionAsk Ask(const JobTarget& target, bool tlsFromConnect) const;

    std::string m_host;     // the name the lookup was for
    std::string m_address;  // its address, once found
    uint32_t m_lookupId = 0;
};

}  // namespace wf
