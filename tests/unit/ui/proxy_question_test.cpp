// The proxy question of a first start starts the desktop's helper program only when its answer
// can matter, and then once.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/ini_store.h"
#include "app/run_layout.h"
#include "app/settings.h"
#include "engine/proxy_settings.h"
#include "platform/message_box.h"
#include "support/temp_home.h"
#include "ui/dialog_views.h"
#include "ui/run_sequence.h"

namespace wf {
namespace {

const std::map<std::string, std::string> kManualProxy = {
    {"gsettings get org.gnome.system.proxy mode", "'manual'\n"},
    {"gsettings list-recursively org.gnome.system.proxy",
     "org.gnome.system.proxy.http host 'proxy.example'\norg.gnome.system.proxy.http port 3128\n"},
};
const std::map<std::string, std::string> kNoProxy = {
    {"gsettings get org.gnome.system.proxy mode", "'none'\n"}};

TEST(ProxyQuestion, TheDesktopIsAskedOnlyWhenItsAnswerCanMatterAndThenOnce) {
#ifdef _WIN32
    GTEST_SKIP() << "the desktop's proxy is Internet Settings in the registry here; these cases feed GNOME's gsettings";
#endif
    struct Case {
        const char* what;
        std::string block;
        bool useProxy;
        std::string envProxy;
        std::map<std::string, std::string> desktop;
        size_t calls;
        std::string proxyAfter;
    } cases[] = {
        {"a proxy in use already", "[Tote]\r\nSkipProxy=1\r\n", true, "", kManualProxy, 0, ""},
        {"taken silently", "[Tote]\r\nSkipProxy=1\r\n", false, "", kManualProxy, 2, "proxy.example:3128"},
        {"the desktop has none", "[Tote]\r\nSkipProxy=1\r\n", false, "", kNoProxy, 1, ""},
        {"asked, and taken", "[Tote]\r\nName=x\r\n", false, "", kManualProxy, 2, "proxy.example:3128"},
        {"the environment names it", "[Tote]\r\nSkipProxy=1\r\n", false, "http://envproxy:8080", kManualProxy,
         0, "envproxy:8080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempHome home;
        home.UnsetProxies();
        home.Unset("REQUEST_METHOD");
        if (!c.envProxy.empty()) home.Set("http_proxy", c.envProxy);
        if (c.useProxy) ASSERT_TRUE(WriteInt("UseProxy", 1));
        std::vector<std::string> calls;
        SetProxyCommandRunner([&](const std::vector<std::string>& argv, std::string& out) {
            std::string key;
            for (const auto& a : argv) key += (key.empty() ? "" : " ") + a;
            calls.push_back(key);
            auto it = c.desktop.find(key);
            if (it == c.desktop.end()) return false;
            out = it->second;
            return true;
        });
        SetDialogViewFactory(nullptr);
        SetMessageBoxHandler([](const MessageBoxRequest&) { return IDYES; });
        IniStore settings;
        settings.LoadText(c.block);
        RunLayout layout;
        EXPECT_TRUE(AskBrowserProxy(settings, layout));
        EXPECT_EQ(calls.size(), c.calls) << testing::PrintToString(calls);
        if (!c.useProxy) EXPECT_EQ(ReadText("Proxy", ""), c.proxyAfter);
        SetProxyCommandRunner({});
        SetMessageBoxHandler(nullptr);
    }
}

}  // namespace
}  // namespace wf
