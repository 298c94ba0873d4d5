#include "platform/secret_store.h"

#include <cstdlib>
#include <cstring>

#include "platform/secret_store_system.h"

namespace wf {

namespace {

struct StoreState {
    std::mutex mutex;
    ISecretStore* installed = nullptr;
    bool probed = false;
    CSystemSecretStore* system = nullptr;  // never freed
    std::string libraryName = "libsecret-1.so.0";
};

StoreState& State() {
    static StoreState* state = new StoreState;  // outlives threads still inside the store at exit
    return *state;
}

CSystemSecretStore* Probe(const std::string& libraryName) {
    const char* off = std::getenv("WAYFETCH_SECRET_STORE");
    if (off && std::strcmp(off, "off") == 0) return nullptr;
    return ProbeSystemSecretStore(libraryName);
}

}  // namespace

ISecretStore* SecretStore() {
    StoreState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.installed) return state.installed;
    if (!state.probed) {
        state.probed = true;
        state.system = Probe(state.libraryName);
    }
    if (state.system && state.system->Gone()) return nullptr;
    return state.system;
}

void SetSecretStore(ISecretStore* store) {
    StoreState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.installed = store;
}

void ResetSecretStoreProbe(const std::string& libraryName) {
    StoreState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.probed = false;
    state.system = nullptr;
    state.libraryName = libraryName;
}

// ---- In memory ----

bool CMemorySecretStore::Store(const std::string& name, const std::string& secret) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_failing) return false;
    m_secrets[name] = secret;
    return true;
}

std::optional<std::string> CMemorySecretStore::Load(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_failing) return std::nullopt;
    auto it = m_secrets.find(name);
    if (it == m_secrets.end()) return std::nullopt;
    return it->second;
}

bool CMemorySecretStore::Clear(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_failing) return false;
    m_secrets.erase(name);
    return true;
}

size_t CMemorySecretStore::Size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_secrets.size();
}

}  // namespace wf
