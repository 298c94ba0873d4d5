// Where the program keeps things for the user: XDG base and user folders, the temporary folder.
// Every function reads the environment each time, so tests can point HOME and XDG_* elsewhere.
#pragma once

#include <string>

namespace wf {

std::string HomeFolder();        // $HOME, else the password database; "" when unknown
std::string DataHomeFolder();    // $XDG_DATA_HOME, else ~/.local/share; "" when unknown
std::string ConfigHomeFolder();  // $XDG_CONFIG_HOME, else ~/.config; "" when unknown
std::string TempFolder();        // $TMPDIR, else /tmp (no trailing "/")

// The user's own runtime folder ("/run/user/<uid>", memory-backed); "" where the system has none.
std::string UserRuntimeFolder();

// A private per-user folder under the temporary folder ("wayfetchtote-<uid>", 0700, checked to be
// ours and not a link). "" when it cannot be made safe: callers must not fall back to /tmp itself.
std::string PrivateTempFolder();

// The state folder with a trailing "/": DataHomeFolder() + "/WayfetchTote/", or the private
// temporary folder when no data folder can be determined. usedTemp tells which.
std::string StateFolder(bool* usedTemp = nullptr);

// XDG user folder by its user-dirs.dirs name without XDG_ and _DIR: "DESKTOP", "DOCUMENTS",
// "DOWNLOAD", "MUSIC", "PICTURES", "VIDEOS", "TEMPLATES", "PUBLICSHARE". Falls back to the usual
// English folder under home (home itself for an unknown name).
std::string UserFolder(const std::string& name);

}  // namespace wf
