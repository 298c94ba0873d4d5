#include "platform/launcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/folders.h"
#include "platform/fs.h"

namespace wf {

namespace {

constexpr const char* kPrefix = "Finish Downloading ";
constexpr const char* kSuffix = ".desktop";
constexpr size_t kMaxFileName = 255;

std::string SafeName(std::string_view name, size_t maxBytes) {
    std::string safe;
    for (unsigned char c : name) {
        if (c == '/')
            safe += '-';
        else if (c < 0x20 || c == 0x7F)
            safe += ' ';
        else
            safe += static_cast<char>(c);
    }
    if (safe.size() > maxBytes) {
        size_t cut = maxBytes;
        // Never end inside a UTF-8 sequence: back up over continuation bytes.
        while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
        safe.resize(cut);
    }
    return safe;
}

}  // namespace

std::string LauncherPath(const std::string& desktopFolder, std::string_view name) {
    const size_t room = kMaxFileName - std::string_view(kPrefix).size() - std::string_view(kSuffix).size();
    std::string folder = desktopFolder;
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder + kPrefix + SafeName(name, room) + kSuffix;
}

std::string DesktopEntryString(std::string_view value) {
    std::string out;
    for (unsigned char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += (c < 0x20 || c == 0x7F) ? ' ' : static_cast<char>(c);
        }
    }
    return out;
}

std::string DesktopExecArgument(std::string_view argument) {
    std::string out = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

std::string LauncherText(const std::string& programPath, std::string_view name) {
    std::string title = std::string(kPrefix) + std::string(name);
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Version=1.0\n";
    text += "Name=" + DesktopEntryString(title) + "\n";
    text += "Comment=" + DesktopEntryString(title) + "\n";
    text += "Exec=" + DesktopEntryString(DesktopExecArgument(programPath)) + "\n";
    text += "Path=" + DesktopEntryString(DirName(programPath)) + "\n";
    text += "Terminal=false\n";
    text += "StartupNotify=true\n";
    text += std::string("Icon=") + kAppIconName + "\n";
    text += std::string("StartupWMClass=") + kAppWindowClass + "\n";
    return text;
}

bool CreateLauncher(const std::string& path, const std::string& programPath, std::string_view name) {
    std::string folder = DirName(path);
    // The desktop is an ordinary folder of the user's, not private state.
    if (!folder.empty() && !MakeFolders(folder, 0755)) return false;
    // Written beside and renamed over the old one, so a link at path is replaced, never followed.
    if (!WriteFileAtomic(path, LauncherText(programPath, name), 0700)) return false;
    // Desktops start only launchers that are executable.
    return ::chmod(path.c_str(), 0755) == 0;
}

std::string MenuLauncherPath(const std::string& desktopLauncher) {
    const std::string data = DataHomeFolder();
    if (data.empty()) return "";
    const size_t slash = desktopLauncher.rfind('/');
    return data + "/applications/" + desktopLauncher.substr(slash == std::string::npos ? 0 : slash + 1);
}

bool CreateLaunchers(const std::string& desktopLauncher, const std::string& programPath,
                     std::string_view name) {
    const bool desktop = CreateLauncher(desktopLauncher, programPath, name);
    const std::string menu = MenuLauncherPath(desktopLauncher);
    const bool inMenu = menu.empty() || menu == desktopLauncher || CreateLauncher(menu, programPath, name);
    return desktop && inMenu;
}

bool DeleteLaunchers(const std::string& desktopLauncher) {
    const std::string menu = MenuLauncherPath(desktopLauncher);
    const bool inMenu = menu.empty() || DeleteLauncher(menu);
    return DeleteLauncher(desktopLauncher) && inMenu;
}

int RemoveStaleLauncherTemps(const std::string& desktopFolder) {
    return RemoveStaleTempFiles(desktopFolder, kPrefix);
}

bool DeleteLauncher(const std::string& path) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace wf
