#include "ui/text_viewer.h"

#include "app/app_name.h"
#include "ui/dialog_views.h"

namespace wf {

namespace {

constexpr const char* kOkText = "OK";
constexpr const char* kDefaultCaption = "XWayfetchToteX";

}  // namespace

CViewTextDlg::CViewTextDlg(std::string caption, std::string text)
    : m_caption(std::move(caption)), m_text(std::move(text)) {}

CViewTextDlg::~CViewTextDlg() {
    // Going away while still open counts as closing: the opener's feed must stop here at the latest.
    if (m_opened) NotifyClosed();
}

void CViewTextDlg::OnInitDialog() {
    m_opened = true;
    View().SetTitle(ApplyAppName(m_caption.empty() ? kDefaultCaption : m_caption));
    View().SetText(kViewTextText, m_text + "\r\n");
    View().SetText(kViewTextOk, kOkText);
    View().SetDefaultButton(kViewTextOk);
    View().SetFocus(kViewTextOk);
}

void CViewTextDlg::AppendText(const std::string& text) {
    if (text.empty()) return;
    if (!m_opened) {
        m_text += text;
        return;
    }
    if (Ended()) return;
    View().SetText(kViewTextText, View().Text(kViewTextText) + text);
    View().Refresh();
}

void CViewTextDlg::OnCommand(ControlId id) {
    if (id != IDOK && id != IDCANCEL) return;
    EndDialog(id);
    NotifyClosed();
}

int CViewTextDlg::DoModal(IView& view) {
    const int result = CDialog::DoModal(view);
    NotifyClosed();
    return result;
}

void CViewTextDlg::NotifyClosed() {
    if (m_notified) return;
    m_notified = true;
    // Moved out first: the callback may drop what it captured, or this viewer.
    std::function<void()> onClose = std::move(m_onClose);
    m_onClose = nullptr;
    if (onClose) onClose();
}

void ViewText(const std::string& caption, const std::string& text) {
    std::unique_ptr<CViewState> view = CreateDialogView(DialogKind::TextViewer);
    if (!view) return;
    CViewTextDlg viewer(caption, text);
    viewer.DoModal(*view);
}

}  // namespace wf
