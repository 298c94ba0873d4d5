// The Windows desktop back end, as the program sees it: the download window, the dialogs and the
// message boxes as native Win32 windows (ui/win32/win32_view.h), Windows' messages run inside the
// program's event loop.
#pragma once

#include <memory>
#include <string>

namespace wf {

// Installs the back end (ui/backend.h). False with why set when this Windows cannot make the
// windows; nothing is installed then.
bool InstallWin32Backend(std::string& why);

class CViewState;
// The message box's view as the back end makes it (nullptr when the window cannot be made).
std::unique_ptr<CViewState> CreateWin32MessageBoxView();

}  // namespace wf
