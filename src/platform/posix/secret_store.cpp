#include "platform/secret_store_system.h"

#include <dlfcn.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/profile.h"

namespace wf {

namespace {

// ---- What we use of libsecret and GLib, declared here: the program does not build against them ----

struct GErrorRecord {
    uint32_t domain;
    int code;
    char* message;
};

struct SchemaAttribute {
    const char* name;
    int type;  // 0: a text
};

struct Schema {
    const char* name;
    int flags;  // 0: items must carry this schema's name
    SchemaAttribute attributes[32];
    int reserved;  // 0 marks a schema in static storage (never reference-counted)
    void* reserved1;
    void* reserved2;
    void* reserved3;
    void* reserved4;
    void* reserved5;
    void* reserved6;
    void* reserved7;
};

// The attribute lists are name/value text pairs ended by a null pointer.
using StoreFn = int (*)(const Schema*, const char* collection, const char* label, const char* password,
                        void* cancellable, GErrorRecord** error, ...);
using LookupFn = char* (*)(const Schema*, void* cancellable, GErrorRecord** error, ...);
using ClearFn = int (*)(const Schema*, void* cancellable, GErrorRecord** error, ...);
using PasswordFreeFn = void (*)(char*);
using ErrorFreeFn = void (*)(GErrorRecord*);

const Schema* PasswordSchema() {
    static const Schema schema = [] {
        Schema s;
        std::memset(&s, 0, sizeof s);
        s.name = "org.quillon.WayfetchTote.Password";
        s.attributes[0] = {"name", 0};
        s.attributes[1] = {"profile", 0};
        return s;
    }();
    return &schema;
}

constexpr int kProbeMs = 2000;
// Room for the keyring's own prompt (unlocking a locked keyring) without hanging for good.
constexpr int kCallMs = 30000;

// Runs work on a thread of its own and waits for it at most ms. Nothing when it took longer (the
// thread is left to finish or hang on its own: it holds only copies and the shared result).
template <typename T>
std::optional<T> RunBounded(std::function<T()> work, int ms) {
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::optional<T> value;
    };
    auto pending = std::make_shared<Pending>();
    try {
        std::thread([pending, work = std::move(work)] {
            T value = work();
            std::lock_guard<std::mutex> lock(pending->mutex);
            pending->value = std::move(value);
            pending->finished = true;
            pending->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    std::unique_lock<std::mutex> lock(pending->mutex);
    if (!pending->done.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pending->finished; }))
        return std::nullopt;
    return std::move(pending->value);
}

// The loaded library. Never unloaded or freed: a call that timed out may still be running in it.
struct Library {
    StoreFn store = nullptr;
    LookupFn lookup = nullptr;
    ClearFn clear = nullptr;
    PasswordFreeFn freePassword = nullptr;
    ErrorFreeFn freeError = nullptr;

    // True when the call went through (a missing secret is not a failure).
    bool Lookup(const std::string& name, const std::string& profile, std::optional<std::string>& out) const {
        GErrorRecord* error = nullptr;
        char* found = lookup(PasswordSchema(), nullptr, &error, "name", name.c_str(), "profile",
                             profile.c_str(), static_cast<char*>(nullptr));
        if (error) {
            freeError(error);
            if (found) freePassword(found);
            return false;
        }
        out.reset();
        if (found) {
            out = std::string(found);
            freePassword(found);  // wipes it
        }
        return true;
    }
};

Library* LoadLibrary(const std::string& libraryName) {
    void* handle = ::dlopen(libraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    auto lib = std::make_unique<Library>();
    lib->store = reinterpret_cast<StoreFn>(::dlsym(handle, "secret_password_store_sync"));
    lib->lookup = reinterpret_cast<LookupFn>(::dlsym(handle, "secret_password_lookup_sync"));
    lib->clear = reinterpret_cast<ClearFn>(::dlsym(handle, "secret_password_clear_sync"));
    lib->freePassword = reinterpret_cast<PasswordFreeFn>(::dlsym(handle, "secret_password_free"));
    // GLib comes with libsecret; the handle's lookup scope holds it.
    lib->freeError = reinterpret_cast<ErrorFreeFn>(::dlsym(handle, "g_error_free"));
    if (!lib->store || !lib->lookup || !lib->clear || !lib->freePassword || !lib->freeError) {
        ::dlclose(handle);
        return nullptr;
    }
    return lib.release();
}

// The desktop keyring. Calls are made one at a time, each on a bounded thread.
class CKeyring : public CSystemSecretStore {
  public:
    explicit CKeyring(const Library* lib) : m_lib(lib) {}

    bool Store(const std::string& name, const std::string& secret) override {
        const Library* lib = m_lib;
        const std::string profile = CProfile::UserProfilePath();
        const std::string label = "WayfetchTote password (" + name + ")";
        return Call<bool>([lib, name, secret, profile, label] {
                   GErrorRecord* error = nullptr;
                   int ok = lib->store(PasswordSchema(), nullptr, label.c_str(), secret.c_str(), nullptr,
                                       &error, "name", name.c_str(), "profile", profile.c_str(),
                                       static_cast<char*>(nullptr));
                   if (error) lib->freeError(error);
                   return ok != 0 && !error;
               })
            .value_or(false);
    }

    std::optional<std::string> Load(const std::string& name) override {
        const Library* lib = m_lib;
        const std::string profile = CProfile::UserProfilePath();
        return Call<std::optional<std::string>>([lib, name, profile] {
                   std::optional<std::string> out;
                   lib->Lookup(name, profile, out);
                   return out;
               })
            .value_or(std::nullopt);
    }

    bool Clear(const std::string& name) override {
        const Library* lib = m_lib;
        const std::string profile = CProfile::UserProfilePath();
        return Call<bool>([lib, name, profile] {
                   GErrorRecord* error = nullptr;
                   // False without an error only means there was nothing to remove.
                   lib->clear(PasswordSchema(), nullptr, &error, "name", name.c_str(), "profile",
                              profile.c_str(), static_cast<char*>(nullptr));
                   if (error) lib->freeError(error);
                   return !error;
               })
            .value_or(false);
    }

    bool Gone() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_gone;
    }

  private:
    template <typename T>
    std::optional<T> Call(std::function<T()> work) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_gone) return std::nullopt;
        std::optional<T> result = RunBounded<T>(std::move(work), kCallMs);
        // A keyring that hung once is not waited for again.
        if (!result) m_gone = true;
        return result;
    }

    const Library* m_lib;
    mutable std::mutex m_mutex;
    bool m_gone = false;
};

}  // namespace

CSystemSecretStore* ProbeSystemSecretStore(const std::string& libraryName) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus) return nullptr;
    Library* lib = LoadLibrary(libraryName);
    if (!lib) return nullptr;
    // A look-up of a name nothing stores: it needs the bus and the keyring service, and never asks
    // the user to unlock anything. Without a keyring daemon it can hang, hence the bound.
    const std::string profile = CProfile::UserProfilePath();
    std::optional<bool> answered = RunBounded<bool>(
        [lib, profile] {
            std::optional<std::string> unused;
            return lib->Lookup("WayfetchTote probe", profile, unused);
        },
        kProbeMs);
    // A call that timed out may still run on its thread and use the library: keep it then.
    if (!answered.has_value()) return nullptr;
    if (!*answered) {
        delete lib;
        return nullptr;
    }
    return new CKeyring(lib);
}

}  // namespace wf
