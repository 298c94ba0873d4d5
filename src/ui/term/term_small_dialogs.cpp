#include "ui/term/term_small_dialogs.h"

#include "ui/about_dialog.h"
#include "ui/login_dialog.h"
#include "ui/text_viewer.h"

namespace wf {

void LayOutLoginDialog(CTermView& view) {
    view.AddTextControl(kLoginPrompt);
    view.AddField(kLoginUser, "User name", CTermView::FieldKind::Text);
    view.AddField(kLoginPassword, "Password", CTermView::FieldKind::Password);
    view.AddButton(kLoginOk);
    view.AddButton(kLoginCancel, kLoginCountdown);
    view.SetEndOfInputCommand(kLoginCancel);
}

void LayOutTextViewer(CTermView& view) {
    view.AddTextControl(kViewTextText);
    view.AddButton(kViewTextOk);
    view.SetEndOfInputCommand(kViewTextOk);
}

CTermTextView::CTermTextView(int inputFd, std::FILE* out) : CTermView(inputFd, out), m_out(out) {
    LayOutTextViewer(*this);
}

void CTermTextView::SetText(ControlId id, const std::string& text) {
    const std::string old = Text(id);
    CTermView::SetText(id, text);
    if (id != kViewTextText || !IsOpen() || !m_out) return;
    // Only a text that grew at its end is printed as it grows; anything else shows when printed whole.
    if (text.size() <= old.size() || text.compare(0, old.size(), old) != 0) return;
    std::string tail;
    for (size_t i = old.size(); i < text.size(); ++i)
        if (text[i] != '\r') tail += text[i];
    std::fwrite(tail.data(), 1, tail.size(), m_out);
    std::fflush(m_out);
}

std::unique_ptr<CViewState> CreateTerminalTextViewer() {
    return std::make_unique<CTermTextView>();
}

void LayOutAbout(CTermView& view) {
    view.AddTextControl(kAboutVersion);
    view.AddTextControl(kAboutCompany);
    view.AddTextControl(kAboutCredits);
    view.AddButton(kAboutLink);
    view.AddButton(kAboutOk);
    view.SetEndOfInputCommand(kAboutOk);
}

}  // namespace wf
