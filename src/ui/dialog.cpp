#include "ui/dialog.h"

#include "platform/event_loop.h"
#include "platform/window.h"

namespace wf {

class CDialog::CDialogWindow : public CWindow {
  public:
    explicit CDialogWindow(CDialog& dialog) : m_dialog(dialog) {}
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM) override {
        if (msg == WM_TIMER) m_dialog.OnTimer(wParam);
        return 0;
    }

  private:
    CDialog& m_dialog;
};

CDialog::CDialog() : m_window(std::make_unique<CDialogWindow>(*this)) {}

CDialog::~CDialog() {
    if (m_view && !m_ended) m_view->SetListener(nullptr);
    m_window->DestroyWindow();
}

void CDialog::Open(IView& view) {
    m_view = &view;
    m_ended = false;
    m_result = IDCANCEL;
    if (!m_window->GetSafeHwnd()) m_window->Create();
    view.SetListener(this);
    OnInitDialog();
    if (m_ended) return;  // the set-up itself decided
    view.Open();
}

int CDialog::DoModal(IView& view) {
    Open(view);
    if (!m_ended) {
        m_modal = true;
        EventLoop::Instance().RunModalLoop(*m_window);
        m_modal = false;
    }
    if (!m_ended) EndDialog(IDCANCEL);
    return m_result;
}

void CDialog::EndDialog(int result) {
    if (m_ended) return;
    m_ended = true;
    m_result = result;
    if (m_view) {
        m_view->SetListener(nullptr);
        m_view->Close();
    }
    if (m_modal) EventLoop::Instance().EndModalLoop(*m_window, result);
}

bool CDialog::SetTimer(UINT_PTR id, unsigned ms) {
    if (!m_window->GetSafeHwnd() && !m_window->Create()) return false;
    return m_window->SetTimer(id, ms);
}

void CDialog::KillTimer(UINT_PTR id) {
    if (m_window->GetSafeHwnd()) m_window->KillTimer(id);
}

}  // namespace wf
