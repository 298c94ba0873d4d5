#include "platform/disk_info.h"

#include "platform/fs.h"
#include "platform/paths.h"

namespace wf {

namespace {

// The kernel writes blanks, tabs, newlines and backslashes in mount points as "\ooo".
std::string DecodeOctal(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const char a = text[i + 1], b = text[i + 2], c = text[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
        if (end > at) fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

bool Contains(const std::string& mountPoint, const std::string& path) {
    if (mountPoint == "/") return !path.empty() && path[0] == '/';
    if (path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
    return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

}  // namespace

std::string NearestExistingPath(const std::string& path) {
    if (path.empty()) return "";
    std::string p = path;
    if (!IsFullPath(p)) {
        const std::string cwd = CurrentFolder();
        if (cwd.empty()) return "";
        p = JoinPath(cwd, p);
    }
    for (;;) {
        if (FileExists(p)) return p;
        p = ParentPath(p);
        if (p.empty()) return "";
    }
}

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> entries;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::vector<std::string_view> f = Fields(text.substr(at, end - at));
        at = end + 1;
        // id parent major:minor root mountpoint options [optional...] - type source superoptions
        if (f.size() < 8) continue;
        size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (dash + 1 >= f.size()) continue;
        entries.push_back({DecodeOctal(f[4]), std::string(f[dash + 1])});
    }
    return entries;
}

std::string FileSystemTypeIn(std::string_view mountInfo, const std::string& absolutePath) {
    std::string best, bestType;
    bool found = false;
    for (const MountEntry& e : ParseMountInfo(mountInfo)) {
        // ">=": a mount stacked on the same point later hides the earlier one.
        if (Contains(e.mountPoint, absolutePath) && (!found || e.mountPoint.size() >= best.size())) {
            best = e.mountPoint;
            bestType = e.type;
            found = true;
        }
    }
    return bestType;
}

std::string FileSystemDisplayName(std::string_view type) {
    if (type == "vfat") return "FAT32";
    if (type == "msdos") return "FAT";
    return std::string(type);
}

int64_t LargestFileSize(std::string_view fileSystemName) {
    if (fileSystemName == "FAT") return (int64_t{1} << 31) - 1;
    if (fileSystemName == "FAT32") return (int64_t{1} << 32) - 1;
    return kNoFileSizeLimit;
}

}  // namespace wf
