#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/app_name.h"
#include "app/settings.h"
#include "engine/job_log.h"
#include "engine/transfer_job.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/shell.h"
#include "support/temp_home.h"
#include "ui/about_dialog.h"
#include "ui/dialog_views.h"
#include "ui/help.h"
#include "ui/login_dialog.h"
#include "ui/term/term_small_dialogs.h"
#include "ui/text_viewer.h"

namespace wf {
namespace {

// Input that ends at once: the system's null device.
int OpenNullInput() {
#ifdef _WIN32
    return ::open("NUL", O_RDONLY);
#else
    return ::open("/dev/null", O_RDONLY);
#endif
}

// Time by hand, a private profile, a recorded desktop opener and no dialog back end unless a test
// installs one.
class SmallDialogsTest : public ::testing::Test {
  protected:
    SmallDialogsTest() {
        SetClock(&m_clock);
        SetDesktopOpener([this](const std::string& what) {
            m_opened.push_back(what);
            return true;
        });
    }
    ~SmallDialogsTest() override {
        PumpMessages();
        SetDialogViewFactory(nullptr);
        SetDesktopOpener(nullptr);
        SetProcessQuiet(false);
        SetAppName("");
        SetClock(nullptr);
    }
    void TickSeconds(int n) {
        for (int i = 0; i < n; ++i) {
            m_clock.Advance(1000);
            PumpMessages();
        }
    }
    // A factory handing out one view of the kind, kept reachable for the test's "user".
    void InstallView(DialogKind wanted, CViewState*& view) {
        SetDialogViewFactory([wanted, &view](DialogKind kind) -> std::unique_ptr<CViewState> {
            if (kind != wanted) return nullptr;
            auto made = std::make_unique<CViewState>();
            view = made.get();
            return made;
        });
    }

    test::TempHome m_home;
    ManualClock m_clock;
    CViewState m_view;
    std::vector<std::string> m_opened;
};

// Everything a terminal view printed, read back from a temporary file.
std::string Printed(std::FILE* out) {
    std::fflush(out);
    std::rewind(out);
    std::string text;
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
    return text;
}

// ---- Login prompt ----

TEST_F(SmallDialogsTest, LoginPromptCountsDownTheLastMinuteAndCancelsItself) {
    for (bool quiet : {true, false}) {
        SCOPED_TRACE(quiet ? "quiet" : "normal");
        SetProcessQuiet(quiet);
        const int timeout = quiet ? 90 : 180;
        CUserPwdDlg dialog("Enter username and password for x at y", "me", "secret");
        dialog.Open(m_view);
        EXPECT_EQ(m_view.Title(), "Enter User Name and Password");
        EXPECT_EQ(m_view.Text(kLoginCancel), "Cancel");
        EXPECT_FALSE(m_view.IsVisible(kLoginRemember));
        TickSeconds(timeout - 61);
        EXPECT_EQ(m_view.Text(kLoginCountdown), "");
        TickSeconds(1);
        EXPECT_EQ(m_view.Text(kLoginCountdown), "60");
        for (int left = 59; left >= 1; --left) {
            TickSeconds(1);
            ASSERT_EQ(m_view.Text(kLoginCountdown), std::to_string(left));
            ASSERT_FALSE(dialog.Ended());
        }
        TickSeconds(1);
        EXPECT_EQ(m_view.Text(kLoginCountdown), "0");
        EXPECT_TRUE(dialog.Ended());
        EXPECT_EQ(dialog.Result(), IDCANCEL);
        EXPECT_FALSE(m_view.IsOpen());
    }
}

TEST_F(SmallDialogsTest, TypingInEitherFieldStopsTheCountdownForGood) {
    for (ControlId field : {kLoginUser, kLoginPassword}) {
        CUserPwdDlg dialog("", "", "");
        dialog.Open(m_view);
        TickSeconds(130);
        ASSERT_EQ(m_view.Text(kLoginCountdown), "50");
        m_view.Type(field, "a");
        EXPECT_EQ(dialog.SecondsLeft(), -1);
        EXPECT_EQ(m_view.Text(kLoginCountdown), "");
        EXPECT_EQ(m_view.Text(kLoginCancel), "Cancel");
        TickSeconds(200);
        EXPECT_FALSE(dialog.Ended());
        EXPECT_EQ(m_view.Text(kLoginCountdown), "");
        m_view.Click(kLoginCancel);
        EXPECT_EQ(dialog.Result(), IDCANCEL);
    }
}

TEST_F(SmallDialogsTest, AskLoginGivesBackTheEditedValuesOnlyForOk) {
    struct Case {
        const char* name;
        std::function<void(CViewState&)> user;
        bool ok;
        std::string wantUser, wantPassword;
    };
    const std::string longText(100, 'x');
    const std::vector<Case> cases = {
        {"ok",
         [](CViewState& v) {
             v.Type(kLoginUser, "alice");
             v.Type(kLoginPassword, "pw2");
             v.Click(kLoginOk);
         },
         true, "alice", "pw2"},
        {"ok untouched", [](CViewState& v) { v.Click(kLoginOk); }, true, "bob", "pw1"},
        {"typing is cut at 80",
         [&longText](CViewState& v) {
             v.Type(kLoginUser, longText);
             v.Type(kLoginPassword, longText);
             v.Click(kLoginOk);
         },
         true, std::string(80, 'x'), std::string(80, 'x')},
        {"cancel",
         [](CViewState& v) {
             v.Type(kLoginUser, "alice");
             v.Click(kLoginCancel);
         },
         false, "bob", "pw1"},
        {"close box",
         [](CViewState& v) {
             v.Type(kLoginPassword, "pw2");
             v.RequestClose();
         },
         false, "bob", "pw1"},
        {"hidden remember button does nothing",
         [](CViewState& v) {
             v.Listener()->OnCommand(kLoginRemember);
             v.Click(kLoginCancel);
         },
         false, "bob", "pw1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CViewState* view = nullptr;
        InstallView(DialogKind::Login, view);
        Defer([&] { c.user(*view); });
        std::string user = "bob", password = "pw1";
        EXPECT_EQ(AskLogin("Enter username and password", user, password), c.ok);
        EXPECT_EQ(user, c.wantUser);
        EXPECT_EQ(password, c.wantPassword);
    }
}

TEST_F(SmallDialogsTest, AskLoginWithoutABackEndCancels) {
    std::string user = "bob", password = "pw1";
    EXPECT_FALSE(AskLogin("prompt", user, password));
    EXPECT_EQ(user, "bob");
    EXPECT_EQ(password, "pw1");
}

TEST_F(SmallDialogsTest, TerminalLoginShowsThePromptAndButtonsButNeverThePassword) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const int in = OpenNullInput();
    ASSERT_GE(in, 0);
    {
        CTermView view(in, out);
        LayOutLoginDialog(view);
        CUserPwdDlg dialog("Enter username and password for files at example.org", "alice", "hunter2-secret");
        dialog.Open(view);
        // Input ends at once: the prompt must cancel, not stay waiting. Where keys are read on a
        // thread of their own (Windows), its end of input arrives when that thread has run, so the
        // loop waits for it (five seconds at most) instead of counting passes.
        for (int i = 0; i < 500 && !dialog.Ended(); ++i) EventLoop::Instance().RunOnce(10);
        EXPECT_TRUE(dialog.Ended());
        EXPECT_EQ(dialog.Result(), IDCANCEL);
    }
    const std::string printed = Printed(out);
    EXPECT_NE(printed.find("Enter username and password for files at example.org"), std::string::npos);
    EXPECT_NE(printed.find("[*OK] [Cancel]"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("hunter2-secret"), std::string::npos) << printed;
    ::close(in);
    std::fclose(out);
}

// ---- Text viewer ----

TEST_F(SmallDialogsTest, ViewerShowsTheTextWithALineEndAndTakesAppendedLines) {
    CViewTextDlg viewer("file.bin", "first\r\nsecond");
    viewer.AppendText("before open\r\n");  // not open yet: shown with the rest
    viewer.Open(m_view);
    EXPECT_EQ(m_view.Title(), "file.bin");
    EXPECT_EQ(m_view.Text(kViewTextText), "first\r\nsecondbefore open\r\n\r\n");
    m_view.SetText(kViewTextText, "first\r\nsecond\r\n");
    viewer.AppendText("live 1\r\n");
    viewer.AppendText("live 2\r\n");
    EXPECT_EQ(m_view.Text(kViewTextText), "first\r\nsecond\r\nlive 1\r\nlive 2\r\n");
    m_view.Click(kViewTextOk);
    EXPECT_TRUE(viewer.Ended());
    viewer.AppendText("after close\r\n");  // dropped, and harmless
    EXPECT_EQ(m_view.Text(kViewTextText).find("after close"), std::string::npos);
}

TEST_F(SmallDialogsTest, ViewerWithoutCaptionShowsTheAppName) {
    SetAppName("Acme Getter");
    CViewTextDlg viewer("", "x");
    viewer.Open(m_view);
    EXPECT_EQ(m_view.Title(), "Acme Getter");
}

TEST_F(SmallDialogsTest, ViewerCallsItsOnCloseOnceHoweverItEnds) {
    struct Case {
        const char* name;
        std::function<void(CViewState&)> end;  // nullptr: the viewer is destroyed while open
    };
    const std::vector<Case> cases = {
        {"OK", [](CViewState& v) { v.Click(kViewTextOk); }},
        {"close box", [](CViewState& v) { v.RequestClose(); }},
        {"destroyed while open", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        {
            CViewState view;
            CViewTextDlg viewer("cap", "text");
            viewer.SetOnClose([&calls] { ++calls; });
            viewer.Open(view);
            EXPECT_EQ(calls, 0);
            if (c.end) {
                c.end(view);
                EXPECT_EQ(calls, 1);
                view.RequestClose();  // a late close request on an ended viewer
            }
        }
        EXPECT_EQ(calls, 1);
    }
}

TEST_F(SmallDialogsTest, ModalViewerFollowsALogUntilItsOnCloseLetsGo) {
    CViewState* view = nullptr;
    InstallView(DialogKind::TextViewer, view);
    CJobLog log;
    log.Add("earlier");
    std::string shownAtClose;
    CViewTextDlg viewer("details", log.Text());
    log.SetSink([&viewer](const std::string& entry, bool, bool, int) { viewer.AppendText(entry); });
    viewer.SetOnClose([&log] { log.SetSink(nullptr); });
    std::unique_ptr<CViewState> owned = CreateDialogView(DialogKind::TextViewer);
    Defer([&] {
        log.Add("PASS hunter2", true);
        shownAtClose = view->Text(kViewTextText);
        view->Click(kViewTextOk);
    });
    EXPECT_EQ(viewer.DoModal(*owned), IDOK);
    EXPECT_EQ(shownAtClose, "earlier\r\n\r\n>>>> PASS ********\r\n");
    log.Add("after close");  // must not reach the ended viewer
    EXPECT_EQ(view->Text(kViewTextText), shownAtClose);
}

TEST_F(SmallDialogsTest, TerminalViewerPrintsTheTextAndThenEachAppendedPiece) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const int in = OpenNullInput();
    ASSERT_GE(in, 0);
    {
        CTermTextView view(in, out);
        CViewTextDlg viewer("Report", "Files To Be Downloaded:\r\nURL: http://h/a\r\n");
        viewer.Open(view);
        viewer.AppendText("live line\r\n");
        for (int i = 0; i < 50 && !viewer.Ended(); ++i) PumpMessages();
        EXPECT_TRUE(viewer.Ended());  // nobody to answer: it closes by itself
    }
    const std::string printed = Printed(out);
    EXPECT_NE(printed.find("Report: Files To Be Downloaded:\nURL: http://h/a\n"), std::string::npos)
        << printed;
    const size_t buttons = printed.find("[*OK]");
    ASSERT_NE(buttons, std::string::npos) << printed;
    EXPECT_NE(printed.find("live line\n", buttons), std::string::npos) << printed;
    EXPECT_EQ(printed.find('\r'), std::string::npos);
    ::close(in);
    std::fclose(out);
}

// ---- About box ----

TEST_F(SmallDialogsTest, AboutLinkShowsTheBareSiteAndOpensAWebPage) {
    struct Case {
        const char* page;
        const char* text;
        const char* url;  // "" = nothing may be opened
    };
    const std::vector<Case> cases = {
        {"http://www.acme.com/", "www.acme.com", "http://www.acme.com/"},
        {"HTTPS://acme.com/downloads/", "acme.com/downloads", "HTTPS://acme.com/downloads/"},
        {"acme.com", "acme.com", "http://acme.com"},
        {"  www.acme.com/  ", "www.acme.com", "http://www.acme.com/"},
        {"", "wayfetchtote.example", "http://wayfetchtote.example"},
        {"ftp://files.acme.com/", "ftp://files.acme.com", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(CAbout::LinkText(c.page), c.text);
        m_opened.clear();
        CViewState view;
        CAbout about(c.page, "Acme Inc.");
        about.Open(view);
        EXPECT_EQ(view.Text(kAboutLink), c.text);
        view.Click(kAboutLink);
        EXPECT_FALSE(about.Ended());
        if (*c.url) {
            EXPECT_EQ(m_opened, std::vector<std::string>{c.url});
        } else {
            EXPECT_TRUE(m_opened.empty());
        }
    }
}

TEST_F(SmallDialogsTest, AboutDefaultSiteComesFromTheSetting) {
    WriteText(kAboutDefaultSiteSetting, "https://mirror.example.net/");
    EXPECT_EQ(CAbout::LinkText(""), "mirror.example.net");
    EXPECT_EQ(CAbout::LinkUrl(""), "https://mirror.example.net/");
    EXPECT_EQ(CAbout::LinkText("www.acme.com"), "www.acme.com");
}

TEST_F(SmallDialogsTest, AboutShowsVersionCaptionCompanyAndCreditsUnderTheAppName) {
    SetAppName("Acme Getter");
    CAbout about("www.acme.com", "Published by Acme Inc.");
    about.Open(m_view);
    EXPECT_EQ(m_view.Title(), "About Acme Getter");
    EXPECT_EQ(m_view.Text(kAboutVersion), "Acme Getter Version 1.0.0a");
    EXPECT_EQ(m_view.Text(kAboutCompany), "Published by Acme Inc.");
#ifdef _WIN32
    EXPECT_NE(m_view.Text(kAboutCredits).find("Schannel"), std::string::npos);
#else
    EXPECT_NE(m_view.Text(kAboutCredits).find("OpenSSL"), std::string::npos);
#endif
    EXPECT_EQ(m_view.Text(kAboutCredits).find("XWayfetch"), std::string::npos);
    m_view.Click(kAboutOk);
    EXPECT_TRUE(about.Ended());
}

// ---- Context help ----

TEST_F(SmallDialogsTest, HelpOpensOnlyAWebPageWithTheTopicAnchor) {
    struct Case {
        const char* setting;
        const char* publisherPage;  // [Branded] WebPageHelp or WebPage
        const char* url;            // "" = nothing opened
    };
    const std::vector<Case> cases = {
        {"https://help.acme.com/wf.html", "", "https://help.acme.com/wf.html#topic74"},
        {"http://help.acme.com/wf.html#proxy", "", "http://help.acme.com/wf.html#proxy"},
        {"C:\\Program Files\\Acme\\WAYFETCH.CHM", "", ""},
        {"/opt/acme/WAYFETCH.CHM", "", ""},
        {"file:///opt/acme/help.html", "", ""},
        {"", "", ""},
        // No web help file: the publisher's page, when it is a web page.
        {"/opt/acme/WAYFETCH.CHM", "https://acme.example/support", "https://acme.example/support"},
        {"", "ftp://acme.example/help", ""},
        {"https://help.acme.com/wf.html", "https://acme.example/support", "https://help.acme.com/wf.html#topic74"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " | " + c.publisherPage);
        WriteText("HelpFile", c.setting);
        SetHelpWebPage(c.publisherPage);
        m_opened.clear();
        EXPECT_EQ(ShowHelp(kHelpTopicProxy), *c.url != 0);
        if (*c.url) {
            EXPECT_EQ(m_opened, std::vector<std::string>{c.url});
        } else {
            EXPECT_TRUE(m_opened.empty());
        }
    }
    SetHelpWebPage("");
}

TEST_F(SmallDialogsTest, HelpFilePathFollowsTheSettingThenTheMainFolder) {
    EXPECT_EQ(HelpFilePath("/opt/acme"), "/opt/acme/WAYFETCH.CHM");
    EXPECT_EQ(HelpFilePath("/opt/acme/"), "/opt/acme/WAYFETCH.CHM");
    EXPECT_EQ(HelpFilePath(""), "WAYFETCH.CHM");
    EXPECT_EQ(HelpFilePath("%MAINDIR%\\bin"), "WAYFETCH.CHM");
    WriteText("HelpFile", "https://help.acme.com/");
    EXPECT_EQ(HelpFilePath("/opt/acme"), "https://help.acme.com/");
}

}  // namespace
}  // namespace wf
