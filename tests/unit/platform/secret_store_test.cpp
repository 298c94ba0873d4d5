#include "platform/secret_store.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/temp_home.h"

namespace wf {
namespace {

// Every test starts without a remembered probe and leaves none behind.
class SecretStoreTest : public testing::Test {
  protected:
    SecretStoreTest() { ResetSecretStoreProbe(); }
    ~SecretStoreTest() override {
        SetSecretStore(nullptr);
        ResetSecretStoreProbe();
    }
    // How long SecretStore() took, in milliseconds.
    static long long TimedProbe(ISecretStore*& out) {
        const auto start = std::chrono::steady_clock::now();
        out = SecretStore();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    }
    test::TempHome m_home;
};

TEST_F(SecretStoreTest, AnInstalledStoreIsUsedUntilRemoved) {
    m_home.Unset("DBUS_SESSION_BUS_ADDRESS");
    CMemorySecretStore fake;
    SetSecretStore(&fake);
    ASSERT_EQ(SecretStore(), &fake);
    ASSERT_TRUE(SecretStore()->Store("ProxySOCKSPass", "s3cret"));
    EXPECT_EQ(fake.Load("ProxySOCKSPass").value_or(""), "s3cret");
    EXPECT_TRUE(fake.Clear("ProxySOCKSPass"));
    EXPECT_FALSE(fake.Load("ProxySOCKSPass").has_value());

    SetSecretStore(nullptr);
    EXPECT_EQ(SecretStore(), nullptr);  // no bus: no keyring
}

TEST_F(SecretStoreTest, NoBusNoLibraryOrSwitchedOffIsUnavailableAtOnce) {
    struct Case {
        const char* what;
        const char* bus;  // nullptr: unset
        const char* library;
        const char* switchOff;
    };
    const Case cases[] = {
#ifndef _WIN32
        // The desktop's store is reached over the session bus on Linux (Windows has its own).
        {"no session bus", nullptr, "libsecret-1.so.0", nullptr},
        {"an empty bus address", "", "libsecret-1.so.0", nullptr},
        {"no library", "unix:path=/nonexistent/bus", "libwf-no-such-secret.so.0", nullptr},
#endif
        {"switched off", "unix:path=/nonexistent/bus", "libsecret-1.so.0", "off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.bus)
            m_home.Set("DBUS_SESSION_BUS_ADDRESS", c.bus);
        else
            m_home.Unset("DBUS_SESSION_BUS_ADDRESS");
        if (c.switchOff)
            m_home.Set("WAYFETCH_SECRET_STORE", c.switchOff);
        else
            m_home.Unset("WAYFETCH_SECRET_STORE");
        ResetSecretStoreProbe(c.library);
        ISecretStore* store = nullptr;
        // Nothing to wait for: far below the probe's own bound.
        EXPECT_LT(TimedProbe(store), 1500);
        EXPECT_EQ(store, nullptr);
    }
}

#ifndef _WIN32
// The session bus is Linux's way to the desktop's store.
TEST_F(SecretStoreTest, ABusThatDoesNotAnswerIsUnavailable) {
    // With libsecret installed the probe really asks, and fails; without it the load fails.
    m_home.Unset("WAYFETCH_SECRET_STORE");
    m_home.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_home.Root() + "/run/no-bus");
    ISecretStore* store = nullptr;
    EXPECT_LT(TimedProbe(store), 10000);  // bounded, whatever the library does
    EXPECT_EQ(store, nullptr);
}
#endif

TEST(MemorySecretStore, AFailingStoreKeepsNothingAndFindsNothing) {
    CMemorySecretStore store;
    ASSERT_TRUE(store.Store("a", "1"));
    store.SetFailing(true);
    EXPECT_FALSE(store.Store("b", "2"));
    EXPECT_FALSE(store.Load("a").has_value());
    EXPECT_FALSE(store.Clear("a"));
    store.SetFailing(false);
    EXPECT_EQ(store.Load("a").value_or(""), "1");
    EXPECT_EQ(store.Size(), 1u);
}

}  // namespace
}  // namespace wf
