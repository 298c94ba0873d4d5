#include <gtest/gtest.h>

#include <string>

#include "app/settings.h"
#include "engine/proxy_settings.h"
#include "platform/fs.h"
#include "platform/profile.h"
#include "platform/secret_store.h"
#include "support/temp_home.h"

namespace wf {
namespace {

// A fresh profile, and the keyring replaced by one in memory (or by none).
class StoredPasswordTest : public testing::Test {
  protected:
    StoredPasswordTest() {
        // The real keyring is never asked, even where the machine has one.
        m_home.Set("WAYFETCH_SECRET_STORE", "off");
        ResetSecretStoreProbe();
    }
    ~StoredPasswordTest() override {
        SetSecretStore(nullptr);
        ResetSecretStoreProbe();
    }
    static std::string ProfileText() {
        std::string text;
        test::ReadProfileText(CProfile::UserProfilePath(), text);
        return text;
    }
    test::TempHome m_home;
    CMemorySecretStore m_keyring;
};

TEST_F(StoredPasswordTest, WithAKeyringTheProfileKeepsOnlyTheMarker) {
    SetSecretStore(&m_keyring);
    ASSERT_TRUE(WriteStoredPassword("ProxySOCKSPass", "s3cret"));
    EXPECT_EQ(m_keyring.Load("ProxySOCKSPass").value_or(""), "s3cret");
    EXPECT_EQ(ReadText("ProxySOCKSPass", "x"), "");
    EXPECT_EQ(ReadInt("ProxySOCKSPassInKeyring", 0), 1);
    EXPECT_EQ(ReadStoredPassword("ProxySOCKSPass"), "s3cret");
    EXPECT_EQ(ProfileText().find("s3cret"), std::string::npos);

    // The keyring gone in a later run: no password, and the profile's empty value is not taken
    // for one.
    SetSecretStore(nullptr);
    EXPECT_EQ(ReadStoredPassword("ProxySOCKSPass"), "");
}

TEST_F(StoredPasswordTest, WithoutAKeyringThePasswordIsScrambledInTheProfile) {
    ASSERT_EQ(SecretStore(), nullptr);
    ASSERT_TRUE(WriteStoredPassword("ProxyHttpLoginPass", "h-pass"));
    EXPECT_NE(ReadText("ProxyHttpLoginPass", ""), "");
    EXPECT_EQ(ProfileText().find("h-pass"), std::string::npos);
    EXPECT_FALSE(UserProfile().HasValue(kSharedConfig, "ProxyHttpLoginPassInKeyring"));
    EXPECT_EQ(ReadStoredPassword("ProxyHttpLoginPass"), "h-pass");
    // A keyring that appears later does not hide what the profile holds.
    SetSecretStore(&m_keyring);
    EXPECT_EQ(ReadStoredPassword("ProxyHttpLoginPass"), "h-pass");
}

TEST_F(StoredPasswordTest, AKeyringThatRefusesFallsBackToTheProfile) {
    SetSecretStore(&m_keyring);
    ASSERT_TRUE(WriteStoredPassword("ProxyLoginPass", "old"));
    m_keyring.SetFailing(true);
    ASSERT_TRUE(WriteStoredPassword("ProxyLoginPass", "f-pass"));
    EXPECT_FALSE(UserProfile().HasValue(kSharedConfig, "ProxyLoginPassInKeyring"));
    EXPECT_EQ(ReadStoredPassword("ProxyLoginPass"), "f-pass");
    EXPECT_EQ(ProfileText().find("f-pass"), std::string::npos);
}

TEST_F(StoredPasswordTest, AnEmptyPasswordClearsBothPlaces) {
    SetSecretStore(&m_keyring);
    ASSERT_TRUE(WriteStoredPassword("ProxySOCKSPass", "s3cret"));
    ASSERT_TRUE(WriteStoredPassword("ProxySOCKSPass", ""));
    EXPECT_EQ(m_keyring.Size(), 0u);
    EXPECT_FALSE(UserProfile().HasValue(kSharedConfig, "ProxySOCKSPassInKeyring"));
    EXPECT_EQ(ReadStoredPassword("ProxySOCKSPass"), "");

    // From the profile's form too, and with the marker left by a run that had a keyring.
    SetSecretStore(nullptr);
    ASSERT_TRUE(WriteStoredPassword("ProxyLoginPass", "f-pass"));
    ASSERT_TRUE(WriteInt("ProxySOCKSPassInKeyring", 1));
    ASSERT_TRUE(WriteStoredPassword("ProxyLoginPass", ""));
    ASSERT_TRUE(WriteStoredPassword("ProxySOCKSPass", ""));
    EXPECT_EQ(ReadText("ProxyLoginPass", "x"), "");
    EXPECT_FALSE(UserProfile().HasValue(kSharedConfig, "ProxySOCKSPassInKeyring"));
}

TEST_F(StoredPasswordTest, TheLoginsReadThroughTheKeyring) {
    SetSecretStore(&m_keyring);
    ASSERT_TRUE(WriteInt("ProxyHttpNeedToLogin", 1));
    ASSERT_TRUE(WriteText("ProxyHttpLoginUser", "hugo"));
    ASSERT_TRUE(WriteStoredPassword("ProxyHttpLoginPass", "h-pass"));
    EXPECT_EQ(HttpProxyLogin().password, "h-pass");
    ASSERT_TRUE(WriteInt("ProxySOCKSLogin", 1));
    ASSERT_TRUE(WriteStoredPassword("ProxySOCKSPass", "s3cret"));
    EXPECT_EQ(ReadSocksSettings().password, "s3cret");
}

}  // namespace
}  // namespace wf
