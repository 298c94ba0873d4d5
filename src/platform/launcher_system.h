// The system's part of launcher.cpp: its launcher file and the rules of its file names, one
// implementation per system. Private to the platform layer.
#pragma once

#include <string>
#include <string_view>

namespace wf {

struct LauncherNameRules {
    const char* suffix;            // the launcher file's ending
    std::string_view dashed;       // bytes a file name cannot hold that become "-"
    std::string_view blanked;      // those that become a blank (control bytes always do)
    bool trimDotsAndBlanks;        // the system drops a trailing "." or blank of a name
};
extern const LauncherNameRules kLauncherNameRules;

// "Finish Downloading " + name: the launcher's title.
std::string LauncherTitle(std::string_view name);

}  // namespace wf
