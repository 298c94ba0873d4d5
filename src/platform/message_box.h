// The hook every question and warning of the program goes through. The lower layers ask; the
// user-interface back end installed at start answers (a terminal prompt, a GTK dialog, or a test).
#pragma once

#include <functional>
#include <string>

namespace wf {

// Button sets, icons and default buttons, numbered as the program has always numbered them.
enum : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_TYPEMASK = 0xF,
    MB_ICONHAND = 0x10,
    MB_ICONSTOP = 0x10,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONWARNING = 0x30,
    MB_ICONASTERISK = 0x40,
    MB_ICONINFORMATION = 0x40,
    MB_ICONMASK = 0xF0,
    MB_DEFBUTTON1 = 0x000,
    MB_DEFBUTTON2 = 0x100,
    MB_DEFBUTTON3 = 0x200,
    MB_DEFMASK = 0xF00,
};

// Answers.
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

struct MessageBoxRequest {
    std::string text;     // already passed through the application-name placeholders
    std::string caption;  // "" = the application name
    unsigned flags = MB_OK;
    int timeoutSeconds = 0;  // 0 = wait for the user
    int lockSeconds = 0;     // the first button stays disabled this long; 0 = no lock
    std::string yesLabel;    // replacement texts for the Yes and No buttons; "" = the usual ones
    std::string noLabel;
    char yesKey = 0;  // the keys of the replaced buttons (lower case); 0 = 'y' and 'n'
    char noKey = 0;
};

using MessageBoxHandler = std::function<int(const MessageBoxRequest&)>;

// Installs the answering back end (nullptr restores the built-in one, which prints the text to
// stderr and answers with the default button).
void SetMessageBoxHandler(MessageBoxHandler handler);
int ShowMessageBox(const MessageBoxRequest& request);
int ShowMessageBox(const std::string& text, unsigned flags = MB_OK);

// The answer the default button gives for a button set and default-button flags.
int DefaultAnswer(unsigned flags);

}  // namespace wf
