// The folders the user's downloads are written into. A folder counts as the user's own when no other
// user can swap what its path leads to: every folder on the way belongs to the user or to root and
// only its owner may change it (a sticky folder such as /tmp, where nobody may move another user's
// entries, counts as well), and every symbolic link on the way belongs to the user or to root. So a
// `~/Downloads` that is the user's own link to another disk is fine, a link planted by someone else
// is not.
//
// The folder is walked one part at a time with openat, and the descriptor that comes back is the
// folder that was checked: files are then made relative to it, so nothing can be swapped in between.
#pragma once

#include <string>

#include "platform/fs.h"

namespace wf {

// The error OpenTrustedFolder gives for a folder another user could change or redirect. Outside the
// range of errno values, so it is never mistaken for one.
inline constexpr int kErrFolderNotTrusted = 0x10001;

// Opens path (a folder; a relative one from the current folder, which is then checked as well) for
// use with OpenFileIn, following links the rule above allows. Returns the handle (to close with
// CloseFile), or kNoFile with error set: an errno (ENOENT for a missing part, ENOTDIR, ELOOP,
// EACCES) or kErrFolderNotTrusted.
FileHandle OpenTrustedFolder(const std::string& path, int& error);

// The last part of a path (after its last separator), and the folder before it ("." when there is
// none; a root stays whole).
std::string LastPathPart(const std::string& path);
std::string FolderPartOf(const std::string& path);

}  // namespace wf
