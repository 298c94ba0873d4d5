// Host-name resolution: the process-wide name cache, the asynchronous lookup whose result is
// posted to the job window, and the synchronous Resolve of the SOCKS handshake. The resolver
// itself sits behind an interface so tests can answer, delay and fail lookups.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/job_messages.h"
#include "platform/messages.h"
#include "platform/socket.h"

namespace wf {

// A lookup ends with MSG_LOOKUP_DONE posted to the window that started it: wparam = lookup id,
// lparam = error code in the high 16 bits (0 on success). The window then takes the address with
// CNameLookup::TakeResult.

struct ResolveResult {
    int error = 0;        // program error code (11001 host not found, ...), 0 on success
    std::string address;  // numeric text of the chosen address ("10.1.2.3" or "2001:db8::1")
    bool ipv6 = false;
};

class IResolver {
  public:
    virtual ~IResolver() = default;
    // Blocking; called on a worker thread (and by Resolve on the UI thread).
    virtual ResolveResult Resolve(const std::string& host) = 0;
};

// getaddrinfo: the first IPv4 address, or the first IPv6 address when the host has no IPv4 one.
class SystemResolver : public IResolver {
  public:
    ResolveResult Resolve(const std::string& host) override;
};

// The resolver in use (the system's unless a test installed another; nullptr restores it).
std::shared_ptr<IResolver> CurrentResolver();
void SetResolver(std::shared_ptr<IResolver> resolver);

// Host names and their addresses, sorted by host ignoring case.
class CNameCache {
  public:
    std::optional<std::string> Find(const std::string& host) const;
    // Adds the pair unless the host is there already.
    void Add(const std::string& host, const std::string& address);
    void Remove(const std::string& host);
    void Clear();
    size_t Size() const;

  private:
    size_t LowerBound(const std::string& host) const;
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_entries;
};

CNameCache& NameCache();

// Asynchronous lookups, one short-lived worker thread each. A cancelled lookup's result is
// dropped: no message is posted for it and nothing of it outlives the worker.
class CNameLookup {
  public:
    // Starts resolving host for window; returns the lookup id (never 0), or 0 when no worker
    // could be started.
    static uint32_t Start(HWND window, const std::string& host);
    // The finished result of a lookup whose message arrived; forgotten once taken. Empty when the
    // id is unknown, cancelled or not finished.
    static std::optional<ResolveResult> TakeResult(uint32_t id);
    // Drops the lookup; its message will not come.
    static void Cancel(uint32_t id);
    // Lookups started and not yet taken or cancelled (for tests).
    static size_t Outstanding();
};

// Synchronous resolution (under "WF_AddressToLong"): a dotted address is taken as it is, a name
// goes to the resolver. IPv4 only; 0 with *error = 10022 on failure. Network byte order.
uint32_t Resolve(const std::string& host, int* error = nullptr);

}  // namespace wf
