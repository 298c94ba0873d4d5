// CUserPwdDlg: the prompt for a user name and password when a server refuses a download. It cancels
// itself after three minutes (ninety seconds in quiet mode), counting down the last minute on the
// Cancel button, unless the user starts typing. The password is only ever held in the field and
// handed back to the caller: it is never put into a label or a log.
#pragma once

#include <cstddef>
#include <string>

#include "ui/dialog.h"

namespace wf {

enum LoginControlId : ControlId {
    kLoginOk = 1,
    kLoginCancel = 2,
    kLoginRemember = 3,     // "OK & Remember": kept hidden, does nothing
    kLoginCountdown = 102,  // secondary text of Cancel: the seconds left
    kLoginUser = 1014,
    kLoginPassword = 1015,
    kLoginPrompt = 1016,
};

class CUserPwdDlg : public CDialog {
  public:
    static constexpr size_t kMaxChars = 80;
    static constexpr int kTimeoutSeconds = 180;
    static constexpr int kQuietTimeoutSeconds = 90;
    static constexpr int kCountdownFrom = 60;
    static constexpr UINT_PTR kTimerId = 1;

    CUserPwdDlg(std::string prompt, std::string user, std::string password);

    // The values after OK (the prefilled ones before).
    const std::string& User() const { return m_user; }
    const std::string& Password() const { return m_password; }
    // Seconds left before the prompt cancels itself; -1 once the user has typed.
    int SecondsLeft() const { return m_timeout; }

    void OnCommand(ControlId id) override;
    void OnEdited(ControlId id) override;

  protected:
    void OnInitDialog() override;
    void OnTimer(UINT_PTR id) override;

  private:
    void Finish(int result);

    std::string m_prompt;
    std::string m_user;
    std::string m_password;
    int m_timeout = kTimeoutSeconds;
};

// Asks for a login through the back end's view. True only for OK; user and password are then set
// to what the user left in the fields. Without a back end nothing is asked and the answer is false.
bool AskLogin(const std::string& prompt, std::string& user, std::string& password);

}  // namespace wf
