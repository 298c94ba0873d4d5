// The download window's menus and commands: the Options menu, the debug text, the transfer details
// with their live feed, Run... with Control held, and the confirmed close.
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>

#include "app/ini_store.h"
#include "app/settings.h"
#include "engine/transfer_job.h"
#include "list/download_list.h"
#include "platform/paths.h"
#include "res/strings.h"
#include "support/files.h"
#include "ui/about_dialog.h"
#include "ui/dialog_views.h"
#include "ui/download_window.h"
#include "ui/powered_by.h"
#include "ui/proxy_dialog.h"
#include "unit/ui/window_fixture.h"

namespace wf {
namespace {

using test::Bytes;
using test::FileServer;
using test::Spin;

// A server that takes connections into its backlog and never answers: the download stays busy.
class SilentServer {
  public:
    SilentServer() { m_fd = test::ListenOnLoopback(8, m_port); }
    ~SilentServer() { test::CloseSocket(m_fd); }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

  private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// Keeps what went to the clipboard.
class ClipboardView : public CViewState {
  public:
    bool CopyToClipboard(const std::string& text) override {
        copied = text;
        return true;
    }
    std::string copied;
};

class WindowCommandsTest : public test::DownloadWindowTest {
  protected:
    void TearDown() override {
        SetDialogViewFactory(nullptr);
        test::DownloadWindowTest::TearDown();
    }
    // Answers the questions in order; the default button once the list is used up.
    void Answer(std::deque<int> answers) {
        m_answers = std::move(answers);
        SetMessageBoxHandler([this](const MessageBoxRequest& r) {
            m_boxes.push_back(r.text);
            if (m_answers.empty()) return DefaultAnswer(r.flags);
            int a = m_answers.front();
            m_answers.pop_front();
            return a;
        });
    }
    void OpenWindow() {
        m_window = std::make_unique<CWayfetchDlg>(m_context, *m_list, *m_saver, 0, m_view);
        ASSERT_TRUE(m_window->Open());
    }
    std::vector<ControlId> MenuIds() const {
        std::vector<ControlId> ids;
        for (const MenuEntry& e : m_window->OptionsMenu()) ids.push_back(e.id);
        return ids;
    }
    std::deque<int> m_answers;
    // A view of a test's own; the base fixture's TearDown deletes the window before it goes.
    std::unique_ptr<ClipboardView> m_clipView;
};

TEST_F(WindowCommandsTest, TheOptionsMenuFollowsTheFileAndTheSettings) {
    struct Case {
        const char* file;
        bool runWhenDone;
        bool debugDetails;
        const char* helpPage;
        const char* firstText;
        std::vector<ControlId> ids;
    };
    const std::vector<Case> cases = {
        {"/setup.exe",
         false,
         false,
         "",
         "Run This Program When Done",
         {kCmdToggleRunWhenDone, kCmdFinishLater, 0, kCmdProxySettings, 0, kCmdAbout}},
        {"/notes.zip",
         true,
         true,
         "http://help.example/",
         "Open This File When Done",
         {kCmdToggleRunWhenDone, kCmdFinishLater, 0, kCmdProxySettings, kCmdTransferDetails, 0, kCmdHelpPage,
          kCmdAbout}},
    };
    SilentServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        m_list->Item(0)->Reset();
        AddItem(0, server.Url(c.file)).SetCount(CountField::RunWhenDone, c.runWhenDone ? 1 : 0);
        WriteInt("DebugDotHDRFile", c.debugDetails ? 1 : 0);
        m_context.settings->SetString("Branded", "WebPageHelp", c.helpPage);
        OpenWindow();
        EXPECT_EQ(MenuIds(), c.ids);
        const std::vector<MenuEntry> menu = m_window->OptionsMenu();
        EXPECT_EQ(menu[0].text, c.firstText);
        EXPECT_EQ(menu[0].checked, c.runWhenDone);
        m_window.reset();
    }
}

TEST_F(WindowCommandsTest, TheOptionsButtonShowsTheMenuAndItsEntriesAct) {
    SilentServer server;
    AddItem(0, server.Url("/a.bin"));
    OpenWindow();
    m_view.Click(kDlgOptions);
    EXPECT_EQ(m_view.MenuAnchor(), kDlgOptions);
    ASSERT_TRUE(m_view.ChooseMenu(kCmdToggleRunWhenDone));
    EXPECT_EQ(m_list->Item(0)->Count(CountField::RunWhenDone), 1);
    m_view.Click(kCmdFaceOptions);
    EXPECT_EQ(m_view.MenuAnchor(), 0);  // the face's menu opens at the pointer
    EXPECT_TRUE(m_view.Menu()[0].checked);

    // "Finish Downloading Later" closes at once, without a question, and keeps the item.
    m_view.Click(kDlgOptions);
    ASSERT_TRUE(m_view.ChooseMenu(kCmdFinishLater));
    ASSERT_TRUE(Spin([&] { return m_window->Ended(); }));
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_FALSE(m_list->Item(0)->IsFinished());
    EXPECT_FALSE(m_list->Item(0)->Url().empty());
}

TEST_F(WindowCommandsTest, AFinishedWindowOffersOnlyTheWebPageAndAbout) {
    FileServer server({{"/f.bin", Bytes(3000, 'f')}});
    AddItem(0, server.Url("/f.bin"));
    m_context.closeWhenDone = false;
    OpenWindow();
    ASSERT_TRUE(Spin([&] { return m_window->IsFinished(); }));
    EXPECT_EQ(MenuIds(), std::vector<ControlId>{kCmdAbout});
}

TEST_F(WindowCommandsTest, TheDebugTextLiesBetweenItsLinesAndHoldsNoSecrets) {
    FileServer server({{"/d.bin", Bytes(3000, 'd')}});
    // A login inside the URL becomes an Authorization header in the log.
    std::string url = server.Url("/d.bin");
    url.replace(url.find("//") + 2, 0, "alice:s3cretWord@");
    AddItem(0, url);
    m_context.closeWhenDone = false;
    m_clipView = std::make_unique<ClipboardView>();
    ClipboardView& view = *m_clipView;
    m_window = std::make_unique<CWayfetchDlg>(m_context, *m_list, *m_saver, 0, view);
    ASSERT_TRUE(m_window->Open());
    ASSERT_TRUE(Spin([&] { return m_window->IsFinished(); }));
    view.Click(kCmdDebugText);
    const std::string& text = view.copied;
    EXPECT_EQ(text.rfind(LoadString(IDS_DEBUG_BEGIN) + "\r\n\r\n********** Process #1**********\r\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("GET /d.bin"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cretWord"), std::string::npos);
    EXPECT_EQ(text.find("YWxpY2U6czNjcmV0V29yZA"), std::string::npos);  // the Base64 of the login
    const std::string end = LoadString(IDS_DEBUG_END);
    EXPECT_EQ(text.substr(text.size() - end.size()), end);

    // Without a display the same text goes to standard output.
    testing::internal::CaptureStdout();
    m_view.Click(kCmdDebugText);  // a plain view has no clipboard; the window still uses `view`
    view.Click(kCmdDebugText);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(out.empty());  // the clipboard took it
}

// A viewer the test watches: it records its text when it closes.
class WatchedViewer : public CViewState {
  public:
    WatchedViewer(std::function<void(WatchedViewer&)> onOpen, std::string& closedWith)
        : m_onOpen(std::move(onOpen)), m_closedWith(closedWith) {}
    void Open() override {
        CViewState::Open();
        Defer([this] { m_onOpen(*this); });
    }
    void Close() override {
        m_closedWith = Text(1031);
        CViewState::Close();
    }

  private:
    std::function<void(WatchedViewer&)> m_onOpen;
    std::string& m_closedWith;
};

TEST_F(WindowCommandsTest, TheDetailsViewerFollowsTheLogWhileOpenAndLetsGoWhenClosed) {
    SilentServer server;
    AddItem(0, server.Url("/live.bin"));
    OpenWindow();
    std::string closedWith;
    CWayfetchDlg* window = m_window.get();
    SetDialogViewFactory([&](DialogKind kind) -> std::unique_ptr<CViewState> {
        if (kind != DialogKind::TextViewer) return nullptr;
        return std::make_unique<WatchedViewer>(
            [window](WatchedViewer& v) {
                window->Connection(0)->AddToLog("a line while the viewer is open");
                v.RequestClose();
            },
            closedWith);
    });
    const std::string before = m_window->DetailsText();
    m_view.Click(kCmdTransferDetails);
    EXPECT_EQ(closedWith.rfind(before, 0), 0u) << closedWith;
    EXPECT_NE(closedWith.find("a line while the viewer is open"), std::string::npos) << closedWith;
    // The viewer is gone: the log must not write to it any more.
    m_window->Connection(0)->AddToLog("a line after it closed");
    EXPECT_NE(m_window->DetailsText().find("a line after it closed"), std::string::npos);
}

TEST_F(WindowCommandsTest, AboutShowsTheBrandedCompanyAndWebPage) {
    SilentServer server;
    AddItem(0, server.Url("/a.bin"));
    m_context.settings->SetString("Branded", "CompanyName", "Example Works");
    m_context.settings->SetString("Branded", "WebPage", "https://www.example.org/");
    OpenWindow();
    std::string company, link;
    int shown = 0;
    SetDialogViewFactory([&](DialogKind kind) -> std::unique_ptr<CViewState> {
        if (kind != DialogKind::About) return nullptr;
        ++shown;
        // Reads the box once it is filled, then closes it as a user would.
        class AboutView : public CViewState {
          public:
            AboutView(std::string& company, std::string& link) : m_company(company), m_link(link) {}
            void Open() override {
                CViewState::Open();
                m_company = Text(kAboutCompany);
                m_link = Text(kAboutLink);
                Defer([this] { Click(kAboutOk); });
            }

          private:
            std::string& m_company;
            std::string& m_link;
        };
        return std::make_unique<AboutView>(company, link);
    });
    m_view.Click(kDlgOptions);
    ASSERT_TRUE(m_view.ChooseMenu(kCmdAbout));
    EXPECT_EQ(shown, 1);
    EXPECT_NE(company.find("Example Works"), std::string::npos) << company;
    EXPECT_EQ(link, "www.example.org");
    EXPECT_FALSE(m_window->Ended());
}

// The proxy dialog opened from the menu takes the template the run's layout chose (the one with
// the wizard picture or the one without), not a default of its own.
TEST_F(WindowCommandsTest, TheProxySettingsTakeTheRunsLayout) {
    SilentServer server;
    AddItem(0, server.Url("/p.bin"));
    OpenWindow();
    for (int templateId : {153, 164}) {
        m_context.layout.proxy = templateId;
        int shown = 0;
        bool picture = false;
        SetDialogViewFactory([&](DialogKind kind) -> std::unique_ptr<CViewState> {
            if (kind != DialogKind::Proxy) return nullptr;
            ++shown;
            class ProxyView : public CViewState {
              public:
                explicit ProxyView(bool& picture) : m_picture(picture) {}
                void Open() override {
                    CViewState::Open();
                    m_picture = IsVisible(kProxyPicture);
                    Defer([this] { Click(kProxyCancel); });
                }

              private:
                bool& m_picture;
            };
            return std::make_unique<ProxyView>(picture);
        });
        m_view.Click(kDlgOptions);
        ASSERT_TRUE(m_view.ChooseMenu(kCmdProxySettings));
        EXPECT_EQ(shown, 1) << templateId;
        EXPECT_EQ(picture, templateId == 153) << templateId;
    }
}

TEST_F(WindowCommandsTest, RunWithControlOpensTheFolderAndStaysThenRunOpensTheFileAndCloses) {
    const std::string body = Bytes(2000, 'r');
    FileServer server({{"/r.exe", body}});
    AddItem(0, server.Url("/r.exe"));
    m_context.closeWhenDone = false;
    OpenWindow();
    ASSERT_TRUE(Spin([&] { return m_window->IsFinished(); }));
    m_view.Click(kCmdPauseWithControl);
    ASSERT_EQ(m_opened.size(), 1u);
    EXPECT_EQ(m_opened[0], NormalSeparators(m_dir.substr(0, m_dir.size() - 1)));
    EXPECT_FALSE(m_window->Ended());
    m_view.Click(kDlgPause);
    ASSERT_TRUE(Spin([&] { return m_window->Ended(); }));
    ASSERT_EQ(m_opened.size(), 2u);
    EXPECT_EQ(m_opened[1], NormalSeparators(m_dir + "r.exe"));
    EXPECT_TRUE(m_boxes.empty());  // a finished download closes without a question
}

TEST_F(WindowCommandsTest, NoDeletesThePartialFileAndItsCompanionsOnly) {
    struct Case {
        const char* name;
        bool holdsBytes;
        // The bytes are those of a segment after the first, which the done count (bytes in one
        // piece from the start) does not count.
        bool inSegment;
        std::deque<int> answers;
        bool deleted;
        int questions;
    };
    const std::vector<Case> cases = {
        {"no bytes: no second question", false, false, {IDNO}, true, 1},
        {"bytes: asked again, Yes deletes", true, false, {IDNO, IDYES}, true, 2},
        {"bytes: asked again, No keeps", true, false, {IDNO, IDNO}, false, 2},
        // The file on disk is what counts, not the done count.
        {"bytes the done count leaves out: asked again", true, true, {IDNO, IDNO}, false, 2},
    };
    SilentServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_list->Item(0)->Reset();
        DownloadItem& item = AddItem(0, server.Url("/p.bin"));
        const std::string partial = item.LocalPath();
        ASSERT_NE(partial.find(".Wayfetch"), std::string::npos);
        test::WriteText(m_dir + "p.bin", "an older complete file of the final name");
        // Bytes from an earlier run: the connection resumes after them.
        test::WriteText(partial, c.holdsBytes ? Bytes(20000, 'p') : "");
        test::WriteText(partial + ".txt", "t");
        test::WriteText(partial + ".log", "l");
        if (c.inSegment) {
            item.SetSize(2000000);
            item.Segments().MakeSegmented();
            item.Segments().SetPosition(1, item.Segments().SegmentStart(1) + 20000);
            test::WriteText(partial, std::string(item.Segments().SegmentStart(1) + 20000, 'p'));
        } else if (c.holdsBytes) {
            item.SetDoneCount(20000);
        }
        OpenWindow();
        m_boxes.clear();
        Answer(c.answers);
        m_view.Click(kDlgCancel);
        if (c.deleted) {
            ASSERT_TRUE(Spin([&] { return m_window->Ended(); }));
        } else {
            ASSERT_TRUE(Spin([&] { return m_boxes.size() >= 2; }));
            PumpMessages();
            EXPECT_FALSE(m_window->Ended());
        }
        EXPECT_EQ(static_cast<int>(m_boxes.size()), c.questions);
        EXPECT_EQ(std::filesystem::exists(partial), !c.deleted);
        EXPECT_EQ(std::filesystem::exists(partial + ".txt"), !c.deleted);
        EXPECT_EQ(std::filesystem::exists(partial + ".log"), !c.deleted);
        EXPECT_TRUE(std::filesystem::exists(m_dir + "p.bin"));  // never the file of the final name
        EXPECT_EQ(m_window->DeletedPartial(), c.deleted);
        m_window.reset();
    }
}

// A server that asks for a login: the window prompts, and what the user types is sent next.
TEST_F(WindowCommandsTest, ALoginPromptFeedsTheNextRequestOrStopsTheItem) {
    struct Case {
        const char* name;
        bool quiet;
        bool answer;  // OK (with the right login) or Cancel
        bool done;
    };
    const std::vector<Case> cases = {
        {"OK sends the login", false, true, true},
        {"Cancel pauses", false, false, false},
        {"Cancel in quiet mode records the error and closes", true, false, false},
    };
    const std::string body = Bytes(5000, 'l');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileServer server({{"/l.bin", body}}, false, "alice:open sesame");
        m_list->Item(0)->Reset();
        std::filesystem::remove(m_dir + "l.bin");
        AddItem(0, server.Url("/l.bin"));
        SetProcessQuiet(c.quiet);
        m_context.closeWhenDone = true;
        std::vector<std::string> prompts;
        OpenWindow();
        m_window->SetLoginPrompter([&](const std::string& prompt, std::string& user, std::string& password) {
            prompts.push_back(prompt);
            user = "alice";
            password = "open sesame";
            return c.answer;
        });
        if (c.done || c.quiet) {
            ASSERT_TRUE(Spin([&] { return m_window->Ended(); }));
        } else {
            ASSERT_TRUE(Spin([&] { return m_window->IsStopped(); }));
        }
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_NE(prompts[0].find("files"), std::string::npos) << prompts[0];  // the realm
        EXPECT_EQ(test::ReadText(m_dir + "l.bin") == body, c.done);
        EXPECT_EQ(m_list->Item(0)->IsFinished(), c.done);
        if (c.done) {
            EXPECT_EQ(m_list->Item(0)->Text(TextField::User), "alice");
        }
        if (c.quiet) {
            EXPECT_NE(m_list->ErrorText(0).find("Login"), std::string::npos) << m_list->ErrorText(0);
        }
        m_window.reset();
        SetProcessQuiet(false);
    }
}

// A login the server refuses: the window says so where the user reads it (the prompt asked again
// and the status box), and the right login typed then gets the file.
TEST_F(WindowCommandsTest, ARefusedLoginIsSaidWhenTheLoginIsAskedAgain) {
    const std::string body = Bytes(5000, 'r');
    FileServer server({{"/r.bin", body}}, false, "alice:open sesame");
    std::string url = server.Url("/r.bin");
    url.insert(std::string("http://").size(), "alice:wrong@");
    AddItem(0, url);
    std::vector<std::string> prompts;
    std::vector<std::string> statusBoxes;
    OpenWindow();
    m_window->SetLoginPrompter([&](const std::string& prompt, std::string& user, std::string& password) {
        prompts.push_back(prompt);
        statusBoxes.push_back(m_view.Text(kDlgStatusBox));
        user = "alice";
        password = "open sesame";
        return true;
    });
    ASSERT_TRUE(Spin([&] { return m_list->Item(0)->IsFinished(); })) << prompts.size() << " prompts";
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].rfind("The server refused the user name or password.  ", 0), 0u) << prompts[0];
    EXPECT_EQ(statusBoxes[0], "The server refused the user name or password.");
    EXPECT_EQ(test::ReadText(m_dir + "r.bin"), body);
    m_window.reset();
}

}  // namespace
}  // namespace wf

namespace wf {
namespace {

// The "Powered by" line: its text from the data block, a click opens the publisher's page, and a
// page that is not a web address is never handed to the desktop.
TEST_F(WindowCommandsTest, ThePoweredByLineOpensOnlyAWebPage) {
    struct Case {
        const char* show;
        const char* url;
        bool shown;
        std::string opened;  // "" nothing
    } cases[] = {
        {"1", "https://publisher.example/", true, "https://publisher.example/"},
        {"1", "", true, kPoweredByDefaultUrl},
        {"1", "file:///etc/passwd", true, ""},
        {"0", "https://publisher.example/", false, ""},
    };
    SilentServer server;
    AddItem(0, server.Url("/p.bin"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        m_context.settings->SetString("Tote", "ShowPoweredByWayfetch", c.show);
        m_context.settings->SetString("Tote", "ShowPoweredByURL", c.url);
        m_view.SetRuns(kDlgPoweredBy, {});
        m_opened.clear();
        OpenWindow();
        const std::vector<TextRun>& runs = m_view.Runs(kDlgPoweredBy);
        ASSERT_EQ(!runs.empty(), c.shown);
        if (c.shown) {
            ASSERT_EQ(runs.size(), 3u);
            EXPECT_EQ(runs[1].link, "Powered by Wayfetch\u00AE");
            m_view.Listener()->OnLink(runs[1].link);
            EXPECT_EQ(m_opened.empty() ? "" : m_opened[0], c.opened);
        }
        m_window.reset();
    }
}

}  // namespace
}  // namespace wf
