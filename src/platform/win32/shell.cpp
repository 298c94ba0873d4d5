// Opening with the desktop's handler through the shell's "open" verb. The target is handed over as
// one argument, never as part of a command line.
#include "platform/shell.h"
#include "platform/shell_system.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "platform/win32/wide.h"

namespace wf {

bool SystemOpenWithDesktop(const std::string& target) {
    std::wstring wide = Utf8ToWide(target);
    // A local path with the program's "/" separators is given the system's own.
    if (!IsWebPageUrl(target))
        for (wchar_t& c : wide)
            if (c == L'/') c = L'\\';
    // Some handlers are COM objects that need the calling thread in an apartment.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const HINSTANCE r = ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(com)) CoUninitialize();
    return reinterpret_cast<INT_PTR>(r) > 32;
}

}  // namespace wf
