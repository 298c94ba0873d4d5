// The resume launcher: a freedesktop ".desktop" file on the user's desktop that starts the program
// again, so an unfinished download can be finished later with one click.
#pragma once

#include <string>
#include <string_view>

namespace wf {

// The program's icon from the desktop's icon theme, for its windows and its launcher alike, and the
// window class the windows carry (so a dock matches them to the launcher).
constexpr const char* kAppIconName = "folder-download";
constexpr const char* kAppWindowClass = "wayfetchtote";

// desktopFolder + "/Finish Downloading " + name + ".desktop" (".lnk", a shell link, on Windows). The name is made safe for one file
// name: "/" becomes "-", control bytes become blanks, and it is cut (on a character boundary) so the
// file name stays within 255 bytes.
std::string LauncherPath(const std::string& desktopFolder, std::string_view name);

// Writes the launcher at path (replacing the file there, never writing through a link), mode 0755:
// Name "Finish Downloading " + name, Exec the program, Path the program's folder. The desktop folder
// is created when missing. False when it could not be written.
bool CreateLauncher(const std::string& path, const std::string& programPath, std::string_view name);

// Removes the launcher at path (a link there is removed, not what it points to). True when nothing
// is left there.
bool DeleteLauncher(const std::string& path);

// The launcher's twin in the applications folder ($XDG_DATA_HOME/applications), where GNOME's
// overview and the desktops' menus find it (GNOME shows no desktop icons): the same file name as the
// launcher at desktopLauncher. "" when there is no data folder.
std::string MenuLauncherPath(const std::string& desktopLauncher);

// Both launchers, written and removed together, so the menu's stays in step with the desktop's.
bool CreateLaunchers(const std::string& desktopLauncher, const std::string& programPath, std::string_view name);
bool DeleteLaunchers(const std::string& desktopLauncher);

// Removes launcher files left half-written in desktopFolder by a process that stopped before it
// could rename them into place. Returns how many.
int RemoveStaleLauncherTemps(const std::string& desktopFolder);

// ---- The Desktop Entry text rules, exposed for tests ----

// A value of type string: "\" as "\\", newline, tab and CR as "\n", "\t", "\r"; other control bytes,
// which no value may hold, as blanks.
std::string DesktopEntryString(std::string_view value);

// One argument of an Exec line, before the string escapes: always in double quotes, with '"', '`',
// '$' and '\' escaped by a backslash, and "%" doubled (it would start a field code).
std::string DesktopExecArgument(std::string_view argument);

// The whole launcher text.
std::string LauncherText(const std::string& programPath, std::string_view name);

}  // namespace wf
