// A job and the network itself: a machine without a way to the server is not the server's fault.
// The job then waits in "Waiting for the network" (the window shows it as a wait), spends no
// retry, drops no alternate, and goes on as soon as the route is back: the kernel's route
// messages tell at once, and the one-second tick looks again in any case.
#include "engine/network_check.h"
#include "engine/transfer_job.h"
#include "res/strings.h"

namespace wf {

namespace {

// Seconds without data before a connection's route is looked at.
constexpr int kStallSeconds = 2;

}  // namespace

bool CWFInternet::WaitIfNetworkGone() {
    if (m_destroyed || m_finishing) return false;
    std::string host = m_socket ? PeerAddressOf(m_socket->Fd()) : std::string();
    if (host.empty()) host = m_connector.FirstHop(m_target);
    if (NetworkReachable(host)) return false;
    CleanupStuff(true);
    EnterNetworkWait(host, false);
    return true;
}

void CWFInternet::EnterNetworkWait(const std::string& host, bool keepSocket) {
    if (!keepSocket && m_socket) CleanupStuff(true);
    if (!m_netWait)
        AddToLog("No route to " + (host.empty() ? std::string("the network") : host) +
                     ": waiting for the network.", false, true);
    m_netWait = true;
    m_netWaitHost = host;
    if (!m_netWatchId) m_netWatchId = CNetworkWatch::Add([this] { OnNetworkChanged(); });
    SetStatus(LoadString(IDS_JOB_NETWORK_WAIT));
    PostToWindow(MSG_JOB_STATE, kStateBusyWait);
}

void CWFInternet::LeaveNetworkWait() {
    m_netWait = false;
    if (m_netWatchId) CNetworkWatch::Remove(m_netWatchId);
    m_netWatchId = 0;
}

void CWFInternet::OnNetworkChanged() {
    if (m_destroyed || m_retired || !m_netWait || !NetworkReachable(m_netWaitHost)) return;
    LeaveNetworkWait();
    AddToLog("The network is back.", false, false, kLogGreen);
    m_idleSeconds = 0;
    SetStatus("");
    // A connection kept through the wait goes on by itself; otherwise the request starts again.
    if (!m_socket) StartRequest();
}

bool CWFInternet::TickNetwork() {
    if (m_netWait) {
        OnNetworkChanged();
        return m_netWait || m_destroyed;
    }
    if (!m_socket || m_finishing || m_idleSeconds < kStallSeconds) return false;
    std::string host = PeerAddressOf(m_socket->Fd());
    if (host.empty()) host = m_connector.FirstHop(m_target);
    if (NetworkReachable(host)) return false;
    // The route went while the connection waits for data. One that can resume ends now and starts
    // afresh once the route is back; one that cannot keeps its place (TCP may still recover it).
    const bool resumable = m_received == 0 || m_resumeSupported || SegmentedJob();
    EnterNetworkWait(host, !resumable);
    return true;
}

}  // namespace wf
