// The resume launcher on Windows: a shell link "Finish Downloading NAME.lnk" on the desktop that
// starts the program again from its own folder.
#include "platform/launcher.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <atomic>

#include "platform/fs.h"
#include "platform/launcher_system.h"
#include "platform/win32/wide.h"

namespace wf {

namespace {

std::wstring Backslashed(const std::string& path) {
    std::wstring wide = Utf8ToWide(path);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    return wide;
}

// The link written whole to temp; COM is started for the call and ended after it.
bool SaveShellLink(const std::string& temp, const std::string& programPath, std::string_view name) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    bool ok = false;
    IShellLinkW* link = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)))) {
        const std::wstring program = Backslashed(programPath);
        const std::wstring folder = Backslashed(DirName(programPath));
        const std::wstring title = Utf8ToWide(LauncherTitle(name));
        link->SetPath(program.c_str());
        link->SetWorkingDirectory(folder.c_str());
        link->SetDescription(title.c_str());
        link->SetIconLocation(program.c_str(), 0);
        IPersistFile* file = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            ok = SUCCEEDED(file->Save(WidePath(temp).c_str(), TRUE));
            file->Release();
        }
        link->Release();
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return ok;
}

}  // namespace

// One file name on Windows: none of \ / : * ? " < > | or control characters, no trailing dot or
// blank (the system would drop them).
const LauncherNameRules kLauncherNameRules = {".lnk", "/\\:|", "*?\"<>", true};

bool CreateLauncher(const std::string& path, const std::string& programPath, std::string_view name) {
    const std::string folder = DirName(path);
    if (!folder.empty() && !MakeFolders(folder, 0755)) return false;
    // Saved beside and moved over the old one, so a torn link never stands on the desktop; the name
    // is the one RemoveStaleTempFiles knows.
    static std::atomic<unsigned> serial{0};
    const std::string temp = path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(serial++);
    if (!SaveShellLink(temp, programPath, name)) {
        DeleteFileW(WidePath(temp).c_str());
        return false;
    }
    if (!MoveFileExW(WidePath(temp).c_str(), WidePath(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(WidePath(temp).c_str());
        return false;
    }
    return true;
}

bool DeleteLauncher(const std::string& path) {
    return DeleteFileW(WidePath(path).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND ||
           GetLastError() == ERROR_PATH_NOT_FOUND;
}

// The Start menu finds programs by their installers' links, not by ours: the desktop's is the one.
std::string MenuLauncherPath(const std::string&) {
    return "";
}

}  // namespace wf
