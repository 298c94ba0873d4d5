// Save folders named in a machine-independent way, and the small path operations the run sequence,
// the download list and the save dialog share.
//
// Local paths follow platform/paths.h. On Linux they use "/": a "\" in a folder text from the data
// block or a setting is read as a separator, and a leading "\\" is just a doubled one. On Windows
// "\" and "/" both separate and "\" is written; "C:\...", "C:/..." and network paths are full paths.
// (File icons for names belong to the user interface and are not here.)
#pragma once

#include <string>
#include <string_view>

namespace wf {

class IniStore;

// Replaces the folder words by the user's folders (XDG user dirs, no trailing "/"):
//   "%DESKTOP%", "%COMMONDESKTOP%"  the desktop (Linux has no common desktop: both are the user's)
//   "%MYDOCS%", "%MYDOCUMENTS%"     the documents folder
//   "%MYPICTURES%", "%MYMUSIC%", "%MYVIDEOS%"  that folder, or documents when it does not exist
// A word is looked for ignoring case but only its upper-case form is replaced, so "%mydocs%" stays
// as written. Separators become the system's own and runs of them collapse to one (a network path
// keeps its leading pair). A folder that cannot
// be determined at all (no home) replaces its word by "".
std::string ExpandFolders(std::string_view text);

// A text value from the registry root's profile (RegistryRootProfile: the root itself on Windows;
// elsewhere the user's profile for "HKEY_CURRENT_USER" and the system-wide one for
// "HKEY_LOCAL_MACHINE" and "HKEY_CLASSES_ROOT"); key is the section name ("Software\\Publisher\\App").
// "" for another root, a missing value, or a value of 512 bytes or more (it would not fit the 512-byte buffer with its terminator).
std::string RegistryFolder(std::string_view root, std::string_view key, std::string_view valueName);

// Creates every folder along path with the user's normal rights (0777 & ~umask): these are folders
// the user saves into. The path is cut at a "?" after its first character and trimmed. True when the
// whole path is a folder afterwards (also when it already was).
bool CreateFolders(std::string_view path);

// Text before / after the last separator ("/" or "\").
std::string FolderOfPath(std::string_view path);
std::string FileOfPath(std::string_view path);

// Where the resume launcher goes: the user's desktop (there is no common desktop), no trailing "/".
std::string DesktopFolder();

// The save folder of a run, with a trailing "/", expanded: the registry folder named by [Tote]
// RegPath (a root word, a separator, the key) and RegPathVal, with RegPathAdd appended; else
// [Tote] DefPath; else "%MYDOCS%\Downloads\". A folder that is no full path of this system (a
// relative path, a Windows path on Linux, control bytes) would put the files under whatever folder the program
// was started from, and a system folder (IsSystemFolder) is none to save in: the user is told, and
// the default folder is used.
std::string SaveFolderFromSettings(const IniStore& settings);

// True for a folder the run may save into as it is: a full path without control bytes.
bool IsUsableSaveFolder(std::string_view folder);
// The same rule on the four values.
std::string SaveFolder(std::string_view regPath, std::string_view regPathVal, std::string_view regPathAdd,
                       std::string_view defPath);

// True when path lies in a system folder (/usr, /etc, /bin, /sbin, /lib, /lib64, /boot, /proc, /sys,
// /dev, /var/lib, /run), except /dev/shm and the running user's own /run/user/<uid>; on Windows in
// %SystemRoot% or a program folder (%ProgramFiles%, %ProgramFiles(x86)%, %ProgramW6432%). The path is judged after "\" is read as "/", a relative path is taken from
// the current folder, "." and ".." and doubled separators are resolved, and also after symbolic
// links of its existing part are followed.
bool IsSystemFolder(std::string_view path);

// path, or, when it lies in a system folder, documents + "/Downloads/" + fileName (made a safe
// single name; nothing is added when no usable name is left); that Downloads folder is created.
std::string GuardedSavePath(std::string_view path, std::string_view fileName);

}  // namespace wf
