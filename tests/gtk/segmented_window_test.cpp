// A segmented download in the GTK window, run by the window's own logic against nginx: the segment
// bar shows without anyone asking for the acceleration details, and the connections and mirrors
// in use stand beside it. A picture of each layout at about half way is written under the build
// folder (build/gtk-screenshots/) for people to look at.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "app/ini_store.h"
#include "app/startup.h"
#include "list/download_list.h"
#include "list/list_saver.h"
#include "platform/event_loop.h"
#include "platform/message_box.h"
#include "platform/shell.h"
#include "support/files.h"
#include "support/peers.h"
#include "support/temp_home.h"
#include "ui/download_window.h"
#include "ui/gtk/gtk_host.h"
#include "ui/gtk/gtk_module.h"

namespace wf {
namespace {

namespace fs = std::filesystem;

class SegmentedWindow : public testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        m_module = LoadGtkModule(why);
        if (!m_module) GTEST_SKIP() << "no windows: " << why;
        test::NginxOptions options;
        // Each connection is held to 64 KB/s, so four of them take a few seconds to half of the file.
        options.extraConfig = "    location /slow/ { limit_rate 64k; }\n";
        m_web = std::make_unique<test::NginxServer>(options);
        if (!m_web->Start()) {
            if (m_web->Missing()) GTEST_SKIP() << m_web->Problem();
            FAIL() << m_web->Problem() << "\n" << m_web->Logs();
        }
        fs::create_directories(m_web->Root() + "/slow");
        std::mt19937 gen(5);
        m_data.resize(1'600'000);
        for (char& c : m_data) c = static_cast<char>(gen());
        test::WriteText(m_web->Root() + "/slow/big.bin", m_data);
        SetMessageBoxHandler([](const MessageBoxRequest& r) { return DefaultAnswer(r.flags); });
        SetDesktopOpener([](const std::string&) { return true; });
    }
    void TearDown() override {
        SetMessageBoxHandler(nullptr);
        SetDesktopOpener(nullptr);
    }

    // Runs the window's loop and GTK's until done() or the deadline.
    bool Until(const std::function<bool()>& done, int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            EventLoop::Instance().RunOnce(10);
            m_module->settle();
        }
        return true;
    }

    const WfGtkModule* m_module = nullptr;
    std::unique_ptr<test::NginxServer> m_web;
    std::string m_data;
};

TEST_F(SegmentedWindow, TheBarAndItsConnectionsShowWhileTheFileComes) {
    const std::string shots = std::string(WF_BUILD_DIR) + "/gtk-screenshots";
    fs::create_directories(shots);
    for (int templateId : {129, 159, 169}) {
        SCOPED_TRACE(templateId);
        test::TempHome home;
        const std::string dir = home.Root() + "/dl/";
        fs::create_directories(dir);
        DownloadList list(home.Root() + "/list.data");
        list.CreateItems();
        CListSaver saver(list);
        RunContext context;
        context.settings = std::make_unique<IniStore>();
        context.settings->SetString("Tote", "Accelerate", "1");
        context.settings->SetString("Tote", "Connections", "4");
        DownloadItem& item = *list.Item(0);
        item.SetURL(m_web->Url("/slow/big.bin"));
        item.SetFile(dir);

        const WfGtkLayout layout{templateId, 146, 153, 0, 0, 0};
        std::unique_ptr<CViewState> view(m_module->downloadView(&layout, nullptr, 0));
        ASSERT_TRUE(view);
        auto window = std::make_unique<CWayfetchDlg>(context, list, saver, 0, *view);
        ASSERT_TRUE(window->Open());
        ASSERT_TRUE(Until([&] { return view->Percent(kDlgPercent) >= 45; }, 60000))
            << view->Text(kDlgProgress) << " / " << view->Text(kDlgStatusBox) << " / "
            << view->Text(kDlgTopLine) << " / " << view->Text(kDlgTimeLine) << " / " << list.ErrorText(0);
        // Nobody opened the acceleration details.
        EXPECT_FALSE(window->SegmentsShown());
        EXPECT_TRUE(view->IsVisible(kDlgSegments));
        EXPECT_FALSE(view->Segments(kDlgSegments).empty());
        EXPECT_NE(view->Text(kDlgConnections).find(" connections"), std::string::npos)
            << view->Text(kDlgConnections);
        WfGtkWidgetInfo bar{}, beside{};
        m_module->widgetInfo(view.get(), kDlgSegments, &bar);
        m_module->widgetInfo(view.get(), kDlgConnections, &beside);
        if (templateId != 169) {
            EXPECT_TRUE(bar.visible);
            EXPECT_TRUE(beside.visible);
            EXPECT_STREQ(beside.text, view->Text(kDlgConnections).c_str());
        }
        int w = 0, h = 0;
        EXPECT_EQ(
            m_module->screenshot(
                view.get(), (shots + "/segmented-" + std::to_string(templateId) + ".png").c_str(), &w, &h),
            0);
        ASSERT_TRUE(Until([&] { return window->IsFinished(); }, 60000)) << view->Text(kDlgStatusBox);
        EXPECT_EQ(test::ReadText(dir + "big.bin"), m_data);
        window.reset();
        view->Close();
        m_module->settle();
    }
}

}  // namespace
}  // namespace wf
