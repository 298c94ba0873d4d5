#include "ui/download_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "app/app_name.h"
#include "app/settings.h"
#include "platform/folders.h"
#include "res/strings.h"
#include "support/files.h"
#include "ui/term/term_download_view.h"
#include "unit/ui/window_fixture.h"
#include "util/md5.h"

namespace wf {
namespace {

using test::Bytes;
using test::DownloadWindowTest;
using test::FileServer;
using test::Spin;

TEST_F(DownloadWindowTest, TwoFilesAreCheckedRenamedAndTheRunMovesOn) {
    const std::string a = Bytes(70000, 'a');
    const std::string b = Bytes(5000, 'b');
    FileServer server({{"/files/a.bin", a}, {"/files/b.bin", b}});
    DownloadItem& first = AddItem(0, server.Url("/files/a.bin"), Md5Text(a));
    first.SetCount(CountField::RunWhenDone, 1);
    AddItem(1, server.Url("/files/b.bin"));
    ASSERT_TRUE(Run());

    EXPECT_EQ(test::ReadText(m_dir + "a.bin"), a);
    EXPECT_EQ(test::ReadText(m_dir + "b.bin"), b);
    EXPECT_FALSE(std::filesystem::exists(m_dir + "a.bin.Wayfetch"));
    EXPECT_FALSE(std::filesystem::exists(m_dir + "b.bin.Wayfetch"));
    EXPECT_TRUE(m_list->Item(0)->IsFinished());
    EXPECT_TRUE(m_list->Item(1)->IsFinished());
    EXPECT_EQ(m_list->Item(0)->LocalPath(), m_dir + "a.bin");
    EXPECT_EQ(m_window->CurrentSlot(), 1);
    EXPECT_FALSE(m_window->AnyItemLeft());
    EXPECT_TRUE(m_window->CurrentItemFinished());
    // The file that asked to be opened was opened once, under its final name, after its check.
    ASSERT_EQ(m_opened.size(), 1u);
    EXPECT_EQ(m_opened[0], m_dir + "a.bin");
    // The finished form of the last file.
    EXPECT_EQ(m_view.Percent(kDlgPercent), 100);
    EXPECT_EQ(m_view.Text(kDlgPause), "&View...");
    EXPECT_EQ(m_view.Text(kDlgCancel), "&Close");
    EXPECT_EQ(m_view.Text(kDlgFileOf), "File 2 of 2");
    EXPECT_NE(m_view.Text(kDlgProgress).find("(100%)"), std::string::npos) << m_view.Text(kDlgProgress);
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(DownloadWindowTest, AWrongChecksumKeepsThePartialNameAndIsNeverRun) {
    const std::string a = Bytes(3000, 'x');
    const std::string b = Bytes(2000, 'y');
    FileServer server({{"/a.exe", a}, {"/b.bin", b}});
    DownloadItem& first = AddItem(0, server.Url("/a.exe"), "00112233445566778899aabbccddeeff");
    first.SetCount(CountField::RunWhenDone, 1);
    AddItem(1, server.Url("/b.bin"));
    ASSERT_TRUE(Run());

    EXPECT_EQ(test::ReadText(m_dir + "a.exe.Wayfetch"), a);
    EXPECT_FALSE(std::filesystem::exists(m_dir + "a.exe"));
    EXPECT_TRUE(m_opened.empty());
    EXPECT_TRUE(BoxSaid("does not match"));
    EXPECT_TRUE(BoxSaid(m_dir + "a.exe.Wayfetch"));
    EXPECT_EQ(m_list->ErrorText(0), "ERR:Checksum: ");
    EXPECT_EQ(m_window->CheckFailedSlots(), std::set<int>{0});
    // The run still went on to the next file, which is fine.
    EXPECT_EQ(test::ReadText(m_dir + "b.bin"), b);
}

TEST_F(DownloadWindowTest, AMismatchInQuietModeShowsNoBoxAndDisablesRun) {
    const std::string a = Bytes(3000, 'q');
    FileServer server({{"/q.exe", a}});
    AddItem(0, server.Url("/q.exe"), "0123456789");
    SetProcessQuiet(true);
    ASSERT_TRUE(Run());
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_TRUE(m_window->CheckFailed());
    EXPECT_FALSE(m_view.IsEnabled(kDlgPause));
    EXPECT_EQ(m_view.Text(kDlgTopLine), "Error:  The MD5/SHA1 values do not match!");
    EXPECT_TRUE(std::filesystem::exists(m_dir + "q.exe.Wayfetch"));
}

TEST_F(DownloadWindowTest, AnExistingFileOfTheFinalNameIsKept) {
    const std::string a = Bytes(4000, 'n');
    FileServer server({{"/n.txt", a}});
    test::WriteText(m_dir + "n.txt", "mine");
    AddItem(0, server.Url("/n.txt"));
    ASSERT_TRUE(Run());
    EXPECT_EQ(test::ReadText(m_dir + "n.txt"), "mine");
    EXPECT_EQ(test::ReadText(m_dir + "n (1).txt"), a);
    EXPECT_EQ(m_list->Item(0)->LocalPath(), m_dir + "n (1).txt");
}

TEST_F(DownloadWindowTest, WithoutCloseWhenDoneTheWindowStaysFinishedUntilClosed) {
    const std::string a = Bytes(1500, 's');
    FileServer server({{"/s.bin", a}});
    AddItem(0, server.Url("/s.bin"));
    m_context.closeWhenDone = false;
    m_window = std::make_unique<CWayfetchDlg>(m_context, *m_list, *m_saver, 0, m_view);
    ASSERT_TRUE(m_window->Open());
    ASSERT_TRUE(Spin([&] { return m_window->IsFinished(); }));
    for (int i = 0; i < 20; ++i) EventLoop::Instance().RunOnce(5);
    EXPECT_FALSE(m_window->Ended());
    EXPECT_EQ(m_view.Percent(kDlgPercent), 100);
    // Close: no question for a finished file.
    m_view.Click(kDlgCancel);
    ASSERT_TRUE(Spin([&] { return m_window->Ended(); }));
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(DownloadWindowTest, TheFinishedFormSaysWhatWasDoneAndOffersEachFile) {
    const std::string a = Bytes(70000, 'a');
    const std::string b = Bytes(5000, 'b');
    FileServer server({{"/a.bin", a}, {"/b.bin", b}});
    AddItem(0, server.Url("/a.bin"));
    AddItem(1, server.Url("/b.bin"));
    m_context.closeWhenDone = false;
    m_window = std::make_unique<CWayfetchDlg>(m_context, *m_list, *m_saver, 0, m_view);
    ASSERT_TRUE(m_window->Open());
    ASSERT_TRUE(Spin([&] { return m_window->CurrentSlot() == 1 && m_window->IsFinished(); }));
    std::string folder = m_dir;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::string summary = m_view.Text(kDlgStatusBox);
    EXPECT_EQ(summary.rfind("Downloaded 2 files (73.2 KB) to " + folder + " in 0:00:0", 0), 0u) << summary;
    // View... offers both files, and the window stays for the other one.
    m_view.Click(kDlgPause);
    const std::vector<MenuEntry> menu = m_view.Menu();
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].text, "a.bin");
    EXPECT_EQ(menu[1].text, "b.bin");
    ASSERT_TRUE(m_view.ChooseMenu(menu[0].id));
    ASSERT_EQ(m_opened.size(), 1u);
    EXPECT_EQ(m_opened[0], m_dir + "a.bin");
    EXPECT_FALSE(m_window->Ended());
    m_view.Click(kDlgCancel);
    ASSERT_TRUE(Spin([&] { return m_window->Ended(); }));
}

// Nobody can press Resume on the terminal: a run whose missing file has nothing after it closes by
// itself, resumable, and asks nothing, whichever file it stopped at and whatever an earlier run of
// the program already finished.
TEST_F(DownloadWindowTest, AFailedItemOnAnUnattendedTerminalEndsTheRunResumableWithoutAsking) {
    struct Case {
        const char* name;
        const char* first;   // the list's files, in order ("" none)
        const char* second;
        bool secondDone;     // an earlier run finished the second file
        int missingSlot;
    } cases[] = {
        {"alone", "/missing.bin", "", false, 0},
        {"missing_last", "/next.bin", "/missing.bin", false, 1},
        {"the_rest_done_before", "/missing.bin", "/next.bin", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string next = Bytes(3000, 'e');
        FileServer server({{"/next.bin", next}});
        for (int slot : {0, 1}) {
            m_list->Item(slot)->Reset();
            m_list->SetErrorText(slot, "");
            m_list->SetOwnerWindow(slot, 0);  // the last case's window is gone
        }
        std::filesystem::remove(m_dir + "next.bin");
        m_boxes.clear();
        AddItem(0, server.Url(c.first));
        if (*c.second) AddItem(1, server.Url(c.second));
        if (c.secondDone) {
            test::WriteText(m_dir + "next.bin", next);
            m_list->Item(1)->SetFile(m_dir + "next.bin");
            m_list->Item(1)->SetFinished(true);
        }
        m_context.closeWhenDone = false;
        // A fixture member, so it outlives the window even when an assertion ends the test early.
        m_termView = std::make_unique<CTermDownloadView>(nullptr, false);
        m_window = std::make_unique<CWayfetchDlg>(m_context, *m_list, *m_saver, 0, *m_termView);
        m_window->Open();
        ASSERT_TRUE(Spin([&] { return m_window->Ended(); }));
        EXPECT_TRUE(BoxSaid("not found on the server"));
        EXPECT_FALSE(BoxSaid("finish downloading this file later"));
        EXPECT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_window->CurrentSlot(), c.missingSlot);
        EXPECT_FALSE(m_window->CurrentItemFinished());
        EXPECT_TRUE(m_window->AnyItemLeft());
        EXPECT_FALSE(m_window->DeletedPartial());
        EXPECT_EQ(test::ReadText(m_dir + "next.bin") == next, *c.second != 0);
        m_window.reset();
        m_termView.reset();
    }
}

// A terminal that reads keys: someone is there to press them.
class KeyReadingView : public CViewState, public IUnattendedView {
  public:
    bool UserCanAct() const override { return true; }
    char ResumeKey() const override { return 'p'; }
};

// Where the view is decides what a stopped file asks of the user and whether the run waits.
struct StopCase {
    const char* name;
    int view;            // 0 a window with buttons, 1 a terminal reading keys, 2 a terminal nobody types at
    bool partialBefore;  // an empty partial file was there before the run
    const char* notFoundAdvice;
    bool alone = false;  // no other file in the run: nothing to skip to
};

class StopsWithAReason : public DownloadWindowTest, public testing::WithParamInterface<StopCase> {
  protected:
    std::unique_ptr<CViewState> m_stopView;
};

TEST_P(StopsWithAReason, AMissingFileNamesItsCauseAndLeavesNoEmptyPartial) {
    const StopCase& c = GetParam();
    const std::string next = Bytes(3000, 'n');
    FileServer server({{"/next.bin", next}});
    AddItem(0, server.Url("/missing.bin"));
    if (!c.alone) AddItem(1, server.Url("/next.bin"));
    const std::string partial = m_dir + "missing.bin.Wayfetch";
    if (c.partialBefore) test::WriteText(partial, "");
    m_context.closeWhenDone = false;
    if (c.view == 0) m_stopView = std::make_unique<CViewState>();
    if (c.view == 1) m_stopView = std::make_unique<KeyReadingView>();
    if (c.view == 2) m_stopView = std::make_unique<CTermDownloadView>(nullptr, false);
    m_window = std::make_unique<CWayfetchDlg>(m_context, *m_list, *m_saver, 0, *m_stopView);
    m_window->Open();
    ASSERT_TRUE(Spin([&] { return BoxSaid("not found on the server") && m_window->IsStopped(); }));
    EXPECT_TRUE(BoxSaid(c.notFoundAdvice)) << m_boxes[0];
    // The reason stays with the item.
    EXPECT_EQ(m_list->ErrorText(0), "ERR:NotFound: The file was not found on the server: 404 Not Found");
    if (c.view == 2) {
        // Nobody can press Resume: the run goes on with the next file and ends with this one left.
        ASSERT_TRUE(Spin([&] { return m_window->Ended(); }));
        EXPECT_EQ(test::ReadText(m_dir + "next.bin"), next);
        EXPECT_TRUE(m_window->AnyItemLeft());
    } else {
        // The window waits for the user, with the reason on show.
        for (int i = 0; i < 20; ++i) EventLoop::Instance().RunOnce(5);
        EXPECT_FALSE(m_window->Ended());
        EXPECT_EQ(m_window->CurrentSlot(), 0);
        EXPECT_EQ(m_stopView->Text(kDlgStatusBox), "The file was not found on the server: 404 Not Found");
        EXPECT_EQ(m_stopView->Text(kDlgPause), "&Resume");
    }
    EXPECT_EQ(std::filesystem::exists(partial), c.partialBefore);
}

INSTANTIATE_TEST_SUITE_P(Views, StopsWithAReason,
                         // With a file to go on to, the box's own buttons are the way to retry.
                         testing::Values(StopCase{"window", 0, false, "date.\r\n\r\nSkip this file"},
                                         StopCase{"window_alone", 0, false, "Press Resume on the main window", true},
                                         StopCase{"terminal_keys", 1, false, "date.\r\n\r\nSkip this file"},
                                         StopCase{"terminal_keys_alone", 1, false, "Press p to retry", true},
                                         StopCase{"terminal_unattended", 2, false, "again later to retry"},
                                         StopCase{"partial_from_before", 0, true, "Press Resume", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file the server lacks, with another file left: the notice offers Skip (on with the next file)
// and Retry beside Cancel (the window waits, as before); nothing asks for the missing file again
// unless the user says so.
TEST_F(DownloadWindowTest, AMissingFileCanBeSkippedOrTriedAgain) {
    struct Case {
        const char* name;
        int answer;            // to the first box; every later one is cancelled
        size_t requests;       // requests the server saw in all
        bool nextDone;         // the second file was fetched
    } cases[] = {
        {"skip", IDYES, 2, true},
        {"retry", IDNO, 2, false},
        {"cancel", IDCANCEL, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string next = Bytes(3000, 'k');
        FileServer server({{"/next.bin", next}});
        m_list->Item(0)->Reset();
        m_list->Item(1)->Reset();
        for (int slot : {0, 1}) {
            m_list->SetErrorText(slot, "");
            m_list->SetOwnerWindow(slot, 0);  // the last case's window is gone
        }
        std::filesystem::remove(m_dir + "next.bin");
        AddItem(0, server.Url("/missing.bin"));
        AddItem(1, server.Url("/next.bin"));
        m_context.closeWhenDone = false;
        std::vector<MessageBoxRequest> boxes;
        SetMessageBoxHandler([&](const MessageBoxRequest& r) {
            boxes.push_back(r);
            return boxes.size() == 1 ? c.answer : IDCANCEL;
        });
        m_window = std::make_unique<CWayfetchDlg>(m_context, *m_list, *m_saver, 0, m_view);
        m_window->Open();
        const size_t wanted = c.answer == IDNO ? 2 : 1;
        if (c.nextDone) {
            ASSERT_TRUE(Spin([&] { return m_list->Item(1)->IsFinished(); }));
        } else {
            ASSERT_TRUE(Spin([&] { return boxes.size() >= wanted && m_window->IsStopped(); })) << boxes.size() << " boxes";
        }
        for (int i = 0; i < 20; ++i) EventLoop::Instance().RunOnce(5);
        ASSERT_FALSE(boxes.empty());
        EXPECT_NE(boxes[0].text.find("not found on the server"), std::string::npos) << boxes[0].text;
        EXPECT_NE(boxes[0].text.find("Skip this file and go on with the next one"), std::string::npos);
        // The box's own buttons are the way on: no other way to retry is named beside them.
        EXPECT_EQ(boxes[0].text.find("to retry"), std::string::npos) << boxes[0].text;
        EXPECT_EQ(boxes[0].yesLabel, "Skip");
        EXPECT_EQ(boxes[0].noLabel, "Retry");
        EXPECT_EQ(boxes[0].flags & MB_DEFMASK, static_cast<unsigned>(MB_DEFBUTTON3));
        EXPECT_EQ(boxes.size(), wanted);
        EXPECT_EQ(static_cast<size_t>(server.Requests()), c.requests);
        EXPECT_EQ(test::ReadText(m_dir + "next.bin") == next, c.nextDone);
        EXPECT_EQ(m_window->CurrentSlot(), c.nextDone ? 1 : 0);
        // Left stopped at the missing file, the window shows it as an error, not as a pause.
        if (c.answer == IDCANCEL) {
            EXPECT_EQ(m_view.Text(kDlgStateIcon), "error");
        }
        EXPECT_FALSE(m_list->Item(0)->IsFinished());
        m_window.reset();
    }
}

TEST_F(DownloadWindowTest, PauseAndResumeThroughTheButton) {
    std::string big = Bytes(4000000, 'p');
    FileServer server({{"/p.bin", big}}, true);
    AddItem(0, server.Url("/p.bin"));
    // The run's limit: the window applies it when it opens.
    m_context.speedLimitBytes = 200000;
    m_window = std::make_unique<CWayfetchDlg>(m_context, *m_list, *m_saver, 0, m_view);
    ASSERT_TRUE(m_window->Open());
    ASSERT_TRUE(Spin([&] { return m_list->Item(0)->DoneCount() > 0; }));
    // With part of the file in, the progress line still names the whole size, not what is still
    // to come.
    ASSERT_TRUE(Spin([&] { return m_view.Text(kDlgProgress).find(" KB / ") != std::string::npos; }))
        << m_view.Text(kDlgProgress);
    EXPECT_NE(m_view.Text(kDlgProgress).find(" / 3.8 MB ("), std::string::npos) << m_view.Text(kDlgProgress);
    m_view.Click(kDlgPause);
    EXPECT_TRUE(m_window->IsStopped());
    EXPECT_EQ(m_view.Text(kDlgPause), "&Resume");
    // A pause by the user is called one, in the status and first in the title.
    EXPECT_EQ(m_view.Text(kDlgStatusBox), "Paused");
    EXPECT_EQ(m_view.Title().rfind("Paused - ", 0), 0u) << m_view.Title();
    const int64_t atPause = m_list->Item(0)->DoneCount();
    const size_t requestsAtPause = server.Ranges().size();

    SetSpeedLimit(0);
    m_view.Click(kDlgPause);
    EXPECT_FALSE(m_window->IsStopped());
    ASSERT_TRUE(Spin([&] { return m_window->Ended(); }));
    EXPECT_EQ(test::ReadText(m_dir + "p.bin"), big);
    // Resume goes on from the bytes on disk (less the roll-back), never from the start.
    const std::vector<int64_t> ranges = server.Ranges();
    ASSERT_GT(ranges.size(), requestsAtPause);
    EXPECT_GT(ranges.back(), 0);
    EXPECT_LE(ranges.back(), atPause);
}

// Records the progress text at the moment the check's line appears.
class CheckWatchingView : public CViewState {
  public:
    void SetText(ControlId id, const std::string& text) override {
        if (id == kDlgTopLine && text == LoadString(IDS_CHECKSUM_VERIFYING))
            progressAtCheck = Text(kDlgProgress);
        CViewState::SetText(id, text);
    }
    std::string progressAtCheck = "(no check)";
};

TEST_F(DownloadWindowTest, TheCheckShowsTheWholeFileFirst) {
    const std::string a = Bytes(3000, 'c');
    FileServer server({{"/c.bin", a}});
    AddItem(0, server.Url("/c.bin"), Md5Text(a));
    CheckWatchingView view;
    struct WindowGoesFirst {
        std::unique_ptr<CWayfetchDlg>& window;
        ~WindowGoesFirst() { window.reset(); }  // before the view it draws on, however the test ends
    } order{m_window};
    m_window = std::make_unique<CWayfetchDlg>(m_context, *m_list, *m_saver, 0, view);
    ASSERT_TRUE(m_window->Open() || m_window->Ended());
    ASSERT_TRUE(Spin([&] { return m_window->Ended(); }));
    EXPECT_NE(view.progressAtCheck.find("(100%)"), std::string::npos) << view.progressAtCheck;
}

// On a terminal each file keeps its own last line: a finished file's says 100 % and its size
// before the next file's top line comes.
TEST_F(DownloadWindowTest, AFinishedFileKeepsAWholeLineOnTheTerminal) {
    const std::string a = Bytes(30000, 'a');
    const std::string b = Bytes(20000, 'b');
    FileServer server({{"/a.bin", a}, {"/b.bin", b}});
    AddItem(0, server.Url("/a.bin"));
    AddItem(1, server.Url("/b.bin"));
    m_context.settings->SetString("Tote", "TotalFiles", "2");
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    {
        CTermDownloadView view(out, true, -1);
        struct WindowGoesFirst {
            std::unique_ptr<CWayfetchDlg>& window;
            ~WindowGoesFirst() { window.reset(); }
        } order{m_window};
        m_window = std::make_unique<CWayfetchDlg>(m_context, *m_list, *m_saver, 0, view);
        ASSERT_TRUE(m_window->Open() || m_window->Ended());
        ASSERT_TRUE(Spin([&] { return m_window->Ended(); }));
    }
    std::fclose(out);
    const std::string text(buffer, size);
    std::free(buffer);
    const size_t second = text.find("(File 2 of 2)");
    ASSERT_NE(second, std::string::npos) << text;
    // The last line drawn before the second file's top line.
    const std::string before = text.substr(0, second);
    const size_t drawn = before.rfind("\r\033[K");
    ASSERT_NE(drawn, std::string::npos) << text;
    const std::string last = before.substr(drawn);
    EXPECT_NE(last.find("100%"), std::string::npos) << last;
    EXPECT_NE(last.find("29.3 KB"), std::string::npos) << last;
}

TEST(TermDownloadViewTest, PlainLinesCarryTheProgressAndTheTopLine) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    {
        CTermDownloadView view(out, false);
        view.Open();
        view.SetText(kDlgTopLine, "setup.exe  (File 1 of 2)");
        view.SetText(kDlgProgress, "0.50MB / 1.00MB (50%)");
        view.SetText(kDlgTimeLine, "0:00:05 Left At 100.0K/sec");
        view.SetText(kDlgFileOf, "File 1 of 2");
        view.SetPercent(kDlgPercent, 50);
        view.Refresh();
        EXPECT_EQ(view.ProgressLine(), "50%  0.50MB / 1.00MB  100.0K/sec  0:00:05 left  File 1 of 2");
        view.Close();
    }
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    EXPECT_NE(text.find("setup.exe  (File 1 of 2)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("50%  0.50MB / 1.00MB  100.0K/sec"), std::string::npos) << text;
}

// Whatever a text holds, the terminal prints an address without its password.
TEST(TermDownloadViewTest, PasswordsInAddressesAreNeverPrinted) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    {
        CTermDownloadView view(out, false);
        view.Open();
        view.SetText(kDlgTopLine, "http://user:s3cr3tPW@h.example/a.zip");
        view.SetText(kDlgStatusBox, "Err:  http://user:s3cr3tPW@h.example/a.zip");
        view.Refresh();
        view.Close();
    }
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    EXPECT_EQ(text.find("s3cr3tPW"), std::string::npos) << text;
    EXPECT_NE(text.find("http://user:********@h.example/a.zip\n"), std::string::npos) << text;
}

// Without a live line a plain line comes every few seconds, but a new status (why a file stopped)
// is printed at once.
TEST(TermDownloadViewTest, APlainLineWithANewStatusIsPrintedAtOnce) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    {
        CTermDownloadView view(out, false);
        view.Open();
        view.SetPercent(kDlgPercent, 11);
        view.SetText(kDlgProgress, "1k / 9k (11%)");
        view.Refresh();
        view.SetPercent(kDlgPercent, 22);
        view.SetText(kDlgProgress, "2k / 9k (22%)");
        view.Refresh();
        view.SetText(kDlgStatusBox, "The file was not found on the server.");
        view.Refresh();
        std::fflush(out);
        const std::string text(buffer, size);
        EXPECT_EQ(text.find("2k / 9k\n"), std::string::npos) << text;
        EXPECT_NE(text.find("2k / 9k  The file was not found on the server.\n"), std::string::npos) << text;
        view.Close();
    }
    std::fclose(out);
    std::free(buffer);
}

// The item's mirror-search mark starts afresh once its transfer starts, when the user asks for a
// file mirror search, or for an FTP search with a server to ask; otherwise it stays.
struct SearchMarkCase {
    const char* name;
    int fileMirrorSearch, ftpSearch;
    const char* server;
    bool cleared;
};

class MirrorSearchMark : public DownloadWindowTest, public testing::WithParamInterface<SearchMarkCase> {};

TEST_P(MirrorSearchMark, ClearedOnlyWhenASearchIsAskedFor) {
    const SearchMarkCase& c = GetParam();
    CProfile::User().WriteInt("SharedConfig", "FileMirrorSearch", c.fileMirrorSearch);
    CProfile::User().WriteInt("SharedConfig", "FtpSearch", c.ftpSearch);
    CProfile::User().WriteString("SharedConfig", "FTPSearchServer", c.server);
    const std::string data = Bytes(3000, 'm');
    FileServer server({{"/files/m.bin", data}});
    AddItem(0, server.Url("/files/m.bin")).SetCount(CountField::FtpSearch, 3);
    ASSERT_TRUE(Run());
    EXPECT_EQ(test::ReadText(m_dir + "m.bin"), data);
    EXPECT_EQ(m_list->Item(0)->Count(CountField::FtpSearch), c.cleared ? 0 : 3);
}

INSTANTIATE_TEST_SUITE_P(Cases, MirrorSearchMark,
                         testing::Values(SearchMarkCase{"None", 0, 0, "", false},
                                         SearchMarkCase{"FileMirrorSearch", 1, 0, "", true},
                                         SearchMarkCase{"FtpSearchWithoutServer", 0, 1, "", false},
                                         SearchMarkCase{"FtpSearchWithServer", 0, 1, "search.example.org", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the window opens: the item's own place, else where the last window of these programs
// closed, else a cascade; always brought onto the screen there is now whole.
TEST_F(DownloadWindowTest, TheWindowOpensWhereItWasOnTheScreenThereIsNow) {
    const std::string a = Bytes(1000, 'p');
    FileServer server({{"/p.bin", a}});
    const WindowPlace screen{0, 0, 1280, 800};
    struct Case {
        int winX, winY;    // the item's stored place
        int lastX, lastY;  // the user settings, -1 none
        int x, y;          // where the window goes; -1: the cascade
    } cases[] = {
        {100, 120, -1, -1, 100, 120},
        {5000, 5000, -1, -1, 1280 - 500, 800 - 300},  // from a larger screen: the nearest place on this one
        {-50, 30, -1, -1, 0, 30},
        {-1, -1, 300, 200, 300, 200},  // never shown: where the last window closed
        {-1, -1, -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.winX) + "," + std::to_string(c.winY));
        CViewState view;
        view.SetPlacement({0, 0, 500, 300}, screen);
        DownloadItem& item = AddItem(0, server.Url("/p.bin"));
        item.SetCount(CountField::WinX, c.winX);
        item.SetCount(CountField::WinY, c.winY);
        if (c.lastX >= 0) {
            WriteInt("LastX", c.lastX);
            WriteInt("LastY", c.lastY);
        }
        m_context.closeWhenDone = false;
        m_window = std::make_unique<CWayfetchDlg>(m_context, *m_list, *m_saver, 0, view);
        ASSERT_TRUE(m_window->Open());
        WindowPlace place, area;
        ASSERT_TRUE(view.Placement(place, area));
        if (c.x >= 0) {
            EXPECT_EQ(place.x, c.x);
            EXPECT_EQ(place.y, c.y);
        } else {
            EXPECT_EQ(place.x, place.y);
            EXPECT_GE(place.y, 800 / 8);
            EXPECT_LT(place.y, 800 / 8 + 800 / 3);
        }
        m_window->PostMessage(MSG_CLOSE_NOW);
        ASSERT_TRUE(Spin([&] { return m_window->Ended(); }));
        m_window.reset();
        m_list->RemoveItem(0);
        WriteInt("LastX", -1);
        WriteInt("LastY", -1);
    }
}

// A move is kept in the item; the size at the end and, after a finished download, the corner as
// the user settings for the next window.
TEST_F(DownloadWindowTest, MovesAndTheEndKeepTheWindowsPlace) {
    const std::string a = Bytes(1500, 'q');
    FileServer server({{"/q.bin", a}});
    AddItem(0, server.Url("/q.bin"));
    m_view.SetPlacement({10, 10, 520, 390}, {0, 0, 1280, 800});
    m_context.closeWhenDone = false;
    m_window = std::make_unique<CWayfetchDlg>(m_context, *m_list, *m_saver, 0, m_view);
    ASSERT_TRUE(m_window->Open());
    m_view.MoveByUser(333, 222);
    EXPECT_EQ(m_list->Item(0)->Count(CountField::WinX), 333);
    EXPECT_EQ(m_list->Item(0)->Count(CountField::WinY), 222);
    // Minimized, a move says nothing about where the window is.
    m_view.SetMinimized(true);
    m_view.MoveByUser(0, 0);
    EXPECT_EQ(m_list->Item(0)->Count(CountField::WinX), 333);
    m_view.SetMinimized(false);
    m_view.MoveTo(333, 222);  // back where it was
    ASSERT_TRUE(Spin([&] { return m_window->IsFinished(); }));
    m_view.Click(kDlgCancel);
    ASSERT_TRUE(Spin([&] { return m_window->Ended(); }));
    EXPECT_EQ(m_list->Item(0)->Count(CountField::WinW), 520);
    EXPECT_EQ(m_list->Item(0)->Count(CountField::WinH), 390);
    EXPECT_EQ(ReadInt("DownloadWindowWidth", 0), 520);
    EXPECT_EQ(ReadInt("LastX", -1), 333);
    EXPECT_EQ(ReadInt("LastY", -1), 222);
}

// DisableMinimize takes the minimize box away; the face file's text offsets reach the buttons
// (the Resume face its own).
TEST_F(DownloadWindowTest, DisableMinimizeAndTheFaceFilesTextOffsets) {
    FileServer server({{"/r.bin", Bytes(800, 'r')}});
    AddItem(0, server.Url("/r.bin"));
    m_context.settings->SetString("Tote", "DisableMinimize", "1");
    const std::string face = m_home.Root() + "/face.ini";
    test::WriteText(face, "[Downloads]\nTextOffset=30\nResumeTextOffset=9\n");
    WriteText("FaceFile", face);
    m_context.closeWhenDone = false;
    m_window = std::make_unique<CWayfetchDlg>(m_context, *m_list, *m_saver, 0, m_view);
    ASSERT_TRUE(m_window->Open());
    EXPECT_FALSE(m_view.Minimizable());
    EXPECT_EQ(m_view.TextGap(kDlgCancel), 30);
    EXPECT_EQ(m_view.TextGap(kDlgOptions), 30);
    EXPECT_EQ(m_view.TextGap(kDlgPause), 30);
    m_view.Click(kDlgPause);  // paused: the button says Resume
    EXPECT_EQ(m_view.TextGap(kDlgPause), 9);
    m_window->PostMessage(MSG_CLOSE_NOW);
    ASSERT_TRUE(Spin([&] { return m_window->Ended(); }));

    // Without the setting and the file: a minimize box and the usual offsets.
    m_window.reset();
    m_context.settings->SetString("Tote", "DisableMinimize", "0");
    WriteText("FaceFile", "");
    CViewState view;
    m_window = std::make_unique<CWayfetchDlg>(m_context, *m_list, *m_saver, 0, view);
    ASSERT_TRUE(m_window->Open());
    EXPECT_TRUE(view.Minimizable());
    EXPECT_EQ(view.TextGap(kDlgCancel), 20);
    m_window->PostMessage(MSG_CLOSE_NOW);
    EXPECT_TRUE(Spin([&] { return m_window->Ended(); }));
    m_window.reset();  // before its view
}

// The finished state names its file for the view's icon, and the file line leaves out the
// documents folder.
TEST_F(DownloadWindowTest, TheFinishedFileIsNamedForItsIconAndTheFileLineIsShort) {
    const std::string docs = UserFolder("DOCUMENTS");
    ASSERT_EQ(docs.rfind(m_home.Root(), 0), 0u);
    std::filesystem::create_directories(docs + "/Downloads");
    FileServer server({{"/song.mp3", Bytes(1200, 's')}});
    DownloadItem& item = *m_list->Item(0);
    item.SetURL(server.Url("/song.mp3"));
    item.SetFile(docs + "/Downloads/");
    m_context.closeWhenDone = false;
    m_window = std::make_unique<CWayfetchDlg>(m_context, *m_list, *m_saver, 0, m_view);
    ASSERT_TRUE(m_window->Open());
    EXPECT_EQ(m_view.Text(kDlgFinishedFile), "");
    EXPECT_EQ(m_view.Text(kDlgFileLine).rfind("Downloads/song.mp3", 0), 0u) << m_view.Text(kDlgFileLine);
    ASSERT_TRUE(Spin([&] { return m_window->IsFinished(); }));
    EXPECT_EQ(m_view.Text(kDlgFinishedFile), docs + "/Downloads/song.mp3");
    m_view.Click(kDlgCancel);
    ASSERT_TRUE(Spin([&] { return m_window->Ended(); }));
}

// Too little free space is a warning to read: no countdown answers it.
TEST_F(DownloadWindowTest, TheDiskSpaceWarningWaitsForTheUser) {
    // A server that says its file is larger than any disk, sends a little and waits.
    uint16_t port = 0;
    const int listener = test::ListenOnLoopback(4, port);
    std::atomic<bool> stop{false};
    std::thread server([&] {
        while (!stop) {
            if (!test::WaitReadable(listener, 100)) continue;
            const int fd = test::AcceptWithin(listener, 0);
            if (fd < 0) return;
            test::ReadUntilFd(fd, "\r\n\r\n");
            test::WriteAllFd(fd, "HTTP/1.1 200 OK\r\nContent-Length: 9000000000000000000\r\n\r\n" + Bytes(2000, 'd'));
            while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            test::CloseSocket(fd);
        }
    });
    std::vector<MessageBoxRequest> asked;
    SetMessageBoxHandler([&](const MessageBoxRequest& r) {
        asked.push_back(r);
        return DefaultAnswer(r.flags);
    });
    AddItem(0, "http://127.0.0.1:" + std::to_string(port) + "/big.bin");
    m_context.closeWhenDone = false;
    m_window = std::make_unique<CWayfetchDlg>(m_context, *m_list, *m_saver, 0, m_view);
    ASSERT_TRUE(m_window->Open());
    const std::string warning = ApplyAppName(LoadString(IDS_LOW_DISK));
    auto warned = [&] {
        for (const MessageBoxRequest& r : asked)
            if (r.text == warning) return &r;
        return static_cast<const MessageBoxRequest*>(nullptr);
    };
    ASSERT_TRUE(Spin([&] { return warned() != nullptr; }));
    EXPECT_LE(warned()->timeoutSeconds, 0);
    m_window->PostMessage(MSG_CLOSE_NOW);
    EXPECT_TRUE(Spin([&] { return m_window->Ended(); }));
    stop = true;
    server.join();
    test::CloseSocket(listener);
}

}  // namespace
}  // namespace wf
