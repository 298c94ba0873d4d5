// The user's folders on Windows: the known folders of the shell, with Windows' own environment
// variables (USERPROFILE, APPDATA, TEMP) read first, each time, so tests can point them elsewhere.
#include "platform/folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdlib>

#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/win32/wide.h"

namespace wf {

namespace {

// "\" between the parts, no trailing one (a root keeps its own: "C:\").
std::string Tidy(const std::string& path) {
    return WithoutTrailingSeparators(TidySeparators(path));
}

std::string Env(const wchar_t* name) {
    const wchar_t* v = _wgetenv(name);
    return v && *v ? Tidy(WideToUtf8(v)) : std::string();
}

std::string Known(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::string out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path) out = Tidy(WideToUtf8(path));
    CoTaskMemFree(path);
    return out;
}

}  // namespace

std::string HomeFolder() {
    const std::string home = Env(L"USERPROFILE");
    return home.empty() ? Known(FOLDERID_Profile) : home;
}

std::string DataHomeFolder() {
    const std::string data = Env(L"APPDATA");
    return data.empty() ? Known(FOLDERID_RoamingAppData) : data;
}

std::string ConfigHomeFolder() {
    return DataHomeFolder();
}

std::string TempFolder() {
    wchar_t buffer[MAX_PATH + 2] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
    return Tidy(WideToUtf8(std::wstring_view(buffer, n)));
}

std::string UserRuntimeFolder() {
    return "";
}

std::string PrivateTempFolder() {
    // The temporary folder is the user's own already (inside the profile).
    const std::string dir = JoinPath(TempFolder(), "WayfetchTote");
    CreateDirectoryW(WidePath(dir).c_str(), nullptr);
    return IsPrivateFolder(dir) ? dir : "";
}

std::string StateFolder(bool* usedTemp) {
    const std::string data = DataHomeFolder();
    if (usedTemp) *usedTemp = data.empty();
    if (!data.empty()) return JoinPath(data, "WayfetchTote\\");
    const std::string tmp = PrivateTempFolder();
    return tmp.empty() ? "" : tmp + "\\";
}

std::string UserFolder(const std::string& name) {
    static const struct {
        const char* name;
        const KNOWNFOLDERID* id;
        const char* folder;
    } kFolders[] = {{"DESKTOP", &FOLDERID_Desktop, "Desktop"},       {"DOCUMENTS", &FOLDERID_Documents, "Documents"},
                    {"DOWNLOAD", &FOLDERID_Downloads, "Downloads"},  {"MUSIC", &FOLDERID_Music, "Music"},
                    {"PICTURES", &FOLDERID_Pictures, "Pictures"},    {"VIDEOS", &FOLDERID_Videos, "Videos"},
                    {"TEMPLATES", &FOLDERID_Templates, "Templates"}, {"PUBLICSHARE", &FOLDERID_Public, "Public"}};
    const std::string home = HomeFolder();
    for (const auto& f : kFolders) {
        if (name != f.name) continue;
        // A profile moved by a test: the usual folder under it, not the real user's.
        if (!Env(L"USERPROFILE").empty() && !SamePath(Env(L"USERPROFILE"), Known(FOLDERID_Profile)))
            return JoinPath(home, f.folder);
        const std::string known = Known(*f.id);
        return known.empty() ? JoinPath(home, f.folder) : known;
    }
    return home;
}

}  // namespace wf
