#include "app/folder_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/ini_store.h"
#include "app/settings.h"
#include "platform/message_box.h"
#include "support/temp_home.h"

namespace wf {
namespace {

namespace fs = std::filesystem;

unsigned Mode(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// A home with XDG user dirs: desktop and documents renamed, pictures present on disk, music with no
// entry and no default folder, videos named but never created.
class FolderPaths : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(Home() + "/.config");
        std::ofstream(Home() + "/.config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                             "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                                                             "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
                                                             "XDG_VIDEOS_DIR=\"$HOME/Videos-gone\"\n";
        fs::create_directories(Docs());
        fs::create_directories(Home() + "/Bilder");
        m_system = m_home.Root() + "/system.ini";
        m_home.Set("WAYFETCH_SYSTEM_PROFILE", m_system);
    }
    std::string Home() const { return m_home.Home(); }
    std::string Docs() const { return Home() + "/Dokumente"; }
    std::string Desktop() const { return Home() + "/Schreibtisch"; }

    test::TempHome m_home;
    std::string m_system;
};

TEST_F(FolderPaths, ExpandFoldersTable) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"%MYDOCS%\\Downloads\\", Docs() + "/Downloads/"},
        {"%MYDOCUMENTS%\\Games", Docs() + "/Games"},
        {"%DESKTOP%\\x", Desktop() + "/x"},
        {"%COMMONDESKTOP%", Desktop()},  // no common desktop here: the user's
        {"%MYPICTURES%\\Shots", Home() + "/Bilder/Shots"},
        {"%MYMUSIC%", Docs()},   // no entry, no ~/Music on disk
        {"%MYVIDEOS%", Docs()},  // named folder does not exist
        {"%MYDOCS%;%MYDOCS%", Docs() + ";" + Docs()},
        // Found ignoring case, replaced only in upper case: the word stays as written.
        {"%mydocs%\\Downloads\\", "%mydocs%/Downloads/"},
        {"%MyDocs%\\%MYDOCS%", "%MyDocs%" + Docs()},
        // Separators: "\" read as "/", doubles collapse, a leading "\\" is no network path.
        {"/srv\\\\files\\\\\\x", "/srv/files/x"},
        {"\\\\server\\share", "/server/share"},
        {"/a//b/", "/a/b/"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ExpandFolders(c.in), c.out) << c.in;
}

TEST_F(FolderPaths, MediaFoldersAreUsedOnceTheyExist) {
    fs::create_directories(Home() + "/Music");  // the default music folder
    fs::create_directories(Home() + "/Videos-gone");
    EXPECT_EQ(ExpandFolders("%MYMUSIC%"), Home() + "/Music");
    EXPECT_EQ(ExpandFolders("%MYVIDEOS%"), Home() + "/Videos-gone");
}

TEST_F(FolderPaths, RegistryFolderRootsTable) {
    ASSERT_TRUE(WriteText("Software\\Pub\\App", "Dir", "/home/user/pub"));
    std::ofstream(m_system) << "[Software\\Pub\\App]\r\nDir=/opt/pub\r\nLong=" << std::string(511, 'a')
                            << "\r\nTooLong=" << std::string(512, 'b') << "\r\n";
    struct Case {
        const char* root;
        const char* key;
        const char* value;
        std::string out;
    } cases[] = {
        {"HKEY_CURRENT_USER", "Software\\Pub\\App", "Dir", "/home/user/pub"},
        {"hkey_current_user", "software\\pub\\app", "dir", "/home/user/pub"},
        {"HKEY_LOCAL_MACHINE", "Software\\Pub\\App", "Dir", "/opt/pub"},
        {"HKEY_CLASSES_ROOT", "Software\\Pub\\App", "Dir", "/opt/pub"},
        {"HKEY_USERS", "Software\\Pub\\App", "Dir", ""},
        {"HKEY_CURRENT_USER", "Software\\Pub\\Other", "Dir", ""},
        {"HKEY_CURRENT_USER", "Software\\Pub\\App", "Missing", ""},
        {"HKEY_LOCAL_MACHINE", "Software\\Pub\\App", "Long", std::string(511, 'a')},
        {"HKEY_LOCAL_MACHINE", "Software\\Pub\\App", "TooLong", ""},  // beyond the 512-byte buffer
    };
    for (const Case& c : cases)
        EXPECT_EQ(RegistryFolder(c.root, c.key, c.value), c.out) << c.root << " " << c.key << " " << c.value;
}

TEST_F(FolderPaths, SaveFolderRuleTable) {
    ASSERT_TRUE(WriteText("Software\\Pub\\App", "Dir", "/home/user/pub"));
    ASSERT_TRUE(WriteText("Software\\Pub\\App", "Slashed", "/home/user/slashed/"));
    ASSERT_TRUE(WriteText("Software\\Pub\\App", "Win", "D:\\Games\\\\Pub"));
    std::ofstream(m_system) << "[Software\\Pub\\App]\r\nDir=/opt/pub\r\n";
    struct Case {
        const char *regPath, *regPathVal, *regPathAdd, *defPath;
        std::string out;
    } cases[] = {
        {"HKEY_CURRENT_USER\\Software\\Pub\\App", "Dir", "", "", "/home/user/pub/"},
        {"HKEY_CURRENT_USER\\Software\\Pub\\App", "Dir", "Add\\On", "/def", "/home/user/pub/Add/On/"},
        {"HKEY_CURRENT_USER\\Software\\Pub\\App", "Slashed", "Add", "", "/home/user/slashed/Add/"},
        {"HKEY_CURRENT_USER\\Software\\Pub\\App", "Win", "", "", "D:/Games/Pub/"},
        {"HKEY_LOCAL_MACHINE\\Software\\Pub\\App", "Dir", "Add", "", "/opt/pub/Add/"},
        {"HKEY_CLASSES_ROOT\\Software\\Pub\\App", "Dir", "", "", "/opt/pub/"},
        {"hkey_local_machine\\Software\\Pub\\App", "Dir", "", "", "/opt/pub/"},
        // No root word: no registry folder, DefPath instead (RegPathAdd only goes with the registry).
        {"Software\\Pub\\App", "Dir", "Add", "/srv/def", "/srv/def/"},
        {"HKEY_USERS\\Software\\Pub\\App", "Dir", "", "", Docs() + "/Downloads/"},
        {"HKEY_CURRENT_USER", "Dir", "", "/srv/def/", "/srv/def/"},
        {"HKEY_CURRENT_USER\\Software\\Pub\\App", "Missing", "Add", "%MYDOCS%\\Games", Docs() + "/Games/"},
        {"", "", "", "%DESKTOP%", Desktop() + "/"},
        {"", "", "", "", Docs() + "/Downloads/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SaveFolder(c.regPath, c.regPathVal, c.regPathAdd, c.defPath), c.out)
            << c.regPath << " | " << c.regPathVal << " | " << c.regPathAdd << " | " << c.defPath;
}

TEST_F(FolderPaths, SaveFolderFromTheDataBlock) {
    std::ofstream(m_system) << "[Software\\Pub\\App]\r\nInstall=/opt/pub\r\n";
    IniStore store;
    store.LoadText(
        "[Tote]\r\nRegPath=HKEY_LOCAL_MACHINE\\Software\\Pub\\App\r\nRegPathVal=Install\r\n"
        "RegPathAdd=Downloads\r\nDefPath=%MYDOCS%\\Unused\r\n");
    EXPECT_EQ(SaveFolderFromSettings(store), "/opt/pub/Downloads/");
    IniStore defPathOnly;
    defPathOnly.LoadText("[Tote]\r\nDefPath=%MYDOCS%\\Games\r\n");
    EXPECT_EQ(SaveFolderFromSettings(defPathOnly), Docs() + "/Games/");
    IniStore empty;
    EXPECT_EQ(SaveFolderFromSettings(empty), Docs() + "/Downloads/");
}

TEST_F(FolderPaths, CreateFoldersMakesEveryLevelWithTheUsersRights) {
    mode_t old = ::umask(022);
    const std::string base = m_home.Root() + "/drive";
    fs::create_directories(base + "/one");
    ::chmod((base + "/one").c_str(), 0750);
    std::ofstream(base + "/one/keep.txt") << "x";

    EXPECT_TRUE(CreateFolders(base + "/one/two/three"));
    EXPECT_TRUE(fs::is_directory(base + "/one/two/three"));
    EXPECT_EQ(Mode(base + "/one"), 0750u);  // an existing level stays as it was
    EXPECT_TRUE(fs::exists(base + "/one/keep.txt"));
    EXPECT_EQ(Mode(base + "/one/two"), 0755u);
    EXPECT_EQ(Mode(base + "/one/two/three"), 0755u);

    EXPECT_TRUE(CreateFolders(base + "/one/two/three"));  // already there: still a folder
    EXPECT_TRUE(CreateFolders("  " + base + "\\win\\\\style\\  "));
    EXPECT_TRUE(fs::is_directory(base + "/win/style"));
    EXPECT_TRUE(CreateFolders(base + "/cut?query/x"));
    EXPECT_TRUE(fs::is_directory(base + "/cut"));
    EXPECT_FALSE(fs::exists(base + "/cut?query"));

    std::ofstream(base + "/file") << "x";
    EXPECT_FALSE(CreateFolders(base + "/file/sub"));  // a file in the way
    EXPECT_FALSE(CreateFolders("   "));
    ::umask(old);
}

TEST_F(FolderPaths, PathPiecesAndDesktop) {
    EXPECT_EQ(FolderOfPath("/a/b/c.zip"), "/a/b");
    EXPECT_EQ(FileOfPath("/a/b/c.zip"), "c.zip");
    EXPECT_EQ(FolderOfPath("D:\\Games\\c.zip"), "D:\\Games");
    EXPECT_EQ(FileOfPath("D:\\Games\\c.zip"), "c.zip");
    EXPECT_EQ(FolderOfPath("c.zip"), "");
    EXPECT_EQ(FileOfPath("c.zip"), "c.zip");
    EXPECT_EQ(DesktopFolder(), Desktop());
}

TEST_F(FolderPaths, IsSystemFolderTable) {
    struct Case {
        const char* path;
        bool system;
    } cases[] = {
        {"/usr/bin/x", true},
        {"/usr", true},
        {"/etc/x", true},
        {"/bin/x", true},
        {"/sbin/x", true},
        {"/lib/x", true},
        {"/lib64/x", true},
        {"/boot/x", true},
        {"/proc/self/x", true},
        {"/sys/x", true},
        {"/dev/x", true},
        {"/var/lib/x", true},
        {"/run/user/1000/x", ::geteuid() != 1000},
        {"/run/lock/x", true},
        {"/run", true},
        // Memory folders a user may choose: shared memory and the user's own runtime folder.
        {"/dev/shm/x", false},
        {"/dev/shm", false},
        {"/dev/shmx", true},
        {"/dev/../dev/shm/x", false},
        {"/dev/shm/../x", true},
        {"/usr/../home/x", false},
        {"/home/../etc/x", true},
        {"//etc//x", true},
        {"/./etc/./x", true},
        {"\\etc\\x", true},
        {"/../../etc/x", true},
        {"/usrlocal/x", false},
        {"/var/library/x", false},
        {"/var/tmp/x", false},
        {"/home/user/x", false},
        {"/etc2/x", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSystemFolder(c.path), c.system) << c.path;
    const std::string own = "/run/user/" + std::to_string(::geteuid());
    EXPECT_FALSE(IsSystemFolder(own + "/x"));
    EXPECT_FALSE(IsSystemFolder(own));
    EXPECT_TRUE(IsSystemFolder("/run/user/" + std::to_string(::geteuid() + 1) + "/x"));
    EXPECT_TRUE(IsSystemFolder(own + "x/y"));
}

// A publisher's folder the program will not use is replaced by the default one, and the user is
// told each time; a folder the user may save in is kept without a word.
TEST_F(FolderPaths, SaveFolderFromTheBlockIsReplacedOnlyWhenItIsTheSystemsAndTheUserHearsIt) {
    std::vector<std::string> said;
    SetMessageBoxHandler([&](const MessageBoxRequest& r) {
        said.push_back(r.text);
        return IDOK;
    });
    const std::string own = "/run/user/" + std::to_string(::geteuid());
    struct Case {
        std::string defPath;
        std::string folder;  // "" = the default folder, with a message
        const char* reason;  // a piece of the message
    } cases[] = {
        {"/dev/shm/pub", "/dev/shm/pub/", ""},
        {own + "/pub", own + "/pub/", ""},
        {"/srv/pub", "/srv/pub/", ""},
        {"/dev/pub", "", "folder of the system"},
        {"/run/pub", "", "folder of the system"},
        {"/run/user/" + std::to_string(::geteuid() + 1) + "/pub", "", "folder of the system"},
        {"/proc/self/cwd", "", "folder of the system"},
        {"/sys/pub", "", "folder of the system"},
        {"/boot/pub", "", "folder of the system"},
        {"relative\\pub", "", "not a full path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.defPath);
        said.clear();
        IniStore store;
        store.LoadText("[Tote]\r\nDefPath=" + c.defPath + "\r\n");
        const std::string folder = SaveFolderFromSettings(store);
        if (c.folder.empty()) {
            EXPECT_EQ(folder, Docs() + "/Downloads/");
            ASSERT_EQ(said.size(), 1u);
            EXPECT_NE(said[0].find(c.reason), std::string::npos) << said[0];
            EXPECT_NE(said[0].find(Docs() + "/Downloads/"), std::string::npos) << said[0];
        } else {
            EXPECT_EQ(folder, c.folder);
            EXPECT_TRUE(said.empty());
        }
    }
    SetMessageBoxHandler(nullptr);
}

TEST_F(FolderPaths, IsSystemFolderSeesThroughRelativePathsAndLinks) {
    const std::string link = m_home.Root() + "/to-etc";
    fs::create_directory_symlink("/etc", link);
    EXPECT_TRUE(IsSystemFolder(link + "/x"));
    EXPECT_FALSE(IsSystemFolder(m_home.Root() + "/x"));

    fs::path old = fs::current_path();
    fs::current_path("/usr");
    EXPECT_TRUE(IsSystemFolder("share/x"));
    EXPECT_FALSE(IsSystemFolder("../home/x"));
    fs::current_path(old);
}

TEST_F(FolderPaths, GuardedSavePathMovesSystemPathsToDocumentsDownloads) {
    EXPECT_EQ(GuardedSavePath("/home/user/x.zip", "x.zip"), "/home/user/x.zip");
    EXPECT_FALSE(fs::exists(Docs() + "/Downloads"));
    EXPECT_EQ(GuardedSavePath("/usr/share/x.zip", "x.zip"), Docs() + "/Downloads/x.zip");
    EXPECT_TRUE(fs::is_directory(Docs() + "/Downloads"));
    EXPECT_EQ(GuardedSavePath("/home/../etc/passwd", "../../passwd"), Docs() + "/Downloads/passwd");
    EXPECT_EQ(GuardedSavePath("/etc/x", ".."), Docs() + "/Downloads/");
}

}  // namespace
}  // namespace wf
