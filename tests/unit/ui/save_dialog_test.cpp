#include "ui/save_dialog.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <vector>

#include "app/ini_store.h"
#include "app/settings.h"
#include "list/download_list.h"
#include "platform/event_loop.h"
#include "platform/paths.h"
#include "support/files.h"
#include "support/temp_home.h"
#include "ui/dialog_views.h"
#include "ui/dir_dialog.h"

namespace wf {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kMB = 1048576;

class SaveDialogTest : public testing::Test {
  protected:
    void SetUp() override {
        SetMessageBoxHandler([this](const MessageBoxRequest& r) {
            m_boxes.push_back(r);
            if (m_answers.empty()) return DefaultAnswer(r.flags);
            const int answer = m_answers.front();
            m_answers.pop_front();
            return answer;
        });
        m_facts.freeBytes = [this](const std::string& path) {
            m_askedFree.push_back(path);
            return m_free;
        };
        m_facts.fileSystemName = [this](const std::string&) { return m_fileSystem; };
    }
    void TearDown() override {
        SetMessageBoxHandler(nullptr);
        SetDialogViewFactory(nullptr);
        SetSaveFileChooser(nullptr);
        PumpMessages();
    }

    SaveLocation Location(const std::string& path, bool folderForm = false, int64_t totalSize = -1) {
        SaveLocation location;
        location.folderForm = folderForm;
        location.path = path;
        location.name = "Demo";
        location.message = "Demo will be saved here.";
        location.totalSize = totalSize;
        return location;
    }
    // Opens a page on m_view.
    CToteSave& Open(const SaveLocation& location) {
        m_dialog = std::make_unique<CToteSave>(location, m_facts);
        m_dialog->Open(m_view);
        return *m_dialog;
    }
    std::string Home() const { return m_home.Home(); }
    bool Asked(const std::string& part) const {
        for (const MessageBoxRequest& r : m_boxes)
            if (r.text.find(part) != std::string::npos) return true;
        return false;
    }

    test::TempHome m_home;
    CViewState m_view;
    SaveDiskFacts m_facts;
    std::unique_ptr<CToteSave> m_dialog;
    std::vector<MessageBoxRequest> m_boxes;
    std::deque<int> m_answers;
    std::vector<std::string> m_askedFree;
    int64_t m_free = 500 * kMB;
    std::string m_fileSystem = "ext4";
};

TEST_F(SaveDialogTest, APathInsideHomeIsShownShortAndNextGivesTheFullPathBack) {
    struct Case {
        bool folderForm;
        std::string path;
        std::string shown;
        std::string result;
    };
    const std::string root = m_home.Root();
    const Case cases[] = {
        {false, Home() + "/Documents/file.bin", "~/Documents/file.bin", Home() + "/Documents/file.bin"},
        {true, Home() + "/Downloads/", "~/Downloads", Home() + "/Downloads/"},
        {true, Home() + "/", "~", Home() + "/"},
        // A folder whose name only begins like home's is not inside it.
        {false, Home() + "2/file.bin", Home() + "2/file.bin", Home() + "2/file.bin"},
        {true, root + "/Saved/", root + "/Saved", root + "/Saved/"},
    };
    for (const Case& written : cases) {
        // Each path as the system writes it ("\" between the parts on Windows).
        const Case c{written.folderForm, NormalSeparators(written.path), NormalSeparators(written.shown),
                     NormalSeparators(written.result)};
        SCOPED_TRACE(c.path);
        CToteSave& page = Open(Location(c.path, c.folderForm));
        EXPECT_EQ(m_view.Text(kSavePath), c.shown);
        EXPECT_EQ(page.ShownPath(), c.shown);
        // A printed page says exactly where.
        EXPECT_EQ(m_view.Text(kSaveTarget),
                  (c.folderForm ? "Save to folder:  " : "Save to file:  ") + c.path);
        m_view.Click(kSaveNext);
        ASSERT_TRUE(page.Ended());
        EXPECT_EQ(page.Result(), CToteSave::kNext);
        EXPECT_EQ(page.Path(), c.result);
    }
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(SaveDialogTest, AnEditedPathIsTakenAsTypedWithHomeExpanded) {
    const std::string root = m_home.Root();
    fs::create_directories(root + "/existing");
    struct Case {
        bool folderForm;
        std::string typed;
        std::string result;
    };
    const Case cases[] = {
        {false, root + "/other/name.iso", root + "/other/name.iso"},
        {false, "~/Music/name.iso", Home() + "/Music/name.iso"},
        {true, "~/Stuff", Home() + "/Stuff/"},
        {true, root + "/x", root + "/x/"},
        // A folder given in the file form keeps the proposed file name.
        {false, root + "/existing", root + "/existing/file.bin"},
        {false, root + "/new/", root + "/new/file.bin"},
    };
    for (const Case& written : cases) {
        // Typed as the system writes paths.
        const Case c{written.folderForm, NormalSeparators(written.typed), NormalSeparators(written.result)};
        SCOPED_TRACE(c.typed);
        CToteSave& page = Open(Location(Home() + "/Downloads/file.bin", c.folderForm));
        m_view.Type(kSavePath, c.typed);
        EXPECT_NE(m_view.Text(kSaveTarget).find(ExpandHomePath(c.typed)), std::string::npos);
        m_view.Click(kSaveNext);
        ASSERT_TRUE(page.Ended());
        EXPECT_EQ(page.Path(), c.result);
    }
}

TEST_F(SaveDialogTest, AFileLargerThanTheFileSystemAllowsIsRefused) {
    struct Case {
        const char* fileSystem;
        int64_t size;
        bool accepted;
    };
    const Case cases[] = {
        {"FAT32", 4'294'967'295, true}, {"FAT32", 4'294'967'296, false},  {"FAT", 2'147'483'647, true},
        {"FAT", 2'147'483'648, false},  {"ext4", int64_t{1} << 42, true}, {"", int64_t{1} << 42, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fileSystem) + " " + std::to_string(c.size));
        m_boxes.clear();
        m_fileSystem = c.fileSystem;
        CToteSave& page = Open(Location(m_home.Root() + "/big.iso", false, c.size));
        m_view.Click(kSaveNext);
        EXPECT_EQ(page.Ended(), c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(m_boxes.empty());
        } else {
            ASSERT_EQ(m_boxes.size(), 1u);
            EXPECT_NE(m_boxes[0].text.find("The format of this disk is " + std::string(c.fileSystem) + ".  "),
                      std::string::npos);
            EXPECT_EQ(m_boxes[0].flags & MB_ICONMASK, MB_ICONEXCLAMATION);
            EXPECT_TRUE(m_view.IsOpen());
        }
    }
}

TEST_F(SaveDialogTest, DiskSpaceLines) {
    struct Case {
        int64_t free;
        int64_t total;
        const char* freeText;
        const char* neededLabel;
        const char* neededText;
        const char* warning;
    };
    const Case cases[] = {
        {3 * kMB + kMB / 2, -1, "3.5 MB", "", "", ""},
        {-1, -1, "unknown", "", "", ""},
        {5 * kMB, 10 * kMB, "5.0 MB", "Space needed on drive:", "10.0 MB", "Not enough free space!"},
        {10 * kMB, 10 * kMB, "10.0 MB", "Space needed on drive:", "10.0 MB", ""},
        // Nothing tells that it fits.
        {-1, kMB, "unknown", "Space needed on drive:", "1.0 MB", "Not enough free space!"},
        // Beyond 32 bits.
        {int64_t{6000} * 1024 * kMB, int64_t{5} << 40, "6000.0 GB", "Space needed on drive:", "5120.0 GB",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freeText);
        m_free = c.free;
        Open(Location(m_home.Root() + "/f.bin", false, c.total));
        EXPECT_EQ(m_view.Text(kSaveFreeLabel), "Space free on drive:");
        EXPECT_EQ(m_view.Text(kSaveFree), c.freeText);
        EXPECT_EQ(m_view.Text(kSaveNeededLabel), c.neededLabel);
        EXPECT_EQ(m_view.Text(kSaveNeeded), c.neededText);
        EXPECT_EQ(m_view.Text(kSaveWarning), c.warning);
    }
    // The space is asked for the full path, not the shortened one.
    Open(Location(Home() + "/Downloads/f.bin"));
    EXPECT_EQ(m_askedFree.back(), Home() + "/Downloads/f.bin");
}

TEST_F(SaveDialogTest, AnExistingFileIsOverwrittenOnlyWhenTheUserSaysSo) {
    const std::string path = m_home.Root() + "/there.bin";
    test::WriteText(path, "old");
    CToteSave& page = Open(Location(path));
    m_answers = {IDNO};
    m_view.Click(kSaveNext);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_NE(m_boxes[0].text.find("This file already exists on your computer!"), std::string::npos);
    EXPECT_EQ(m_boxes[0].flags & MB_TYPEMASK, MB_YESNO);
    EXPECT_FALSE(page.Ended());
    m_answers = {IDYES};
    m_view.Click(kSaveNext);
    EXPECT_EQ(page.Result(), CToteSave::kNext);
    EXPECT_EQ(page.Path(), path);
}

TEST_F(SaveDialogTest, AnExistingFolderIsTakenWithoutAQuestion) {
    fs::create_directories(Home() + "/Saved");
    CToteSave& page = Open(Location(NormalSeparators(Home() + "/Saved"), true));
    m_view.Click(kSaveNext);
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(page.Result(), CToteSave::kNext);
    EXPECT_EQ(page.Path(), NormalSeparators(Home() + "/Saved/"));
}

TEST_F(SaveDialogTest, CancelAsksAndOnlyYesAborts) {
    CToteSave& page = Open(Location(m_home.Root() + "/f.bin"));
    m_answers = {IDNO};
    m_view.Click(kSaveCancel);
    EXPECT_TRUE(Asked("Really abort this download?"));
    EXPECT_FALSE(page.Ended());
    m_answers = {IDYES};
    m_view.Click(kSaveCancel);
    EXPECT_EQ(page.Result(), CToteSave::kCancel);
    EXPECT_FALSE(m_view.IsOpen());
}

TEST_F(SaveDialogTest, ACloseRequestAsksOnceAndAlwaysEnds) {
    struct Case {
        int answer;
        std::string fileSystem;
        int result;
    };
    const Case cases[] = {
        {IDYES, "ext4", CToteSave::kCancel},
        {IDNO, "ext4", CToteSave::kNext},   // not aborted: the page as it is
        {IDNO, "FAT", CToteSave::kCancel},  // and when that cannot be taken, nothing is left but to end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileSystem + std::to_string(c.answer));
        m_boxes.clear();
        m_answers = {c.answer};
        m_fileSystem = c.fileSystem;
        CToteSave& page = Open(Location(m_home.Root() + "/f.bin", false, 3 * (int64_t{1} << 30)));
        m_view.RequestClose();
        ASSERT_TRUE(page.Ended());
        EXPECT_EQ(page.Result(), c.result);
        EXPECT_NE(m_boxes.at(0).text.find("Really abort"), std::string::npos);
        EXPECT_EQ(m_boxes.size(), c.fileSystem == "FAT" ? 2u : 1u);
    }
}

// Installs a factory whose folder view a deferred "user" fills in while the browser runs.
class BrowseTest : public SaveDialogTest {
  protected:
    void SetUp() override {
        SaveDialogTest::SetUp();
        SetDialogViewFactory([this](DialogKind kind) -> std::unique_ptr<CViewState> {
            if (kind != DialogKind::Folder) return nullptr;
            auto view = std::make_unique<CViewState>();
            CViewState* raw = view.get();
            m_folderStart = "";
            Defer([this, raw] {
                m_folderStart = raw->Text(kDirPath);
                m_folderTitle = raw->Text(kDirTitle);
                if (m_choose.empty()) {
                    raw->Click(kDirCancel);
                } else {
                    raw->Type(kDirPath, m_choose);
                    raw->Click(kDirOk);
                }
            });
            return view;
        });
    }
    std::string m_choose;  // "" cancels
    std::string m_folderStart, m_folderTitle;
};

TEST_F(BrowseTest, TheFolderBrowserStartsAtTheFullPathAndItsChoiceIsTaken) {
    const std::string start = NormalSeparators(Home() + "/Downloads/");
    const std::string chosen = NormalSeparators(Home() + "/Videos");
    fs::create_directories(chosen);
    CToteSave& page = Open(Location(start, true, 2 * kMB));
    ASSERT_TRUE(m_view.IsVisible(kSaveBrowse));
    EXPECT_EQ(m_view.Text(kSaveBrowse), "Dir");

    // Cancelled: nothing changes, and the space is still read for the full path.
    m_askedFree.clear();
    m_view.Click(kSaveBrowse);
    EXPECT_EQ(m_folderStart, start);
    EXPECT_EQ(m_folderTitle, "Select the folder for saving Demo.");
    EXPECT_EQ(m_view.Text(kSavePath), NormalSeparators("~/Downloads"));
    ASSERT_EQ(m_askedFree.size(), 1u);
    EXPECT_EQ(m_askedFree[0], start);
    EXPECT_EQ(m_view.Text(kSaveFree), "500.0 MB");

    m_choose = chosen;
    m_view.Click(kSaveBrowse);
    EXPECT_EQ(m_view.Text(kSavePath), NormalSeparators("~/Videos"));
    EXPECT_EQ(m_askedFree.back(), NormalSeparators(chosen + "/"));
    m_view.Click(kSaveNext);
    EXPECT_EQ(page.Path(), NormalSeparators(chosen + "/"));
    EXPECT_EQ(ReadText(CDirDialog::kLastBrowseDir, ""), chosen);
}

TEST_F(SaveDialogTest, TheFileButtonNeedsAChooser) {
    Open(Location(Home() + "/Downloads/file.bin"));
    EXPECT_FALSE(m_view.IsVisible(kSaveBrowse));

    std::string initial;
    const std::string chosen = m_home.Root() + "/picked/deeper/mine.bin";
    SetSaveFileChooser([&](const std::string& start, std::string& out) {
        initial = start;
        out = chosen;
        return true;
    });
    CToteSave& page = Open(Location(Home() + "/Downloads/file.bin"));
    ASSERT_TRUE(m_view.IsVisible(kSaveBrowse));
    EXPECT_EQ(m_view.Text(kSaveBrowse), "File");
    m_view.Click(kSaveBrowse);
    EXPECT_EQ(initial, Home() + "/Downloads/file.bin");
    EXPECT_TRUE(fs::is_directory(m_home.Root() + "/picked/deeper"));
    EXPECT_EQ(m_view.Text(kSavePath), chosen);
    m_view.Click(kSaveNext);
    EXPECT_EQ(page.Path(), chosen);
}

TEST_F(SaveDialogTest, AskSaveLocationRunsThePageWhenABackEndDrawsIt) {
    CViewState* shown = nullptr;
    SetDialogViewFactory([&](DialogKind kind) -> std::unique_ptr<CViewState> {
        if (kind != DialogKind::SaveLocation) return nullptr;
        auto view = std::make_unique<CViewState>();
        shown = view.get();
        Defer([&] {
            shown->Type(kSavePath, NormalSeparators("~/Elsewhere/file.bin"));
            shown->Click(kSaveNext);
        });
        return view;
    });
    SaveLocation location = Location(Home() + "/Downloads/file.bin");
    ASSERT_TRUE(AskSaveLocation(location));
    EXPECT_EQ(location.path, NormalSeparators(Home() + "/Elsewhere/file.bin"));
    EXPECT_TRUE(m_boxes.empty());

    SetDialogViewFactory([&](DialogKind) -> std::unique_ptr<CViewState> {
        auto view = std::make_unique<CViewState>();
        shown = view.get();
        m_answers = {IDYES};
        Defer([&] { shown->Click(kSaveCancel); });
        return view;
    });
    location = Location(Home() + "/Downloads/file.bin");
    EXPECT_FALSE(AskSaveLocation(location));
    EXPECT_EQ(location.path, Home() + "/Downloads/file.bin");
}

// ---- the folder browser on its own ----

class DirDialogTest : public SaveDialogTest {
  protected:
    CDirDialog& OpenDir(const std::string& start, const std::string& root = "",
                        const std::string& title = "") {
        m_dir = std::make_unique<CDirDialog>(start, root, title);
        m_dir->Open(m_view);
        return *m_dir;
    }
    std::unique_ptr<CDirDialog> m_dir;
};

TEST_F(DirDialogTest, LastBrowseDirIsTheStartWhenNoneIsGivenAndIsWrittenOnSuccess) {
    const std::string last = m_home.Root() + "/last", next = m_home.Root() + "/next";
    fs::create_directories(last);
    fs::create_directories(next);
    WriteText(CDirDialog::kLastBrowseDir, last);

    CDirDialog& dialog = OpenDir("");
    EXPECT_EQ(m_view.Text(kDirPath), last);
    EXPECT_EQ(m_view.Text(kDirTitle), "Select a folder.");
    m_view.Type(kDirPath, next + "/");
    m_view.Click(kDirOk);
    EXPECT_EQ(dialog.Result(), IDOK);
    EXPECT_EQ(dialog.Path(), next);
    EXPECT_EQ(ReadText(CDirDialog::kLastBrowseDir, ""), next);

    // A given start wins; cancelling writes nothing.
    CDirDialog& again = OpenDir(m_home.Root(), "", "Pick one");
    EXPECT_EQ(m_view.Text(kDirPath), m_home.Root());
    EXPECT_EQ(m_view.Text(kDirTitle), "Pick one");
    m_view.Click(kDirCancel);
    EXPECT_EQ(again.Result(), IDCANCEL);
    EXPECT_EQ(again.Path(), "");
    EXPECT_EQ(ReadText(CDirDialog::kLastBrowseDir, ""), next);
}

TEST_F(DirDialogTest, WhatIsNotAnExistingFolderInsideTheRootIsRefused) {
    const std::string root = m_home.Root() + "/root";
    fs::create_directories(root + "/inside");
    fs::create_directories(m_home.Root() + "/outside");
    std::vector<std::string> refused = {root + "/missing", root + "/file", std::string("relative"), std::string(""),
                                        m_home.Root() + "/outside"};
    // A link out of the root, where the system makes one (wine cannot; Windows only with the right to).
    std::error_code linkError;
    fs::create_symlink(m_home.Root() + "/outside", root + "/link", linkError);
#ifndef _WIN32
    ASSERT_FALSE(linkError) << linkError.message();
#endif
    if (!linkError) refused.push_back(root + "/link");
    test::WriteText(root + "/file", "x");
    CDirDialog& dialog = OpenDir(root, root);
    for (const std::string& bad : refused) {
        SCOPED_TRACE(bad);
        m_boxes.clear();
        m_view.Type(kDirPath, bad);
        m_view.Click(kDirOk);
        EXPECT_EQ(m_boxes.size(), 1u);
        EXPECT_FALSE(dialog.Ended());
    }
    EXPECT_EQ(ReadText(CDirDialog::kLastBrowseDir, ""), "");
    m_view.Type(kDirPath, root + "/inside");
    m_view.Click(kDirOk);
    EXPECT_EQ(dialog.Path(), root + "/inside");
}

TEST_F(DirDialogTest, WithoutABackEndNothingIsChosen) {
    CDirDialog dialog(m_home.Root());
    EXPECT_FALSE(dialog.Browse());
    EXPECT_EQ(dialog.Path(), "");
}

}  // namespace
}  // namespace wf
