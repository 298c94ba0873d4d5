/*
 * Finds the user's folders from environment variables, the password database and the
 * user-dirs.dirs file, with fixed fallbacks. The data, config and named folders build on
 * HomeFolder, and StateFolder falls back to a private folder under the temp folder when there is
 * no data home. Results carry no trailing slash, except StateFolder's, which is ready for a file
 * name to be appended. An empty string means that no usable folder was found.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/fs.h"

namespace wf {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Keeps a lone "/", so the root does not become an empty string: "/data//" gives "/data", "/"
// stays.
std::string StripSlash(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

}  // namespace

std::string HomeFolder() {
    std::string home = Env("HOME");
    if (!home.empty()) return StripSlash(home);
    if (struct passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && *pw->pw_dir)
        return StripSlash(pw->pw_dir);
    return "";
}

std::string DataHomeFolder() {
    std::string v = Env("XDG_DATA_HOME");
    // A relative value is ignored as if unset; it would otherwise depend on the current folder.
    if (!v.empty() && v[0] == '/') return StripSlash(v);
    std::string home = HomeFolder();
    return home.empty() ? "" : home + "/.local/share";
}

std::string ConfigHomeFolder() {
    std::string v = Env("XDG_CONFIG_HOME");
    if (!v.empty() && v[0] == '/') return StripSlash(v);
    std::string home = HomeFolder();
    return home.empty() ? "" : home + "/.config";
}

std::string TempFolder() {
    std::string v = Env("TMPDIR");
    if (!v.empty() && v[0] == '/') return StripSlash(v);
    return "/tmp";
}

std::string UserRuntimeFolder() {
    return "/run/user/" + std::to_string(::geteuid());
}

std::string PrivateTempFolder() {
    std::string dir = TempFolder() + "/wayfetchtote-" + std::to_string(::geteuid());
    ::mkdir(dir.c_str(), 0700);
    // Someone else may have made it first (or planted a link): then it is not ours to use.
    return IsPrivateFolder(dir) ? dir : "";
}

std::string StateFolder(bool* usedTemp) {
    std::string data = DataHomeFolder();
    // Set before the temp folder is tried, so it is true even when that fails too and the result
    // is empty.
    if (usedTemp) *usedTemp = data.empty();
    if (!data.empty()) return data + "/WayfetchTote/";
    std::string tmp = PrivateTempFolder();
    return tmp.empty() ? "" : tmp + "/";
}

std::string UserFolder(const std::string& name) {
    std::string home = HomeFolder();
    // user-dirs.dirs lines look like XDG_DESKTOP_DIR="$HOME/Desktop"
    std::ifstream in(ConfigHomeFolder() + "/user-dirs.dirs");
    std::string key = "XDG_" + name + "_DIR=";
    for (std::string line; std::getline(in, line);) {
        // A matching line whose value turns out unusable does not end the search; a later line or
        // the defaults below can still answer.
        if (line.compare(0, key.size(), key) != 0) continue;
        std::string v = line.substr(key.size());
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        // With a home of /home/u, the value $HOME/Desktop becomes /home/u/Desktop. Other variables
        // are not expanded, and such a value then fails the absolute path test.
        if (v.compare(0, 5, "$HOME") == 0) v = home + v.substr(5);
        if (!v.empty() && v[0] == '/') return StripSlash(v);
    }
    static const struct {
        const char* name;
        const char* folder;
    } kDefaults[] = {{"DESKTOP", "Desktop"},     {"DOCUMENTS", "Documents"}, {"DOWNLOAD", "Downloads"},
                     {"MUSIC", "Music"},         {"PICTURES", "Pictures"},   {"VIDEOS", "Videos"},
                     {"TEMPLATES", "Templates"}, {"PUBLICSHARE", "Public"}};
    for (const auto& d : kDefaults)
        if (name == d.name) return home + "/" + d.folder;
    return home;
}

}  // namespace wf
