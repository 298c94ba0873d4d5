#include "ui/finish_actions.h"

#include <gtest/gtest.h>

#include <vector>

#include "list/download_list.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "support/temp_home.h"

namespace wf {
namespace {

TEST(FinishActionsTest, TwoItemsNeverShareALocalName) {
    test::TempHome home;
    DownloadList list(home.Root() + "/list.data");
    list.CreateItems();
    list.Item(0)->SetURL("http://a.example/pub/setup.zip");
    list.Item(0)->SetFile("/d/setup.zip.Wayfetch");
    list.Item(1)->SetURL("http://b.example/mirror/setup.zip");
    list.Item(2)->SetURL("http://c.example/setup.zip");
    list.Item(2)->SetFile("/d/setup (1).zip");
    // The final and the partial form of a name are the same file.
    EXPECT_EQ(UniqueLocalPath(list, 1, "/d/setup.zip.Wayfetch"), "/d/setup (2).zip.Wayfetch");
    EXPECT_EQ(UniqueLocalPath(list, 1, "/d/setup.zip"), "/d/setup (2).zip");
    // Windows names one file whatever the letters' case; Linux two.
    EXPECT_EQ(UniqueLocalPath(list, 1, "/d/SETUP.ZIP"),
              kLocalPaths == PathStyle::kWindows ? "/d/SETUP (2).ZIP" : "/d/SETUP.ZIP");
    // An item's own name is no clash.
    EXPECT_EQ(UniqueLocalPath(list, 0, "/d/setup.zip.Wayfetch"), "/d/setup.zip.Wayfetch");
    EXPECT_EQ(UniqueLocalPath(list, 1, "/d/other.zip"), "/d/other.zip");
}

TEST(FinishActionsTest, FinishedFormTexts) {
    EXPECT_EQ(FinishedButtonText("/d/Setup.EXE", false), "&Run...");
    EXPECT_EQ(FinishedButtonText("/d/notes.pdf", false), "&View...");
    EXPECT_EQ(FinishedButtonText("/d/Setup.exe", true), "");
    EXPECT_EQ(ElapsedLine(0, 100, 1000000), "");
    EXPECT_EQ(ElapsedLine(5, 3725, 10 * 1024 * 3725), "Elapsed: 1:02:05 (Ave. 10.0 KB/s)");
}

TEST(FinishActionsTest, OnlyWebPagesAreOpened) {
    EXPECT_EQ(FirstWebPage("javascript:alert(1)", "file:///etc/passwd", "https://example.com/"),
              "https://example.com/");
    EXPECT_EQ(FirstWebPage("", "HTTP://example.com/help", ""), "HTTP://example.com/help");
    EXPECT_EQ(FirstWebPage("/usr/bin/xterm", "", "-x"), "");
    std::vector<std::string> opened;
    SetDesktopOpener([&](const std::string& what) {
        opened.push_back(what);
        return true;
    });
    EXPECT_FALSE(OpenWebPage("file:///etc/passwd"));
    EXPECT_FALSE(OpenWithDesktop("--help"));
    EXPECT_TRUE(OpenWebPage("http://example.com/"));
    SetDesktopOpener(nullptr);
    EXPECT_EQ(opened, std::vector<std::string>{"http://example.com/"});
}

}  // namespace
}  // namespace wf
