// Remembered passwords in the Windows Credential Manager: generic credentials of this user on this
// machine, one per key, named after the key and the profile they belong to (so a second profile,
// a test's for one, never meets the user's own).
#include "platform/secret_store_system.h"

#include <windows.h>
#include <wincred.h>

#include "platform/profile.h"
#include "platform/win32/wide.h"

namespace wf {

namespace {

std::wstring TargetName(const std::string& name) {
    return Utf8ToWide("Quillon.WayfetchTote/" + name + "/" + CProfile::User().Path());
}

class CCredentialStore : public CSystemSecretStore {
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

}  // namespace

// The Credential Manager answers at once, or tells it is not there (a service switched off).
CSystemSecretStore* ProbeSystemSecretStore(const std::string&) {
    static CCredentialStore credentials;
    PCREDENTIALW cred = nullptr;
    if (CredReadW(L"Quillon.WayfetchTote/probe", CRED_TYPE_GENERIC, 0, &cred)) {
        CredFree(cred);
        return &credentials;
    }
    return GetLastError() == ERROR_NOT_FOUND ? &credentials : nullptr;
}

}  // namespace wf
