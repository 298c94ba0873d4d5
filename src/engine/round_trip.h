// Round trips to an item's alternates: how long a host takes to answer, measured on a worker thread
// so the UI thread never waits for the network.
//
// A round trip is one ICMP echo over an unprivileged datagram socket (SOCK_DGRAM/IPPROTO_ICMP,
// allowed when the user's group lies in net.ipv4.ping_group_range), else the time a TCP connect
// to the alternate's own port takes. Never a raw socket, never extra privileges. Each measurement
// has a deadline.
//
// Threads: MeasureRoundTrip blocks and belongs on a worker. CAlternateMeasurement runs one worker
// and only posts messages to its owner window (EventLoop::PostMessage); the owner writes the
// results into the item on the UI thread when they arrive. The worker never touches an item, a
// job or a window object.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/cancellable_worker.h"
#include "engine/job_messages.h"
#include "platform/messages.h"

namespace wf {

// Ping values as the alternate list keeps them (milliseconds, or one of these).
inline constexpr int kPingUnknown = 10000;   // not measured, or removed
inline constexpr int kPingDuplicate = 7001;  // emptied as a duplicate while sorting
inline constexpr int kPingNoAnswer = 3003;   // no answer before the deadline
inline constexpr int kPingFailed = 10001;    // could not measure (no address, refused, socket error)
inline constexpr int kRoundTripDeadlineMs = 2000;

enum class RoundTripMethod {
    Automatic,  // ICMP echo when the system allows it, else a TCP connect
    IcmpOnly,   // kPingFailed when ICMP is not allowed
    TcpOnly,    // always the TCP connect (tests: it tells a listening port from a closed one)
};

// True when this process may open an unprivileged ICMP echo socket (checked once, then cached).
bool IcmpEchoAllowed();

// One measurement of host (a name or a numeric address; names resolve through CurrentResolver()).
// port is used by the TCP connect. Returns the milliseconds of the round trip (at least 1, so an
// answer is never mistaken for "nothing"), kPingNoAnswer when the deadline passed, kPingFailed when
// the host has no address, the connection was refused or a socket call failed. cancel (optional)
// is polled while waiting; when it becomes true the call returns kPingUnknown soon after.
int MeasureRoundTrip(const std::string& host, uint16_t port,
                     RoundTripMethod method = RoundTripMethod::Automatic,
                     int deadlineMs = kRoundTripDeadlineMs, const std::atomic<bool>* cancel = nullptr);

// One alternate to measure: its slot (0..15) and where it lives.
struct RoundTripTarget {
    int slot = 0;
    std::string host;
    uint16_t port = 0;
};

// The messages the worker posts to its owner window, in this order (ids from engine/job_messages.h):
//   MSG_MEASURE_SLOT     (wparam slot)                before slot is measured (status "Finding Speed")
//   MSG_MEASURE_PING     (wparam slot, lparam ping)   its result, one of the values above
//   MSG_MEASURE_FINISHED (wparam 0, lparam the count of slots measured) once, at the end
// Posts to a window that is gone are dropped by the loop; the worker then stops early.
class CAlternateMeasurement {
  public:
    // Destroying it cancels the worker and waits for it: at most a polling slice, or a name lookup
    // under way.
    CAlternateMeasurement() = default;

    // Starts the worker on targets (at most 16 are taken). Fewer than two targets measure nothing:
    // only MSG_MEASURE_FINISHED (lparam 0) is posted. False when a worker of this object still runs.
    bool Start(HWND owner, std::vector<RoundTripTarget> targets,
               RoundTripMethod method = RoundTripMethod::Automatic, int deadlineMs = kRoundTripDeadlineMs);
    // True from Start until the worker has posted MSG_MEASURE_FINISHED (or was cancelled).
    bool Running() const { return m_worker.Running(); }
    // Asks the worker to stop and waits for it; no message is posted after Cancel returns.
    void Cancel() { m_worker.Cancel(); }

  private:
    CCancellableWorker m_worker;
};

}  // namespace wf
