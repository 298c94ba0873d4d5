#include "layers/layer_rule.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

namespace wf::test {

namespace fs = std::filesystem;

namespace {

struct Layer {
    std::string name;
    int rank = 0;
    std::vector<std::string> folders;
};

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::vector<std::string> Split(const std::string& s, char by) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = s.find(by, start)) != std::string::npos; start = at + 1)
        parts.push_back(Trim(s.substr(start, at - start)));
    parts.push_back(Trim(s.substr(start)));
    return parts;
}

std::vector<Layer> ReadOrder(const LayerOrder& order) {
    std::vector<Layer> layers;
    for (size_t rank = 0; rank < order.size(); ++rank) {
        for (const std::string& sibling : Split(order[rank], '|')) {
            Layer layer{sibling, static_cast<int>(rank), Split(sibling, '+')};
            for (const std::string& folder : layer.folders)
                if (folder.empty()) throw std::invalid_argument("layer order line \"" + order[rank] + "\"");
            layers.push_back(std::move(layer));
        }
    }
    return layers;
}

// The layer of a path relative to the root; nullptr when none holds it.
const Layer* LayerOf(const std::vector<Layer>& layers, const std::string& path) {
    const Layer* best = nullptr;
    size_t bestLength = 0;
    for (const Layer& layer : layers) {
        for (const std::string& folder : layer.folders) {
            const bool holds = path == folder || path.rfind(folder + "/", 0) == 0;
            if (holds && folder.size() > bestLength) {
                best = &layer;
                bestLength = folder.size();
            }
        }
    }
    return best;
}

bool IsSource(const fs::path& path) {
    const std::string ext = path.extension().string();
    return ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".cc";
}

// The included file relative to the root, or "" when it is not one of the root's files.
std::string Resolve(const fs::path& root, const fs::path& includer, const std::string& name, bool quoted) {
    std::vector<fs::path> places;
    if (quoted) places.push_back(includer.parent_path() / name);
    places.push_back(root / name);
    for (const fs::path& place : places) {
        std::error_code ec;
        if (!fs::is_regular_file(place, ec)) continue;
        const fs::path relative = fs::relative(place, root, ec).lexically_normal();
        const std::string text = relative.generic_string();
        if (ec || text.empty() || text.rfind("..", 0) == 0) continue;
        return text;
    }
    return "";
}

std::vector<fs::path> SourcesUnder(const fs::path& root) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && IsSource(entry.path())) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

const std::regex& IncludeLine() {
    static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    return include;
}

bool InFolder(const std::string& file, const std::string& folder) {
    return file.rfind(folder + "/", 0) == 0;
}

}  // namespace

bool IsSystemHeader(const std::string& name) {
    std::string n = name;
    std::transform(n.begin(), n.end(), n.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const char* const kFolders[] = {"sys/", "netinet/", "arpa/", "net/", "linux/"};
    for (const char* folder : kFolders)
        if (n.rfind(folder, 0) == 0) return true;
    static const char* const kPosix[] = {
        "unistd.h",  "fcntl.h",    "dirent.h", "signal.h", "poll.h",      "termios.h", "pthread.h",
        "spawn.h",   "netdb.h",    "dlfcn.h",  "elf.h",    "pwd.h",       "grp.h",     "ifaddrs.h",
        "strings.h", "syslog.h",   "utime.h",  "sched.h",  "semaphore.h", "libgen.h",  "glob.h",
        "fnmatch.h", "langinfo.h", "iconv.h",  "mntent.h", "paths.h",     "utmp.h",    "wordexp.h"};
    static const char* const kWindows[] = {
        "shlobj.h",   "objbase.h", "shellapi.h",     "shlwapi.h",  "iphlpapi.h", "mswsock.h", "bcrypt.h",
        "ncrypt.h",   "sspi.h",    "security.h",     "schannel.h", "io.h",       "direct.h",  "process.h",
        "ole2.h",     "objidl.h",  "shobjidl.h",     "commctrl.h", "ntsecapi.h", "dbghelp.h", "psapi.h",
        "tlhelp32.h", "userenv.h", "knownfolders.h", "propkey.h"};
    for (const char* h : kPosix)
        if (n == h) return true;
    for (const char* h : kWindows)
        if (n == h) return true;
    // windows.h, winsock2.h, ws2tcpip.h, wincred.h, winbase.h, wincrypt.h, winhttp.h, ... (a
    // "window.h" is nobody's).
    const bool header =
        n.size() > 2 && n.compare(n.size() - 2, 2, ".h") == 0 && n.find('/') == std::string::npos;
    const bool win = n.rfind("win", 0) == 0 && (n.rfind("window", 0) != 0 || n.rfind("windows", 0) == 0);
    return header && (win || n.rfind("ws2", 0) == 0);
}

LayerReport CheckSystemHeaders(const std::string& rootText, const SystemHeaderPlaces& allowed) {
    const fs::path root = fs::weakly_canonical(rootText);
    LayerReport report;
    std::vector<std::string> stillNeeded;  // allowed files that do include one
    for (const fs::path& file : SourcesUnder(root)) {
        ++report.files;
        const std::string name = fs::relative(file, root).generic_string();
        bool inFolder = false;
        for (const std::string& folder : allowed.folders) inFolder = inFolder || InFolder(name, folder);
        const bool listed =
            std::find(allowed.files.begin(), allowed.files.end(), name) != allowed.files.end();
        std::ifstream in(file);
        std::string text;
        for (int number = 1; std::getline(in, text); ++number) {
            std::smatch m;
            if (!std::regex_search(text, m, IncludeLine())) continue;
            const std::string header = m[2].str();
            // One of ours under the same name (platform/process.h) is not the system's.
            if (!Resolve(root, file, header, m[1].str() == "\"").empty()) continue;
            if (!IsSystemHeader(header)) continue;
            ++report.includes;
            if (listed) stillNeeded.push_back(name);
            if (inFolder || listed) continue;
            report.violations.push_back({name, number, header,
                                         name + ":" + std::to_string(number) +
                                             ": includes the system header <" + header +
                                             "> outside the platform layer's implementations"});
        }
    }
    for (const std::string& name : allowed.files) {
        if (std::find(stillNeeded.begin(), stillNeeded.end(), name) != stillNeeded.end()) continue;
        report.violations.push_back(
            {name, 0, "", name + ": allowed system headers but includes none (or is gone): drop its entry"});
    }
    return report;
}

LayerReport CheckLayers(const std::string& rootText, const LayerOrder& order) {
    const std::vector<Layer> layers = ReadOrder(order);
    const fs::path root = fs::weakly_canonical(rootText);
    const std::regex& include = IncludeLine();

    LayerReport report;
    for (const fs::path& file : SourcesUnder(root)) {
        ++report.files;
        const std::string name = fs::relative(file, root).generic_string();
        const Layer* from = LayerOf(layers, name);
        if (!from) {
            report.violations.push_back(
                {name, 0, "", name + ": in no layer (give its folder a place in the order)"});
            continue;
        }
        std::ifstream in(file);
        std::string text;
        for (int number = 1; std::getline(in, text); ++number) {
            std::smatch m;
            if (!std::regex_search(text, m, include)) continue;
            const std::string header = Resolve(root, file, m[2].str(), m[1].str() == "\"");
            if (header.empty()) continue;  // not ours: the system's or the library's
            ++report.includes;
            const Layer* to = LayerOf(layers, header);
            std::string why;
            if (!to)
                why = "which is in no layer";
            else if (to->rank > from->rank)
                why = "(" + to->name + ", above " + from->name + ")";
            else if (to->rank == from->rank && to != from)
                why = "(" + to->name + ", a sibling of " + from->name + ")";
            if (why.empty()) continue;
            report.violations.push_back(
                {name, number, header,
                 name + ":" + std::to_string(number) + ": includes " + header + " " + why});
        }
    }
    return report;
}

}  // namespace wf::test
