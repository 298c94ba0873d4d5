// What the resume launcher is on every system: its file name, and the desktop's and menu's copies
// kept in step. The file itself is the system's (launcher_system.h).
#include "platform/launcher.h"

#include "platform/fs.h"
#include "platform/launcher_system.h"
#include "platform/paths.h"

namespace wf {

namespace {

constexpr const char* kPrefix = "Finish Downloading ";
constexpr size_t kMaxFileName = 255;

// One file name by the system's rules, cut on a character boundary to stay within maxBytes.
std::string SafeName(std::string_view name, size_t maxBytes) {
    const LauncherNameRules& rules = kLauncherNameRules;
    std::string safe;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || rules.blanked.find(static_cast<char>(c)) != std::string_view::npos)
            safe += ' ';
        else if (rules.dashed.find(static_cast<char>(c)) != std::string_view::npos)
            safe += '-';
        else
            safe += static_cast<char>(c);
    }
    if (safe.size() > maxBytes) {
        size_t cut = maxBytes;
        // Never end inside a UTF-8 sequence: back up over continuation bytes.
        while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
        safe.resize(cut);
    }
    if (rules.trimDotsAndBlanks)
        while (!safe.empty() && (safe.back() == '.' || safe.back() == ' ')) safe.pop_back();
    return safe;
}

}  // namespace

std::string LauncherPath(const std::string& desktopFolder, std::string_view name) {
    const std::string_view suffix = kLauncherNameRules.suffix;
    const size_t room = kMaxFileName - std::string_view(kPrefix).size() - suffix.size();
    return JoinPath(desktopFolder, kPrefix + SafeName(name, room) + std::string(suffix));
}

std::string LauncherTitle(std::string_view name) {
    return std::string(kPrefix) + std::string(name);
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

}  // namespace wf
