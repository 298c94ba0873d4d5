#include "platform/paths.h"

#include <cstring>
#include <vector>

namespace wf {

namespace {

bool Windows(PathStyle style) {
    return style == PathStyle::kWindows;
}

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameText(std::string_view a, std::string_view b, PathStyle style) {
    if (a.size() != b.size()) return false;
    if (!Windows(style)) return a == b;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

// Where the part that starts at from ends (its next separator, or the end).
size_t PartEnd(std::string_view path, size_t from, PathStyle style) {
    while (from < path.size() && !IsSeparator(path[from], style)) ++from;
    return from;
}

// "server\share" of a network path whose server starts at from, with the separator after it.
size_t NetworkRootEnd(std::string_view path, size_t from, PathStyle style) {
    size_t end = PartEnd(path, from, style);
    if (end < path.size()) end = PartEnd(path, end + 1, style);
    return end < path.size() ? end + 1 : end;
}

}  // namespace

bool IsSeparator(char c, PathStyle style) {
    return c == '/' || (Windows(style) && c == '\\');
}

char PreferredSeparator(PathStyle style) {
    return Windows(style) ? '\\' : '/';
}

std::string NormalSeparators(std::string_view text, PathStyle style) {
    std::string out(text);
    for (char& c : out)
        if (c == '/' || c == '\\') c = PreferredSeparator(style);
    return out;
}

std::string TidySeparators(std::string_view text, PathStyle style) {
    const std::string normal = NormalSeparators(text, style);
    // Only a network root's leading pair is a pair on purpose.
    const size_t keep = Windows(style) && normal.size() >= 2 && normal[0] == '\\' && normal[1] == '\\' ? 2 : 0;
    std::string out = normal.substr(0, keep);
    for (size_t i = keep; i < normal.size(); ++i) {
        if (IsSeparator(normal[i], style) && !out.empty() && out.size() >= keep && IsSeparator(out.back(), style)) continue;
        out += normal[i];
    }
    return out;
}

size_t RootLength(std::string_view path, PathStyle style) {
    if (path.empty()) return 0;
    if (!Windows(style)) return path[0] == '/' ? 1 : 0;
    if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':')
        return path.size() >= 3 && IsSeparator(path[2], style) ? 3 : 2;
    if (!IsSeparator(path[0], style)) return 0;
    if (path.size() < 2 || !IsSeparator(path[1], style)) return 1;
    // "\\?\" and "\\.\": the system's own forms, a drive or "UNC\server\share" after them.
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && IsSeparator(path[3], style)) {
        const std::string_view rest = path.substr(4);
        if (rest.size() >= 3 && IsLetter(rest[0]) && rest[1] == ':' && IsSeparator(rest[2], style)) return 7;
        if (rest.size() >= 4 && SameText(rest.substr(0, 3), "UNC", PathStyle::kWindows) && IsSeparator(rest[3], style))
            return NetworkRootEnd(path, 8, style);
        return 4;
    }
    return NetworkRootEnd(path, 2, style);
}

std::string PathRoot(std::string_view path, PathStyle style) {
    return std::string(path.substr(0, RootLength(path, style)));
}

bool IsFullPath(std::string_view path, PathStyle style) {
    const size_t root = RootLength(path, style);
    if (!Windows(style)) return root == 1;
    if (root == 3 && path[1] == ':') return true;
    if (root < 2 || !IsSeparator(path[0], style) || !IsSeparator(path[1], style)) return false;
    if (root == 7 && path[5] == ':') return true;
    // A network root needs its server and its share: "\\server\share".
    const size_t start = path.size() > 3 && (path[2] == '?' || path[2] == '.') && IsSeparator(path[3], style) ? 4 : 2;
    if (start == 4 && root == 4) return path.size() > 4;  // "\\.\pipe\..." and the like
    const size_t from = start == 4 ? 8 : 2;
    const size_t server = PartEnd(path, from, style);
    if (server == from || server >= root) return false;
    return PartEnd(path, server + 1, style) > server + 1;
}

bool IsRootPath(std::string_view path, PathStyle style) {
    const size_t root = RootLength(path, style);
    return root > 0 && WithoutTrailingSeparators(path, style).size() <= root;
}

std::string WithoutTrailingSeparators(std::string_view path, PathStyle style) {
    const size_t root = RootLength(path, style);
    while (path.size() > root && IsSeparator(path.back(), style)) path.remove_suffix(1);
    return std::string(path);
}

std::string JoinPath(std::string_view folder, std::string_view name, PathStyle style) {
    while (!name.empty() && IsSeparator(name.front(), style)) name.remove_prefix(1);
    if (folder.empty()) return std::string(name);
    if (name.empty()) return std::string(folder);
    std::string out(folder);
    const bool bareDrive = Windows(style) && RootLength(folder, style) == folder.size() && folder.size() == 2;
    if (!IsSeparator(out.back(), style) && !bareDrive) out += PreferredSeparator(style);
    return out + std::string(name);
}

std::string ParentPath(std::string_view pathIn, PathStyle style) {
    const std::string path = WithoutTrailingSeparators(pathIn, style);
    const size_t root = RootLength(path, style);
    if (path.size() <= root) return "";
    size_t sep = path.size();
    while (sep > root && !IsSeparator(path[sep - 1], style)) --sep;
    if (sep <= root) return path.substr(0, root);
    size_t cut = sep - 1;
    while (cut > root && IsSeparator(path[cut - 1], style)) --cut;
    return path.substr(0, cut);
}

std::string LastComponent(std::string_view pathIn, PathStyle style) {
    const std::string path = WithoutTrailingSeparators(pathIn, style);
    const size_t root = RootLength(path, style);
    size_t start = path.size();
    while (start > root && !IsSeparator(path[start - 1], style)) --start;
    return path.substr(start);
}

std::string LexicalFullPath(std::string_view pathIn, std::string_view currentFolder, PathStyle style) {
    std::string path = NormalSeparators(pathIn, style);
    const bool cwdUsable = IsFullPath(currentFolder, style);
    const std::string cwd = NormalSeparators(currentFolder, style);
    if (!IsFullPath(path, style)) {
        const size_t root = RootLength(path, style);
        if (!Windows(style)) {
            path = (cwdUsable ? cwd : "/") + "/" + path;
        } else if (root == 1) {
            if (cwdUsable) path = PathRoot(cwd, style) + path.substr(1);
        } else if (root == 2 && path[1] == ':') {  // "D:x": from D:'s current folder when that is the one we know
            const bool sameDrive = cwdUsable && cwd.size() >= 2 && cwd[1] == ':' && Upper(cwd[0]) == Upper(path[0]);
            path = sameDrive ? cwd + "\\" + path.substr(2) : path.substr(0, 2) + "\\" + path.substr(2);
        } else if (cwdUsable) {
            path = cwd + "\\" + path;
        }
    }
    std::string root = PathRoot(path, style);
    std::vector<std::string_view> parts;
    const std::string_view rest = std::string_view(path).substr(root.size());
    size_t at = 0;
    while (at <= rest.size()) {
        const size_t end = PartEnd(rest, at, style);
        const std::string_view part = rest.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (root.empty())
                parts.push_back(part);  // a relative path with nothing to climb keeps it
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string out = root;
    if (!parts.empty() && !out.empty() && !IsSeparator(out.back(), style)) out += PreferredSeparator(style);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += PreferredSeparator(style);
        out += parts[i];
    }
    if (out.empty() && !Windows(style)) return "/";
    return out;
}

bool SamePath(std::string_view a, std::string_view b, PathStyle style) {
    return SameText(WithoutTrailingSeparators(TidySeparators(a, style), style),
                    WithoutTrailingSeparators(TidySeparators(b, style), style), style);
}

bool IsAtOrBelowPath(std::string_view pathIn, std::string_view folderIn, PathStyle style) {
    const std::string path = TidySeparators(pathIn, style);
    const std::string folder = WithoutTrailingSeparators(TidySeparators(folderIn, style), style);
    if (folder.empty() || path.size() < folder.size()) return false;
    if (!SameText(std::string_view(path).substr(0, folder.size()), folder, style)) return false;
    return path.size() == folder.size() || IsSeparator(folder.back(), style) || IsSeparator(path[folder.size()], style);
}

bool IsForbiddenNameChar(char c, PathStyle style) {
    if (c == '/' || c == '\0') return true;
    if (!Windows(style)) return false;
    return static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"\\|?*", c) != nullptr;
}

bool IsReservedFileName(std::string_view name, PathStyle style) {
    if (!Windows(style)) return false;
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    if (base.size() == 3) {
        for (const char* word : {"CON", "PRN", "AUX", "NUL"})
            if (SameText(base, word, style)) return true;
        return false;
    }
    if (base.size() != 4 || base[3] < '1' || base[3] > '9') return false;
    return SameText(base.substr(0, 3), "COM", style) || SameText(base.substr(0, 3), "LPT", style);
}

}  // namespace wf
