// Local path rules of the two systems, as text only (no file is looked at): what is a full path,
// its root, joining, the parent and the last part, separators, equality of folders, and what a file
// name may hold. Every rule takes the system whose rules apply, so both sets can be checked on
// either; callers leave it at kLocalPaths, the one the program runs on.
//
// Linux: "/" separates; a "\" in a text from a data block or a setting is read as "/"
// (NormalSeparators), one inside a real name is kept. Full paths start with "/".
// Windows: "/" and "\" both separate, "\" is written. Full paths are "C:\...", "C:/...", network
// paths "\\server\share\..." and "\\?\..." (the long-path form); "C:foo" (relative to the drive's
// current folder) and "\foo" (the current drive's root) are not. Folders are equal whatever the
// case of their ASCII letters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wf {

enum class PathStyle { kPosix, kWindows };

#ifdef _WIN32
inline constexpr PathStyle kLocalPaths = PathStyle::kWindows;
#else
inline constexpr PathStyle kLocalPaths = PathStyle::kPosix;
#endif

bool IsSeparator(char c, PathStyle style = kLocalPaths);
char PreferredSeparator(PathStyle style = kLocalPaths);

// Every separator written as the system's own ("\" read as "/" on Linux, "/" as "\" on Windows).
std::string NormalSeparators(std::string_view text, PathStyle style = kLocalPaths);
// NormalSeparators with runs of separators after the root made one (a network path keeps its "\\").
std::string TidySeparators(std::string_view text, PathStyle style = kLocalPaths);

// Length of the root at the start of path: "/" on Linux; "C:\", "C:", "\", "\\server\share\",
// "\\?\C:\" or "\\?\UNC\server\share\" on Windows (its separators as written). 0 when none.
size_t RootLength(std::string_view path, PathStyle style = kLocalPaths);
std::string PathRoot(std::string_view path, PathStyle style = kLocalPaths);
// A path that names the same place whatever the current folder or drive.
bool IsFullPath(std::string_view path, PathStyle style = kLocalPaths);
// The path is its root and nothing more ("/", "C:\", "\\server\share").
bool IsRootPath(std::string_view path, PathStyle style = kLocalPaths);

// name inside folder with one separator between them (none added after a root or a separator);
// folder alone when name is empty, name alone when folder is.
std::string JoinPath(std::string_view folder, std::string_view name, PathStyle style = kLocalPaths);
// The folder holding path, as written, without a trailing separator except a root's own ("/a/b/"
// gives "/a", "/a" gives "/", "C:\a" gives "C:\"); "" for a root or a name without a folder.
std::string ParentPath(std::string_view path, PathStyle style = kLocalPaths);
// The last part of path, trailing separators ignored; "" for a root.
std::string LastComponent(std::string_view path, PathStyle style = kLocalPaths);
// Without trailing separators, a root keeping its own.
std::string WithoutTrailingSeparators(std::string_view path, PathStyle style = kLocalPaths);

// path made full and lexical: a relative one taken from currentFolder (on Windows "\x" from its
// drive and "D:x" from D:'s root unless currentFolder is on D:), separators normal and single,
// "." and ".." parts resolved (".." never climbs above the root), no trailing separator except a
// root's. With no usable currentFolder a relative path starts at "/" on Linux and stays relative on
// Windows.
std::string LexicalFullPath(std::string_view path, std::string_view currentFolder, PathStyle style = kLocalPaths);

// The same folder or file by text: separators and trailing ones aside, and on Windows ASCII case.
bool SamePath(std::string_view a, std::string_view b, PathStyle style = kLocalPaths);
// path is folder or lies inside it (by text, as SamePath).
bool IsAtOrBelowPath(std::string_view path, std::string_view folder, PathStyle style = kLocalPaths);

// A byte a file name cannot hold: "/" and NUL on Linux; on Windows also "<>:"\|?*" and every
// control byte.
bool IsForbiddenNameChar(char c, PathStyle style = kLocalPaths);
// A name the system keeps for a device whatever its extension: CON, PRN, AUX, NUL, COM1-COM9 and
// LPT1-LPT9 on Windows (any case, "nul.txt" and "CON " too); none on Linux.
bool IsReservedFileName(std::string_view name, PathStyle style = kLocalPaths);

}  // namespace wf
