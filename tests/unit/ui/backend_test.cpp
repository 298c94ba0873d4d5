// The back end's three hooks, installed in one call.
#include "ui/backend.h"

#include <gtest/gtest.h>

#include "ui/download_window.h"

namespace wf {
namespace {

class BackendTest : public ::testing::Test {
  protected:
    void TearDown() override { InstallBackend({}); }
};

TEST_F(BackendTest, OneInstallReachesEveryPartAndTheViewGetsTheRunsLayout) {
    RunLayout seen;
    std::vector<DialogKind> dialogs;
    std::vector<std::string> boxes;
    Backend backend;
    backend.downloadView = [&](const RunLayout& layout) {
        seen = layout;
        return std::make_unique<CViewState>();
    };
    backend.dialogView = [&](DialogKind kind) {
        dialogs.push_back(kind);
        return std::make_unique<CViewState>();
    };
    backend.messageBox = [&](const MessageBoxRequest& r) {
        boxes.push_back(r.text);
        return IDNO;
    };
    InstallBackend(std::move(backend));

    RunLayout face;
    face.window = 169;
    face.faceWidth = 640;
    std::unique_ptr<CViewState> view = CreateDownloadView(face);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(seen, face);
    // The back end's own view: the window asks it whether a user is there.
    EXPECT_EQ(dynamic_cast<IUnattendedView*>(view.get()), nullptr);
    EXPECT_NE(CreateDialogView(DialogKind::Login), nullptr);
    EXPECT_EQ(dialogs, std::vector<DialogKind>{DialogKind::Login});
    EXPECT_EQ(ShowMessageBox("Go on?", MB_YESNO), IDNO);
    EXPECT_EQ(boxes, std::vector<std::string>{"Go on?"});
}

// Nothing installed: no dialog view (the dialog takes its default answer), the built-in box, and a
// download view that says nobody can press its buttons, so the window never waits for a click.
TEST_F(BackendTest, WithoutABackEndNothingWaitsForAUser) {
    InstallBackend({});
    EXPECT_EQ(CreateDialogView(DialogKind::Proxy), nullptr);
    EXPECT_EQ(ShowMessageBox("Go on?", MB_YESNO | MB_DEFBUTTON2), IDNO);
    std::unique_ptr<CViewState> view = CreateDownloadView(RunLayout{});
    ASSERT_NE(view, nullptr);
    auto* unattended = dynamic_cast<IUnattendedView*>(view.get());
    ASSERT_NE(unattended, nullptr);
    EXPECT_FALSE(unattended->UserCanAct());

    // A factory that gives no view counts as none.
    SetDownloadViewFactory([](const RunLayout&) { return std::unique_ptr<CViewState>(); });
    view = CreateDownloadView(RunLayout{});
    ASSERT_NE(view, nullptr);
    EXPECT_NE(dynamic_cast<IUnattendedView*>(view.get()), nullptr);
}

}  // namespace
}  // namespace wf

namespace wf {
namespace {

TEST(BackendChoice, TheSettingDecidesElseADisplay) {
    using W = BackendWish;
    struct Case {
        const char* ui;
        const char* display;
        const char* wayland;
        W wish;
    } cases[] = {
        {nullptr, nullptr, nullptr, W::Terminal},
        {nullptr, ":5", nullptr, W::Windows},
        {nullptr, nullptr, "wayland-0", W::Windows},
        {nullptr, "", "", W::Terminal},  // set but empty names no display
        {"terminal", ":5", "wayland-0", W::Terminal},
        {"gtk", nullptr, nullptr, W::Windows},  // asked for: tried, and the failure said
        {"qt", ":5", nullptr, W::Windows},      // an unknown value is no choice
        {"", nullptr, nullptr, W::Terminal},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseBackend(c.ui, c.display, c.wayland), c.wish)
            << (c.ui ? c.ui : "-") << " " << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-");
}

}  // namespace
}  // namespace wf
