#include "ui/proxy_dialog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/settings.h"
#include "engine/proxy_settings.h"
#include "platform/event_loop.h"
#include "platform/message_box.h"
#include "platform/secret_store.h"
#include "support/temp_home.h"
#include "ui/dialog_views.h"
#include "ui/term/term_proxy_dialog.h"
#include "ui/term/term_view.h"

namespace wf {
namespace {

// A fresh profile, no desktop proxy unless a test sets one, no keyring, and every question
// recorded and answered from a list (the default answer when it runs out).
class ProxyDialogTest : public testing::Test {
  protected:
    ProxyDialogTest() {
        m_home.UnsetProxies();
        m_home.Unset("REQUEST_METHOD");
        m_home.Set("WAYFETCH_SECRET_STORE", "off");
        ResetSecretStoreProbe();
        // No gsettings: the desktop is what the environment says.
        SetProxyCommandRunner([](const std::vector<std::string>&, std::string&) { return false; });
        SetMessageBoxHandler([this](const MessageBoxRequest& r) {
            m_shown.push_back(r);
            if (m_answers.empty()) return DefaultAnswer(r.flags);
            int a = m_answers.front();
            m_answers.erase(m_answers.begin());
            return a;
        });
    }
    ~ProxyDialogTest() override {
        SetMessageBoxHandler(nullptr);
        SetProxyCommandRunner(nullptr);
        SetDialogViewFactory(nullptr);
        ResetSecretStoreProbe();
        PumpMessages();
    }

    // Opens the dialog (non-modal) on m_view.
    void Open(bool wizard = false) {
        m_dialog = std::make_unique<CProxyMain>(wizard);
        m_dialog->Open(m_view);
    }
    bool Visible(ControlId id) const { return m_view.IsVisible(id); }
    bool Enabled(ControlId id) const { return m_view.IsEnabled(id); }
    // Whether the profile holds a value.
    static bool Has(const std::string& name) { return UserProfile().HasValue(kSharedConfig, name); }

    test::TempHome m_home;
    CViewState m_view;
    std::unique_ptr<CProxyMain> m_dialog;
    std::vector<MessageBoxRequest> m_shown;
    std::vector<int> m_answers;
};

TEST_F(ProxyDialogTest, StoredAddressesLoadAsHostAndPort) {
    struct Case {
        const char* stored;
        const char* host;
        const char* port;
    };
    const Case cases[] = {
        {"proxy.example:8080 ", "proxy.example", "8080"},
        {"  proxy.example", "proxy.example", "80"},  // the page's default port
        {"", "", ""},
        {"proxy.example:1234567", "proxy.example", "12345"},  // cut to 5 characters
        {"[2001:db8::1]:3128", "[2001:db8::1]", "3128"},
        {"http://user:secret@proxy.example:3128/", "proxy.example", "3128"},  // no login in the field
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(WriteText("Proxy", c.stored));
        ASSERT_TRUE(WriteText("ProxyFTP", c.stored));
        CViewState view;
        CProxyMain dialog(false);
        dialog.Open(view);
        EXPECT_EQ(view.Text(kProxyHttpServer), c.host);
        EXPECT_EQ(view.Text(kProxyHttpPort), c.port);
        EXPECT_EQ(view.Text(kProxyFtpServer), c.host);
        EXPECT_EQ(view.Text(kProxyFtpPort), std::string(c.port) == "80" ? "21" : c.port);
    }
}

TEST_F(ProxyDialogTest, DefaultsWhenNothingIsStored) {
    Open();
    EXPECT_EQ(m_view.Text(kProxyOk), "OK");
    EXPECT_FALSE(m_view.IsChecked(kProxyHttpForFtp));
    EXPECT_TRUE(m_view.IsChecked(kProxyHttpNoCache));
    EXPECT_FALSE(m_view.IsChecked(kProxyHttpLogin));
    EXPECT_TRUE(m_view.IsChecked(kProxyHttpSavePass));
    EXPECT_TRUE(m_view.IsChecked(kProxyFtpSavePass));
    EXPECT_EQ(m_view.Selection(kProxyFtpType), 3);
    EXPECT_EQ(m_view.Selection(kProxySocksType), 0);
    EXPECT_TRUE(m_view.IsChecked(kProxySocksHttp));
    EXPECT_TRUE(m_view.IsChecked(kProxySocksFtp));
    EXPECT_FALSE(m_view.IsChecked(kProxySocksLogin));
}

TEST_F(ProxyDialogTest, OkWritesEverySetting) {
    Open();
    m_view.Tick(kProxyUseCheck, true);
    m_view.Type(kProxyHttpServer, "web.proxy");
    m_view.Type(kProxyHttpPort, "3128");
    m_view.Tick(kProxyHttpForFtp, true);
    m_view.Tick(kProxyHttpNoCache, false);
    m_view.Tick(kProxyHttpLogin, true);
    m_view.Type(kProxyHttpUser, "hugo");
    m_view.Type(kProxyHttpPass, "h-pass");
    m_view.Type(kProxyFtpServer, "ftp.proxy");
    m_view.Type(kProxyFtpPort, "");
    m_view.Choose(kProxyFtpType, 5);
    m_view.Tick(kProxyFtpWithHttp, true);
    m_view.Tick(kProxyFtpLogin, true);
    m_view.Type(kProxyFtpUser, "fred");
    m_view.Type(kProxyFtpPass, "f-pass");
    m_view.Type(kProxySocksServer, " socks.proxy ");
    m_view.Type(kProxySocksPort, "1081");
    m_view.Choose(kProxySocksType, 1);
    m_view.Tick(kProxySocksHttp, false);
    m_view.Tick(kProxySocksLogin, true);
    m_view.Type(kProxySocksUser, "sam");
    m_view.Type(kProxySocksPass, "s-pass");
    m_view.Click(kProxyOk);
    ASSERT_TRUE(m_dialog->Ended());
    EXPECT_EQ(m_dialog->Result(), IDOK);
    EXPECT_TRUE(m_shown.empty());

    EXPECT_EQ(ReadInt("UseProxy", -1), 1);
    EXPECT_EQ(ReadText("Proxy", ""), "web.proxy:3128");
    EXPECT_EQ(ReadText("ProxyFTP", ""), "ftp.proxy:21");
    EXPECT_EQ(ReadInt("ProxyHttpForFtp", -1), 1);
    EXPECT_EQ(ReadInt("ProxyFtpWithHttp", -1), 1);
    EXPECT_EQ(ReadInt("ProxyNeedToLogin", -1), 1);
    EXPECT_EQ(ReadInt("ProxyHttpNeedToLogin", -1), 1);
    EXPECT_EQ(ReadText("ProxyLoginUser", ""), "fred");
    EXPECT_EQ(ReadText("ProxyHttpLoginUser", ""), "hugo");
    EXPECT_EQ(ReadStoredPassword("ProxyLoginPass"), "f-pass");
    EXPECT_EQ(ReadStoredPassword("ProxyHttpLoginPass"), "h-pass");
    EXPECT_EQ(ReadInt("ProxyLoginSavePass", -1), 1);
    EXPECT_EQ(ReadInt("ProxyHttpLoginSavePass", -1), 1);
    EXPECT_EQ(ReadText("ProxyFtpType", ""), "USER User@ProxyUser@Server");
    EXPECT_EQ(ReadInt("HTTPNoCache", -1), 0);
    EXPECT_EQ(ReadText("ProxySOCKS", ""), "socks.proxy");
    EXPECT_EQ(ReadText("ProxySOCKSPort", ""), "1081");
    EXPECT_EQ(ReadInt("ProxySOCKSType", -1), 1);
    EXPECT_EQ(ReadInt("ProxySOCKSLogin", -1), 1);
    EXPECT_EQ(ReadInt("ProxySOCKSFtp", -1), 1);
    EXPECT_EQ(ReadInt("ProxySOCKSHttp", -1), 0);
    EXPECT_EQ(ReadText("ProxySOCKSUser", ""), "sam");
    EXPECT_EQ(ReadStoredPassword("ProxySOCKSPass"), "s-pass");
    // What the engine reads back is what was typed.
    EXPECT_EQ(ReadSocksSettings().password, "s-pass");
    EXPECT_EQ(HttpProxyLogin().password, "h-pass");
}

TEST_F(ProxyDialogTest, AnEmptyHostSavesAnEmptyAddress) {
    ASSERT_TRUE(WriteText("Proxy", "old.proxy:8080"));
    Open();
    m_view.Type(kProxyHttpServer, "  ");
    m_view.Click(kProxyOk);
    EXPECT_EQ(ReadText("Proxy", "x"), "");
    EXPECT_EQ(ReadText("ProxyFTP", "x"), "");
}

TEST_F(ProxyDialogTest, UncheckingPasswordEmptiesAndSavesItEmpty) {
    ASSERT_TRUE(WriteInt("ProxyHttpNeedToLogin", 1));
    Open();
    m_view.Type(kProxyHttpPass, "typed-before");
    m_view.Tick(kProxyHttpSavePass, false);
    EXPECT_EQ(m_view.Text(kProxyHttpPass), "");
    EXPECT_FALSE(Enabled(kProxyHttpPass));
    m_view.Click(kProxyOk);
    EXPECT_EQ(ReadText("ProxyHttpLoginPass", "x"), "");
    EXPECT_EQ(ReadStoredPassword("ProxyHttpLoginPass"), "");
    EXPECT_EQ(ReadInt("ProxyHttpLoginSavePass", -1), 0);
}

TEST_F(ProxyDialogTest, LoginEnablingRules) {
    struct Case {
        bool login;
        bool savePass;
        bool userOn;
        bool savePassOn;
        bool passOn;
    };
    const Case cases[] = {
        {false, false, false, false, false},
        {false, true, false, false, false},
        {true, false, true, true, false},
        {true, true, true, true, true},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "login " << c.login << " savePass " << c.savePass);
        m_view.Tick(kProxyHttpLogin, c.login);
        m_view.Tick(kProxyHttpSavePass, c.savePass);
        m_view.Tick(kProxyFtpLogin, c.login);
        m_view.Tick(kProxyFtpSavePass, c.savePass);
        EXPECT_EQ(Enabled(kProxyHttpUser), c.userOn);
        EXPECT_EQ(Enabled(kProxyHttpSavePass), c.savePassOn);
        EXPECT_EQ(Enabled(kProxyHttpPass), c.passOn);
        EXPECT_EQ(Enabled(kProxyFtpUser), c.userOn);
        EXPECT_EQ(Enabled(kProxyFtpSavePass), c.savePassOn);
        EXPECT_EQ(Enabled(kProxyFtpPass), c.passOn);
    }
}

TEST_F(ProxyDialogTest, SocksEnablingRules) {
    struct Case {
        int type;  // 0 SOCKS 4, 1 SOCKS 5
        bool login;
        bool loginOn;
        bool userAndPassOn;
    };
    const Case cases[] = {
        {0, false, false, false},
        {0, true, false, false},  // SOCKS 4 has no login, whatever the box says
        {1, false, true, false},
        {1, true, true, true},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " login " << c.login);
        m_view.Tick(kProxySocksLogin, c.login);
        m_view.Choose(kProxySocksType, c.type);
        EXPECT_EQ(Enabled(kProxySocksLogin), c.loginOn);
        EXPECT_EQ(Enabled(kProxySocksUser), c.userAndPassOn);
        EXPECT_EQ(Enabled(kProxySocksPass), c.userAndPassOn);
    }
}

TEST_F(ProxyDialogTest, StoredSocksPasswordAndPortComeBackUnchanged) {
    ASSERT_TRUE(WriteText("ProxySOCKS", "socks.example"));
    ASSERT_TRUE(WriteText("ProxySOCKSPort", "1090"));
    ASSERT_TRUE(WriteInt("ProxySOCKSType", 1));
    ASSERT_TRUE(WriteInt("ProxySOCKSLogin", 1));
    ASSERT_TRUE(WriteStoredPassword("ProxySOCKSPass", "s3cret"));
    const std::string scrambled = ReadText("ProxySOCKSPass", "");
    Open();
    EXPECT_EQ(m_view.Text(kProxySocksPort), "1090");
    EXPECT_EQ(m_view.Text(kProxySocksPass), "s3cret");
    // Only the password field holds it.
    EXPECT_EQ(m_view.Title().find("s3cret"), std::string::npos);
    EXPECT_EQ(m_view.Text(kProxyHeading).find("s3cret"), std::string::npos);
    m_view.Click(kProxyOk);
    EXPECT_EQ(ReadStoredPassword("ProxySOCKSPass"), "s3cret");
    EXPECT_EQ(ReadText("ProxySOCKSPass", ""), scrambled);
    EXPECT_EQ(ReadText("ProxySOCKSPort", ""), "1090");
}

TEST_F(ProxyDialogTest, CancelFromOptionsAsksNothingAndWritesNothing) {
    Open();
    m_view.Tick(kProxyUseCheck, true);
    m_view.Type(kProxyHttpServer, "web.proxy");
    m_view.Click(kProxyCancel);
    ASSERT_TRUE(m_dialog->Ended());
    EXPECT_EQ(m_dialog->Result(), IDCANCEL);
    EXPECT_TRUE(m_shown.empty());
    for (const char* name : {"UseProxy", "Proxy", "ProxyFTP", "ProxySOCKS", "HTTPNoCache", "ProxySOCKSPass"})
        EXPECT_FALSE(Has(name)) << name;
    EXPECT_FALSE(UserProfile().HasValue("ProxyHttp", "0"));
}

TEST_F(ProxyDialogTest, WizardCancelAsksAndOnlyYesEndsIt) {
    Open(true);
    EXPECT_EQ(m_view.Text(kProxyOk), "Next");
    m_answers = {IDNO};
    m_view.Click(kProxyCancel);
    ASSERT_EQ(m_shown.size(), 1u);
    EXPECT_EQ(m_shown[0].text,
              "Your files have not been downloaded to your computer.  Really abort this download?");
    EXPECT_EQ(m_shown[0].flags, static_cast<unsigned>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_FALSE(m_dialog->Ended());
    EXPECT_TRUE(m_view.IsOpen());

    // The close box asks the same.
    m_answers = {IDYES};
    m_view.RequestClose();
    EXPECT_EQ(m_shown.size(), 2u);
    ASSERT_TRUE(m_dialog->Ended());
    EXPECT_EQ(m_dialog->Result(), IDCANCEL);
    EXPECT_FALSE(Has("UseProxy"));
}

TEST_F(ProxyDialogTest, FromOptionsTheBoxStartsFromUseProxy) {
    for (int use : {0, 1}) {
        SCOPED_TRACE(use);
        ASSERT_TRUE(WriteInt("UseProxy", use));
        CViewState view;
        CProxyMain dialog(false);
        dialog.Open(view);
        EXPECT_EQ(view.IsChecked(kProxyUseCheck), use == 1);
        view.Click(kProxyOk);
        EXPECT_EQ(ReadInt("UseProxy", -1), use);  // OK alone changes nothing
    }
}

TEST_F(ProxyDialogTest, AsAWizardPageTheBoxStartsWithTheDesktopsProxy) {
    ASSERT_TRUE(WriteText("Proxy", "stale.proxy:1"));
    m_home.Set("http_proxy", "http://desk.proxy:3128");
    Open(true);
    EXPECT_TRUE(m_view.IsChecked(kProxyUseCheck));
    EXPECT_EQ(m_view.Text(kProxyHttpServer), "desk.proxy");
    EXPECT_EQ(m_view.Text(kProxyHttpPort), "3128");
    m_view.Click(kProxyOk);
    EXPECT_EQ(m_dialog->Result(), IDOK);
    EXPECT_EQ(ReadInt("UseProxy", -1), 1);
    EXPECT_EQ(ReadText("Proxy", ""), "desk.proxy:3128");

    // A local filter is no proxy to propose.
    m_home.Set("http_proxy", "http://127.0.0.1:8080");
    ASSERT_TRUE(WriteInt("UseProxy", 0));
    CViewState view;
    CProxyMain dialog(true);
    dialog.Open(view);
    EXPECT_FALSE(view.IsChecked(kProxyUseCheck));
}

TEST_F(ProxyDialogTest, FindFillsEachPageFromTheDesktop) {
    Open();
    // Nothing on the desktop: Find changes nothing.
    m_view.Tick(kProxyUseCheck, true);
    m_view.Type(kProxyHttpServer, "mine");
    m_view.Type(kProxyHttpPort, "1");
    ASSERT_TRUE(Visible(kProxyHttpFind));
    m_view.Click(kProxyHttpFind);
    EXPECT_EQ(m_view.Text(kProxyHttpServer), "mine");
    EXPECT_EQ(m_view.Text(kProxyHttpPort), "1");

    m_home.Set("http_proxy", "http://hugo:h-pass@web.proxy");
    m_home.Set("ftp_proxy", "ftp://ftp.proxy:2121");
    m_home.Set("all_proxy", "socks4://socks.proxy");
    m_view.Tick(kProxyUseCheck, false);
    m_view.Tick(kProxyUseCheck, true);  // switching on finds all three
    EXPECT_EQ(m_view.Text(kProxyHttpServer), "web.proxy");
    EXPECT_EQ(m_view.Text(kProxyHttpPort), "80");
    EXPECT_TRUE(m_view.IsChecked(kProxyHttpLogin));
    EXPECT_EQ(m_view.Text(kProxyHttpUser), "hugo");
    EXPECT_EQ(m_view.Text(kProxyHttpPass), "h-pass");
    EXPECT_TRUE(Enabled(kProxyHttpPass));
    EXPECT_EQ(m_view.Text(kProxyFtpServer), "ftp.proxy");
    EXPECT_EQ(m_view.Text(kProxyFtpPort), "2121");
    EXPECT_EQ(m_view.Text(kProxySocksServer), "socks.proxy");
    EXPECT_EQ(m_view.Text(kProxySocksPort), "1080");
    EXPECT_EQ(m_view.Selection(kProxySocksType), 0);

    // One page's Find touches only its page.
    m_view.Type(kProxyHttpServer, "mine");
    m_view.Type(kProxyFtpServer, "mine");
    m_view.Click(kProxyFtpFind);  // not on the page shown: nothing
    EXPECT_EQ(m_view.Text(kProxyFtpServer), "mine");
    m_view.Choose(kProxyTabs, 1);
    m_view.Click(kProxyFtpFind);
    EXPECT_EQ(m_view.Text(kProxyHttpServer), "mine");
    EXPECT_EQ(m_view.Text(kProxyFtpServer), "ftp.proxy");
}

TEST_F(ProxyDialogTest, HistoryListsEarlierServersAndOkPushesTheOneUsed) {
    ASSERT_TRUE(WriteText("Proxy", "b.proxy:80"));
    const char* earlier[] = {"a.proxy", "", "B.PROXY", "c.proxy", "a.proxy"};
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(WriteText("ProxyHttp", std::to_string(i), earlier[i]));
    for (int i = 5; i < 10; ++i)
        ASSERT_TRUE(WriteText("ProxyHttp", std::to_string(i), "h" + std::to_string(i)));
    Open();
    const std::vector<std::string> expected = {"b.proxy", "a.proxy", "c.proxy", "h5", "h6", "h7", "h8", "h9"};
    EXPECT_EQ(m_view.Items(kProxyHttpServer), expected);

    m_view.Choose(kProxyHttpServer, 2);
    EXPECT_EQ(m_view.Text(kProxyHttpServer), "c.proxy");
    m_view.Type(kProxyHttpServer, "new.proxy");
    m_view.Click(kProxyOk);
    EXPECT_EQ(ReadText("Proxy", ""), "new.proxy:80");
    const std::vector<std::string> pushed = {"new.proxy", "a.proxy", "B.PROXY", "c.proxy", "h5",
                                             "h6",        "h7",      "h8",      "h9"};
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(ReadText("ProxyHttp", std::to_string(i), ""), i < pushed.size() ? pushed[i] : "") << i;

    // A full history keeps ten, the one used first and no duplicate.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(WriteText("ProxySocks", std::to_string(i), "s" + std::to_string(i)));
    CViewState view;
    CProxyMain dialog(false);
    dialog.Open(view);
    view.Type(kProxySocksServer, "s4");
    view.Click(kProxyOk);
    const std::vector<std::string> socks = {"s4", "s0", "s1", "s2", "s3", "s5", "s6", "s7", "s8", "s9"};
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(ReadText("ProxySocks", std::to_string(i), ""), socks[i]) << i;
}

TEST_F(ProxyDialogTest, HistoryListsOffShowsOnlyTheCurrentServer) {
    ASSERT_TRUE(WriteInt("HistoryLists", 0));
    ASSERT_TRUE(WriteText("ProxyFTP", "f.proxy:21"));
    ASSERT_TRUE(WriteText("ProxyFtp", "0", "old.proxy"));
    Open();
    EXPECT_EQ(m_view.Items(kProxyFtpServer), std::vector<std::string>{"f.proxy"});
    m_view.Click(kProxyOk);
    EXPECT_EQ(ReadText("ProxyFtp", "0", ""), "old.proxy");
}

TEST_F(ProxyDialogTest, ABadPortIsRefusedAndNothingIsWritten) {
    struct Case {
        ControlId port;
        const char* text;
        int page;
    };
    const Case cases[] = {
        {kProxyHttpPort, "80a", 0}, {kProxyHttpPort, "65536", 0}, {kProxyHttpPort, "123456", 0},
        {kProxyFtpPort, "0", 1},    {kProxyFtpPort, "-21", 1},    {kProxySocksPort, "99999", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        m_shown.clear();
        CViewState view;
        CProxyMain dialog(false);
        dialog.Open(view);
        view.Tick(kProxyUseCheck, true);
        view.Type(c.port, c.text);
        view.Click(kProxyOk);
        ASSERT_EQ(m_shown.size(), 1u);
        EXPECT_EQ(m_shown[0].flags & MB_ICONMASK, static_cast<unsigned>(MB_ICONEXCLAMATION));
        EXPECT_FALSE(dialog.Ended());
        EXPECT_EQ(dialog.CurrentPage(), c.page);  // the page with the port is shown
        EXPECT_EQ(view.Focus(), c.port);
        EXPECT_FALSE(Has("UseProxy"));
        EXPECT_FALSE(Has("Proxy"));
    }
    // The edges that are fine.
    m_shown.clear();
    CViewState view;
    CProxyMain dialog(false);
    dialog.Open(view);
    view.Type(kProxyHttpPort, "65535");
    view.Type(kProxySocksPort, "0");  // the usual 1080
    view.Click(kProxyOk);
    EXPECT_TRUE(m_shown.empty());
    EXPECT_TRUE(dialog.Ended());
}

// Proxies on with no server on any page would send every download nowhere: OK is refused with a
// message and the HTTP page's server field to type into; one server on any page is enough.
TEST_F(ProxyDialogTest, ProxiesOnWithoutAnyServerAreRefused) {
    struct Case {
        ControlId server;  // 0: none typed
        bool accepted;
    };
    for (const Case& c : {Case{0, false}, Case{kProxyHttpServer, true}, Case{kProxySocksServer, true}}) {
        SCOPED_TRACE(c.server);
        m_shown.clear();
        CViewState view;
        CProxyMain dialog(false);
        dialog.Open(view);
        view.Tick(kProxyUseCheck, true);
        view.Type(kProxyHttpServer, "  ");
        if (c.server) view.Type(c.server, "proxy.example");
        view.Click(kProxyOk);
        EXPECT_EQ(dialog.Ended(), c.accepted);
        EXPECT_EQ(Has("UseProxy"), c.accepted);
        if (c.accepted) continue;
        ASSERT_EQ(m_shown.size(), 1u);
        EXPECT_NE(m_shown[0].text.find("proxy server"), std::string::npos) << m_shown[0].text;
        EXPECT_EQ(dialog.CurrentPage(), 0);
        EXPECT_EQ(view.Focus(), kProxyHttpServer);
    }
    // Off, an empty server is what it always was: no proxy.
    m_shown.clear();
    CViewState view;
    CProxyMain dialog(false);
    dialog.Open(view);
    view.Click(kProxyOk);
    EXPECT_TRUE(dialog.Ended());
    EXPECT_TRUE(m_shown.empty());
}

TEST_F(ProxyDialogTest, TheRememberPasswordBoxSaysWhatItDoes) {
    Open();
    EXPECT_EQ(m_view.Text(kProxyHttpSavePass), "Remember the password");
    EXPECT_EQ(m_view.Text(kProxyFtpSavePass), "Remember the password");
}

TEST_F(ProxyDialogTest, OnlyTheSelectedPageIsShown) {
    ASSERT_TRUE(WriteInt("UseProxy", 1));
    Open();
    const std::vector<std::string> tabs = {"HTTP Proxy", "FTP Proxy", "SOCKS Proxy"};
    EXPECT_EQ(m_view.Items(kProxyTabs), tabs);
    EXPECT_EQ(m_view.Selection(kProxyTabs), 0);
    EXPECT_FALSE(Visible(kProxyExplain));
    EXPECT_TRUE(Visible(kProxyHttpServer));
    EXPECT_FALSE(Visible(kProxyFtpServer));
    EXPECT_FALSE(Visible(kProxySocksPass));

    m_view.Choose(kProxyTabs, 2);
    EXPECT_FALSE(Visible(kProxyHttpServer));
    EXPECT_TRUE(Visible(kProxySocksServer));
    EXPECT_TRUE(Visible(kProxySocksPass));
    EXPECT_EQ(m_view.Focus(), kProxySocksServer);

    // The terminal's page button goes round.
    m_view.Click(kProxyNextPage);
    EXPECT_EQ(m_view.Selection(kProxyTabs), 0);
    EXPECT_TRUE(Visible(kProxyHttpServer));
    m_view.Click(kProxyNextPage);
    EXPECT_TRUE(Visible(kProxyFtpServer));
    EXPECT_EQ(m_view.Text(kProxyHeading), "FTP Proxy (2 of 3)");

    // Off: no tabs, no page, the explanation instead.
    m_view.Tick(kProxyUseCheck, false);
    EXPECT_TRUE(m_view.Items(kProxyTabs).empty());
    EXPECT_FALSE(Visible(kProxyTabs));
    EXPECT_TRUE(Visible(kProxyExplain));
    EXPECT_FALSE(Visible(kProxyNextPage));
    for (ControlId id : {kProxyHttpServer, kProxyFtpServer, kProxySocksServer, kProxyFtpType})
        EXPECT_FALSE(Visible(id)) << id;
    // On again: the same page comes back.
    m_view.Tick(kProxyUseCheck, true);
    EXPECT_EQ(m_view.Selection(kProxyTabs), 1);
    EXPECT_TRUE(Visible(kProxyFtpServer));
}

TEST_F(ProxyDialogTest, EndOfInputTakesTheWizardsProposalAndCancelsOptions) {
    m_home.Set("http_proxy", "desk.proxy:8080");
    Open(false);
    m_view.Click(kProxyEndOfInput);
    EXPECT_EQ(m_dialog->Result(), IDCANCEL);
    EXPECT_FALSE(Has("UseProxy"));

    Open(true);
    m_view.Click(kProxyEndOfInput);
    EXPECT_EQ(m_dialog->Result(), IDOK);
    EXPECT_TRUE(m_shown.empty());
    EXPECT_EQ(ReadText("Proxy", ""), "desk.proxy:8080");
    EXPECT_EQ(ReadInt("UseProxy", 0), 1);
}

TEST_F(ProxyDialogTest, RunWithoutAViewWritesNothingAndWithOneWaitsForTheUser) {
    EXPECT_EQ(RunProxyDialog(false), IDCANCEL);
    EXPECT_FALSE(Has("UseProxy"));

    CViewState* shown = nullptr;
    SetDialogViewFactory([&shown](DialogKind kind) -> std::unique_ptr<CViewState> {
        if (kind != DialogKind::Proxy) return nullptr;
        auto view = std::make_unique<CViewState>();
        shown = view.get();
        return view;
    });
    Defer([&] {
        ASSERT_NE(shown, nullptr);
        shown->Tick(kProxyUseCheck, true);
        shown->Type(kProxyHttpServer, "web.proxy");
        shown->Click(kProxyOk);
    });
    EXPECT_EQ(RunProxyDialog(false, 164), IDOK);
    EXPECT_EQ(ReadText("Proxy", ""), "web.proxy:80");
    EXPECT_EQ(ReadInt("UseProxy", 0), 1);
}

TEST_F(ProxyDialogTest, TheTerminalFormAnswersByButtonAndNeverPrintsAPassword) {
    ASSERT_TRUE(WriteInt("UseProxy", 1));
    ASSERT_TRUE(WriteText("Proxy", "proxy.example:3128"));
    ASSERT_TRUE(WriteInt("ProxyHttpNeedToLogin", 1));
    ASSERT_TRUE(WriteStoredPassword("ProxyHttpLoginPass", "h-pass"));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string answers = "OK\n";
    ASSERT_EQ(::write(fds[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    ::close(fds[1]);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    int result = 0;
    {
        CTermView view(fds[0], out);
        LayOutProxyDialog(view);
        CProxyMain dialog(false);
        result = dialog.DoModal(view);
    }
    ::close(fds[0]);
    EXPECT_EQ(result, IDOK);
    std::rewind(out);
    std::string printed;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) printed.append(buffer, n);
    std::fclose(out);
    EXPECT_NE(printed.find("HTTP Proxy (1 of 3)"), std::string::npos) << printed;
    EXPECT_NE(printed.find("[Next page]"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("h-pass"), std::string::npos) << printed;
    EXPECT_EQ(ReadStoredPassword("ProxyHttpLoginPass"), "h-pass");
}

}  // namespace
}  // namespace wf
