// The resume launcher on Linux: a freedesktop ".desktop" file, on the desktop and in the menu.
#include "platform/launcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/launcher_system.h"

namespace wf {

const LauncherNameRules kLauncherNameRules = {".desktop", "/", "", false};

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
    const std::string title = LauncherTitle(name);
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

bool DeleteLauncher(const std::string& path) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace wf
