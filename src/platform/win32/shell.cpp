// Opening with the desktop's handler through the shell's "open" verb. The target is handed over as
// one argument, never as part of a command line.
#include "platform/shell.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cctype>
#include <mutex>

#include "platform/win32/wide.h"

namespace wf {

namespace {

std::mutex g_openerMutex;
DesktopOpener g_opener;

bool ShellOpen(const std::string& target) {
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

}  // namespace

bool OpenWithDesktop(const std::string& pathOrUrl) {
    if (pathOrUrl.empty() || pathOrUrl[0] == '-') return false;
    for (char c : pathOrUrl)
        if (static_cast<unsigned char>(c) < 0x20) return false;
    DesktopOpener opener;
    {
        std::lock_guard<std::mutex> g(g_openerMutex);
        opener = g_opener;
    }
    return opener ? opener(pathOrUrl) : ShellOpen(pathOrUrl);
}

bool IsWebPageUrl(const std::string& url) {
    auto starts = [&](const char* prefix) {
        size_t n = std::char_traits<char>::length(prefix);
        if (url.size() <= n) return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
        return true;
    };
    return starts("http://") || starts("https://");
}

bool OpenWebPage(const std::string& url) {
    return IsWebPageUrl(url) && OpenWithDesktop(url);
}

void SetDesktopOpener(DesktopOpener opener) {
    std::lock_guard<std::mutex> g(g_openerMutex);
    g_opener = std::move(opener);
}

}  // namespace wf
