// CDialog: the common frame of the program's dialogs. The logic sets its controls through an IView
// and hears the user through IViewListener; the frame adds the hidden window that carries its
// timers and its modal loop, and the result it ends with. A GTK or terminal view only draws.
#pragma once

#include <memory>

#include "platform/message_box.h"
#include "platform/messages.h"
#include "ui/view.h"

namespace wf {

class CDialog : public IViewListener {
  public:
    CDialog();
    ~CDialog() override;
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Sets up the controls (OnInitDialog) and opens the view. The view must outlive the dialog
    // until it has ended. The dialog then answers through the view and its timers.
    void Open(IView& view);
    // Open, then a modal loop until EndDialog. Timers and sockets keep running meanwhile. A loop
    // ended from outside ends the dialog with IDCANCEL.
    int DoModal(IView& view);

    bool Ended() const { return m_ended; }
    int Result() const { return m_result; }

    // The close box, Escape: Cancel unless a dialog says otherwise.
    void OnCloseRequest() override { OnCommand(IDCANCEL); }

  protected:
    // Fill the controls; View() is set.
    virtual void OnInitDialog() = 0;
    virtual void OnTimer(UINT_PTR /*id*/) {}

    // Closes the view and ends the modal loop with result.
    void EndDialog(int result);
    IView& View() { return *m_view; }
    const IView& View() const { return *m_view; }
    bool SetTimer(UINT_PTR id, unsigned ms);
    void KillTimer(UINT_PTR id);

  private:
    class CDialogWindow;

    IView* m_view = nullptr;
    std::unique_ptr<CDialogWindow> m_window;
    bool m_ended = false;
    bool m_modal = false;
    int m_result = IDCANCEL;
};

}  // namespace wf
