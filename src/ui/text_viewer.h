// CViewTextDlg: a read-only text shown in a window of its own, for the transfer details and the
// start-up report. While it is open the opener may append lines to it (a job log feeding it); the
// opener learns through the on-close callback when to stop, so no feed outlives the window.
#pragma once

#include <functional>
#include <string>

#include "ui/dialog.h"

namespace wf {

enum ViewTextControlId : ControlId {
    kViewTextOk = 1,
    kViewTextText = 1031,
};

class CViewTextDlg : public CDialog {
  public:
    // An empty caption shows the application name.
    CViewTextDlg(std::string caption, std::string text);
    ~CViewTextDlg() override;

    // Adds text at the end while the viewer is open; before it opens the text is shown with the
    // rest, after it has ended it is dropped.
    void AppendText(const std::string& text);
    // Called once when the viewer ends, whichever way it ends (OK, close box, a loop ended from
    // outside, or the viewer going away while open).
    void SetOnClose(std::function<void()> onClose) { m_onClose = std::move(onClose); }

    // CDialog::DoModal, then the on-close callback.
    int DoModal(IView& view);

    void OnCommand(ControlId id) override;

  protected:
    void OnInitDialog() override;

  private:
    void NotifyClosed();

    std::string m_caption;
    std::string m_text;
    std::function<void()> m_onClose;
    bool m_opened = false;
    bool m_notified = false;
};

// Shows text in a modal viewer through the back end's view; without a back end nothing is shown.
void ViewText(const std::string& caption, const std::string& text);

}  // namespace wf
