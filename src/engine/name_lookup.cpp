#include "engine/name_lookup.h"

#include <thread>

#include "engine/socket_errors.h"
#include "platform/event_loop.h"
#include "platform/safe_lock.h"
#include "util/text.h"

namespace wf {

// ---- resolvers ----

ResolveResult SystemResolver::Resolve(const std::string& host) {
    ResolveResult result;
    std::vector<std::string> v4, v6;
    result.error = LookupHost(host, v4, v6);
    if (result.error != 0) return result;
    if (!v4.empty()) {
        result.address = v4.front();
    } else if (!v6.empty()) {
        result.address = v6.front();
        result.ipv6 = true;
    } else {
        result.error = kWsaNoData;
    }
    return result;
}

namespace {

struct ResolverSlot {
    std::mutex mutex;
    std::shared_ptr<IResolver> resolver;
};

// Never destroyed: lookup workers may still finish while the process exits.
ResolverSlot& Slot() {
    static auto* slot = new ResolverSlot;
    return *slot;
}

}  // namespace

std::shared_ptr<IResolver> CurrentResolver() {
    ResolverSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (!slot.resolver) slot.resolver = std::make_shared<SystemResolver>();
    return slot.resolver;
}

void SetResolver(std::shared_ptr<IResolver> resolver) {
    ResolverSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.resolver = std::move(resolver);
}

// ---- name cache ----

size_t CNameCache::LowerBound(const std::string& host) const {
    size_t lo = 0, hi = m_entries.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (CompareNoCase(m_entries[mid].first, host) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

std::optional<std::string> CNameCache::Find(const std::string& host) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t i = LowerBound(host);
    if (i < m_entries.size() && EqualsNoCase(m_entries[i].first, host)) return m_entries[i].second;
    return std::nullopt;
}

void CNameCache::Add(const std::string& host, const std::string& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t i = LowerBound(host);
    if (i < m_entries.size() && EqualsNoCase(m_entries[i].first, host)) return;
    m_entries.insert(m_entries.begin() + static_cast<ptrdiff_t>(i), {host, address});
}

void CNameCache::Remove(const std::string& host) {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t i = LowerBound(host);
    if (i < m_entries.size() && EqualsNoCase(m_entries[i].first, host))
        m_entries.erase(m_entries.begin() + static_cast<ptrdiff_t>(i));
}

void CNameCache::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

size_t CNameCache::Size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

CNameCache& NameCache() {
    static auto* cache = new CNameCache;
    return *cache;
}

// ---- asynchronous lookups ----

namespace {

struct Lookup {
    HWND window = 0;
    bool done = false;
    ResolveResult result;
};

struct LookupTable {
    std::mutex mutex;
    uint32_t nextId = 1;
    std::unordered_map<uint32_t, Lookup> lookups;
};

LookupTable& Table() {
    static auto* table = new LookupTable;
    return *table;
}

}  // namespace

uint32_t CNameLookup::Start(HWND window, const std::string& host) {
    LookupTable& table = Table();
    uint32_t id;
    {
        std::lock_guard<std::mutex> lock(table.mutex);
        id = table.nextId++;
        if (table.nextId == 0) table.nextId = 1;
        table.lookups[id].window = window;
    }
    std::shared_ptr<IResolver> resolver = CurrentResolver();
    try {
        std::thread([id, host, resolver] {
            ResolveResult result = resolver->Resolve(host);
            LookupTable& t = Table();
            std::lock_guard<std::mutex> lock(t.mutex);
            auto it = t.lookups.find(id);
            if (it == t.lookups.end()) return;  // cancelled: nobody wants it
            it->second.done = true;
            it->second.result = result;
            // Posting under the lock: a Cancel either came before (nothing posted) or finds the
            // message already queued, which the window then ignores.
            LPARAM lparam = static_cast<LPARAM>((result.error & 0xFFFF) << 16);
            if (!PostMessage(it->second.window, MSG_LOOKUP_DONE, id, lparam)) t.lookups.erase(it);
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(table.mutex);
        table.lookups.erase(id);
        return 0;
    }
    return id;
}

std::optional<ResolveResult> CNameLookup::TakeResult(uint32_t id) {
    LookupTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.lookups.find(id);
    if (it == table.lookups.end() || !it->second.done) return std::nullopt;
    ResolveResult result = std::move(it->second.result);
    table.lookups.erase(it);
    return result;
}

void CNameLookup::Cancel(uint32_t id) {
    LookupTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.lookups.erase(id);
}

size_t CNameLookup::Outstanding() {
    LookupTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    return table.lookups.size();
}

// ---- synchronous ----

uint32_t Resolve(const std::string& host, int* error) {
    CSafeSingleLock lock("WF_AddressToLong");
    uint32_t address = 0;
    if (Ipv4ToNet(host, address)) return address;
    ResolveResult result = CurrentResolver()->Resolve(host);
    if (result.error == 0 && !result.ipv6 && Ipv4ToNet(result.address, address)) return address;
    if (error) *error = kWsaEinval;
    return 0;
}

}  // namespace wf
