#include "engine/connection/connector.h"

#include "engine/name_lookup.h"
#include "engine/socks.h"

namespace wf {

CConnector::~CConnector() {
    CancelLookup();
}

void CConnector::Reset() {
    m_address.clear();
    m_host.clear();
}

ConnectionAsk CConnector::Ask(const JobTarget& target, bool tlsFromConnect) const {
    ConnectionAsk ask;
    ask.service = target.service;
    ask.host = target.host;
    ask.port = target.port;
    ask.address = m_host == target.host ? m_address : std::string();
    ask.route = target.route;
    ask.tlsFromConnect = tlsFromConnect;
    return ask;
}

CConnector::Lookup CConnector::Find(HWND window, const JobTarget& target) {
    CancelLookup();
    Reset();
    if (!NeedsLookup(Ask(target, false))) return Lookup::Ready;
    m_host = target.host;
    if (auto cached = NameCache().Find(target.host)) {
        m_address = *cached;
        return Lookup::Ready;
    }
    m_lookupId = CNameLookup::Start(window, target.host);
    return m_lookupId ? Lookup::Waiting : Lookup::Ready;
}

void CConnector::CancelLookup() {
    if (m_lookupId) CNameLookup::Cancel(m_lookupId);
    m_lookupId = 0;
}

CConnector::LookupEnd CConnector::OnLookupDone(WPARAM id, int& error) {
    error = 0;
    if (id != m_lookupId || m_lookupId == 0) return LookupEnd::NotOurs;
    m_lookupId = 0;
    auto result = CNameLookup::TakeResult(static_cast<uint32_t>(id));
    if (!result || result->error != 0) {
        error = result ? result->error : kWsaHostNotFound;
        return LookupEnd::Failed;
    }
    m_address = result->address;
    NameCache().Add(m_host, m_address);
    return LookupEnd::Found;
}

ConnectionStack CConnector::Plan(const JobTarget& target, bool tlsFromConnect) const {
    return PlanStack(Ask(target, tlsFromConnect), ReadSocksProxyConfig());
}

std::string CConnector::FirstHop(const JobTarget& target) const {
    return wf::FirstHop(Ask(target, false));
}

CConnector::Opened CConnector::Open(const ConnectionStack& plan, HWND window, int kind,
                                    std::unique_ptr<CMyAsyncSocket>& into) {
    into = std::make_unique<CMyAsyncSocket>();
    if (!into->Create(window, kind)) return Opened::NoSocket;
    return into->Connect(plan) ? Opened::Connecting : Opened::Failed;
}

void CConnector::Forget(const std::string& host) {
    NameCache().Remove(host);
}

}  // namespace wf
