// The resume launcher on Windows: a shell link "Finish Downloading NAME.lnk" on the desktop that
// starts the program again from its own folder.
#include "platform/launcher.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <atomic>

#include "platform/fs.h"
#include "platform/win32/wide.h"

namespace wf {

namespace {

constexpr const char* kPrefix = "Finish Downloading ";
constexpr const char* kSuffix = ".lnk";
constexpr size_t kMaxFileName = 255;

// One file name on Windows: none of \ / : * ? " < > | or control characters, no trailing dot or
// blank (the system would drop them), cut on a character boundary to stay within the limit.
std::string SafeName(std::string_view name, size_t maxBytes) {
    std::string safe;
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c == ':' || c == '|')
            safe += '-';
        else if (c < 0x20 || c == 0x7F || c == '*' || c == '?' || c == '"' || c == '<' || c == '>')
            safe += ' ';
        else
            safe += static_cast<char>(c);
    }
    if (safe.size() > maxBytes) {
        size_t cut = maxBytes;
        while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
        safe.resize(cut);
    }
    while (!safe.empty() && (safe.back() == '.' || safe.back() == ' ')) safe.pop_back();
    return safe;
}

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
        const std::wstring title = Utf8ToWide(std::string(kPrefix) + std::string(name));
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

std::string LauncherPath(const std::string& desktopFolder, std::string_view name) {
    const size_t room = kMaxFileName - std::string_view(kPrefix).size() - std::string_view(kSuffix).size();
    std::string folder = desktopFolder;
    if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder += '/';
    return folder + kPrefix + SafeName(name, room) + kSuffix;
}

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

bool CreateLaunchers(const std::string& desktopLauncher, const std::string& programPath, std::string_view name) {
    return CreateLauncher(desktopLauncher, programPath, name);
}

bool DeleteLaunchers(const std::string& desktopLauncher) {
    return DeleteLauncher(desktopLauncher);
}

int RemoveStaleLauncherTemps(const std::string& desktopFolder) {
    return RemoveStaleTempFiles(desktopFolder, kPrefix);
}

}  // namespace wf
