#include "app/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/folder_paths.h"
#include "app/ini_store.h"
#include "platform/fs.h"
#include "support/temp_home.h"

namespace wf {
namespace {

std::string FileText(const std::string& path) {
    std::string text;
    ReadWholeFile(path, text);
    return text;
}

TEST(Settings, UserSettingsLiveInSharedConfigAndTheirOwnSections) {
    test::TempHome home;
    EXPECT_TRUE(WriteInt("ConnectTimeout", 45));
    EXPECT_TRUE(WriteText("Proxy", "proxy.example:8080"));
    EXPECT_TRUE(WriteText("ProxyHttp", "0", "history.example:3128"));
    EXPECT_TRUE(WriteInt("NoRange-0", "files.example", 1));

    EXPECT_EQ(ReadInt("connecttimeout", 30), 45);
    EXPECT_EQ(ReadText("PROXY", ""), "proxy.example:8080");
    EXPECT_EQ(ReadText("ProxyHttp", "0", ""), "history.example:3128");
    EXPECT_EQ(ReadInt("NoRange-0", "files.example", 0), 1);
    // Sections stay apart: a per-host value is not a SharedConfig option and the other way round.
    EXPECT_EQ(ReadInt("files.example", 7), 7);
    EXPECT_EQ(ReadText("ProxyHttp", "Proxy", "none"), "none");

    // Another reader of the profile (another process) sees the same, under "SharedConfig".
    CProfile other(home.ProfilePath(), true);
    EXPECT_EQ(other.GetInt("SharedConfig", "ConnectTimeout", 0), 45);
}

TEST(Settings, ReadingMissingSettingsGivesTheDefaultAndWritesNothing) {
    test::TempHome home;
    const std::string path = home.ConfigHome() + "/Quillon/WayfetchTote.ini";
    EXPECT_EQ(ReadInt("DataTimeoutSEC", 120), 120);
    EXPECT_EQ(ReadText("UserAgent", "agent"), "agent");
    EXPECT_EQ(ReadInt("RedirSameURL", "host.example", -1), -1);
    EXPECT_FALSE(test::ProfileStored(home.ProfilePath()));
    EXPECT_FALSE(std::filesystem::exists(home.ConfigHome() + "/Quillon"));

    // With a profile on disk, reads of absent names leave its bytes alone.
    ASSERT_TRUE(WriteInt("Rollback", 4));
    std::string before = FileText(path);
    EXPECT_EQ(ReadInt("BackupWayfetch000", 1), 1);
    EXPECT_EQ(ReadText("CookieWebForm", "x", "d"), "d");
    EXPECT_EQ(FileText(path), before);
}

TEST(Settings, IntegerTable) {
    test::TempHome home;
    struct Case {
        const char* stored;  // nullptr: not stored
        int expected;
    } cases[] = {
        {nullptr, -5},    // missing: the reader's default
        {"0", 0},         // a stored 0 is not "missing"
        {"1,024", 1024},  // thousands commas ignored
        {" -3", -3},      // a sign after blanks
        {"abc", 0},       // not a number
        {"", 0},          // stored empty
    };
    for (const Case& c : cases) {
        if (c.stored) {
            ASSERT_TRUE(WriteText("Value", c.stored));
        } else {
            UserProfile().DeleteValue(kSharedConfig, "Value");
        }
        EXPECT_EQ(ReadInt("Value", -5), c.expected) << (c.stored ? c.stored : "(missing)");
    }
}

TEST(Settings, UserProfileFollowsTheEnvironment) {
    // The process-wide profile must not keep writing into a home that is gone.
    std::string firstPath;
    {
        test::TempHome home;
        ASSERT_TRUE(WriteInt("LastX", 1));
        firstPath = UserProfile().Path();
        EXPECT_EQ(firstPath, home.ProfilePath());
    }
    test::TempHome home;
    EXPECT_EQ(ReadInt("LastX", 0), 0);
    ASSERT_TRUE(WriteInt("LastX", 2));
    EXPECT_EQ(UserProfile().Path(), home.ProfilePath());
    EXPECT_FALSE(test::ProfileStored(firstPath));
}

TEST(Settings, SystemProfileIsReadOnlyAndItsPathCanBeMovedForTests) {
    if (CProfile::NamesRegistryRoots())
        GTEST_SKIP() << "the machine's registry roots are read themselves here";
    test::TempHome home;
    home.Unset("WAYFETCH_SYSTEM_PROFILE");
    EXPECT_EQ(SystemProfilePath(), "/etc/xdg/Quillon/WayfetchTote.ini");

    const std::string path = home.Root() + "/system.ini";
    std::ofstream(path) << "[Software\\Pub\\App]\r\nFolder=/srv/pub\r\n";
    home.Set("WAYFETCH_SYSTEM_PROFILE", path);
    EXPECT_EQ(SystemProfilePath(), path);
    EXPECT_EQ(SystemProfile().GetString("Software\\Pub\\App", "Folder"), "/srv/pub");
    std::string before = FileText(path);
    EXPECT_FALSE(SystemProfile().WriteString("Software\\Pub\\App", "Folder", "/tmp"));
    EXPECT_EQ(FileText(path), before);
}

// A publisher's registry folder under HKEY_CURRENT_USER: the user's profile stands in for the root
// where the profile is a file; where it is the registry, the root itself is read, and the
// program's own key is only one key like any other in it.
TEST(Settings, TheUsersRegistryRootIsTheRootItselfWhereTheProfileIsTheRegistry) {
    test::TempHome home;
    ASSERT_TRUE(WriteText("Software\\Pub\\App", "Folder", "/srv/pub"));
    EXPECT_EQ(RegistryFolder("hkey_current_user", "Software\\Pub\\App", "Folder"),
              CProfile::NamesRegistryRoots() ? "" : "/srv/pub");
    if (CProfile::NamesRegistryRoots())
        EXPECT_EQ(RegistryFolder("HKEY_CURRENT_USER", home.ProfilePath() + "\\Software\\Pub\\App", "Folder"),
                  "/srv/pub");
    EXPECT_EQ(RegistryFolder("HKEY_USERS", "Software\\Pub\\App", "Folder"), "");
    // Read only, whatever the root.
    EXPECT_FALSE(
        RegistryRootProfile("HKEY_LOCAL_MACHINE")->WriteString("Software\\Pub\\App", "Folder", "/tmp"));
}

TEST(Settings, DataBlockSettingsComeFromTheirOwnSectionsOnly) {
    IniStore store;
    store.LoadText(
        "[Tote]\r\nName=Big Game\r\nTotalSize=1,234,567,890,123\r\nTotalFiles=3\r\n"
        "[Branded]\r\nAppName=Getter\r\nWindowWidth=500\r\n[Stats]\r\nTotalDone=10\r\n");
    EXPECT_EQ(ToteText(store, "name"), "Big Game");
    EXPECT_EQ(ToteInt64(store, "TotalSize", -1), 1234567890123);
    EXPECT_EQ(ToteInt(store, "TotalFiles", 0), 3);
    EXPECT_EQ(BrandedText(store, "AppName"), "Getter");
    EXPECT_EQ(BrandedInt(store, "WindowWidth", 475), 500);
    EXPECT_EQ(StatsInt64(store, "TotalDone"), 10);
    // No option is looked up in a second place.
    EXPECT_EQ(ToteText(store, "AppName", "-"), "-");
    EXPECT_EQ(BrandedInt(store, "TotalFiles", 0), 0);
    EXPECT_EQ(StatsInt64(store, "TotalElapsed"), 0);
    // The unlocked reads for const stores agree.
    const IniStore& view = store;
    EXPECT_EQ(StoreText(view, "Tote", "Name"), "Big Game");
    EXPECT_EQ(StoreInt(view, "Branded", "WindowWidth", 0), 500);
    EXPECT_EQ(StoreText(view, "Tote", "Missing", "def"), "def");
    EXPECT_EQ(StoreInt(view, "Nowhere", "Missing", 9), 9);
}

TEST(Settings, AddStatsAddsUpAndSavesThePristineCopy) {
    test::TempHome home;
    const std::string path = home.Root() + "/prog.data0";
    std::ofstream(path) << "[Tote]\r\nName=X\r\n";
    {
        IniStore store;
        ASSERT_TRUE(store.Load(path));
        EXPECT_TRUE(AddStats(store, 5000000000, 60));
        EXPECT_TRUE(AddStats(store, 1000, 2));
        EXPECT_EQ(StatsInt64(store, "TotalDone"), 5000001000);
        EXPECT_EQ(StatsInt64(store, "TotalElapsed"), 62);
    }
    IniStore again;
    ASSERT_TRUE(again.Load(path));
    EXPECT_EQ(StatsInt64(again, "TotalDone"), 5000001000);
    EXPECT_EQ(StatsInt64(again, "TotalElapsed"), 62);
    EXPECT_EQ(ToteText(again, "Name"), "X");
}

}  // namespace
}  // namespace wf
