#include "ui/dialog.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/event_loop.h"

namespace wf {
namespace {

// Ends with the button clicked; counts its timer's ticks.
class CountingDialog : public CDialog {
  public:
    int ticks = 0;
    bool endInSetUp = false;

    void OnCommand(ControlId id) override { EndDialog(id); }

  protected:
    void OnInitDialog() override {
        View().SetText(1, "OK");
        SetTimer(7, 1000);
        if (endInSetUp) EndDialog(IDOK);
    }
    void OnTimer(UINT_PTR id) override {
        if (id == 7) ++ticks;
    }
};

class DialogTest : public ::testing::Test {
  protected:
    DialogTest() { SetClock(&m_clock); }
    ~DialogTest() override {
        PumpMessages();
        SetClock(nullptr);
    }
    ManualClock m_clock;
    CViewState m_view;
};

TEST_F(DialogTest, AClickEndsItAndClosesTheView) {
    CountingDialog dialog;
    dialog.Open(m_view);
    EXPECT_TRUE(m_view.IsOpen());
    EXPECT_EQ(m_view.Text(1), "OK");
    m_clock.Advance(1000);
    PumpMessages();
    EXPECT_EQ(dialog.ticks, 1);
    m_view.Click(IDOK);
    EXPECT_TRUE(dialog.Ended());
    EXPECT_EQ(dialog.Result(), IDOK);
    EXPECT_FALSE(m_view.IsOpen());
    EXPECT_EQ(m_view.Listener(), nullptr);
}

TEST_F(DialogTest, ModalLoopRunsTimersAndReturnsTheResult) {
    CountingDialog dialog;
    // The "user" answers later, from the loop.
    Defer([&] {
        m_clock.Advance(1000);
        Defer([&] { m_view.RequestClose(); });
    });
    EXPECT_EQ(dialog.DoModal(m_view), IDCANCEL);
    EXPECT_FALSE(m_view.IsOpen());
}

TEST_F(DialogTest, ADialogThatEndsWhileSettingUpNeverOpensNorWaits) {
    CountingDialog dialog;
    dialog.endInSetUp = true;
    EXPECT_EQ(dialog.DoModal(m_view), IDOK);
    EXPECT_FALSE(m_view.IsOpen());
}

}  // namespace
}  // namespace wf
