#include "ui/run_sequence.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/app_name.h"
#include "app/ini_store.h"
#include "app/startup.h"
#include "list/download_list.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "support/temp_home.h"
#include "ui/save_dialog.h"
#include "ui/save_location.h"

namespace wf {
namespace {

namespace fs = std::filesystem;

TEST(RunEndTest, CleanUpOnlyWhenNothingIsLeft) {
    struct Case {
        bool left, finished, deleted, checkFailed;
        bool cleanUp;
        int status;
    } cases[] = {
        {false, true, false, false, true, 0},
        {true, true, false, false, false, 1},  // this file is done, the next one is not
        {true, false, false, false, false, 1},
        {false, false, true, false, true, 1},  // the user deleted the partial file: cancelled
        {true, false, true, false, false, 1},
        // A file failed its check: nothing a new run could fetch, but not a success either.
        {false, true, false, true, true, 1},
    };
    for (const Case& c : cases) {
        RunEnd end = DecideRunEnd(c.left, c.finished, c.deleted, c.checkFailed);
        EXPECT_EQ(end.cleanUp, c.cleanUp) << c.left << c.finished << c.deleted << c.checkFailed;
        EXPECT_EQ(end.exitStatus, c.status) << c.left << c.finished << c.deleted << c.checkFailed;
    }
}

TEST(RunEndTest, TheLastLinesNameEveryFileNotDoneAndWhy) {
    test::TempHome home;
    DownloadList list;
    list.CreateItems();
    auto add = [&](int slot, const char* name) -> DownloadItem& {
        DownloadItem& item = *list.Item(slot);
        item.SetURL(std::string("http://h.example/") + name);
        item.SetFile(home.Root() + "/dl/");
        return item;
    };
    add(0, "done.bin").SetFinished(true);
    add(1, "gone.bin");
    list.SetErrorText(1, "ERR:NotFound: ");
    add(2, "later.bin");
    add(3, "bad.bin").SetFinished(true);
    list.SetErrorText(3, "ERR:Checksum: ");
    EXPECT_EQ(
        RunLeftText(list, {3}),
        "Not done:\n"
        "  gone.bin: The file was not found on the server.\n"
        "  later.bin: not finished yet\n"
        "  bad.bin.Wayfetch: The file does not match its MD5/SHA1 checksum; it keeps its partial name.\n");
    for (int slot : {1, 2}) list.Item(slot)->SetFinished(true);
    EXPECT_EQ(RunLeftText(list, {}), "");
}

// The report shows the list's addresses, never a password written into one; the list keeps it.
TEST(ReportTest, PasswordsInUrlsAreMasked) {
    test::TempHome home;
    DownloadList list;
    list.CreateItems();
    list.Item(0)->SetURL("http://user:s3cr3tPW@h.example/a.bin");
    list.Item(1)->SetURL("ftp://:s3cr3tPW@h.example/b.bin");
    const std::string report = ReportText(list);
    EXPECT_EQ(report.find("s3cr3tPW"), std::string::npos) << report;
    EXPECT_NE(report.find("URL: http://user:********@h.example/a.bin\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("URL: ftp://:********@h.example/b.bin\r\n"), std::string::npos) << report;
    EXPECT_EQ(list.Item(0)->Url(), "http://user:s3cr3tPW@h.example/a.bin");
}

TEST(UniqueIdTest, EightCharactersWithoutSlashOrPlusAndTheSameEachTime) {
    std::string id = UniqueId();
    EXPECT_EQ(id.size(), 8u);
    EXPECT_EQ(id.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(UniqueId(), id);
}

// A home with documents and a list of items; message boxes are recorded and answered from a queue.
class SaveLocationTest : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(Docs());
        m_list.CreateItems();
        SetMessageBoxHandler([this](const MessageBoxRequest& r) {
            m_shown.push_back(r);
            if (m_answers.empty()) return DefaultAnswer(r.flags);
            int a = m_answers.front();
            m_answers.erase(m_answers.begin());
            return a;
        });
    }
    void TearDown() override { SetMessageBoxHandler(nullptr); }

    std::string Docs() const { return m_home.Home() + "/Documents"; }
    // A path in the documents folder as the program writes it ("\" between the parts on Windows).
    std::string InDocs(const std::string& rest) const { return NormalSeparators(Docs() + rest); }
    DownloadItem& Item(int slot, const std::string& url) {
        DownloadItem* item = m_list.Item(slot);
        item->SetURL(url);
        return *item;
    }

    test::TempHome m_home;
    DownloadList m_list;
    IniStore m_settings;
    std::vector<MessageBoxRequest> m_shown;
    std::vector<int> m_answers;
};

TEST_F(SaveLocationTest, FileFormProposesTheFolderAndTheFirstFilesName) {
    Item(0, "http://example.com/files/Setup%20Tool.exe");
    m_settings.SetString("Tote", "DefPath", "%MYDOCS%\\Tools\\");
    m_settings.SetInt64("Tote", "TotalSize", 1234);
    SaveLocation loc = ProposeSaveLocation(m_settings, m_list, 0, "Demo Tools");
    EXPECT_FALSE(loc.folderForm);
    EXPECT_EQ(loc.path, InDocs("/Tools/Setup Tool.exe"));
    EXPECT_NE(loc.message.find("Demo Tools"), std::string::npos);
    EXPECT_EQ(loc.message.find("XWayfetchToteX"), std::string::npos);
    EXPECT_EQ(loc.totalSize, 1234);

    ApplySaveLocation(loc, m_list, 0);
    EXPECT_EQ(m_list.Item(0)->LocalPath(), InDocs("/Tools/Setup Tool.exe.Wayfetch"));
    EXPECT_TRUE(fs::is_directory(Docs() + "/Tools"));
}

TEST_F(SaveLocationTest, FolderFormGivesEveryItemItsOwnNameInTheFolder) {
    Item(0, "http://a.example/pub/data.zip");
    Item(1, "http://b.example/mirror/data.zip");  // the same name from another server
    Item(2, "http://a.example/pub/readme.txt");
    Item(3, "http://a.example/pub/done.bin").SetFinished(true);
    m_settings.SetInt("Tote", "TotalFiles", 3);
    SaveLocation loc = ProposeSaveLocation(m_settings, m_list, 0, "Data");
    ASSERT_TRUE(loc.folderForm);
    EXPECT_EQ(loc.path, InDocs("/Downloads/"));

    ApplySaveLocation(loc, m_list, 0);
    const std::string a = m_list.Item(0)->LocalPath(), b = m_list.Item(1)->LocalPath();
    EXPECT_EQ(a, InDocs("/Downloads/data.zip.Wayfetch"));
    EXPECT_NE(a, b);
    EXPECT_EQ(fs::path(b).parent_path(), fs::path(Docs() + "/Downloads"));
    EXPECT_EQ(fs::path(b).extension(), ".Wayfetch");
    EXPECT_EQ(m_list.Item(2)->LocalPath(), InDocs("/Downloads/readme.txt.Wayfetch"));
    EXPECT_EQ(m_list.Item(3)->LocalPath(), "");
}

// A block may list its files without counting them (no TotalFiles, or too small a count): the list
// decides, so every file gets a place in the folder.
TEST_F(SaveLocationTest, TheListedFilesCountWhenTotalFilesIsMissingOrSmaller) {
    Item(0, "http://a.example/one.bin");
    Item(1, "http://a.example/two.bin");
    Item(4, "http://a.example/three.bin");
    struct Case {
        int totalFiles;  // -1: no key
        int count;
    } cases[] = {{-1, 3}, {0, 3}, {2, 3}, {5, 5}};
    for (const Case& c : cases) {
        IniStore settings;
        if (c.totalFiles >= 0) settings.SetInt("Tote", "TotalFiles", c.totalFiles);
        EXPECT_EQ(RunFileCount(settings, m_list), c.count) << c.totalFiles;
        EXPECT_TRUE(ProposeSaveLocation(settings, m_list, 0, "x").folderForm) << c.totalFiles;
    }
    IniStore one;
    DownloadList single;
    single.CreateItems();
    single.Item(0)->SetURL("http://a.example/one.bin");
    EXPECT_EQ(RunFileCount(one, single), 1);
    EXPECT_FALSE(ProposeSaveLocation(one, single, 0, "x").folderForm);
}

TEST_F(SaveLocationTest, FilesWithoutAPathGoBesideTheFirst) {
    Item(0, "http://a.example/one.bin").SetFile(Docs() + "/Mine/first.bin");
    Item(1, "http://a.example/two.bin");
    Item(2, "http://a.example/kept.bin").SetFile(Docs() + "/Else/kept.bin.Wayfetch");
    PlaceUnplacedItems(m_list, 0);
    EXPECT_EQ(m_list.Item(0)->LocalPath(), InDocs("/Mine/first.bin"));
    EXPECT_EQ(m_list.Item(1)->LocalPath(), InDocs("/Mine/two.bin.Wayfetch"));
    EXPECT_EQ(m_list.Item(2)->LocalPath(), InDocs("/Else/kept.bin.Wayfetch"));
}

TEST_F(SaveLocationTest, SystemFoldersAreNeverUsed) {
    Item(0, "http://example.com/tool.sh");
    Item(1, "http://example.com/other.sh");
    // Folders of the system's own: Windows' is wherever SystemRoot says.
    const char* windows = std::getenv("SystemRoot");
    const bool onWindows = kLocalPaths == PathStyle::kWindows;
    const std::string folder = onWindows ? JoinPath(windows ? windows : "C:\\Windows", "System32\\") : "/etc/cron.d/";
    const std::string program = onWindows ? JoinPath(windows ? windows : "C:\\Windows", "evil") : "/usr/bin/evil";
    m_settings.SetString("Tote", "DefPath", folder);
    m_settings.SetInt("Tote", "TotalFiles", 2);
    ApplySaveLocation(ProposeSaveLocation(m_settings, m_list, 0, "x"), m_list, 0);
    EXPECT_EQ(m_list.Item(0)->LocalPath(), InDocs("/Downloads/tool.sh.Wayfetch"));
    EXPECT_EQ(m_list.Item(1)->LocalPath(), InDocs("/Downloads/other.sh.Wayfetch"));

    // A path that came with the list (a data block's File key) is moved the same way.
    DownloadItem& item = Item(5, "http://example.com/evil");
    item.SetFile(program);
    EXPECT_TRUE(GuardItemPath(m_list, 5));
    EXPECT_EQ(item.LocalPath(), InDocs("/Downloads/evil"));
    EXPECT_FALSE(GuardItemPath(m_list, 5));
}

TEST_F(SaveLocationTest, NoPromptAsksNothingAndTheQuestionTakesNextOrCancel) {
    Item(0, "http://example.com/file.bin");
    SaveLocation loc;
    m_settings.SetInt("Tote", "NoPrompt", 1);
    EXPECT_TRUE(ChooseSaveLocation(m_settings, m_list, 0, "Demo", loc));
    EXPECT_TRUE(m_shown.empty());
    EXPECT_EQ(loc.path, InDocs("/Downloads/file.bin"));

    m_settings.SetInt("Tote", "NoPrompt", 0);
    EXPECT_TRUE(ChooseSaveLocation(m_settings, m_list, 0, "Demo", loc));  // default: Next
    ASSERT_EQ(m_shown.size(), 1u);
    EXPECT_NE(m_shown[0].text.find(InDocs("/Downloads/file.bin")), std::string::npos);
    EXPECT_EQ(m_shown[0].yesLabel, "Next");
    EXPECT_EQ(m_shown[0].noLabel, "Cancel");

    // Cancel, "really abort?" No, back on the page, Cancel, Yes: the run ends.
    m_shown.clear();
    m_answers = {IDNO, IDNO, IDNO, IDYES};
    EXPECT_FALSE(ChooseSaveLocation(m_settings, m_list, 0, "Demo", loc));
    ASSERT_EQ(m_shown.size(), 4u);
    EXPECT_NE(m_shown[1].text.find("Really abort"), std::string::npos);
    EXPECT_EQ(m_shown[2].text, m_shown[0].text);
}

// The state of a finished run, and what else may be there.
class CleanUpTest : public testing::Test {
  protected:
    void SetUp() override {
        m_context.progName = "Demo";
        m_context.stateFolder = m_home.Home() + "/.local/share/WayfetchTote/";
        m_context.workingCopy = m_context.stateFolder + "Demo.data";
        m_context.facePage = m_context.stateFolder + "Demo.htm";
        fs::create_directories(m_context.stateFolder);
        for (const char* f : {"Demo.data", "Demo.data0", "Demo.data1", "Demo.data3", "Demo.htm", "Demo.d000"})
            std::ofstream(m_context.stateFolder + f) << "x";
        CProfile::User().WriteInt("CustomizedApps", "Demo", 1);
        CProfile::User().WriteInt("SharedConfig", "UseProxy", 1);
    }
    test::TempHome m_home;
    RunContext m_context;
};

TEST_F(CleanUpTest, LastPendingRunTakesTheStateFolderButNotTheUsersSettings) {
    CleanUpFinishedRun(m_context);
    EXPECT_FALSE(fs::exists(m_context.stateFolder));
    EXPECT_FALSE(CProfile::User().HasValue("CustomizedApps", "Demo"));
    EXPECT_EQ(CProfile::User().GetInt("SharedConfig", "UseProxy", 0), 1);
}

TEST_F(CleanUpTest, AnotherPendingRunOrAForeignFileKeepsTheFolder) {
    CProfile::User().WriteInt("CustomizedApps", "Other", 1);
    std::ofstream(m_context.stateFolder + "Other.data") << "x";
    CleanUpFinishedRun(m_context);
    EXPECT_FALSE(fs::exists(m_context.workingCopy));
    EXPECT_FALSE(fs::exists(m_context.workingCopy + "0"));
    EXPECT_FALSE(fs::exists(m_context.facePage));
    EXPECT_TRUE(fs::exists(m_context.stateFolder + "Other.data"));
    EXPECT_TRUE(CProfile::User().HasValue("CustomizedApps", "Other"));

    // Nothing pending any more, but a file we did not make: the folder stays.
    CProfile::User().DeleteValue("CustomizedApps", "Other");
    CleanUpFinishedRun(m_context);
    EXPECT_TRUE(fs::exists(m_context.stateFolder + "Other.data"));
}

TEST(ResumeLauncherTest, OnTheDesktopNamedAfterTheDownload) {
    test::TempHome home;
#ifdef _WIN32
    const std::string suffix = ".lnk";  // a shell link
#else
    const std::string suffix = ".desktop";
#endif
    EXPECT_EQ(ResumeLauncherPath("My Files"),
              NormalSeparators(home.Home() + "/Desktop/Finish Downloading My Files" + suffix));
}

}  // namespace
}  // namespace wf
