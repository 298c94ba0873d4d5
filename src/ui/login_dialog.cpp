/*
 * Asks for a login in a modal dialog and hands the fields back only on IDOK. The dialog fills its
 * view and starts a one-second timer; a button or the countdown reaching zero then ends it through
 * Finish. The handlers share m_timeout: positive while counting, -1 once an edit has stopped the
 * clock, so that later ticks are ignored.
 */
#include "ui/login_dialog.h"

#include "app/app_name.h"
#include "engine/transfer_job.h"
#include "ui/dialog_views.h"

namespace wf {

namespace {

constexpr const char* kCaption = "Enter User Name and Password";
constexpr const char* kDefaultPrompt = "A username and password is required for the data being accessed.";
constexpr const char* kOkText = "OK";
constexpr const char* kCancelText = "Cancel";
constexpr const char* kRememberText = "OK & Remember";

std::string Cut(std::string text) {
    if (text.size() > CUserPwdDlg::kMaxChars) text.resize(CUserPwdDlg::kMaxChars);
    return text;
}

}  // namespace

CUserPwdDlg::CUserPwdDlg(std::string prompt, std::string user, std::string password)
    : m_prompt(std::move(prompt)), m_user(std::move(user)), m_password(std::move(password)) {}

void CUserPwdDlg::OnInitDialog() {
    IView& view = View();
    view.SetTitle(ApplyAppName(kCaption));
    view.SetText(kLoginPrompt, m_prompt.empty() ? ApplyAppName(kDefaultPrompt) : m_prompt);
    // A prefilled value is shown as it is; only what the user types is held to the limit.
    view.SetText(kLoginUser, m_user);
    view.SetText(kLoginPassword, m_password);
    view.SetText(kLoginOk, kOkText);
    view.SetText(kLoginCancel, kCancelText);
    view.SetText(kLoginCountdown, "");
    view.SetText(kLoginRemember, kRememberText);
    view.Show(kLoginRemember, false);
    view.SetDefaultButton(kLoginOk);
    view.SetFocus(kLoginUser);
    // Set after the fields are filled: should a view report that filling as an edit, the countdown
    // still starts in full.
    m_timeout = ProcessQuiet() ? kQuietTimeoutSeconds : kTimeoutSeconds;
    SetTimer(kTimerId, 1000);
}

void CUserPwdDlg::OnTimer(UINT_PTR id) {
    if (id != kTimerId || m_timeout <= 0) return;
    --m_timeout;
    // From 180 seconds the first number appears after 120 ticks, from 90 after 30 ticks; both
    // start at 60.
    if (m_timeout <= kCountdownFrom) {
        View().SetText(kLoginCountdown, std::to_string(m_timeout));
        View().Refresh();
    }
    if (m_timeout == 0) Finish(IDCANCEL);
}

void CUserPwdDlg::OnEdited(ControlId id) {
    if (id != kLoginUser && id != kLoginPassword) return;
    const std::string text = View().Text(id);
    if (text.size() > kMaxChars) View().SetText(id, Cut(text));
    if (m_timeout != -1) {
        // Someone is there: the prompt waits for them from now on.
        m_timeout = -1;
        KillTimer(kTimerId);
        View().SetText(kLoginCancel, kCancelText);
        View().SetText(kLoginCountdown, "");
        View().Refresh();
    }
}

void CUserPwdDlg::OnCommand(ControlId id) {
    if (id == kLoginOk) {
        // A view that does not report each edit still gets the limit on what was changed.
        const std::string user = View().Text(kLoginUser);
        const std::string password = View().Text(kLoginPassword);
        // The comparison is with the prefilled value, so an untouched one longer than 80 goes back
        // whole.
        if (user != m_user) m_user = Cut(user);
        if (password != m_password) m_password = Cut(password);
        Finish(IDOK);
    } else if (id == kLoginCancel) {
        Finish(IDCANCEL);
    }
}

void CUserPwdDlg::Finish(int result) {
    // Stopped first, so that no further tick can finish the dialog a second time.
    KillTimer(kTimerId);
    EndDialog(result);
}

bool AskLogin(const std::string& prompt, std::string& user, std::string& password) {
    std::unique_ptr<CViewState> view = CreateDialogView(DialogKind::Login);
    if (!view) return false;
    CUserPwdDlg dialog(prompt, user, password);
    // The dialog works on copies, so after a cancel or a time-out the caller's strings are
    // unchanged.
    if (dialog.DoModal(*view) != IDOK) return false;
    user = dialog.User();
    password = dialog.Password();
    return true;
}

}  // namespace wf
