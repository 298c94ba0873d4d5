// Remembered passwords in the Windows Credential Manager: generic credentials of this user on this
// machine, one per key, named after the key and the profile they belong to (so a second profile,
// a test's for one, never meets the user's own).
#include "platform/secret_store.h"

#include <windows.h>
#include <wincred.h>

#include <cstdlib>
#include <cstring>

#include "platform/profile.h"
#include "platform/win32/wide.h"

namespace wf {

namespace {

std::wstring TargetName(const std::string& name) {
    return Utf8ToWide("Quillon.WayfetchTote/" + name + "/" + CProfile::User().Path());
}

class CCredentialStore : public ISecretStore {
  public:
    bool Store(const std::string& name, const std::string& secret) override {
        if (secret.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) return false;
        std::wstring target = TargetName(name);
        std::wstring user = L"WayfetchTote";
        CREDENTIALW cred{};
        cred.Type = CRED_TYPE_GENERIC;
        cred.TargetName = target.data();
        cred.UserName = user.data();
        cred.CredentialBlobSize = static_cast<DWORD>(secret.size());
        cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
        cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
        return CredWriteW(&cred, 0) != FALSE;
    }
    std::optional<std::string> Load(const std::string& name) override {
        PCREDENTIALW cred = nullptr;
        if (!CredReadW(TargetName(name).c_str(), CRED_TYPE_GENERIC, 0, &cred)) return std::nullopt;
        std::string secret(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
        SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
        CredFree(cred);
        return secret;
    }
    bool Clear(const std::string& name) override {
        return CredDeleteW(TargetName(name).c_str(), CRED_TYPE_GENERIC, 0) || GetLastError() == ERROR_NOT_FOUND;
    }
};

struct StoreState {
    std::mutex mutex;
    ISecretStore* installed = nullptr;
    bool probed = false;
    bool available = false;
    CCredentialStore credentials;
};

StoreState& State() {
    static StoreState state;
    return state;
}

// The Credential Manager answers at once, or tells it is not there (a service switched off).
bool Probe() {
    const char* off = std::getenv("WAYFETCH_SECRET_STORE");
    if (off && std::strcmp(off, "off") == 0) return false;
    PCREDENTIALW cred = nullptr;
    if (CredReadW(L"Quillon.WayfetchTote/probe", CRED_TYPE_GENERIC, 0, &cred)) {
        CredFree(cred);
        return true;
    }
    return GetLastError() == ERROR_NOT_FOUND;
}

}  // namespace

ISecretStore* SecretStore() {
    StoreState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.installed) return state.installed;
    if (!state.probed) {
        state.probed = true;
        state.available = Probe();
    }
    return state.available ? &state.credentials : nullptr;
}

void SetSecretStore(ISecretStore* store) {
    StoreState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.installed = store;
}

void ResetSecretStoreProbe(const std::string&) {
    StoreState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.probed = false;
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
