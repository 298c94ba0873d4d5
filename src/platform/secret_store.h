// The desktop's keyring (the Secret Service, through libsecret) for the passwords the user asks us to
// remember. libsecret is loaded at run time, so the program neither links it nor needs it: without
// the library, without a session bus, or when the first call fails or hangs (a bus with no keyring
// daemon behind it), there is no keyring for the rest of the run and the callers keep their
// fallback. Tests install an in-memory store in its place.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace wf {

// Secrets by key name. The keyring keeps them under the schema "org.quillon.WayfetchTote.Password"
// with the attributes "name" (the key) and "profile" (the path of the user's profile file, so a
// second profile, a test's for one, never reads or overwrites the user's own entries).
class ISecretStore {
  public:
    virtual ~ISecretStore() = default;
    virtual bool Store(const std::string& name, const std::string& secret) = 0;
    // The secret, or nothing when none is stored or the keyring could not be asked.
    virtual std::optional<std::string> Load(const std::string& name) = 0;
    // True when no secret of that name is left.
    virtual bool Clear(const std::string& name) = 0;
};

// The store to use now: the installed test store, else the desktop keyring when it answers, else
// nullptr. The keyring is probed on first use (bounded to about 2 seconds) and the answer kept;
// a later call that hangs (30 seconds leave room for the keyring's unlock prompt) also ends its use
// for the run. The environment variable WAYFETCH_SECRET_STORE=off keeps the keyring out altogether.
ISecretStore* SecretStore();

// Installs a store in place of the keyring (nullptr restores the keyring). Not owned.
void SetSecretStore(ISecretStore* store);

// Forgets the remembered probe, so the next SecretStore() probes again, loading libraryName. For
// tests; the program probes once per run.
void ResetSecretStoreProbe(const std::string& libraryName = "libsecret-1.so.0");

// An in-memory store (tests, and anything that wants the interface without a desktop).
class CMemorySecretStore : public ISecretStore {
  public:
    bool Store(const std::string& name, const std::string& secret) override;
    std::optional<std::string> Load(const std::string& name) override;
    bool Clear(const std::string& name) override;
    // When set, every call fails as a broken keyring would.
    void SetFailing(bool failing) { m_failing = failing; }
    size_t Size() const;

  private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_secrets;
    bool m_failing = false;
};

}  // namespace wf
