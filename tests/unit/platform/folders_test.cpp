/*
 * Checks where the platform helpers put per-user data and how they treat permissions, failed
 * writes and symbolic links. The tests each start by building a TempHome, and the expected paths
 * are formed from its Home() and Root(). The folder tests change the environment or the disk and
 * then ask again, so they rely on the helpers looking things up afresh on each call. The file
 * tests pair a write or link with a read that shows what is really on disk.
 */
#include "platform/folders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/fs.h"
#include "support/files.h"
#include "support/temp_home.h"

namespace wf {
namespace {

TEST(Folders, XdgFoldersFollowTheEnvironment) {
    test::TempHome home;
    EXPECT_EQ(StateFolder(), home.Home() + "/.local/share/WayfetchTote/");
    home.Unset("XDG_DATA_HOME");
    home.Unset("XDG_CONFIG_HOME");
    EXPECT_EQ(DataHomeFolder(), home.Home() + "/.local/share");
    EXPECT_EQ(ConfigHomeFolder(), home.Home() + "/.config");
    home.Set("XDG_DATA_HOME", "relative/ignored");  // XDG: relative paths are invalid
    EXPECT_EQ(DataHomeFolder(), home.Home() + "/.local/share");
}

TEST(Folders, UserFoldersComeFromUserDirsWithEnglishFallbacks) {
    test::TempHome home;
    std::filesystem::create_directories(home.Home() + "/.config");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before UserFolder reads it.
    std::ofstream(home.Home() + "/.config/user-dirs.dirs")
        << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_MUSIC_DIR=\"/srv/music\"\n";
    EXPECT_EQ(UserFolder("DESKTOP"), home.Home() + "/Schreibtisch");
    EXPECT_EQ(UserFolder("MUSIC"), "/srv/music");
    // Neither key is in the file written above, so the fallback applies. The key DOWNLOAD is
    // singular while its folder is Downloads.
    EXPECT_EQ(UserFolder("DOCUMENTS"), home.Home() + "/Documents");
    EXPECT_EQ(UserFolder("DOWNLOAD"), home.Home() + "/Downloads");
}

TEST(Folders, PrivateTempFolderIsOursAndNeverALink) {
    test::TempHome home;
    std::string dir = PrivateTempFolder();
    // An assertion that stops the test, because the chmod and remove below act on this path.
    ASSERT_EQ(dir, home.Root() + "/tmp/wayfetchtote-" + std::to_string(geteuid()));
    EXPECT_EQ(test::ModeOf(dir), 0700u);

    // A folder of ours with wide rights is narrowed.
    chmod(dir.c_str(), 0777);
    EXPECT_EQ(PrivateTempFolder(), dir);
    EXPECT_EQ(test::ModeOf(dir), 0700u);

    // A link planted under the predictable name is refused rather than followed.
    std::filesystem::remove(dir);
    // The link leads to a real folder, so the empty result comes from the link itself and not from
    // a dangling target.
    std::filesystem::create_directories(home.Root() + "/target");
    std::filesystem::create_directory_symlink(home.Root() + "/target", dir);
    EXPECT_EQ(PrivateTempFolder(), "");
}

TEST(Fs, AtomicWriteReplacesWholeOrNotAtAll) {
    test::TempHome home;
    std::string path = home.Root() + "/file.txt";
    ASSERT_TRUE(WriteFileAtomic(path, "first version"));
    EXPECT_EQ(test::ModeOf(path), 0600u);
    // A folder we cannot write into: the write fails and the old content stays.
    std::string ro = home.Root() + "/ro";
    MakeFolders(ro);
    // The old file has to exist before the rights are narrowed. Mode 0500 still lets it be read,
    // but no entry can be added or renamed.
    ASSERT_TRUE(WriteFileAtomic(ro + "/f", "old"));
    chmod(ro.c_str(), 0500);
    if (geteuid() != 0) {  // root may write anyway
        EXPECT_FALSE(WriteFileAtomic(ro + "/f", "new"));
        std::string s;
        ReadWholeFile(ro + "/f", s);
        EXPECT_EQ(s, "old");
    }
    chmod(ro.c_str(), 0700);
    // A missing parent folder makes the write fail; it is not created on the way.
    EXPECT_FALSE(WriteFileAtomic(home.Root() + "/missing/f", "x"));
    std::string s;
    ASSERT_TRUE(ReadWholeFile(path, s));
    EXPECT_EQ(s, "first version");
    // No temporary files are left behind.
    int n = 0;
    // Adds 1 for a matching name and 0 otherwise. The iterator does not descend, so only direct
    // children of Root() are counted.
    for (auto& e : std::filesystem::directory_iterator(home.Root()))
        n += e.path().filename().string().find(".tmp-") != std::string::npos;
    EXPECT_EQ(n, 0);
}

TEST(Fs, OpenNoFollowRefusesLinks) {
    test::TempHome home;
    std::string target = home.Root() + "/target";
    WriteFileAtomic(target, "secret");
    std::filesystem::create_symlink(target, home.Root() + "/link");
    EXPECT_LT(OpenNoFollow(home.Root() + "/link", O_RDONLY), 0);
    std::string s;
    // The last argument decides: true refuses a link in the final place, false follows it to the
    // target.
    EXPECT_FALSE(ReadWholeFile(home.Root() + "/link", s, true));
    EXPECT_TRUE(ReadWholeFile(home.Root() + "/link", s, false));
}

}  // namespace
}  // namespace wf
