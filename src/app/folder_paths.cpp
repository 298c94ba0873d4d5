#include "app/folder_paths.h"

#include <cstdlib>
#include <filesystem>

#include "app/app_name.h"
#include "app/ini_store.h"
#include "app/settings.h"
#include "platform/disk_info.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "res/strings.h"
#include "util/text.h"

namespace wf {

namespace {

// Without a home every user folder would be a guess below "/": treat it as not found.
std::string KnownUserFolder(const char* name) {
    return HomeFolder().empty() ? std::string() : UserFolder(name);
}

std::string DocumentsFolder() {
    return KnownUserFolder("DOCUMENTS");
}

// Pictures, music and videos fall back to documents when the folder is not there.
std::string MediaFolder(const char* name) {
    std::string folder = KnownUserFolder(name);
    return IsFolder(folder) ? folder : DocumentsFolder();
}

bool EndsWithSeparator(std::string_view text) {
    return !text.empty() && IsPathSeparator(text.back());
}

// The path made full by the current folder, "." and ".." resolved by the text alone.
std::string LexicalAbsolute(std::string_view path) {
    return LexicalFullPath(path, CurrentFolder());
}

bool IsAtOrBelow(const std::string& absolute, std::string_view dir) {
    return IsAtOrBelowPath(absolute, dir);
}

bool UnderSystemFolder(const std::string& absolute) {
    // Memory-backed folders a user may save into on purpose: shared memory, and the user's own
    // runtime folder (another user's is not theirs to fill).
    if (IsAtOrBelow(absolute, "/dev/shm")) return false;
    if (const std::string own = UserRuntimeFolder(); !own.empty() && IsAtOrBelow(absolute, own)) return false;
    if constexpr (kLocalPaths == PathStyle::kWindows) {
        // Windows itself and the installed programs, wherever the system keeps them.
        for (const char* name : {"SystemRoot", "ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) {
            const char* dir = std::getenv(name);
            if (dir && IsFullPath(dir) && IsAtOrBelow(absolute, dir)) return true;
        }
        return false;
    }
    static const char* const kSystem[] = {"/usr",  "/etc",  "/bin", "/sbin", "/lib",     "/lib64",
                                          "/boot", "/proc", "/sys", "/dev",  "/var/lib", "/run"};
    for (const char* dir : kSystem)
        if (IsAtOrBelow(absolute, dir)) return true;
    return false;
}

}  // namespace

std::string ExpandFolders(std::string_view text) {
    static const struct {
        const char* word;
        std::string (*folder)();
    } kWords[] = {
        {"%DESKTOP%", [] { return KnownUserFolder("DESKTOP"); }},
        {"%COMMONDESKTOP%", [] { return KnownUserFolder("DESKTOP"); }},
        {"%MYDOCS%", [] { return DocumentsFolder(); }},
        {"%MYDOCUMENTS%", [] { return DocumentsFolder(); }},
        {"%MYPICTURES%", [] { return MediaFolder("PICTURES"); }},
        {"%MYMUSIC%", [] { return MediaFolder("MUSIC"); }},
        {"%MYVIDEOS%", [] { return MediaFolder("VIDEOS"); }},
    };
    // Separators are read before the folders go in, so a "\" inside a real folder name survives.
    std::string out = NormalSeparators(text);
    for (const auto& w : kWords) {
        if (FindNoCase(out, w.word) != std::string::npos) out = ReplaceAll(out, w.word, w.folder());
    }
    return TidySeparators(out);
}

std::string RegistryFolder(std::string_view root, std::string_view key, std::string_view valueName) {
    CProfile* profile = RegistryRootProfile(root);
    if (!profile) return "";
    std::string value = profile->GetString(std::string(key), std::string(valueName), "");
    // The value was read into 512 bytes including its terminator; a longer one could not be read.
    return value.size() >= 512 ? std::string() : value;
}

bool CreateFolders(std::string_view path) {
    std::string p(path);
    if (size_t q = p.find('?'); q != std::string::npos && q > 0) p.resize(q);
    p = TidySeparators(Trim(p));
    if (p.empty()) return false;
    // MakeFolders ignores folders that exist already and answers for the whole path at the end.
    return MakeFolders(p, 0777);
}

std::string FolderOfPath(std::string_view path) {
    return FolderOf(path);
}

std::string FileOfPath(std::string_view path) {
    return FileNameOf(path);
}

std::string DesktopFolder() {
    return KnownUserFolder("DESKTOP");
}

std::string SaveFolder(std::string_view regPath, std::string_view regPathVal, std::string_view regPathAdd,
                       std::string_view defPath) {
    std::string folder;
    for (const char* root : {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT"}) {
        std::string_view r(root);
        if (!StartsWithNoCase(regPath, r)) continue;
        // The key starts after the root word and the one separator that follows it.
        std::string_view key =
            regPath.size() > r.size() + 1 ? regPath.substr(r.size() + 1) : std::string_view();
        folder = RegistryFolder(r, key, regPathVal);
        if (!folder.empty()) {
            if (!EndsWithSeparator(folder)) folder += '/';
            folder += regPathAdd;
        }
        break;
    }
    if (folder.empty()) folder = std::string(defPath);
    if (folder.empty()) folder = "%MYDOCS%\\Downloads\\";
    if (!EndsWithSeparator(folder)) folder += '/';
    return ExpandFolders(folder);
}

bool IsUsableSaveFolder(std::string_view folder) {
    if (!IsFullPath(folder)) return false;
    for (unsigned char c : folder)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

std::string SaveFolderFromSettings(const IniStore& settings) {
    std::string folder =
        SaveFolder(StoreText(settings, "Tote", "RegPath"), StoreText(settings, "Tote", "RegPathVal"),
                   StoreText(settings, "Tote", "RegPathAdd"), StoreText(settings, "Tote", "DefPath"));
    const bool usable = IsUsableSaveFolder(folder);
    if (usable && !IsSystemFolder(folder)) return folder;
    std::string fallback = ExpandFolders("%MYDOCS%\\Downloads\\");
    if (!IsUsableSaveFolder(fallback)) fallback = PrivateTempFolder() + NormalSeparators("/Downloads/");  // no home at all
    std::string shown;
    for (unsigned char c : folder) shown += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    // The publisher's folder is replaced: the user hears where the files go instead, and why.
    ShowMessageBox(ApplyAppName(FillArgs(LoadString(usable ? IDS_SAVE_FOLDER_SYSTEM : IDS_SAVE_FOLDER_NOT_FULL),
                                         {shown, fallback})),
                   MB_OK | MB_ICONEXCLAMATION);
    return fallback;
}

bool IsSystemFolder(std::string_view path) {
    if (Trim(path).empty()) return false;
    std::string lexical = LexicalAbsolute(path);
    if (UnderSystemFolder(lexical)) return true;
    // A link in the existing part of the path could still lead into a system folder.
    if constexpr (kLocalPaths == PathStyle::kWindows) {
        const std::string real = RealPath(NearestExistingPath(lexical));
        return !real.empty() && UnderSystemFolder(LexicalAbsolute(real));
    }
    std::error_code ec;
    std::string resolved = std::filesystem::weakly_canonical(lexical, ec).string();
    return !ec && UnderSystemFolder(LexicalAbsolute(resolved));
}

std::string GuardedSavePath(std::string_view path, std::string_view fileName) {
    if (!IsSystemFolder(path)) return std::string(path);
    std::string folder = ExpandFolders("%MYDOCS%\\Downloads\\");
    // The folder check in the run came before this move; the new folder must exist too.
    CreateFolders(folder);
    return folder + SafeFileComponent(FileNameOf(fileName), "");
}

}  // namespace wf
